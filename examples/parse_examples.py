"""Print the JSON IR of each WEK file named on the command line."""

import sys
from pathlib import Path

import brightloom


def main(paths: list[str]) -> int:
    for path in paths:
        source = Path(path).read_text(encoding="utf-8")
        print(f"# {path}")
        print(brightloom.parse(source))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
