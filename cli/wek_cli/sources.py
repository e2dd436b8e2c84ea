"""The WEK source of an input, for the commands that work on WEK.

A SKILL.md is never parsed as WEK: it goes through the library's
`import_skill_md` first and is written as WEK source, as `wek import --to wek`
does. That is the route on which peers compute a SKILL.md's content hash, so
`wek hash SKILL.md` and `wek hash` of the imported file agree. A byte-order
mark is an encoding mark, not text: it is dropped before the import.
"""

from __future__ import annotations

import json
from collections.abc import Callable

import brightloom

from wek_cli.inputs import Input
from wek_cli.runner import Outcome
from wek_cli.vocabulary import BYTE_ORDER_MARK, SKILL
from wek_cli.wek_writer import document_to_wek


def skill_md_as_wek(text: str) -> str:
    block = json.loads(brightloom.import_skill_md(text.removeprefix(BYTE_ORDER_MARK)))
    return document_to_wek({"metadata": {}, "blocks": [block]})


def wek_text(item: Input, text: str) -> str:
    return skill_md_as_wek(text) if item.kind == SKILL else text


class AsWek:
    """Runs a task on the WEK source of its input.

    A class rather than a closure, so that worker processes can receive it.
    """

    def __init__(self, work: Callable[[Input, str], Outcome]) -> None:
        self.work = work

    def __call__(self, item: Input, text: str) -> Outcome:
        return self.work(item, wek_text(item, text))
