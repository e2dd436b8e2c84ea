// The inline parser: running text to inline content. Cannot fail.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "wek/model.hpp"

namespace wek::detail {

// Working space of the inline parser. Parses that share one build every
// result at its final size in a single allocation: the inlines of all open
// levels wait on one stack, and each level moves its own out when it ends.
//
// A streaming parse hands finished blocks back (see `recycle`): their emptied
// inline vectors wait in `spare` by capacity, and a result of that many
// inlines takes one instead of a new allocation.
struct InlineStack {
    static constexpr std::size_t kSpareSizes = 16;
    // The first `count` vectors of a bin are spare, each empty with the room
    // of its bin; the rest hold no room. Vectors are swapped in and out, so
    // none is destroyed on the way.
    struct SpareBin {
        std::vector<Inlines> vectors;
        std::size_t count = 0;

        bool take(Inlines& out) {
            if (count == 0) return false;
            out.swap(vectors[--count]);
            return true;
        }
        void give(Inlines& emptied) {
            if (count == vectors.size()) vectors.emplace_back();
            vectors[count++].swap(emptied);
        }
    };
    Inlines items;
    std::array<SpareBin, kSpareSizes> spare;  // spare[n]: room for n inlines
};

// Empties the inline vectors of a block that has been handed over, keeping
// them in `stack.spare` for the next results. What the block still owns is
// freed when it is destroyed.
void recycle(Block& block, InlineStack& stack);

// `depth` is the number of containers (blocks and inlines) that enclose the
// text; it counts toward the nesting bound.
Inlines parse_inlines(std::string_view text, InlineStack& stack, std::size_t depth);
Inlines parse_inlines(std::string_view text);

}  // namespace wek::detail
