/*
 * Parses shell command text into scripts of pipelines of commands of words, each word with
 * absolute byte offsets, and finds which program a command runs. Reader walks the text with a
 * cursor, ending a pipeline at newlines, ";", "&", "&&" and "||", and ending a command at "|".
 * Quotes are removed from word values, while "$(…)", backticks, "(…)", "<(…)" and ">(…)" are read
 * by a child Reader that shares the same text and cursor. program_index then skips prompts,
 * wrappers with their options, assignments and redirection targets to reach the program word.
 */
#include "shell.hpp"

#include "chars.hpp"

#include <algorithm>
#include <cctype>

namespace wek::rules {
namespace {

// Substitutions nested deeper than this are skipped to their closer without being parsed.
constexpr int kMaxDepth = 4;

bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '\r'; }

class Reader {
public:
    Reader(std::string_view text, std::size_t base, int depth) : text_(text), base_(base), depth_(depth) {}

    // Reads until the end of the text, or until an unmatched `close` (consumed).
    Script read(char close) {
        // Stored so read_word also stops at the closer, as the backtick of "`echo hi`" must end
        // the word "hi".
        close_ = close;
        Script script;
        Pipeline pipeline;
        Command command;
        bool redirect_next = false;
        auto end_command = [&] {
            if (!command.words.empty()) pipeline.commands.push_back(std::move(command));
            command = {};
        };
        auto end_pipeline = [&] {
            end_command();
            if (!pipeline.commands.empty()) script.pipelines.push_back(std::move(pipeline));
            pipeline = {};
        };
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == close) {
                ++pos_;
                break;
            }
            if (is_blank_char(c)) {
                ++pos_;
            } else if (c == '\\' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') {
                pos_ += 2;  // line continuation
            } else if (c == '\n' || c == ';') {
                ++pos_;
                end_pipeline();
            } else if (c == '#') {
                while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
            } else if (c == '|') {
                // "||" starts an independent pipeline; "|" and "|&" only start the next command of
                // the same pipeline.
                if (next_is('|')) {
                    pos_ += 2;
                    end_pipeline();
                } else {
                    pos_ += next_is('&') ? 2 : 1;
                    end_command();
                }
            } else if (c == '&') {
                pos_ += next_is('&') ? 2 : 1;
                end_pipeline();
            } else if ((c == '>' || c == '<') && !next_is('(')) {
                while (pos_ < text_.size() && (text_[pos_] == '>' || text_[pos_] == '<' || text_[pos_] == '&'))
                    ++pos_;
                redirect_next = true;
            } else if (c == ')') {
                ++pos_;  // unbalanced: not ours to close
            } else {
                Word word = read_word();
                // For "2>&1", the word "2" is dropped, ">&" is the operator and "1" becomes the
                // redirect target, so none of them is taken for the program.
                if (is_fd_redirect(word)) {
                    redirect_next = true;
                    continue;
                }
                word.redirect = redirect_next;
                redirect_next = false;
                command.words.push_back(std::move(word));
            }
        }
        end_pipeline();
        return script;
    }

private:
    bool next_is(char c) const { return pos_ + 1 < text_.size() && text_[pos_ + 1] == c; }

    // "2>" and "2>&1" read as a word ending in a redirection operator.
    bool is_fd_redirect(const Word& word) const {
        // The check looks at the byte right after the word: read_word stopped at '>' or '<' with
        // no blank in between.
        return !word.value.empty() && word.value.find_first_not_of("0123456789") == std::string::npos &&
               pos_ < text_.size() && (text_[pos_] == '>' || text_[pos_] == '<');
    }

    // A nested script from after `open_len` bytes up to its closing `close`.
    Script nested(std::size_t open_len, char close) {
        pos_ += open_len;
        if (depth_ >= kMaxDepth) {
            skip_to(close);
            return {};
        }
        // The child shares text and base so its word offsets stay absolute; the cursor is copied
        // in and, after the closer, copied back.
        Reader inner(text_, base_, depth_ + 1);
        inner.pos_ = pos_;
        Script script = inner.read(close);
        pos_ = inner.pos_;
        return script;
    }

    void skip_to(char close) {
        // Counts nested "(" only when the closer is ")"; backticks do not nest. It stops after the
        // matching closer or at the end of the text.
        int level = 1;
        while (pos_ < text_.size() && level > 0) {
            if (text_[pos_] == close) --level;
            else if (text_[pos_] == '(' && close == ')') ++level;
            ++pos_;
        }
    }

    Word read_word() {
        Word word;
        // Offsets cover the raw word, quotes and substitutions included.
        word.begin = base_ + pos_;
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (is_blank_char(c) || c == '\n' || c == ';' || c == '|' || c == '&' || c == ')' ||
                ((c == '<' || c == '>') && !next_is('(')))
                break;
            if (c == close_) break;
            // Single quotes take every byte literally; an unclosed quote runs to the end of the
            // text.
            if (c == '\'') {
                ++pos_;
                while (pos_ < text_.size() && text_[pos_] != '\'') word.value += text_[pos_++];
                if (pos_ < text_.size()) ++pos_;
            } else if (c == '"') {
                ++pos_;
                read_double_quoted(word);
            } else if (c == '\\' && pos_ + 1 < text_.size()) {
                if (text_[pos_ + 1] == '\n') {
                    pos_ += 2;
                    continue;
                }
                word.value += text_[pos_ + 1];
                pos_ += 2;
            } else if ((c == '<' || c == '>') && next_is('(')) {
                read_nested(word, text_.substr(pos_, 2), ')');
            } else if (c == '(') {
                read_nested(word, "(", ')');
            } else if (!read_substitution(word)) {
                word.value += c;
                ++pos_;
            }
        }
        word.end = base_ + pos_;
        return word;
    }

    // "$(…)" or "`…`" at the cursor, read into `word`; false when neither starts here.
    bool read_substitution(Word& word) {
        if (text_[pos_] == '$' && next_is('(')) read_nested(word, "$(", ')');
        else if (text_[pos_] == '`') read_nested(word, "`", '`');
        else return false;
        return true;
    }

    // A command inside a word: its text stays in the word's value, and its
    // inside is read as a script of its own.
    void read_nested(Word& word, std::string_view open, char close) {
        // The value keeps only the delimiters, so "$(curl x)" gives the value "$()", and the inner
        // script is stored in word.inner.
        word.value += open;
        word.inner.push_back(nested(open.size(), close));
        word.value += close;
    }

    void read_double_quoted(Word& word) {
        while (pos_ < text_.size() && text_[pos_] != '"') {
            char c = text_[pos_];
            // Inside double quotes a backslash takes whichever byte follows, and substitutions are
            // still read.
            if (c == '\\' && pos_ + 1 < text_.size()) {
                word.value += text_[pos_ + 1];
                pos_ += 2;
            } else if (!read_substitution(word)) {
                word.value += c;
                ++pos_;
            }
        }
        if (pos_ < text_.size()) ++pos_;
    }

    std::string_view text_;
    std::size_t base_;
    int depth_;
    std::size_t pos_ = 0;
    char close_ = '\0';
};

