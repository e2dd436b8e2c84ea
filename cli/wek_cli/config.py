"""Configuration of wek lint and wek scan: `[tool.wek]` in pyproject.toml or
a `.wek.toml`, found upwards from the checked path, with the command line's
flags over it.

    [tool.wek]                        # in .wek.toml: the same keys at top level
    paths = ["skills"]                # checked when the command line names none
    exclude = ["vendor/**"]           # globs, relative to the configuration's folder
    select = ["BL1", "prompt-injection"]   # rule ids, id prefixes, names or families
    ignore = ["BL105"]
    per-file-ignores = { "examples/**" = ["BL101"] }

    [tool.wek.lint]
    fail-on = "warning"

    [tool.wek.scan]
    fail-on = "medium"
    rules = "all"                     # SKILL.md: skill (default), core or all
"""

from __future__ import annotations

import re
import tomllib
from collections.abc import Callable
from dataclasses import dataclass, field
from fnmatch import fnmatchcase
from pathlib import Path, PurePosixPath
from typing import Any

from wek_cli.failures import UsageError
from wek_cli.vocabulary import LINT_FAIL_ON, SCAN_FAIL_ON, SCAN_RULE_SETS

# Searched in this order in each folder, from the checked path upwards.
CONFIG_FILES = (".wek.toml", "pyproject.toml")

Check = Callable[[Any], str | None]  # None when the value is good, else what is wrong


def string_list(value: Any) -> str | None:
    if isinstance(value, list) and all(isinstance(item, str) for item in value):
        return None
    return "must be a list of strings"


def choice(*choices: str) -> Check:
    def check(value: Any) -> str | None:
        return None if value in choices else "must be one of " + ", ".join(f'"{c}"' for c in choices)
    return check


def globs_to_lists(value: Any) -> str | None:
    if isinstance(value, dict) and all(string_list(v) is None for v in value.values()):
        return None
    return 'must be a table of glob = ["RULE", ...]'


# The keys a configuration may hold, by table ("" the top level), with their checks.
KEYS: dict[str, dict[str, Check]] = {
    "": {"paths": string_list, "exclude": string_list, "select": string_list, "ignore": string_list,
         "per-file-ignores": globs_to_lists},
    "lint": {"fail-on": choice(*LINT_FAIL_ON)},
    "scan": {"fail-on": choice(*SCAN_FAIL_ON), "rules": choice(*SCAN_RULE_SETS)},
}


@dataclass
class Settings:
    """What is in force for one run, and where each value came from."""

    command: str
    root: Path  # the folder relative paths and globs are taken from
    file: Path | None = None  # the configuration file read, if any
    paths: list[str] = field(default_factory=list)
    exclude: list[str] = field(default_factory=list)
    select: list[str] = field(default_factory=list)
    ignore: list[str] = field(default_factory=list)
    per_file_ignores: dict[str, list[str]] = field(default_factory=dict)
    fail_on: str = ""
    rules: str = "skill"
    sources: dict[str, str] = field(default_factory=dict)

    def set(self, key: str, value: Any, source: str) -> None:
        setattr(self, key.replace("-", "_"), value)
        self.sources[key] = source

    def excluded(self, path: str) -> bool:
        return bool(self.exclude) and matches_any(self.relative(path), self.exclude)

    def relative(self, path: str) -> str:
        """`path` relative to the root, with forward slashes (as given when it lies outside)."""
        absolute = Path(path).resolve()
        try:
            return absolute.relative_to(self.root).as_posix()
        except ValueError:
            return Path(path).as_posix()


def matches_any(relative: str, globs: list[str]) -> bool:
    """Whether a glob matches the path, or a folder it lies in; a glob without '/' also matches a name."""
    path = PurePosixPath(relative)
    candidates = [relative] + [p.as_posix() for p in path.parents if p.as_posix() != "."]
    names = set(path.parts)
    for glob in globs:
        pattern = glob.rstrip("/").removeprefix("./")
        if any(fnmatchcase(c, pattern) for c in candidates):
            return True
        if "/" not in pattern and any(fnmatchcase(name, pattern) for name in names):
            return True
    return False


