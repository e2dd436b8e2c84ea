/*
 * Proposes a semantic type for paragraphs, block quotes and warning callouts. When a type is
 * chosen, it turns the block into a SemanticBlock that holds the block's inline content and
 * attributes recording the inference. annotate_semantics builds the rule objects on its own stack
 * in a fixed order and passes pointers to annotate_blocks, which walks the block tree and descends
 * into sections and block quotes. For each candidate block, choose asks every rule for a proposal
 * and keeps the most confident one at or above the minimum. Rules only inspect blocks;
 * take_content moves the inlines out only after a rule has won.
 */
#include "wek/infer.hpp"

#include <array>
#include <charconv>
#include <span>
#include <utility>

#include "wek/flatten.hpp"
#include "wek/text.hpp"

namespace wek {
namespace {

using enum SemanticBlockType;

// Enough code points to cover the longest phrase a rule compares with the start
// of a text: every code point lower-cases to at least one byte.
constexpr std::size_t kLeadCodePoints = 32;

// The start of a paragraph's plain text, leading white space dropped, lower-cased.
std::string paragraph_lead(const blk::Paragraph& p) {
    // The rule phrases are compared with this flattened plain text, not with the inline tree.
    auto text = inlines_to_text(p.content, FlattenMode::Plain);
    auto rest = trim_start(text);
    std::size_t end = 0;
    // Each pass moves end past one code point, stopping after 32 of them or at the end of the
    // text, so a 10-code-point paragraph is kept whole and the cut never counts bytes.
    for (std::size_t n = 0; n < kLeadCodePoints && end < rest.size(); ++n) next_code_point(rest, end);
    // Only this prefix is lower-cased, so the work does not grow with the length of the paragraph.
    return to_lower_full(rest.substr(0, end));
}

// The first match ends the search; an empty phrase list gives false.
bool starts_with_any(std::string_view text, std::span<const std::string_view> phrases) {
    for (auto phrase : phrases)
        if (starts_with(text, phrase)) return true;
    return false;
}

// Phrases are stored lower-case because they are compared with the lower-cased lead. Matching is
// by prefix only, so "therefore," and "therefore:" both match, while the same phrase in
// mid-sentence never does.
constexpr std::string_view kDefinitionPhrases[] = {"we define", "is defined as", "definition:"};
constexpr std::string_view kRecommendationPhrases[] = {"we recommend", "it is recommended"};
constexpr std::string_view kConclusionPhrases[] = {"we conclude", "in conclusion", "therefore"};
constexpr std::string_view kAssumptionPhrases[] = {"we assume", "assuming that"};
constexpr std::string_view kResultPhrases[] = {"the result shows", "results indicate"};

// The paragraph-phrase rules: a paragraph whose text starts with one of the
// phrases (after leading white space, compared lower-cased) is proposed as
// `type` with `confidence`.
struct PhraseRow {
    // Rule name, written into the _wek_infer_rule attribute of each block this row converts.
    std::string_view name;
    std::span<const std::string_view> phrases;
    SemanticBlockType type;
    double confidence;
};

// Rows keep this order in the rule list, so it decides ties. A configured minimum of 0.7 leaves
// only the definition, recommendation, conclusion and assumption rows able to fire, since 0.65 for
// results falls below it.
constexpr std::array<PhraseRow, 5> kPhraseRules = {{
    {"paragraph_definition", kDefinitionPhrases, Definition, 0.8},
    {"paragraph_recommendation", kRecommendationPhrases, Recommendation, 0.75},
    {"paragraph_conclusion", kConclusionPhrases, Conclusion, 0.75},
    {"paragraph_assumption", kAssumptionPhrases, Assumption, 0.7},
    {"paragraph_result", kResultPhrases, Result, 0.65},
}};

class ParagraphPhraseRule final : public InferRule {
public:
    // row_ keeps a reference, not a copy; every row passed in by annotate_semantics is an element
    // of kPhraseRules, a namespace-scope array.
    explicit ParagraphPhraseRule(const PhraseRow& row) : row_(row) {}
    std::string_view name() const override { return row_.name; }
    InferProposal try_infer(const Block& block) const override {
        const auto* p = std::get_if<blk::Paragraph>(&block.kind);
        // Anything but a paragraph, or a paragraph whose lead matches none of the row's phrases,
        // yields an empty proposal, which choose skips.
        if (!p || !starts_with_any(paragraph_lead(*p), row_.phrases)) return {};
        return {row_.type, row_.confidence};
    }

private:
    const PhraseRow& row_;
};

class BlockquoteWithCitation final : public InferRule {
public:
    std::string_view name() const override { return "blockquote_with_citation"; }
    InferProposal try_infer(const Block& block) const override {
        const auto* q = std::get_if<blk::BlockQuote>(&block.kind);
        // A link in the quote's paragraphs or nested quotes counts as a citation; links inside
        // lists, callouts or other blocks of the quote are not seen by blocks_contain_link.
        if (!q || !blocks_contain_link(q->content)) return {};
        return {Evidence, 0.7};
    }
};

class BlockquoteShortClaim final : public InferRule {
public:
    std::string_view name() const override { return "blockquote_short_claim"; }
    InferProposal try_infer(const Block& block) const override {
        const auto* q = std::get_if<blk::BlockQuote>(&block.kind);
        // The link test is the reverse of BlockquoteWithCitation's, so a quote gets a proposal
        // from at most one of the two quote rules.
        if (!q || blocks_contain_link(q->content)) return {};
        // Sentence marks over the direct paragraphs, joined by spaces.
        std::size_t marks = 0;
        for (const auto& child : q->content) {
            const auto* p = std::get_if<blk::Paragraph>(&child.kind);
            if (!p) continue;
            // Marks are counted across paragraphs: "A. B!" gives 2 and the quote is a claim, while
            // "Wait..." alone already gives 3. Nested quotes and other child blocks are not
            // counted.
            for (char ch : inlines_to_text(p->content, FlattenMode::Plain))
                if (ch == '.' || ch == '!' || ch == '?') ++marks;
            // Returns as soon as the running total reaches 3, without flattening the remaining
            // paragraphs.
            if (marks >= 3) return {};
        }
        return {Claim, 0.55};
    }
};

class CalloutRequirement final : public InferRule {
public:
    std::string_view name() const override { return "callout_requirement"; }
    InferProposal try_infer(const Block& block) const override {
        const auto* c = std::get_if<blk::Callout>(&block.kind);
        // Only Warning callouts are considered; other callout types never become requirements
        // here.
        if (!c || c->callout_type != CalloutType::Warning) return {};
        auto text = to_lower_full(inlines_to_text(c->content, FlattenMode::Plain));
        // Plain substring search, so "musty" or "requirements" also match. The first word found
        // gives the same 0.6 proposal as any other.
        for (std::string_view word : {"requirement", "must", "shall"})
            if (text.find(word) != std::string::npos) return {Requirement, 0.6};
        return {};
    }
};

using RuleList = std::span<const InferRule* const>;

// "0.55", "0.70": the confidence with exactly two decimals, whatever the
// process locale says about decimal points.
std::string confidence_text(double confidence) {
    char buf[32];
    // Fixed notation with precision 2: 0.7 gives "0.70" and 0.55 gives "0.55"; to_chars does not
    // consult the locale.
    auto r = std::to_chars(buf, buf + sizeof buf, confidence, std::chars_format::fixed, 2);
    return std::string(buf, r.ptr);
}

// The inline content a recognised block keeps. A quote keeps the inlines of
// its direct paragraphs, a soft break between one paragraph and the next.
Inlines take_content(BlockKind& kind) {
    // Paragraph and callout inlines are moved out; the emptied source is overwritten by the caller
    // right afterwards.
    if (auto* p = std::get_if<blk::Paragraph>(&kind)) return std::move(p->content);
    if (auto* c = std::get_if<blk::Callout>(&kind)) return std::move(c->content);
    Inlines merged;
    if (auto* q = std::get_if<blk::BlockQuote>(&kind)) {
        for (auto& child : q->content) {
            auto* p = std::get_if<blk::Paragraph>(&child.kind);
            if (!p) continue;
            // A quote holding paragraphs [A] and [B] yields A, SoftBreak, B; a single paragraph
            // gets no break, and child blocks that are not paragraphs add nothing. Kinds other
            // than these three give an empty list.
            if (!merged.empty()) merged.emplace_back(inl::SoftBreak{});
            std::move(p->content.begin(), p->content.end(), std::back_inserter(merged));
        }
    }
    return merged;
}

struct Choice {
    const InferRule* rule = nullptr;
    InferProposal proposal;
};

// The first proposal at or above the minimum, replaced only by a strictly more
// confident one. `>=` is false for a NaN minimum, so then nothing counts.
Choice choose(const Block& block, RuleList rules, double min_confidence) {
    Choice best;
    for (const auto* rule : rules) {
        auto proposal = rule->try_infer(block);
        // An empty type means the rule declined. A confidence under the minimum is dropped even
        // when it is the only proposal: with a minimum of 0.6, a 0.55 claim is discarded and the
        // block stays as it was.
        if (!proposal.type || !(proposal.confidence >= min_confidence)) continue;
        // Strict greater-than keeps the earlier rule on equal confidence, which is why rule order
        // matters.
        if (!best.rule || proposal.confidence > best.proposal.confidence) best = {rule, proposal};
    }
    return best;
}

void annotate_blocks(Blocks& blocks, RuleList rules, double min_confidence) {
    for (auto& block : blocks) {
        // Sections are never converted themselves; only their children are visited.
        if (auto* s = std::get_if<blk::Section>(&block.kind)) {
            annotate_blocks(s->children, rules, min_confidence);
            continue;
        }
        if (auto* q = std::get_if<blk::BlockQuote>(&block.kind)) {
            // A quote's own blocks are annotated before the quote itself is tried, so the quote
            // rules see the children as they are after that pass.
            annotate_blocks(q->content, rules, min_confidence);
        } else if (!std::holds_alternative<blk::Paragraph>(block.kind) &&
                   !std::holds_alternative<blk::Callout>(block.kind)) {
            // Kinds other than paragraph, callout and block quote are left alone without asking
            // any rule.
            continue;
        }
        auto choice = choose(block, rules, min_confidence);
        if (!choice.rule) continue;
        blk::SemanticBlock semantic;
        semantic.block_type = *choice.proposal.type;
        // The three attributes mark the block as inferred, record the confidence as text with two
        // decimals, and name the winning rule.
        semantic.attrs.pairs.emplace("_wek_inferred", "true");
        semantic.attrs.pairs.emplace("_wek_confidence", confidence_text(choice.proposal.confidence));
        semantic.attrs.pairs.emplace("_wek_infer_rule", std::string(choice.rule->name()));
        // take_content has to run before block.kind is reassigned, because it moves inlines out of
        // the alternative that the assignment destroys.
        semantic.content = take_content(block.kind);
        block.kind = std::move(semantic);
    }
}

}  // namespace

// Recurses through Emphasis, Strong and Footnote content. Other inline kinds, including images and
// references, are only checked for being a Link themselves; the first link found returns true.
bool inlines_contain_link(const Inlines& inlines) {
    for (const auto& x : inlines) {
        if (std::holds_alternative<inl::Link>(x.value)) return true;
        const Inlines* inner = nullptr;
        if (const auto* e = std::get_if<inl::Emphasis>(&x.value)) inner = &e->content;
        else if (const auto* s = std::get_if<inl::Strong>(&x.value)) inner = &s->content;
        else if (const auto* f = std::get_if<inl::Footnote>(&x.value)) inner = &f->content;
        if (inner && inlines_contain_link(*inner)) return true;
    }
    return false;
}

// Only paragraphs and nested block quotes are searched; links inside other block kinds are not
// reported.
bool blocks_contain_link(const Blocks& blocks) {
    for (const auto& b : blocks) {
        if (const auto* p = std::get_if<blk::Paragraph>(&b.kind)) {
            if (inlines_contain_link(p->content)) return true;
        } else if (const auto* q = std::get_if<blk::BlockQuote>(&b.kind)) {
            if (blocks_contain_link(q->content)) return true;
        }
    }
    return false;
}

void annotate_semantics(Document& doc, const InferConfig& config) {
    const BlockquoteWithCitation blockquote_with_citation;
    const BlockquoteShortClaim blockquote_short_claim;
    const CalloutRequirement callout_requirement;
    // ParagraphPhraseRule has no default constructor because it holds a reference, so the array is
    // built in one expression by expanding an index pack over kPhraseRules, one rule per row.
    const auto phrase_rules = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array{ParagraphPhraseRule(kPhraseRules[I])...};
    }(std::make_index_sequence<kPhraseRules.size()>{});
    // In this order: of equally confident proposals the first one wins.
    std::array<const InferRule*, kPhraseRules.size() + 3> rules{};
    std::size_t n = 0;
    rules[n++] = &blockquote_with_citation;
    rules[n++] = &blockquote_short_claim;
    for (const auto& rule : phrase_rules) rules[n++] = &rule;
    rules[n++] = &callout_requirement;
    // The rule objects live only for this call, so nothing may keep the pointers in rules after
    // annotate_blocks returns.
    annotate_blocks(doc.blocks, rules, config.min_confidence);
}

}  // namespace wek
