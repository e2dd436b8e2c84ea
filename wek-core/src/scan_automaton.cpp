#include "scan_automaton.hpp"

#include <cassert>
#include <deque>

namespace wek {

namespace {
constexpr std::uint32_t kNone = UINT32_MAX;
}

std::uint32_t PatternSet::add_state() {
    delta_.resize(delta_.size() + classes_, kNone);
    out_.push_back(0);
    return static_cast<std::uint32_t>(out_.size() - 1);
}

PatternSet::PatternSet(std::span<const std::string_view> patterns) {
    assert(patterns.size() <= kMaxPatterns);
    for (auto p : patterns)
        for (char ch : p) {
            auto& c = class_of_[static_cast<unsigned char>(ch)];
            if (c == 0) c = static_cast<std::uint8_t>(classes_++);
        }

    // The trie; missing edges stay kNone for now.
    add_state();
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        std::uint32_t s = 0;
        for (char ch : patterns[i]) {
            auto slot = s * classes_ + class_of_[static_cast<unsigned char>(ch)];
            if (delta_[slot] == kNone) {
                auto t = add_state();
                delta_[slot] = t;
            }
            s = delta_[slot];
        }
        out_[s] |= Mask{1} << i;
        all_ |= Mask{1} << i;
    }

    // Breadth first: each missing edge borrows the edge of the fail state,
    // which is complete already because it lies nearer the root.
    std::vector<std::uint32_t> fail(out_.size(), 0);
    std::deque<std::uint32_t> queue;
    for (std::size_t c = 0; c < classes_; ++c) {
        auto& t = delta_[c];
        if (t == kNone) {
            t = 0;
        } else {
            queue.push_back(t);
        }
    }
    while (!queue.empty()) {
        auto s = queue.front();
        queue.pop_front();
        out_[s] |= out_[fail[s]];
        for (std::size_t c = 0; c < classes_; ++c) {
            auto& t = delta_[s * classes_ + c];
            auto via_fail = delta_[fail[s] * classes_ + c];
            if (t == kNone) {
                t = via_fail;
            } else {
                fail[t] = via_fail;
                queue.push_back(t);
            }
        }
    }
}

PatternSet::Mask PatternSet::find_all(std::string_view text) const {
    Mask found = 0;
    std::uint32_t s = 0;
    for (char ch : text) {
        s = next(s, static_cast<unsigned char>(ch));
        if (out_[s]) {
            found |= out_[s];
            if (found == all_) break;
        }
    }
    return found;
}

}  // namespace wek
