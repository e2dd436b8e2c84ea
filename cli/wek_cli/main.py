"""`wek`: the brightloom tool chain on the command line.

Exit status: 0 success; 1 lint errors or scan findings at or above --fail-on,
an invalid signature, or files that `migrate-syntax --check` would change;
2 usage errors and inputs that cannot be read or processed.
"""

from __future__ import annotations

import argparse
import functools
import json
import os
import shlex
import stat
import sys
from collections.abc import Callable, Iterator, Sequence
from dataclasses import dataclass
from pathlib import Path
from typing import Any, NoReturn

import brightloom

from wek_cli import __version__, folder_signature, reports
from wek_cli.files import replace_atomically, write_output, write_private
from wek_cli.inputs import Input, InputError, collect, read_text
from wek_cli.runner import Outcome, default_jobs, emit, run
from wek_cli.wek_writer import document_to_wek, lossy_attributes, same_content

FORMATS = ("html", "markdown", "md", "lml", "lml-compact", "lml-conservative", "lml-moderate",
           "lml-aggressive", "json")
EXTENSIONS = {"html": ".html", "markdown": ".md", "md": ".md", "json": ".json", "wek": ".wek"}
KEY_ENVIRONMENT = "WEK_PRIVATE_KEY"

WEK_FILES = ("*.wek",)
IMPORT_FILES = ("*.md", "*.markdown", "*.html", "*.htm")
JSON_FILES = ("*.json",)

OK, FAILED, INPUT_ERROR = 0, 1, 2


class UsageError(Exception):
    """A problem with the command line itself (exit status 2)."""


# --- failures ------------------------------------------------------------


def legacy_line(text: str) -> int | None:
    for number, line in enumerate(text.split("\n"), start=1):
        if line.strip() == "@end":
            return number
    return None


def describe(name: str, error: BaseException, text: str | None = None, is_stdin: bool = False) -> list[str]:
    """Messages for a failed call, each naming the file; parse errors say what to do."""
    message = str(error)
    if isinstance(error, ValueError) and message.startswith("Parse error: "):
        if "legacy v1 syntax (@end)" in message:
            line = legacy_line(text) if text is not None else None
            where = f"{name}:{line}" if line else name
            fix = ("wek migrate-syntax - < FILE" if is_stdin
                   else f"wek migrate-syntax {quote_arg(name)}")
            return [
                f"{where}: version-1 syntax: '@end' lines are no longer accepted",
                f"{name}: run '{fix}' to rewrite it in the current syntax "
                "(closing lines '@/skill', '@/scenario'); add --check to see which files need it",
            ]
        return [f"{name}: {message}", f"{name}: fix the source at the position given and run again"]
    if isinstance(error, brightloom.InternalFault):
        return [f"{name}: internal error in brightloom, please report it: {message}"]
    if message == "No @skill block found" and name.lower().endswith((".md", ".markdown")):
        return [f"{name}: {message}",
                f"{name}: this command reads WEK source; convert a SKILL.md first with "
                f"'wek import --to wek -o skill.wek {quote_arg(name)}'"]
    return [f"{name}: {message}"]


def quote_arg(text: str) -> str:
    return shlex.quote(text)


def failed(item: Input, error: BaseException, text: str | None = None) -> Outcome:
    return Outcome(item.name, errors=describe(item.name, error, text, item.is_stdin), status=INPUT_ERROR)


class Guarded:
    """Reads the input and turns every failure of the work into messages.

    A class rather than a closure, so that worker processes can receive it.
    """

    def __init__(self, work: Callable[[Input, str], Outcome]) -> None:
        self.work = work

    def __call__(self, item: Input) -> Outcome:
        try:
            text = read_text(item)
        except InputError as error:
            return Outcome(item.name, errors=[str(error)], status=INPUT_ERROR)
        try:
            return self.work(item, text)
        except (ValueError, TypeError, brightloom.InternalFault) as error:
            return failed(item, error, text)


# --- tasks (top-level functions, so worker processes can run them) --------


def parse_task(item: Input, text: str) -> Outcome:
    return Outcome(item.name, output=brightloom.parse(text))


