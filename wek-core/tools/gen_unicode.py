"""Writes the Unicode character tables of wek-core as a C++ header.

The source is the Unicode Character Database, version UNICODE_VERSION below:
UnicodeData.txt (general category, simple lower-case mapping), SpecialCasing.txt
(unconditional full lower-case mappings), DerivedCoreProperties.txt (Alphabetic,
Grapheme_Extend, Cased, Case_Ignorable) and PropList.txt (White_Space). Debian's
`unicode-data` package installs them in /usr/share/unicode.

Every code point maps to one record (category, property bits, lower-case
mapping) through a two-stage table of 256-code-point blocks; identical blocks
and identical records are stored once.

    python3 gen_unicode.py UCD_DIR OUTPUT.hpp
"""
import pathlib
import re
import sys

UNICODE_VERSION = "15.0.0"
BLOCK = 256
MAX_CODE_POINT = 0x10FFFF

# The general categories in the order of the generated enum.
CATEGORIES = [
    "Cn", "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No",
    "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So",
    "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co",
]
# Property bits of a record: (bit, property, file).
PROPERTIES = [
    ("kAlphabetic", "Alphabetic", "DerivedCoreProperties.txt"),
    ("kGraphemeExtend", "Grapheme_Extend", "DerivedCoreProperties.txt"),
    ("kWhiteSpace", "White_Space", "PropList.txt"),
    ("kCased", "Cased", "DerivedCoreProperties.txt"),
    ("kCaseIgnorable", "Case_Ignorable", "DerivedCoreProperties.txt"),
]
# Set when the lower-case mapping is a string of kLowerStrings rather than a delta.
SPECIAL_LOWER_BIT = "kSpecialLower"
VERSIONED_FILES = ["DerivedCoreProperties.txt", "PropList.txt", "SpecialCasing.txt"]


class UcdError(Exception):
    pass


def read_lines(ucd: pathlib.Path, name: str):
    path = ucd / name
    if not path.is_file():
        raise UcdError(f"{path} is missing")
    for line in path.read_text(encoding="utf-8").splitlines():
        data = line.split("#", 1)[0].strip()
        if data:
            yield [field.strip() for field in data.split(";")]


def check_version(ucd: pathlib.Path) -> None:
    for name in VERSIONED_FILES:
        path = ucd / name
        if not path.is_file():
            raise UcdError(f"{path} is missing")
        with path.open(encoding="utf-8") as f:
            first = f.readline()
        found = re.search(r"-(\d+\.\d+\.\d+)\.txt", first)
        if not found or found.group(1) != UNICODE_VERSION:
            seen = found.group(1) if found else "no version"
            raise UcdError(f"{path} is Unicode {seen}; the tables need {UNICODE_VERSION}")


def code_points(field: str) -> range:
    first, _, last = field.partition("..")
    return range(int(first, 16), int(last or first, 16) + 1)


def general_categories(ucd: pathlib.Path) -> tuple[list[str], dict[int, int]]:
    category = ["Cn"] * (MAX_CODE_POINT + 1)
    simple_lower: dict[int, int] = {}
    range_start = None
    for fields in read_lines(ucd, "UnicodeData.txt"):
        cp, name, gc = int(fields[0], 16), fields[1], fields[2]
        if name.endswith(", First>"):
            range_start = cp
            continue
        if name.endswith(", Last>"):
            for c in range(range_start, cp + 1):
                category[c] = gc
            continue
        category[cp] = gc
        if fields[13]:
            simple_lower[cp] = int(fields[13], 16)
    return category, simple_lower


def full_lower(ucd: pathlib.Path, simple_lower: dict[int, int]) -> dict[int, tuple[int, ...]]:
    lower = {cp: (m,) for cp, m in simple_lower.items()}
    for fields in read_lines(ucd, "SpecialCasing.txt"):
        # Conditional mappings (a fifth field) are language- or context-specific;
        # final sigma is applied in code.
        if len(fields) > 4 and fields[4]:
            continue
        cp = int(fields[0], 16)
        lower[cp] = tuple(int(x, 16) for x in fields[1].split())
    return {cp: m for cp, m in lower.items() if m != (cp,)}


def binary_properties(ucd: pathlib.Path) -> list[int]:
    bits = [0] * (MAX_CODE_POINT + 1)
    for bit, (_, prop, name) in enumerate(PROPERTIES):
        for fields in read_lines(ucd, name):
            if fields[1] == prop:
                for c in code_points(fields[0]):
                    bits[c] |= 1 << bit
    return bits


