"""The `wek` command line: brightloom's functions over files, directories and pipes."""

__version__ = "0.1.0"