def compile_task(to: str, item: Input, text: str) -> Outcome:
    return Outcome(item.name, output=brightloom.compile(text, to))


def render_task(to: str, item: Input, text: str) -> Outcome:
    if text.lstrip().startswith("{") and text.lstrip()[1:].lstrip().startswith('"kind"'):
        # One block, as `wek import` gives for a SKILL.md: render it as a document.
        text = '{"metadata": {}, "blocks": [' + text + "]}"
    return Outcome(item.name, output=brightloom.render(text, to))


def infer_task(min_confidence: float, item: Input, text: str) -> Outcome:
    return Outcome(item.name, output=brightloom.infer(text, min_confidence))


def import_kind(item: Input, chosen: str | None) -> str:
    if chosen:
        return {"md": "markdown", "skill-md": "skill"}.get(chosen, chosen)
    name = Path(item.name).name.lower()
    if name == "skill.md" or name.endswith(".skill.md"):
        return "skill"
    if name.endswith((".md", ".markdown")):
        return "markdown"
    if name.endswith((".html", ".htm", ".xhtml")):
        return "html"
    raise ValueError("cannot tell the input format from the file name; pass --from markdown, html or skill")


def import_task(chosen: str | None, strip_chrome: bool, to: str, item: Input, text: str) -> Outcome:
    kind = import_kind(item, chosen)
    if kind == "markdown":
        ir = brightloom.import_markdown(text)
    elif kind == "html":
        ir = brightloom.clean_html(text) if strip_chrome else brightloom.import_html(text, False)
    else:
        block = brightloom.import_skill_md(text)
        if to == "json":
            return Outcome(item.name, output=block)
        ir = '{"metadata": {}, "blocks": [' + block + "]}"
    if to == "json":
        return Outcome(item.name, output=ir)
    if to == "wek":
        document = json.loads(ir)
        wek = document_to_wek(document)
        return Outcome(item.name, output=wek, errors=wek_notes(item.name, document, wek))
    return Outcome(item.name, output=brightloom.render(ir, to))


def wek_notes(name: str, document: dict[str, Any], wek: str) -> list[str]:
    """Tells where WEK source cannot say exactly what was imported."""
    notes = []
    if lossy_attributes(document):
        notes.append(f"{name}: note: WEK attribute values cannot hold ',' or ']'; "
                     "they were written as ';' and ')'")
    written = json.loads(brightloom.parse(wek))
    expected = document if "title" in document["metadata"] else dict(document, metadata=written["metadata"])
    if not same_content(dict(expected, blocks=expected["blocks"]), written):
        notes.append(f"{name}: note: some of the imported structure has no WEK spelling (for example "
                     "sections inside a skill); the text is kept, see 'wek import' in docs/cli.md")
    return notes


def export_task(item: Input, text: str) -> Outcome:
    return Outcome(item.name, output=brightloom.export_skill_md(text))


def hash_task(item: Input, text: str) -> Outcome:
    digest = brightloom.hash_skill(text)
    return Outcome(item.name, output=digest, data=digest)


def lint_task(item: Input, text: str) -> Outcome:
    results = json.loads(brightloom.lint(text))
    return Outcome(item.name, data=(results, lines_for(text, results, None)))


def scan_task(item: Input, text: str) -> Outcome:
    findings = json.loads(brightloom.scan(text))
    return Outcome(item.name, data=(findings, lines_for(text, findings, rescan)))


def rescan(piece: str) -> list[dict[str, Any]]:
    try:
        findings: list[dict[str, Any]] = json.loads(brightloom.scan(piece))
    except ValueError:
        return []
    return findings


def lines_for(text: str, records: list[dict[str, Any]],
              again: Callable[[str], list[dict[str, Any]]] | None) -> list[int | None]:
    if all(record.get("passed", False) for record in records):
        return [None] * len(records)
    return reports.record_lines(text, brightloom.parse(text), records, again)


