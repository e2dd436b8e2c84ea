"""Reports as JSON: the records of one input (the module's records with the
path, line and column they point at), or an object keyed by input name for
several."""

from __future__ import annotations

import json
from typing import Any


def report(single: bool, files: list[tuple[str, list[dict[str, Any]]]]) -> str:
    if single and len(files) == 1:
        return json.dumps(files[0][1], indent=2, ensure_ascii=False)
    return json.dumps({name: records for name, records in files}, indent=2, ensure_ascii=False)
