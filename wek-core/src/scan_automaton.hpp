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
    std::uint32_t add_state();
    std::uint32_t next(std::uint32_t state, unsigned char byte) const {
        return delta_[state * classes_ + class_of_[byte]];
    }

    std::array<std::uint8_t, 256> class_of_{};  // 0: a byte no pattern holds
    std::size_t classes_ = 1;
    std::vector<std::uint32_t> delta_;  // state * classes_ + class -> state
    std::vector<Mask> out_;             // patterns ending at the state, via fail links too
    Mask all_ = 0;
};

}  // namespace wek