def migrate_task(check: bool, item: Input, text: str) -> Outcome:
    migrated = brightloom.migrate_syntax(text)
    try:
        brightloom.parse(migrated)
    except ValueError:
        line = legacy_line(migrated)
        return Outcome(item.name, status=INPUT_ERROR, errors=[
            f"{item.name}:{line}: '@end' closes no skill block, so it cannot be converted; "
            "remove the line or add the skill directive it closes; file left unchanged"
        ])
    if migrated == text:
        return Outcome(item.name)
    if check:
        return Outcome(item.name, status=FAILED, output=f"{item.name}: would be rewritten")
    if item.is_stdin:
        return Outcome(item.name, output=migrated)
    assert item.path is not None
    try:
        replace_atomically(item.path, migrated.encode("utf-8"))
    except OSError as error:
        return Outcome(item.name, status=INPUT_ERROR,
                       errors=[f"{item.name}: cannot rewrite: {error.strerror or error}; file left unchanged"])
    return Outcome(item.name, output=f"{item.name}: rewritten")


# --- running ---------------------------------------------------------------


@dataclass
class Run:
    """The inputs of a command and the status gathered while it runs."""

    inputs: list[Input]
    status: int = OK

    def note(self, status: int) -> None:
        self.status = max(self.status, status)


def start(args: argparse.Namespace, patterns: tuple[str, ...]) -> Run:
    inputs, errors = collect(args.paths, patterns)
    for message in errors:
        error_line(message)
    current = Run(inputs)
    if errors:
        current.note(INPUT_ERROR)
    return current


def error_line(message: str) -> None:
    emit(sys.stderr, f"wek: {message}\n")


def outcomes(args: argparse.Namespace, current: Run, task: Callable[[Input], Outcome],
             label: str) -> Iterator[tuple[Input, Outcome]]:
    """Runs the task over the inputs; yields each input with its outcome, in
    input order, after reporting the outcome's messages."""
    for item, outcome in zip(current.inputs, run(task, current.inputs, args.jobs, label)):
        for message in outcome.errors:
            error_line(message)
        current.note(outcome.status)
        yield item, outcome


def with_newline(text: str) -> str:
    return text if not text or text.endswith("\n") else text + "\n"


def transform(args: argparse.Namespace, patterns: tuple[str, ...], task: Callable[[Input], Outcome],
              extension: str) -> int:
    """Runs a text-to-text command: one output per input, to stdout, -o FILE or -d DIR."""
    current = start(args, patterns)
    if args.output and len(current.inputs) > 1:
        raise UsageError("--output takes one input; use --output-dir for several")
    several = len(current.inputs) > 1
    for item, outcome in outcomes(args, current, task, f"wek {args.command}"):
        if outcome.status == INPUT_ERROR:
            continue
        text = with_newline(outcome.output)
        if args.output_dir:
            relative = Path(item.relative or "stdin")
            target = Path(args.output_dir) / relative.parent / (relative_stem(relative) + extension)
            target.parent.mkdir(parents=True, exist_ok=True)
            write_output(str(target), text.encode("utf-8"))
        elif args.output:
            Path(args.output).parent.mkdir(parents=True, exist_ok=True)
            write_output(args.output, text.encode("utf-8"))
        else:
            if several:
                emit(sys.stdout, f"==> {outcome.name} <==\n")
            emit(sys.stdout, text)
    return current.status


def relative_stem(path: Path) -> str:
    name = path.name
    for suffix in (".SKILL.md", ".skill.md"):
        if name.endswith(suffix):
            return name[: -len(suffix)]
    return path.stem


def extension_of(fmt: str) -> str:
    return EXTENSIONS.get(fmt, ".lml" if fmt.startswith("lml") else ".txt")


def cmd_parse(args: argparse.Namespace) -> int:
    return transform(args, WEK_FILES, Guarded(parse_task), ".json")


def cmd_compile(args: argparse.Namespace) -> int:
    task = Guarded(functools.partial(compile_task, args.to))
    return transform(args, WEK_FILES, task, extension_of(args.to))


def cmd_render(args: argparse.Namespace) -> int:
    task = Guarded(functools.partial(render_task, args.to))
    return transform(args, JSON_FILES, task, extension_of(args.to))


def cmd_infer(args: argparse.Namespace) -> int:
    task = Guarded(functools.partial(infer_task, args.min_confidence))
    return transform(args, WEK_FILES, task, ".json")