// Commands that run the command after them, plus the keywords "then" and "do" that can precede a
// command on the same line.
constexpr std::string_view kWrappers[] = {"sudo", "env", "nohup", "time", "exec", "command", "doas", "then", "do"};
// Prompt markers copied from terminal transcripts, compared after base_name lowercases them.
constexpr std::string_view kPrompts[] = {"$", "%", ">", "#", "ps>", "❯", "➜"};

bool is_assignment(std::string_view w) {
    auto eq = w.find('=');
    // The name before "=" must be non-empty and made of identifier characters, so "FOO=1 cmd" is
    // an assignment and "=x" is not.
    if (eq == std::string_view::npos || eq == 0) return false;
    return std::all_of(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(eq),
                       [](char c) { return is_ident(c); });
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = to_lower(c);
    return out;
}

// Strips a path with either slash, lowercases and drops ".exe", so "C:\Tools\Curl.EXE" gives
// "curl".
std::string base_name(std::string_view word) {
    auto slash = word.find_last_of("/\\");
    if (slash != std::string_view::npos) word.remove_prefix(slash + 1);
    std::string name = lower(word);
    if (name.ends_with(".exe")) name.resize(name.size() - 4);
    return name;
}

}  // namespace

Script read_shell(std::string_view text, std::size_t base) {
    // A reader that starts inside `text` reads to its end (no closing char).
    Reader reader(text, base, 0);
    // A NUL close character ends reading only at a NUL byte, so the reader normally runs to the
    // end of the text.
    return reader.read('\0');
}

std::size_t program_index(const Command& command) {
    const auto& words = command.words;
    std::size_t i = 0;
    while (i < words.size()) {
        const std::string& w = words[i].value;
        std::string name = base_name(w);
        // Besides the listed markers, a word starting "ps " or any word longer than two bytes
        // starting "ps" and ending ">" is taken as a prompt.
        bool prompt = std::find(std::begin(kPrompts), std::end(kPrompts), name) != std::end(kPrompts) ||
                      (name.starts_with("ps ") || (name.size() > 2 && name.starts_with("ps") && name.ends_with(">")));
        bool wrapper = std::find(std::begin(kWrappers), std::end(kWrappers), name) != std::end(kWrappers);
        if (words[i].redirect || prompt || wrapper || is_assignment(w)) {
            ++i;
            // A wrapper's own options ("sudo -u root", "env -i").
            if (wrapper) {
                // Options after a wrapper are skipped; "-u" and "-g" also skip their value, so
                // "sudo -u root curl x" returns the index of "curl".
                while (i < words.size() && words[i].value.starts_with("-")) {
                    bool takes_value = words[i].value == "-u" || words[i].value == "-g";
                    ++i;
                    if (takes_value && i < words.size()) ++i;
                }
            }
            continue;
        }
        return i;
    }
    // A command made only of skipped words has no program; the size is returned.
    return words.size();
}

std::string program_name(const Command& command) {
    std::size_t i = program_index(command);
    return i < command.words.size() ? base_name(command.words[i].value) : std::string();
}

}  // namespace wek::rules
