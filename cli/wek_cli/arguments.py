"""The command line's grammar: every command, its inputs and its options."""

from __future__ import annotations

import argparse
import sys
from typing import NoReturn

from wek_cli import __version__
from wek_cli.runner import default_jobs
from wek_cli.vocabulary import (FORMATS, IMPORT_FORMATS, INPUT_ERROR, KEY_ENVIRONMENT, LINT_FAIL_ON, SCAN_FAIL_ON,
                                SCAN_RULE_SETS, SIGNATURE_FILE)

# The inputs of the commands that read documents; a SKILL.md is imported or read as a skill, never as WEK.
DOCUMENTS = "*.wek or SKILL.md files, skill folders or trees of them"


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


class Commands:
    """Adds subcommands with the options they share."""

    def __init__(self, parser: argparse.ArgumentParser) -> None:
        self.group = parser.add_subparsers(dest="command", metavar="COMMAND", required=True, parser_class=Parser)

    def add(self, name: str, help_text: str, inputs: str | None = "FILE or DIR",
            paths: str = "+") -> argparse.ArgumentParser:
        sub: argparse.ArgumentParser = self.group.add_parser(name, help=help_text, description=help_text)
        if inputs:
            sub.add_argument("paths", nargs=paths, metavar="PATH",
                             help=f"{inputs}; '-' reads standard input")
            sub.add_argument("--stdin-filename", metavar="NAME",
                             help="the file name standard input stands for: it names the input in reports "
                                  "and a name like SKILL.md reads it as a skill")
            sub.add_argument("-j", "--jobs", type=positive, default=default_jobs(),
                             help="worker processes for many files (default: the number of cores)")
        return sub


def add_outputs(sub: argparse.ArgumentParser) -> None:
    target = sub.add_mutually_exclusive_group()
    target.add_argument("-o", "--output", metavar="FILE", help="write the result to FILE (one input)")
    target.add_argument("-d", "--output-dir", metavar="DIR",
                        help="write one result file per input into DIR, keeping folders")


def add_documents(commands: Commands) -> None:
    sub = commands.add("parse", "Parse WEK files and print their JSON IR.", DOCUMENTS)
    add_outputs(sub)
    sub = commands.add("compile", "Compile WEK files to an output format.", DOCUMENTS)
    sub.add_argument("-t", "--to", choices=FORMATS, default="html", help="output format (default: html)")
    add_outputs(sub)
    sub = commands.add("render", "Render JSON IR files to an output format.", "*.json files or folders")
    sub.add_argument("-t", "--to", choices=FORMATS, default="html", help="output format (default: html)")
    add_outputs(sub)
    sub = commands.add("infer", "Add inferred semantic types; print the enriched JSON IR.",
                       DOCUMENTS)
    sub.add_argument("--min-confidence", type=confidence, default=0.5, metavar="X",
                     help="keep inferences at least this sure, 0 to 1 (default: 0.5)")
    add_outputs(sub)
    sub = commands.add("import", "Import Markdown, HTML or SKILL.md files.",
                       "*.md, *.html or SKILL.md files or folders")
    sub.add_argument("-f", "--from", dest="source_format", choices=IMPORT_FORMATS,
                     help="input format (default: by file name; SKILL.md and *.SKILL.md are skills)")
    sub.add_argument("--strip-chrome", action="store_true",
                     help="HTML: drop navigation, headers, footers, scripts and styles first")
    sub.add_argument("-t", "--to", choices=("json", "wek") + FORMATS[:-1], default="json",
                     help="json (JSON IR, the default), wek (WEK source) or an output format")
    add_outputs(sub)
    sub = commands.add("export-skill", "Write the first @skill of WEK files as SKILL.md.",
                       DOCUMENTS)
    sub.add_argument("--agent-skills", action="store_true",
                     help="write a SKILL.md the Agent Skills format accepts (every front matter key, "
                          "version and hash under metadata); -d DIR writes DIR/<name>/SKILL.md")
    add_outputs(sub)


def add_checks(commands: Commands) -> None:
    for name, what in (("lint", "Run the ten structural checks."), ("scan", "Run the security scan.")):
        sub = commands.add(name, what, DOCUMENTS + " (default: paths of the configuration)", paths="*")
        sub.add_argument("--format", choices=("text", "json", "sarif", "github"), default="text",
                         help="text (default), json, sarif (SARIF 2.1.0 for code scanning) or github "
                              "(GitHub Actions annotations)")
        if name == "lint":
            sub.add_argument("--fail-on", choices=LINT_FAIL_ON,
                             help="exit 1 when a result has this severity or worse (default: error)")
        else:
            sub.add_argument("--fail-on", choices=SCAN_FAIL_ON,
                             help="exit 1 when a finding has this severity or worse (default: high)")
            sub.add_argument("--rules", choices=SCAN_RULE_SETS,
                             help="for SKILL.md: skill (default) the skill rules, core the document scan's "
                                  "table alone, all both; WEK documents always get the document scan")
        add_ci_options(sub)