def cmd_import(args: argparse.Namespace) -> int:
    if args.strip_chrome and args.source_format not in (None, "html"):
        raise UsageError("--strip-chrome applies to HTML input only")
    if "-" in args.paths and args.source_format is None:
        raise UsageError("standard input has no file name; pass --from markdown, html or skill")
    task = Guarded(functools.partial(import_task, args.source_format, args.strip_chrome, args.to))
    return transform(args, IMPORT_FILES, task, extension_of(args.to))


def cmd_export_skill(args: argparse.Namespace) -> int:
    return transform(args, WEK_FILES, Guarded(export_task), ".SKILL.md")


def cmd_hash(args: argparse.Namespace) -> int:
    current = start(args, WEK_FILES)
    several = len(current.inputs) > 1
    for _, outcome in outcomes(args, current, Guarded(hash_task), "wek hash"):
        if outcome.status == OK:
            emit(sys.stdout, f"{outcome.data}  {outcome.name}\n" if several else f"{outcome.data}\n")
    return current.status


def cmd_check(args: argparse.Namespace) -> int:
    """wek lint / wek scan."""
    command = args.command
    current = start(args, WEK_FILES)
    task = Guarded(lint_task if command == "lint" else scan_task)
    order = reports.LINT_SEVERITIES if command == "lint" else reports.SCAN_SEVERITIES
    threshold = None if args.fail_on == "never" else args.fail_on.capitalize()
    gathered: list[tuple[str, bool, list[dict[str, Any]], list[int | None]]] = []
    counts: dict[str, int] = {}
    failing = 0
    for item, outcome in outcomes(args, current, task, f"wek {command}"):
        if outcome.status != OK:
            continue
        records, lines = outcome.data
        problems = [r for r in records if not r.get("passed", False)]
        for record in problems:
            counts[record["severity"]] = counts.get(record["severity"], 0) + 1
            if threshold and reports.at_or_above(record["severity"], threshold, order):
                failing += 1
        gathered.append((outcome.name, not item.is_stdin, records, lines))
        if args.format == "text":
            render = reports.lint_text if command == "lint" else reports.scan_text
            for line in render(outcome.name, records, lines):
                emit(sys.stdout, line + "\n")
    if args.format == "json":
        if len(current.inputs) == 1 and len(gathered) == 1:
            emit(sys.stdout, json.dumps(gathered[0][2], indent=2, ensure_ascii=False) + "\n")
        else:
            combined = {name: records for name, _, records, _ in gathered}
            emit(sys.stdout, json.dumps(combined, indent=2, ensure_ascii=False) + "\n")
    elif args.format == "sarif":
        log = reports.sarif_log(command, gathered)
        emit(sys.stdout, json.dumps(log, indent=2, ensure_ascii=False) + "\n")
    else:
        emit(sys.stderr, summary(command, len(gathered), counts, order) + "\n")
    if failing:
        current.note(FAILED)
    return current.status


def summary(command: str, files: int, counts: dict[str, int], order: tuple[str, ...]) -> str:
    noun = "file" if files == 1 else "files"
    parts = [f"{counts[s]} {s.lower()}" for s in reversed(order) if counts.get(s)]
    what = ", ".join(parts) if parts else ("no problems" if command == "lint" else "no findings")
    verb = "linted" if command == "lint" else "scanned"
    return f"wek {command}: {verb} {files} {noun}: {what}"


def cmd_migrate(args: argparse.Namespace) -> int:
    current = start(args, WEK_FILES)
    task = Guarded(functools.partial(migrate_task, args.check))
    changed = 0
    for item, outcome in outcomes(args, current, task, "wek migrate-syntax"):
        if outcome.output:
            if item.is_stdin and not args.check:
                emit(sys.stdout, outcome.output)
            else:
                emit(sys.stdout, outcome.output + "\n")
                changed += 1
    if not args.check and changed == 0 and current.status == OK and not any(i.is_stdin for i in current.inputs):
        emit(sys.stderr, "wek migrate-syntax: nothing to rewrite\n")
    return current.status


# --- keys ------------------------------------------------------------------


