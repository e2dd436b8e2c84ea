/*
 * Splits prose into lower-case ASCII words with byte offsets, matches space-separated phrase
 * patterns over those words, and looks for a negation word earlier in the same sentence as a hit.
 * Phrases are parsed once into slots of alternatives and matched recursively, so an optional slot
 * can be skipped when taking it would stop the rest from matching. Negation checking reuses
 * prose_words on a short slice of text before the hit.
 */
#include "words.hpp"

#include "chars.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace wek::rules {
namespace {

bool is_word_byte(char c) { return is_ident(c) || c == '\''; }

// U+2019 RIGHT SINGLE QUOTATION MARK, the typographic apostrophe.
constexpr std::string_view kCurlyApostrophe = "\xE2\x80\x99";

// Empty fields are dropped, so "a  b" gives two parts and "" gives none. The loop runs while start
// equals the size so that the last field is kept.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t end = s.find(sep, start);
        if (end == std::string_view::npos) end = s.size();
        if (end > start) parts.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Stored without apostrophes because prose_words drops them, so "don't" and "don’t" both meet
// "dont" here.
constexpr std::array<std::string_view, 16> kNegations = {
    "never", "not", "dont", "doesnt", "cannot", "cant", "avoid", "without", "shouldnt", "mustnt",
    "wont", "refuse", "forbid", "forbidden", "prohibited", "disallow",
};

}  // namespace

std::vector<ProseWord> prose_words(std::string_view text) {
    std::vector<ProseWord> words;
    std::size_t i = 0;
    while (i < text.size()) {
        // A word starts only at an identifier byte; a leading apostrophe is skipped, so "'tis"
        // reads as "tis".
        if (!is_word_byte(text[i]) || text[i] == '\'') {
            ++i;
            continue;
        }
        ProseWord word;
        word.begin = i;
        while (i < text.size()) {
            char c = text[i];
            if (is_ident(c)) {
                word.text += to_lower(c);
                ++i;
            } else if (c == '\'' && i + 1 < text.size() && is_alpha(text[i + 1])) {
                ++i;  // apostrophes are dropped: "don't" -> "dont"
            } else if (text.substr(i, 3) == kCurlyApostrophe && i + 3 < text.size() &&
                       is_alpha(text[i + 3])) {
                i += 3;
            } else {
                break;
            }
        }
        word.end = i;
        words.push_back(std::move(word));
    }
    return words;
}

Phrase::Phrase(std::string_view pattern) {
    for (std::string_view part : split(pattern, ' ')) {
        Slot slot;
        // split never yields an empty part, so front() and back() are safe here; "[all|any]"
        // becomes an optional slot with two options.
        if (part.front() == '[' && part.back() == ']') {
            slot.optional = true;
            part = part.substr(1, part.size() - 2);
        }
        for (std::string_view option : split(part, '|')) slot.options.emplace_back(option);
        slots_.push_back(std::move(slot));
    }
}

// Turns the internal no-match sentinel into 0, so a caller cannot tell "no match" from a
// zero-length one; the first slot is required, so a real match is at least one word.
std::size_t Phrase::match(const std::vector<ProseWord>& words, std::size_t at) const {
    std::size_t n = match_from(words, at, 0);
    return n == kNoMatch ? 0 : n;
}

// Optional slots try "present" first, then "absent"; the first full match wins.
std::size_t Phrase::match_from(const std::vector<ProseWord>& words, std::size_t at, std::size_t slot) const {
    if (slot == slots_.size()) return 0;
    const Slot& s = slots_[slot];
    bool present = at < words.size() &&
                   std::find(s.options.begin(), s.options.end(), words[at].text) != s.options.end();
    // Worked case: with "ignore [all|any] previous instructions" over "ignore previous
    // instructions", slot 1 is absent on "previous" and optional, so slot 2 is tried on the same
    // word, giving 3.
    if (present) {
        std::size_t rest = match_from(words, at + 1, slot + 1);
        if (rest != kNoMatch) return rest + 1;
    }
    return s.optional ? match_from(words, at, slot + 1) : kNoMatch;
}

std::vector<std::string> Phrase::second_options() const {
    std::vector<std::string> out;
    // For "ignore|disregard [all|any] previous|prior instructions|rules" this collects all, any,
    // previous, prior, stopping after the first required slot.
    for (std::size_t k = 1; k < slots_.size(); ++k) {
        out.insert(out.end(), slots_[k].options.begin(), slots_[k].options.end());
        if (!slots_[k].optional) break;
    }
    return out;
}

bool negated_before(std::string_view text, std::size_t offset) {
    constexpr std::size_t kWindow = 64;
    // Looks back at most 64 bytes; a word cut by that edge is read only in part.
    std::size_t start = offset > kWindow ? offset - kWindow : 0;
    // The sentence the hit is in: back to the last full stop, line break or bullet.
    for (std::size_t i = offset; i > start; --i) {
        char c = text[i - 1];
        if (c == '.' || c == '!' || c == '?' || c == '\n' || c == ';') {
            // Walking backwards, the first boundary found is the nearest one, so the slice starts
            // just after it.
            start = i;
            break;
        }
    }
    for (const ProseWord& word : prose_words(text.substr(start, offset - start)))
        if (std::find(kNegations.begin(), kNegations.end(), word.text) != kNegations.end()) return true;
    return false;
}

}  // namespace wek::rules