def add_ci_options(sub: argparse.ArgumentParser) -> None:
    """Configuration, selection, baselines and report options of lint and scan."""
    config = sub.add_mutually_exclusive_group()
    config.add_argument("--config", metavar="FILE",
                        help="read this .wek.toml or pyproject.toml (default: the nearest one above the first path)")
    config.add_argument("--isolated", action="store_true", help="read no configuration file")
    sub.add_argument("--select", metavar="RULES",
                     help="report only these rules: ids, id prefixes, names or families, comma-separated")
    sub.add_argument("--ignore", metavar="RULES", help="never report these rules (comma-separated)")
    sub.add_argument("--exclude", metavar="GLOBS", help="skip files matching these globs (comma-separated)")
    sub.add_argument("--baseline", metavar="FILE", help="report only findings that are not in this baseline")
    sub.add_argument("--write-baseline", metavar="FILE",
                     help="record the current findings in FILE as the baseline, and exit 0")
    sub.add_argument("--output-file", metavar="FILE", help="write the report to FILE instead of standard output")
    sub.add_argument("-q", "--quiet", action="store_true", help="print the findings only, no summary")
    sub.add_argument("--statistics", action="store_true", help="print how many findings each rule made")
    sub.add_argument("--show-settings", action="store_true",
                     help="print the settings in force and where each came from, and exit")


def add_trust(commands: Commands) -> None:
    commands.add("hash", "Print the content hash of the first @skill of each file.", DOCUMENTS)

    sub = commands.add("keygen", "Create an Ed25519 key pair; print the public key.", None)
    sub.add_argument("--key-file", required=True, metavar="FILE",
                     help="where to write the private key (created with mode 0600)")
    sub.add_argument("--public-key-file", metavar="FILE", help="also write the public key here")
    sub.add_argument("--force", action="store_true", help="replace an existing key file")

    sub = commands.add("sign", "Sign a skill folder (every file), or the content hash of a skill.",
                       "a skill folder, its SKILL.md or a *.wek file")
    sub.add_argument("--key-file", metavar="FILE",
                     help=f"the private key (default: the environment variable {KEY_ENVIRONMENT})")
    sub.add_argument("-o", "--output", metavar="FILE",
                     help=f"write the signature to FILE (default for a folder: {SIGNATURE_FILE} beside SKILL.md; "
                          "for a *.wek file: standard output)")
    sub.add_argument("--content-hash", action="store_true",
                     help="sign the content hash of the first @skill instead of every file of the folder "
                          "(the signature other implementations check; the default for a *.wek file)")

    sub = commands.add("verify", "Check a skill folder or a skill signature; exit 1 when anything differs.",
                       "a skill folder, its SKILL.md or a *.wek file")
    signature = sub.add_mutually_exclusive_group()
    signature.add_argument("--signature", metavar="BASE64", help="a content-hash signature")
    signature.add_argument("--signature-file", metavar="FILE",
                           help=f"the signature (default for a folder: its {SIGNATURE_FILE})")
    sub.add_argument("--public-key", metavar="BASE64", action="append", help="a trusted public key (repeatable)")
    sub.add_argument("--public-key-file", metavar="FILE", action="append",
                     help="a file of trusted public keys, one a line (repeatable)")
    sub.add_argument("--content-hash", action="store_true",
                     help="check a content-hash signature (the default for a *.wek file)")


def add_config(commands: Commands) -> None:
    sub = commands.add("config", "Print the lint and scan settings in force for a path, and where each came from.",
                       "a file or folder (default: the current folder)", paths="*")
    config = sub.add_mutually_exclusive_group()
    config.add_argument("--config", metavar="FILE", help="read this .wek.toml or pyproject.toml")
    config.add_argument("--isolated", action="store_true", help="read no configuration file")


def add_maintenance(commands: Commands) -> None:
    sub = commands.add("migrate-syntax", "Rewrite version-1 WEK files ('@end') in place.",
                       "*.wek files or folders")
    sub.add_argument("--check", action="store_true",
                     help="only report the files that would change (exit 1 if any)")


def build_parser() -> argparse.ArgumentParser:
    parser = Parser(prog="wek", description="WEK documents and Agent Skills from the command line: "
                    "parse, render, import, lint, scan, hash, sign and verify.")
    parser.add_argument("--version", action="version", version=f"wek {__version__}")
    commands = Commands(parser)
    add_documents(commands)
    add_checks(commands)
    add_trust(commands)
    add_maintenance(commands)
    add_config(commands)
    return parser