def cmd_keygen(args: argparse.Namespace) -> int:
    private, public = brightloom.generate_keypair()
    try:
        write_private(args.key_file, private + "\n", args.force)
    except FileExistsError as error:
        error_line(str(error))
        return INPUT_ERROR
    except OSError as error:
        error_line(f"{args.key_file}: cannot write: {error.strerror or error}")
        return INPUT_ERROR
    if args.public_key_file:
        write_output(args.public_key_file, (public + "\n").encode("ascii"))
    emit(sys.stderr, f"wek keygen: private key written to {args.key_file} (mode 0600)\n")
    emit(sys.stdout, public + "\n")
    return OK


def load_private_key(args: argparse.Namespace) -> str:
    """The private key from --key-file or the environment; never from the command line."""
    if args.key_file:
        path = Path(args.key_file)
        try:
            mode = path.stat().st_mode
            text = path.read_text(encoding="ascii")
        except (OSError, UnicodeDecodeError) as error:
            detail = error.strerror if isinstance(error, OSError) and error.strerror else "not a key file"
            raise UsageError(f"{args.key_file}: cannot read the private key: {detail}") from None
        if mode & (stat.S_IRWXG | stat.S_IRWXO):
            error_line(f"{args.key_file}: warning: the private key is readable by others; run 'chmod 600 {args.key_file}'")
        return text.strip()
    value = os.environ.get(KEY_ENVIRONMENT)
    if value:
        return value.strip()
    raise UsageError(f"no private key: pass --key-file FILE or set {KEY_ENVIRONMENT}")


def read_value(value: str | None, file: str | None, what: str) -> str:
    if value is not None:
        return value.strip()
    assert file is not None
    try:
        return Path(file).read_text(encoding="ascii").strip()
    except (OSError, UnicodeDecodeError) as error:
        detail = error.strerror if isinstance(error, OSError) and error.strerror else "not Base64 text"
        raise UsageError(f"{file}: cannot read the {what}: {detail}") from None


def single_text(args: argparse.Namespace) -> tuple[Input, str] | None:
    current = start(args, WEK_FILES)
    if current.status != OK:
        return None
    if len(current.inputs) != 1:
        raise UsageError(f"wek {args.command} takes one file")
    item = current.inputs[0]
    try:
        return item, read_text(item)
    except InputError as error:
        error_line(str(error))
        return None


def cmd_sign(args: argparse.Namespace) -> int:
    folder = None if args.content_hash else single_skill_folder(args)
    key = load_private_key(args)
    if folder is not None:
        try:
            return folder_signature.sign(folder, key, args.output)
        except folder_signature.FolderSignatureError as error:
            error_line(str(error))
            return INPUT_ERROR
        finally:
            del key
    loaded = single_text(args)
    if loaded is None:
        return INPUT_ERROR
    item, text = loaded
    try:
        signature = brightloom.sign_skill(text, key)
    except (ValueError, brightloom.InternalFault) as error:
        for message in describe(item.name, error, text, item.is_stdin):
            error_line(message)
        return INPUT_ERROR
    finally:
        del key
    if args.output:
        write_output(args.output, (signature + "\n").encode("ascii"))
    else:
        emit(sys.stdout, signature + "\n")
    return OK


def single_skill_folder(args: argparse.Namespace) -> Path | None:
    """The skill folder a folder signature covers; None for a *.wek file, signed by content hash."""
    folders = [folder_signature.skill_folder(path) for path in args.paths]
    if all(folder is None for folder in folders):
        return None
    if len(folders) != 1:
        raise UsageError(f"wek {args.command} takes one skill folder")
    return folders[0]


def public_keys(args: argparse.Namespace) -> list[str]:
    """The trusted keys: each --public-key, and every line of each --public-key-file (# starts a comment)."""
    keys = [key.strip() for key in args.public_key or []]
    for file in args.public_key_file or []:
        text = read_value(None, file, "public key")
        keys += [line.strip() for line in text.splitlines() if line.strip() and not line.startswith("#")]
    if not keys:
        raise UsageError("no public key: pass --public-key-file FILE or --public-key BASE64")
    return keys


