// Multi-pattern substring search: an Aho-Corasick automaton compiled to a
// dense transition table over byte classes, so one pass over a text finds
// every pattern of the set.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace wek {

class PatternSet {
public:
    // Up to 64 patterns, each non-empty; equal patterns are allowed.
    using Mask = std::uint64_t;
    static constexpr std::size_t kMaxPatterns = 64;

    // FoldAsciiCase: the patterns hold no upper-case ASCII letters, and the
    // letters A to Z of a text match their lower-case forms.
    enum class Case { Exact, FoldAsciiCase };

    explicit PatternSet(std::span<const std::string_view> patterns, Case mode = Case::Exact);

    // Bit i is set when pattern i occurs in `text` as a substring.
    Mask find_all(std::string_view text) const;

    // Both sets over one text in a single pass; the two walks are independent,
    // so the processor overlaps them.
    static std::pair<Mask, Mask> find_all(const PatternSet& a, const PatternSet& b, std::string_view text);

private:
    // Transitions are stored per row (state * class count) and hold the row of
    // the next state, so the inner loop needs no multiplication. States that
    // end a pattern are numbered last: a row at or past `first_match_row_`
    // means a match.
    using Row = std::uint16_t;

    std::size_t step(std::size_t row, char ch) const {
        return delta_[row + class_of_[static_cast<unsigned char>(ch)]];
    }

    std::array<std::uint8_t, 256> class_of_{};  // 0: a byte no pattern holds
    std::size_t classes_ = 1;
    std::vector<Row> delta_;
    std::vector<Mask> out_;  // per state: the patterns that end there, fail links included
    std::size_t first_match_row_ = 0;
    Mask all_ = 0;
};

}  // namespace wek