# ---- finding and reading ---------------------------------------------------------------


def find_config(start: Path) -> Path | None:
    """The nearest .wek.toml, or pyproject.toml with a [tool.wek] table, at or above `start`."""
    folder = start.resolve()
    if not folder.is_dir():
        folder = folder.parent
    for candidate in [folder, *folder.parents]:
        for name in CONFIG_FILES:
            path = candidate / name
            if path.is_file() and (name != "pyproject.toml" or has_wek_table(path)):
                return path
    return None


def has_wek_table(path: Path) -> bool:
    try:
        return "wek" in tomllib.loads(path.read_text(encoding="utf-8")).get("tool", {})
    except (OSError, UnicodeDecodeError, tomllib.TOMLDecodeError):
        return True  # reported when it is read


def read_config(path: Path) -> dict[str, Any]:
    """The wek table of a configuration file, checked; UsageError names the file, key and line."""
    try:
        text = path.read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as error:
        raise UsageError(f"{path}: cannot read the configuration: {error}") from None
    try:
        document = tomllib.loads(text)
    except tomllib.TOMLDecodeError as error:
        raise UsageError(f"{path}: not valid TOML: {error}") from None
    prefix: tuple[str, ...] = ("tool", "wek") if path.name == "pyproject.toml" else ()
    table: Any = document
    for part in prefix:
        table = table.get(part, {})
    if not isinstance(table, dict):
        raise UsageError(f"{path}:{key_line(text, prefix[:-1], prefix[-1]) or 1}: "
                         f"{'.'.join(prefix)} must be a table")
    check_table(path, text, prefix, table)
    return table


def check_table(path: Path, text: str, prefix: tuple[str, ...], table: dict[str, Any]) -> None:
    for key, value in table.items():
        if key in KEYS and key != "":
            if not isinstance(value, dict):
                fail(path, text, prefix, key, "must be a table")
            for inner, inner_value in value.items():
                check_key(path, text, prefix + (key,), key, inner, inner_value)
        else:
            check_key(path, text, prefix, "", key, value)


def check_key(path: Path, text: str, prefix: tuple[str, ...], section: str, key: str, value: Any) -> None:
    known = KEYS[section]
    if key not in known:
        expected = ", ".join(sorted(known) + (sorted(k for k in KEYS if k) if section == "" else []))
        fail(path, text, prefix, key, f"unknown key; the keys here are {expected}")
    problem = known[key](value)
    if problem:
        fail(path, text, prefix, key, problem)


def fail(path: Path, text: str, prefix: tuple[str, ...], key: str, problem: str) -> None:
    line = key_line(text, prefix, key)
    where = f"{path}:{line}" if line else str(path)
    raise UsageError(f"{where}: {'.'.join(prefix + (key,))}: {problem}")


# ---- where a key is written -----------------------------------------------------------

TABLE_HEADER = re.compile(r"^\s*\[\s*([^\[\]]+?)\s*\]\s*(?:#.*)?$")
KEY_LINE = re.compile(r"""^\s*("(?:[^"\\]|\\.)*"|'[^']*'|[A-Za-z0-9_-]+(?:\s*\.\s*[A-Za-z0-9_-]+)*)\s*=""")


def dotted(text: str) -> tuple[str, ...]:
    """The parts of a dotted TOML key, quotes removed."""
    parts = re.findall(r'"((?:[^"\\]|\\.)*)"|\'([^\']*)\'|([A-Za-z0-9_-]+)', text)
    return tuple(a or b or c for a, b, c in parts)


