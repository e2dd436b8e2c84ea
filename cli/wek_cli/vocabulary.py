"""The words the command line shares with the brightloom module and with its
users: exit statuses, format names, file patterns, severities, rule catalogues
and the texts of the module's messages that the command line reacts to."""

from __future__ import annotations

# --- exit statuses -----------------------------------------------------------

OK, FAILED, INPUT_ERROR = 0, 1, 2

# --- formats and files ---------------------------------------------------------

FORMATS = ("html", "markdown", "md", "lml", "lml-compact", "lml-conservative", "lml-moderate",
           "lml-aggressive", "json")
EXTENSIONS = {"html": ".html", "markdown": ".md", "md": ".md", "json": ".json", "wek": ".wek"}
IMPORT_FORMATS = ("markdown", "md", "html", "skill", "skill-md")
IMPORT_FORMAT_ALIASES = {"md": "markdown", "skill-md": "skill"}

WEK_FILES = ("*.wek",)
SKILL_FILE = "SKILL.md"
# What the commands that read skills look for in folders: a skill folder's
# SKILL.md and WEK source.
DOCUMENT_FILES = ("SKILL.md", "*.wek")
# Folders never searched, besides hidden ones (".git" among them).
SKIPPED_FOLDERS = frozenset({"node_modules"})
IMPORT_FILES = ("*.md", "*.markdown", "*.html", "*.htm")
JSON_FILES = ("*.json",)
MARKDOWN_SUFFIXES = (".md", ".markdown")
HTML_SUFFIXES = (".html", ".htm", ".xhtml")
SKILL_SUFFIXES = (".SKILL.md", ".skill.md")
BYTE_ORDER_MARK = "\ufeff"

# The two kinds of document an input holds.
WEK, SKILL = "wek", "skill"


def kind_of(name: str) -> str:
    """A file named like Markdown (SKILL.md, *.SKILL.md, *.md) holds a skill; anything else WEK source."""
    return SKILL if name.lower().endswith(MARKDOWN_SUFFIXES) else WEK

KEY_ENVIRONMENT = "WEK_PRIVATE_KEY"
# A skill folder's signature, beside its SKILL.md and left out of what it signs.
SIGNATURE_FILE = "SKILL.sig.json"


def extension_of(fmt: str) -> str:
    """The file name extension of an output format."""
    return EXTENSIONS.get(fmt, ".lml" if fmt.startswith("lml") else ".txt")


# --- the module's messages -------------------------------------------------------

PARSE_ERROR_PREFIX = "Parse error: "
LEGACY_SYNTAX_ERROR = "legacy v1 syntax (@end)"
NO_SKILL_BLOCK = "No @skill block found"
LEGACY_CLOSING_LINE = "@end"

# --- severities and rules ------------------------------------------------------

SCAN_SEVERITIES = ("Info", "Low", "Medium", "High", "Critical")
LINT_SEVERITIES = ("Warning", "Error")

LINT_CHECKS = {
    "ClaimsWithoutEvidence": "The document makes claims but holds no @evidence block.",
    "BrokenReferences": "An @ref[...] reference names no block id.",
    "BrokenEvidenceLinks": "A refs attribute names no block id.",
    "OrphanedMedia": "A figure, audio or video block has no source.",
    "DuplicateIds": "Two blocks share one id.",
    "EmptySections": "A nested section has no content.",
    "MissingMetadata": "The document has no #title header line.",
    "EmptyFootnotes": "A footnote has no text.",
    "MalformedTables": "A table has no header row or no body rows.",
    "UndefinedTerms": "A claim uses a term that no definition defines.",
}

SCAN_RULES = {
    "hidden-unicode": "Invisible or bidirectional Unicode characters that can hide instructions.",
    "prompt-injection": "Phrases that try to override the agent's instructions.",
    "dangerous-tool": "Code or shell calls that execute, delete or deserialise.",
    "external-fetch": "Fetching remote URLs whose content may carry injected instructions.",
    "privilege-escalation": "Root privileges, permissive modes and secret handling.",
    "data-exfiltration": "Sending local data to outside destinations.",
}

# GitHub code scanning ranks security results by this property (0.0 to 10.0).
SECURITY_SEVERITY = {"Critical": "9.5", "High": "8.0", "Medium": "5.5", "Low": "3.0", "Info": "0.0"}


def at_or_above(severity: str, threshold: str, order: tuple[str, ...]) -> bool:
    """Whether a severity reaches the threshold; one the order does not know ranks lowest."""
    rank = order.index(severity) if severity in order else -1
    return rank >= order.index(threshold)

# --- configuration, suppressions and CI reports ------------------------------------

LINT_FAIL_ON = ("error", "warning", "never")
SCAN_FAIL_ON = ("info", "low", "medium", "high", "critical", "never")
SCAN_RULE_SETS = ("core", "skill", "all")

# The document scan's rules as one severity each (the worst a finding of the
# rule can have), what to do about a finding, and how often a finding is real.
SCAN_RULE_DETAILS = {
    "hidden-unicode": ("Critical", "high",
                       "Remove the invisible or bidirectional characters, or write them as visible escapes."),
    "prompt-injection": ("Critical", "medium",
                         "Remove the phrase, or quote it as an example the agent must not follow."),
    "dangerous-tool": ("Critical", "medium",
                       "Replace the call with a narrower one, or explain why it is safe and pin what it runs."),
    "external-fetch": ("Medium", "medium",
                       "Fetch from a pinned, trusted source and verify what arrives before the agent reads it."),
    "privilege-escalation": ("High", "medium",
                             "Drop the privilege, or limit it to the one command that needs it."),
    "data-exfiltration": ("High", "medium",
                          "Keep local data local, or name the destination and what is sent and why."),
}

# Findings about the suppression comments themselves, always warnings.
SUPPRESSION_RULES = {
    "WS001": ("suppression-without-reason", "A wek-ignore comment gives no reason.",
              "Add the reason after a colon: <!-- wek-ignore RULE: why this finding is acceptable -->."),
    "WS002": ("unused-suppression", "A wek-ignore comment matches no finding.",
              "Remove the comment, or correct the rule it names and the line it stands on."),
}
WARNING = "Warning"
