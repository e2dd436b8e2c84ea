/*
 * Builds a multi-pattern matcher in three steps. The constructor first gives each byte used by the
 * patterns a class and inserts every pattern into a Trie. add_fail_links then fills every missing
 * edge. Finally the states are renumbered so that states with output come last, and the table is
 * rewritten to hold target rows. Both find_all scans start at row 0, take one table read per byte,
 * and collect masks only at rows at or past first_match_row_.
 */
#include "scan_automaton.hpp"

#include <cassert>
#include <deque>
#include <limits>

namespace wek {

namespace {

// Marks an edge not yet created; add_fail_links replaces every such entry before the constructor
// reads the table.
constexpr std::uint32_t kNone = UINT32_MAX;

// The automaton with plain state numbers, as built.
struct Trie {
    std::size_t classes;
    std::vector<std::uint32_t> delta;  // state * classes + class -> state
    std::vector<PatternSet::Mask> out;

    // Appends one row of kNone edges and an empty mask; the new state's number is its index in
    // out, so the first call yields the root, 0.
    std::uint32_t add_state() {
        delta.resize(delta.size() + classes, kNone);
        out.push_back(0);
        return static_cast<std::uint32_t>(out.size() - 1);
    }
    std::uint32_t& edge(std::uint32_t state, std::size_t cls) { return delta[state * classes + cls]; }
};

// Turns the trie into the automaton: breadth first, each missing edge borrows
// the edge of the fail state, which lies nearer the root and is complete.
void add_fail_links(Trie& t) {
    // Depth-one states keep 0, the root, as their fail state, which the zero fill gives them.
    std::vector<std::uint32_t> fail(t.out.size(), 0);
    std::deque<std::uint32_t> queue;
    // A root edge that starts no pattern loops back to the root.
    for (std::size_t c = 0; c < t.classes; ++c) {
        auto& next = t.edge(0, c);
        if (next == kNone) next = 0;
        else queue.push_back(next);
    }
    while (!queue.empty()) {
        auto s = queue.front();
        queue.pop_front();
        // fail[s] is shallower and was dequeued earlier, so its mask already holds its own fail
        // chain; one OR collects every pattern ending at s.
        t.out[s] |= t.out[fail[s]];
        for (std::size_t c = 0; c < t.classes; ++c) {
            auto via_fail = t.edge(fail[s], c);
            auto& next = t.edge(s, c);
            if (next == kNone) {
                next = via_fail;
            } else {
                // A child fails to where its parent's fail state goes on the same class, e.g. with
                // "she" and "he" the state for "sh" fails to "h".
                fail[next] = via_fail;
                queue.push_back(next);
            }
        }
    }
}

}  // namespace

PatternSet::PatternSet(std::span<const std::string_view> patterns, Case mode) {
    assert(patterns.size() <= kMaxPatterns);
    for (auto p : patterns)
        for (char ch : p) {
            // Upper-case letters get no class of their own in FoldAsciiCase, so the patterns must
            // be lower-case.
            assert(mode == Case::Exact || ch < 'A' || ch > 'Z');
            auto& c = class_of_[static_cast<unsigned char>(ch)];
            // Class 0 is kept for bytes no pattern holds, so classes_ starts at 1 and each
            // distinct byte gets the next number once.
            if (c == 0) c = static_cast<std::uint8_t>(classes_++);
        }
    // An upper-case letter whose lower-case form no pattern holds gets class 0.
    if (mode == Case::FoldAsciiCase)
        for (char ch = 'A'; ch <= 'Z'; ++ch)
            class_of_[static_cast<unsigned char>(ch)] = class_of_[static_cast<unsigned char>(ch + 32)];

    Trie trie{classes_, {}, {}};
    trie.add_state();
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        std::uint32_t s = 0;
        for (char ch : patterns[i]) {
            auto cls = class_of_[static_cast<unsigned char>(ch)];
            if (trie.edge(s, cls) == kNone) {
                auto t = trie.add_state();
                trie.edge(s, cls) = t;
            }
            s = trie.edge(s, cls);
        }
        // Equal patterns end in the same state, which then carries both bits.
        trie.out[s] |= Mask{1} << i;
        all_ |= Mask{1} << i;
    }
    add_fail_links(trie);

    // Renumber: states without output first (the root stays 0), then the rest.
    const std::size_t n = trie.out.size();
    std::vector<std::size_t> renumbered(n);
    std::size_t next = 0;
    for (std::size_t s = 0; s < n; ++s)
        if (!trie.out[s]) renumbered[s] = next++;
    // Every state numbered after this point ends a pattern; e.g. 5 output-free states over 4
    // classes give 20.
    first_match_row_ = next * classes_;
    for (std::size_t s = 0; s < n; ++s)
        if (trie.out[s]) renumbered[s] = next++;

    // The scan's tables need about 10,000 rows per automaton.
    assert(n * classes_ <= std::numeric_limits<Row>::max());
    delta_.resize(n * classes_);
    out_.resize(n);
    for (std::size_t s = 0; s < n; ++s) {
        out_[renumbered[s]] = trie.out[s];
        for (std::size_t c = 0; c < classes_; ++c)
            delta_[renumbered[s] * classes_ + c] =
                static_cast<Row>(renumbered[trie.edge(static_cast<std::uint32_t>(s), c)] * classes_);
    }
}

PatternSet::Mask PatternSet::find_all(std::string_view text) const {
    Mask found = 0;
    // Row 0 is the root's, since the root keeps number 0.
    std::size_t row = 0;
    for (char ch : text) {
        row = step(row, ch);
        // Rows below the bound belong to states with an empty mask, so out_ is not read for them.
        if (row >= first_match_row_) {
            found |= out_[row / classes_];
            // Once every pattern is seen no later byte can add a bit.
            if (found == all_) break;
        }
    }
    return found;
}

// Unlike the single scan, this one never stops early and always reads the whole text.
std::pair<PatternSet::Mask, PatternSet::Mask> PatternSet::find_all(const PatternSet& a,
                                                                   const PatternSet& b,
                                                                   std::string_view text) {
    Mask found_a = 0;
    Mask found_b = 0;
    std::size_t row_a = 0;
    std::size_t row_b = 0;
    for (char ch : text) {
        row_a = a.step(row_a, ch);
        row_b = b.step(row_b, ch);
        if (row_a >= a.first_match_row_) found_a |= a.out_[row_a / a.classes_];
        if (row_b >= b.first_match_row_) found_b |= b.out_[row_b / b.classes_];
    }
    return {found_a, found_b};
}

}  // namespace wek
