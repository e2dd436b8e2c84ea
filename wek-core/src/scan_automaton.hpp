// Multi-pattern substring search: an Aho-Corasick automaton compiled to a
// dense transition table over byte classes, so one pass over a text finds
// every pattern of the set.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace wek {

class PatternSet {
public:
    // Up to 64 patterns, each non-empty; equal patterns are allowed.
    using Mask = std::uint64_t;
    static constexpr std::size_t kMaxPatterns = 64;

    explicit PatternSet(std::span<const std::string_view> patterns);

    // Bit i is set when pattern i occurs in `text` as a substring.
    Mask find_all(std::string_view text) const;

private:
    // Transitions are stored per row (state * class count) and hold the row of
    // the next state, so the inner loop needs no multiplication. States that
    // end a pattern are numbered last: a row at or past `first_match_row_`
    // means a match.
    using Row = std::uint16_t;

    std::array<std::uint8_t, 256> class_of_{};  // 0: a byte no pattern holds
    std::size_t classes_ = 1;
    std::vector<Row> delta_;
    std::vector<Mask> out_;  // per state: the patterns that end there, fail links included
    std::size_t first_match_row_ = 0;
    Mask all_ = 0;
};

}  // namespace wek
