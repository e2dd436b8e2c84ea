"""Reports as JSON: the module's own result for one input, or an object keyed
by file name for several."""

from __future__ import annotations

import json
from typing import Any


def report(single: bool, files: list[tuple[str, list[dict[str, Any]]]]) -> str:
    if single and len(files) == 1:
        return json.dumps(files[0][1], indent=2, ensure_ascii=False)
    return json.dumps({name: records for name, records in files}, indent=2, ensure_ascii=False)