def key_line(text: str, prefix: tuple[str, ...], key: str) -> int | None:
    """The line (from 1) where `key` of table `prefix` is written: as `key =` under
    [prefix], as a dotted key, or as a [prefix.key] header; None when not found."""
    wanted = prefix + (key,)
    table: tuple[str, ...] = ()
    for number, line in enumerate(text.splitlines(), start=1):
        header = TABLE_HEADER.match(line)
        if header and not line.lstrip().startswith("[["):
            table = dotted(header.group(1))
            if table == wanted:
                return number
            continue
        assignment = KEY_LINE.match(line)
        if assignment:
            full = table + dotted(assignment.group(1))
            if full[: len(wanted)] == wanted:
                return number
    return None


# ---- settings in force ------------------------------------------------------------------

DEFAULT_FAIL_ON = {"lint": "error", "scan": "high"}


def settings_for(command: str, args: Any) -> Settings:
    """The settings of a lint or scan run: defaults, then the configuration file
    (--config FILE, or the one found upwards from the first path; none with
    --isolated), then the command line."""
    config_path = configuration_file(args)
    root = config_path.parent.resolve() if config_path else Path.cwd().resolve()
    settings = Settings(command, root, config_path)
    settings.set("fail-on", DEFAULT_FAIL_ON[command], "default")
    settings.set("rules", "skill", "default")
    if config_path:
        table = read_config(config_path)
        source = str(config_path)
        for key in ("paths", "exclude", "select", "ignore", "per-file-ignores"):
            if key in table:
                settings.set(key, table[key], source)
        for key, value in table.get(command, {}).items():
            settings.set(key, value, source)
    for key, value in command_line_values(args).items():
        settings.set(key, value, "command line")
    return settings


def configuration_file(args: Any) -> Path | None:
    if getattr(args, "isolated", False):
        return None
    if getattr(args, "config", None):
        path = Path(args.config)
        if not path.is_file():
            raise UsageError(f"{args.config}: no such configuration file")
        return path
    paths = [p for p in getattr(args, "paths", []) or [] if p != "-"]
    start = Path(paths[0]) if paths else Path.cwd()
    if not paths and getattr(args, "stdin_filename", None):
        start = Path(args.stdin_filename).parent
    return find_config(start if start.exists() else Path.cwd())


def comma_list(text: str) -> list[str]:
    return [part.strip() for part in text.split(",") if part.strip()]


def command_line_values(args: Any) -> dict[str, Any]:
    values: dict[str, Any] = {}
    if getattr(args, "paths", None):
        values["paths"] = list(args.paths)
    for key in ("select", "ignore", "exclude"):
        if getattr(args, key, None) is not None:
            values[key] = comma_list(getattr(args, key))
    if getattr(args, "fail_on", None) is not None:
        values["fail-on"] = args.fail_on
    if getattr(args, "rules", None) is not None:
        values["rules"] = args.rules
    return values


def describe(settings: Settings) -> list[str]:
    """The settings as TOML-like lines, each with where it came from."""
    lines = [f"# wek {settings.command}: configuration "
             + (str(settings.file) if settings.file else "none found (defaults and the command line)"),
             f"# root: {settings.root}"]
    shown = {"paths": settings.paths, "exclude": settings.exclude, "select": settings.select,
             "ignore": settings.ignore, "per-file-ignores": settings.per_file_ignores,
             "fail-on": settings.fail_on}
    if settings.command == "scan":
        shown["rules"] = settings.rules
    for key, value in shown.items():
        lines.append(f"{key} = {toml_value(value)}  # {settings.sources.get(key, 'default')}")
    return lines


def toml_value(value: Any) -> str:
    if isinstance(value, str):
        return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'
    if isinstance(value, list):
        return "[" + ", ".join(toml_value(v) for v in value) + "]"
    if isinstance(value, dict):
        if not value:
            return "{}"
        return "{ " + ", ".join(f"{toml_value(k)} = {toml_value(v)}" for k, v in value.items()) + " }"
    return str(value)