def cmd_verify(args: argparse.Namespace) -> int:
    keys = public_keys(args)
    folder = None if args.content_hash else single_skill_folder(args)
    if folder is not None:
        if args.signature is not None:
            raise UsageError("--signature is for content-hash signatures; a folder's signature is a file "
                             "(--signature-file, by default SKILL.sig.json in the folder)")
        try:
            return folder_signature.verify(folder, args.signature_file, keys)
        except folder_signature.FolderSignatureError as error:
            error_line(str(error))
            return INPUT_ERROR
    if args.signature is None and args.signature_file is None:
        raise UsageError("a content-hash signature needs --signature BASE64 or --signature-file FILE")
    signature = read_value(args.signature, args.signature_file, "signature")
    loaded = single_text(args)
    if loaded is None:
        return INPUT_ERROR
    item, text = loaded
    emit(sys.stderr, folder_signature.CONTENT_HASH_NOTE)
    try:
        valid = any(brightloom.verify_skill(text, signature, key) for key in keys)
    except (ValueError, brightloom.InternalFault) as error:
        for message in describe(item.name, error, text, item.is_stdin):
            error_line(message)
        return INPUT_ERROR
    if valid:
        emit(sys.stdout, f"{item.name}: signature valid\n")
        return OK
    emit(sys.stdout, f"{item.name}: signature INVALID (the skill changed, or another key signed it)\n")
    return FAILED


# --- command line --------------------------------------------------------


class Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        if message.startswith("unrecognized arguments"):
            # Not echoed: a misplaced argument may be a secret pasted on the command line.
            message = f"unrecognized arguments; see '{self.prog} --help'"
        self.print_usage(sys.stderr)
        self.exit(INPUT_ERROR, f"wek: {message}\n")


