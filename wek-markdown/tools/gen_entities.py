"""Writes the HTML5 named character references as a sorted C++ table.

The source is Python's own html.entities.html5; only names that end in ";"
are kept, since CommonMark recognises only those.
"""
import html.entities
import sys


def c_string(text: str) -> str:
    return '"' + "".join(f"\\x{b:02x}" for b in text.encode("utf-8")) + '"'


def main(path: str) -> None:
    names = sorted(k[:-1] for k in html.entities.html5 if k.endswith(";"))
    rows = [f"    {{{c_string(n)}, {c_string(html.entities.html5[n + ';'])}}}," for n in names]
    with open(path, "w", encoding="utf-8") as out:
        out.write("// Generated from Python's html.entities.html5; do not edit.\n")
        out.write("#pragma once\n#include <string_view>\n\nnamespace wek::detail {\n\n")
        out.write("struct NamedEntity { std::string_view name; std::string_view text; };\n\n")
        out.write(f"inline constexpr NamedEntity kNamedEntities[{len(rows)}] = {{\n")
        out.write("\n".join(rows))
        out.write("\n};\n\n}  // namespace wek::detail\n")


if __name__ == "__main__":
    main(sys.argv[1])