def build(ucd: pathlib.Path):
    check_version(ucd)
    category, simple_lower = general_categories(ucd)
    lower = full_lower(ucd, simple_lower)
    bits = binary_properties(ucd)
    special_bit = 1 << len(PROPERTIES)
    strings: list[tuple[int, ...]] = []
    records: dict[tuple[int, int, int], int] = {}
    per_code_point = []
    for cp in range(MAX_CODE_POINT + 1):
        flags, mapping = bits[cp], lower.get(cp, (cp,))
        if len(mapping) == 1:
            value = mapping[0] - cp
        else:
            flags |= special_bit
            value = len(strings)
            strings.append(mapping)
        key = (CATEGORIES.index(category[cp]), flags, value)
        per_code_point.append(records.setdefault(key, len(records)))
    blocks: dict[tuple[int, ...], int] = {}
    stage1 = []
    for start in range(0, MAX_CODE_POINT + 1, BLOCK):
        block = tuple(per_code_point[start:start + BLOCK])
        stage1.append(blocks.setdefault(block, len(blocks)))
    return list(records), list(blocks), stage1, strings


def c_array(type_name: str, name: str, values, per_line: int = 16) -> str:
    values = list(values)
    lines = [", ".join(str(v) for v in values[i:i + per_line]) for i in range(0, len(values), per_line)]
    body = ",\n    ".join(lines)
    return f"inline constexpr {type_name} {name}[{len(values)}] = {{\n    {body}\n}};\n"


def render(records, blocks, stage1, strings) -> str:
    out = [f"// Generated from the Unicode Character Database {UNICODE_VERSION} by gen_unicode.py; do not edit.\n"]
    out.append("#pragma once\n#include <cstdint>\n\n")
    out.append("namespace wek::unicode {\n\n")
    out.append(f'inline constexpr char kVersion[] = "{UNICODE_VERSION}";\n\n')
    out.append("enum class Category : std::uint8_t { " + ", ".join(CATEGORIES) + " };\n")
    names = ", ".join(f'"{c}"' for c in CATEGORIES)
    out.append(f"inline constexpr char kCategoryNames[{len(CATEGORIES)}][3] = {{{names}}};\n\n")
    for bit, (name, prop, _) in enumerate(PROPERTIES):
        out.append(f"inline constexpr std::uint8_t {name} = 1u << {bit};  // {prop}\n")
    out.append(f"inline constexpr std::uint8_t {SPECIAL_LOWER_BIT} = 1u << {len(PROPERTIES)};\n\n")
    out.append("// lower: the lower-case mapping as a delta from the code point, or with\n")
    out.append(f"// {SPECIAL_LOWER_BIT} the index of a string in kLowerStrings.\n")
    out.append("struct Record { Category category; std::uint8_t flags; std::int32_t lower; };\n\n")
    out.append(f"inline constexpr std::uint32_t kBlockShift = {BLOCK.bit_length() - 1};\n")
    rows = ",\n    ".join(f"{{Category::{CATEGORIES[c]}, {f}, {v}}}" for c, f, v in records)
    out.append(f"inline constexpr Record kRecords[{len(records)}] = {{\n    {rows}\n}};\n")
    index_type = "std::uint8_t" if len(blocks) <= 256 else "std::uint16_t"
    out.append(c_array(index_type, "kBlockIndex", stage1))
    record_type = "std::uint8_t" if len(records) <= 256 else "std::uint16_t"
    out.append(c_array(record_type, "kBlocks", (r for block in blocks for r in block)))
    longest = max(len(s) for s in strings)
    rows = ",\n    ".join("{" + ", ".join(str(c) for c in s) + "}" for s in strings)
    out.append(f"inline constexpr char32_t kLowerStrings[{len(strings)}][{longest + 1}] = {{\n    {rows}\n}};\n")
    out.append("\n}  // namespace wek::unicode\n")
    return "".join(out)


def main(ucd_dir: str, path: str) -> int:
    try:
        tables = build(pathlib.Path(ucd_dir))
    except UcdError as error:
        print(f"gen_unicode.py: {error}. Install Debian's unicode-data {UNICODE_VERSION} "
              "(scripts/setup.sh does) or pass -DBRIGHTLOOM_UCD_DIR=<folder with the UCD files>.",
              file=sys.stderr)
        return 1
    pathlib.Path(path).write_text(render(*tables), encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
