// Semantic inference: fixed phrase rules that turn paragraphs, callouts and
// block quotes into semantic blocks marked as inferred.
#pragma once

#include <optional>
#include <string_view>

#include "wek/model.hpp"

namespace wek {

struct InferConfig {
    double min_confidence = 0.5;
};

// What a rule proposes for one block; no type means the rule does not apply.
struct InferProposal {
    std::optional<SemanticBlockType> type;
    double confidence = 0.0;
};

// One inference rule. Rules keep no state between blocks.
class InferRule {
public:
    virtual ~InferRule() = default;
    virtual std::string_view name() const = 0;
    virtual InferProposal try_infer(const Block& block) const = 0;
};

// Replaces, in place and keeping their spans, the blocks that some rule
// recognises with at least the minimum confidence. A NaN minimum accepts nothing.
void annotate_semantics(Document& doc, const InferConfig& config);

// Link tests used by the block-quote rules.
bool blocks_contain_link(const Blocks& blocks);
bool inlines_contain_link(const Inlines& inlines);

}  // namespace wek
