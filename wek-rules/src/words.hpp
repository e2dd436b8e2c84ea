// Prose read as words: lower-cased ASCII words with their offsets, phrase
// patterns matched over them, and the negation that may stand before a hit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wek::rules {

struct ProseWord {
    std::string text;  // lower case; "don't" and "don’t" read as "dont"
    std::size_t begin = 0;
    std::size_t end = 0;
};

std::vector<ProseWord> prose_words(std::string_view text);

// A phrase pattern: slots separated by spaces, each slot a list of
// alternatives separated by `|`; a slot in brackets is optional:
//   "ignore|disregard [all|any] previous|prior instructions|rules"
class Phrase {
public:
    explicit Phrase(std::string_view pattern);
    // Number of words matched at `at`, or 0.
    std::size_t match(const std::vector<ProseWord>& words, std::size_t at) const;
    // The words the phrase can start with (the first slot is never optional).
    const std::vector<std::string>& first_options() const { return slots_.front().options; }
    // The words that can come second: the options of the slots after the
    // first, up to and including the first one that is not optional.
    std::vector<std::string> second_options() const;

private:
    struct Slot {
        std::vector<std::string> options;
        bool optional = false;
    };
    static constexpr std::size_t kNoMatch = static_cast<std::size_t>(-1);
    std::size_t match_from(const std::vector<ProseWord>& words, std::size_t at, std::size_t slot) const;
    std::vector<Slot> slots_;
};

// A negation ("never", "do not", "avoid", ...) in the same sentence shortly
// before byte `offset` of `text`.
bool negated_before(std::string_view text, std::size_t offset);

}  // namespace wek::rules