def positive(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if value < 1:
        raise argparse.ArgumentTypeError("must be 1 or more")
    return value


def confidence(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
    if not 0.0 <= value <= 1.0:
        raise argparse.ArgumentTypeError("must lie between 0 and 1")
    return value


def build_parser() -> argparse.ArgumentParser:
    parser = Parser(prog="wek", description="WEK documents and Agent Skills from the command line: "
                    "parse, render, import, lint, scan, hash, sign and verify.")
    parser.add_argument("--version", action="version", version=f"wek {__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True, parser_class=Parser)

    def command(name: str, help_text: str, handler: Callable[[argparse.Namespace], int],
                inputs: str | None = "FILE or DIR") -> argparse.ArgumentParser:
        sub = commands.add_parser(name, help=help_text, description=help_text)
        sub.set_defaults(handler=handler)
        if inputs:
            sub.add_argument("paths", nargs="+", metavar="PATH",
                             help=f"{inputs}; '-' reads standard input")
            sub.add_argument("-j", "--jobs", type=positive, default=default_jobs(),
                             help="worker processes for many files (default: the number of cores)")
        return sub

    def outputs(sub: argparse.ArgumentParser) -> None:
        target = sub.add_mutually_exclusive_group()
        target.add_argument("-o", "--output", metavar="FILE", help="write the result to FILE (one input)")
        target.add_argument("-d", "--output-dir", metavar="DIR",
                            help="write one result file per input into DIR, keeping folders")

    sub = command("parse", "Parse WEK files and print their JSON IR.", cmd_parse, "*.wek files or folders")
    outputs(sub)
    sub = command("compile", "Compile WEK files to an output format.", cmd_compile, "*.wek files or folders")
    sub.add_argument("-t", "--to", choices=FORMATS, default="html", help="output format (default: html)")
    outputs(sub)
    sub = command("render", "Render JSON IR files to an output format.", cmd_render, "*.json files or folders")
    sub.add_argument("-t", "--to", choices=FORMATS, default="html", help="output format (default: html)")
    outputs(sub)
    sub = command("infer", "Add inferred semantic types; print the enriched JSON IR.", cmd_infer,
                  "*.wek files or folders")
    sub.add_argument("--min-confidence", type=confidence, default=0.5, metavar="X",
                     help="keep inferences at least this sure, 0 to 1 (default: 0.5)")
    outputs(sub)
    sub = command("import", "Import Markdown, HTML or SKILL.md files.", cmd_import,
                  "*.md, *.html or SKILL.md files or folders")
    sub.add_argument("-f", "--from", dest="source_format", choices=("markdown", "md", "html", "skill", "skill-md"),
                     help="input format (default: by file name; SKILL.md and *.SKILL.md are skills)")
    sub.add_argument("--strip-chrome", action="store_true",
                     help="HTML: drop navigation, headers, footers, scripts and styles first")
    sub.add_argument("-t", "--to", choices=("json", "wek") + FORMATS[:-1], default="json",
                     help="json (JSON IR, the default), wek (WEK source) or an output format")
    outputs(sub)
    sub = command("export-skill", "Write the first @skill of WEK files as SKILL.md.", cmd_export_skill,
                  "*.wek files or folders")
    outputs(sub)

    for name, what in (("lint", "Run the ten structural checks."), ("scan", "Run the security scan.")):
        sub = command(name, what, cmd_check, "*.wek files or folders")
        sub.add_argument("--format", choices=("text", "json", "sarif"), default="text",
                         help="text (default), json, or sarif (SARIF 2.1.0 for code-scanning tools)")
        if name == "lint":
            sub.add_argument("--fail-on", choices=("error", "warning", "never"), default="error",
                             help="exit 1 when a result has this severity or worse (default: error)")
        else:
            sub.add_argument("--fail-on", choices=("info", "low", "medium", "high", "critical", "never"),
                             default="high",
                             help="exit 1 when a finding has this severity or worse (default: high)")

    command("hash", "Print the content hash of the first @skill of each file.", cmd_hash, "*.wek files or folders")

    sub = command("keygen", "Create an Ed25519 key pair; print the public key.", cmd_keygen, None)
    sub.add_argument("--key-file", required=True, metavar="FILE",
                     help="where to write the private key (created with mode 0600)")
    sub.add_argument("--public-key-file", metavar="FILE", help="also write the public key here")
    sub.add_argument("--force", action="store_true", help="replace an existing key file")

    content_hash_help = ("sign the content hash of the first @skill instead of every file of the folder "
                         "(the signature other implementations check; the default for a *.wek file)")
    sub = command("sign", "Sign a skill folder (every file), or the content hash of a skill.", cmd_sign,
                  "a skill folder, its SKILL.md or a *.wek file")
    sub.add_argument("--key-file", metavar="FILE",
                     help=f"the private key (default: the environment variable {KEY_ENVIRONMENT})")
    sub.add_argument("-o", "--output", metavar="FILE",
                     help=f"write the signature to FILE (default for a folder: {folder_signature.SIGNATURE_FILE} "
                          "beside SKILL.md; for a *.wek file: standard output)")
    sub.add_argument("--content-hash", action="store_true", help=content_hash_help)

    sub = command("verify", "Check a skill folder or a skill signature; exit 1 when anything differs.",
                  cmd_verify, "a skill folder, its SKILL.md or a *.wek file")
    signature = sub.add_mutually_exclusive_group()
    signature.add_argument("--signature", metavar="BASE64", help="a content-hash signature")
    signature.add_argument("--signature-file", metavar="FILE",
                           help=f"the signature (default for a folder: its {folder_signature.SIGNATURE_FILE})")
    sub.add_argument("--public-key", metavar="BASE64", action="append", help="a trusted public key (repeatable)")
    sub.add_argument("--public-key-file", metavar="FILE", action="append",
                     help="a file of trusted public keys, one a line (repeatable)")
    sub.add_argument("--content-hash", action="store_true",
                     help="check a content-hash signature (the default for a *.wek file)")

    sub = command("migrate-syntax", "Rewrite version-1 WEK files ('@end') in place.", cmd_migrate,
                  "*.wek files or folders")
    sub.add_argument("--check", action="store_true",
                     help="only report the files that would change (exit 1 if any)")
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    handler: Callable[[argparse.Namespace], int] = args.handler
    try:
        return handler(args)
    except UsageError as error:
        error_line(str(error))
        return INPUT_ERROR
    except KeyboardInterrupt:
        emit(sys.stderr, "\n")
        return 130
    except BrokenPipeError:
        # The reader went away (wek ... | head): stop quietly.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 1
    except OSError as error:
        error_line(f"{error.filename or ''}: {error.strerror or error}".lstrip(": "))
        return INPUT_ERROR
