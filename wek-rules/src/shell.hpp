// A small shell reader: enough of POSIX sh (and PowerShell's pipes and
// parentheses) to see which programs a command line runs and what flows into
// them. Quotes are removed from word values; `$(...)`, backticks, `<(...)`,
// `>(...)` and bare `( ... )` become nested scripts of the word that holds
// them. It never fails: anything it does not understand is a plain word.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wek::rules {

struct Script;

struct Word {
    std::string value;          // quotes removed, escapes resolved
    std::size_t begin = 0;      // byte offsets in the unit text
    std::size_t end = 0;
    bool redirect = false;      // the target of `>`, `<`, `2>` ...
    std::vector<Script> inner;  // substitutions inside the word, in order
};

struct Command {
    std::vector<Word> words;
};

struct Pipeline {
    std::vector<Command> commands;  // joined by `|` or `|&`
};

struct Script {
    std::vector<Pipeline> pipelines;  // separated by newlines, `;`, `&&`, `||`, `&`
};

// Reads `text` (offsets are relative to `base`); nesting deeper than a few
// levels is kept as plain words.
Script read_shell(std::string_view text, std::size_t base = 0);

// The word that names the program a command runs: prompts (`$`, `PS>`),
// assignments (`A=1`), and wrappers (`sudo`, `env`, `nohup`, `time`, `exec`,
// `command`) skipped; `words.size()` when there is none.
std::size_t program_index(const Command& command);

// The program's base name, lower-cased, without a directory or ".exe".
std::string program_name(const Command& command);

}  // namespace wek::rules
