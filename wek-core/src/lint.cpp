/*
 * Lints a parsed document by walking its block tree twice and then running a fixed sequence of
 * checks over what the walks gathered. The first walk, BlockWalker, fills a BlockInfo with ids,
 * claim and evidence names, reference targets, refs attributes and structural problems. The second
 * walk, collect_definitions_and_claims, gathers the lower-cased defined terms and pointers to
 * claim content. lint_document runs each check between a Report begin and end pair, so results
 * come out grouped by check in run order, and a check with no finding still leaves one passing
 * entry. lint_results_to_json writes the results as a JSON array.
 */
#include "wek/lint.hpp"

#include <array>
#include <map>
#include <set>
#include <unordered_set>
#include <utility>

#include "wek/flatten.hpp"
#include "wek/json.hpp"
#include "wek/text.hpp"

namespace wek {
namespace {

// name_of indexes this table by the numeric value of DocLintCheck, so its order must follow the
// enumerators' order.
constexpr std::array<std::string_view, 13> kCheckNames = {
    "ClaimsWithoutEvidence", "BrokenReferences", "BrokenEvidenceLinks", "OrphanedMedia",
    "DuplicateIds",          "EmptySections",    "MissingMetadata",     "EmptyFootnotes",
    "MalformedTables",       "UndefinedTerms",   "OrphanedChunks",      "MissingContinuation",
    "DependencyCycle"};

using OptId = std::optional<std::string>;

// Everything the first walk gathers, in document order.
struct BlockInfo {
    // Duplicates are kept so that DuplicateIds can count them; the lookup set for reference checks
    // is built from this vector.
    std::vector<std::string> block_ids;  // duplicates kept
    // Holds the block id, or a synthesized anonymous name when the claim has none;
    // ClaimsWithoutEvidence uses it as the finding's block id.
    std::vector<std::string> claim_names;
    std::vector<std::string> evidence_names;
    std::vector<std::string> reference_targets;
    // One entry per target named in a refs attribute, paired with the carrier block's id, which
    // may be absent.
    std::vector<std::pair<OptId, std::string>> attr_refs;
    // The kind label ("Figure", "Audio" or "Video") and the id of a media block whose src is
    // empty.
    std::vector<std::pair<std::string_view, OptId>> media_without_src;
    // Ids of nested sections with no children; an entry is absent when the section itself has no
    // id.
    std::vector<OptId> empty_sections;
    std::vector<OptId> malformed_tables;
    // Counts every footnote with an empty inline list, including footnotes nested inside other
    // inlines.
    std::size_t empty_footnotes = 0;
};

// What the second walk gathers.
struct DefinitionsAndClaims {
    // The transparent comparator allows heterogeneous lookup; the terms are stored lower-cased by
    // to_lower_full.
    std::set<std::string, std::less<>> defined_terms;
    // The pointers refer into the Document's blocks and stay valid only while it lives;
    // lint_document uses them before it returns.
    std::vector<std::pair<OptId, const Inlines*>> claims;  // claims with content
};

// ---- first walk -------------------------------------------------------------

void collect_inline_refs(const Inlines& inlines, std::vector<std::string>& targets,
                         std::size_t& empty_footnotes) {
    // Recurses into emphasis, strong, link text and footnote content; every other inline kind
    // contributes nothing.
    for (const auto& x : inlines) {
        if (const auto* e = std::get_if<inl::Emphasis>(&x.value)) {
            collect_inline_refs(e->content, targets, empty_footnotes);
        } else if (const auto* s = std::get_if<inl::Strong>(&x.value)) {
            collect_inline_refs(s->content, targets, empty_footnotes);
        } else if (const auto* l = std::get_if<inl::Link>(&x.value)) {
            collect_inline_refs(l->text, targets, empty_footnotes);
        } else if (const auto* r = std::get_if<inl::Reference>(&x.value)) {
            // Every occurrence is kept, in document order, so each broken reference gets its own
            // finding.
            targets.push_back(r->target);
        } else if (const auto* f = std::get_if<inl::Footnote>(&x.value)) {
            // A footnote counts as empty only when it has no inlines at all; one holding only
            // whitespace text does not.
            if (f->content.empty()) ++empty_footnotes;
            collect_inline_refs(f->content, targets, empty_footnotes);
        }
    }
}

// "refs" holds comma-separated block ids.
void collect_refs_from_attrs(const Attrs& attrs, std::vector<std::pair<OptId, std::string>>& out) {
    // Without a refs attribute nothing is added. Example: "a, b,,c" yields a, b and c, because the
    // empty piece between the two commas is dropped after trimming.
    auto refs = attrs.pairs.find("refs");
    if (refs == attrs.pairs.end()) return;
    std::string_view rest = refs->second;
    while (true) {
        auto comma = rest.find(',');
        // On the last piece comma is npos, so substr takes the whole remainder.
        auto piece = trim(rest.substr(0, comma));
        if (!piece.empty()) out.emplace_back(attrs.id, std::string(piece));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
}

// Visits each block variant; depth counts section nesting, and only a section hands its children
// to a walker one level deeper.
struct BlockWalker {
    BlockInfo& info;
    // Top-level blocks are at depth 0.
    std::size_t depth;

    void add_id(const Attrs& attrs) {
        if (attrs.id) info.block_ids.push_back(*attrs.id);
    }
    void walk_inlines(const Inlines& inlines) {
        collect_inline_refs(inlines, info.reference_targets, info.empty_footnotes);
    }
    void walk_blocks(const Blocks& blocks, std::size_t d) {
        // Block quotes, lists and skill blocks call all directly instead, so their children keep
        // the current depth.
        BlockWalker{info, d}.all(blocks);
    }
    void all(const Blocks& blocks) {
        // std::visit picks the operator() overload for the stored alternative, so every
        // alternative of kind needs an overload here.
        for (const auto& b : blocks) std::visit(*this, b.kind);
    }

    void operator()(const blk::Section& s) {
        add_id(s.attrs);
        collect_refs_from_attrs(s.attrs, info.attr_refs);
        // A top-level section with no children is not reported; an empty section at depth 1 or
        // deeper is.
        if (depth >= 1 && s.children.empty()) info.empty_sections.push_back(s.attrs.id);
        walk_blocks(s.children, depth + 1);
    }
    void operator()(const blk::Paragraph& p) { walk_inlines(p.content); }
    void operator()(const blk::SemanticBlock& s) {
        bool claim = s.block_type == SemanticBlockType::Claim;
        bool evidence = s.block_type == SemanticBlockType::Evidence;
        if (claim || evidence) {
            auto& names = claim ? info.claim_names : info.evidence_names;
            if (s.attrs.id) {
                names.push_back(*s.attrs.id);
            } else {
                // The number is the count of names already in that list, named ones included: a
                // claim without an id after two other claims becomes "__anon_claim_2".
                names.push_back((claim ? "__anon_claim_" : "__anon_evidence_") +
                                std::to_string(names.size()));
            }
        }
        // Ids are recorded for every semantic block type, not only for claims and evidence.
        add_id(s.attrs);
        collect_refs_from_attrs(s.attrs, info.attr_refs);
        walk_inlines(s.content);
    }
    void operator()(const blk::Callout& c) {
        add_id(c.attrs);
        collect_refs_from_attrs(c.attrs, info.attr_refs);
        walk_inlines(c.content);
    }
    void operator()(const blk::Table& t) {
        add_id(t.attrs);
        collect_refs_from_attrs(t.attrs, info.attr_refs);
        // A table is flagged when either headers or rows are missing; its cells are not walked for
        // references.
        if (t.headers.empty() || t.rows.empty()) info.malformed_tables.push_back(t.attrs.id);
    }
    // Shared by the three media visitors, which differ only in the kind label they pass.
    void media(const blk::Media& m, std::string_view kind) {
        add_id(m.attrs);
        collect_refs_from_attrs(m.attrs, info.attr_refs);
        if (m.src.empty()) info.media_without_src.emplace_back(kind, m.attrs.id);
    }
    void operator()(const blk::Figure& m) { media(m, "Figure"); }
    void operator()(const blk::Audio& m) { media(m, "Audio"); }
    void operator()(const blk::Video& m) { media(m, "Video"); }
    // A code block contributes only its id; its code text is not searched for references.
    void operator()(const blk::CodeBlock& c) { add_id(c.attrs); }
    // A block quote's own attributes are not read; its children are walked at the same depth.
    void operator()(const blk::BlockQuote& q) { all(q.content); }
    void operator()(const blk::List& l) {
        for (const auto& item : l.items) {
            // A list item's content and children are walked, but list items contribute no id of
            // their own.
            walk_inlines(item.content);
            all(item.children);
        }
    }
    void operator()(const blk::SkillBlock& s) {
        add_id(s.attrs);
        collect_refs_from_attrs(s.attrs, info.attr_refs);
        walk_inlines(s.content);
        all(s.children);
    }
    void operator()(const blk::ThematicBreak&) {}
};

// lint_document starts this walk at depth 0.
void collect_block_info(const Blocks& blocks, BlockInfo& info, std::size_t depth) {
    BlockWalker{info, depth}.all(blocks);
}

// ---- second walk ------------------------------------------------------------

void append_plain_text(std::string& out, const Inlines& inlines) { append_flattened<kLintText>(out, inlines); }

// The content of an emphasis or strong inline, absent for every other inline.
const Inlines* emphasized_content(const Inline& x) {
    // Returns a pointer into the inline itself, so it is valid only while that inline lives.
    if (const auto* e = std::get_if<inl::Emphasis>(&x.value)) return &e->content;
    if (const auto* s = std::get_if<inl::Strong>(&x.value)) return &s->content;
    return nullptr;
}

// Limits only terms taken from separators, and counts bytes, not characters; an emphasized term
// has no length limit.
constexpr std::size_t kMaxTermBytes = 99;

// The term a definition defines: its first non-empty emphasis, else the text
// before " is ", " means " or ": ".
std::optional<std::string> defined_term(const Inlines& content) {
    // An emphasized term wins even when a separator appears earlier in the text; an emphasis that
    // trims to empty is skipped.
    for (const auto& x : content) {
        const Inlines* inner = emphasized_content(x);
        if (!inner) continue;
        auto text = inlines_to_plain_text(*inner);
        auto term = trim(text);
        if (!term.empty()) return std::string(term);
    }
    auto text = inlines_to_plain_text(content);
    // Separators are tried in this order, and the first one found wins. Example: "Latency: the
    // time a request is pending" matches " is " first and yields "Latency: the time a request" (27
    // bytes). A term that is empty or over the limit falls through to the next separator.
    for (std::string_view sep : {" is ", " means ", ": "}) {
        auto at = text.find(sep);
        if (at == std::string::npos) continue;
        auto term = trim(std::string_view(text).substr(0, at));
        if (!term.empty() && term.size() <= kMaxTermBytes) return std::string(term);
    }
    return std::nullopt;
}

// Recurses only through sections, block quotes and skill blocks, so unlike the first walk it never
// sees semantic blocks inside lists.
void collect_definitions_and_claims(const Blocks& blocks, DefinitionsAndClaims& out) {
    for (const auto& b : blocks) {
        if (const auto* s = std::get_if<blk::Section>(&b.kind)) {
            collect_definitions_and_claims(s->children, out);
        } else if (const auto* q = std::get_if<blk::BlockQuote>(&b.kind)) {
            collect_definitions_and_claims(q->content, out);
        } else if (const auto* k = std::get_if<blk::SkillBlock>(&b.kind)) {
            collect_definitions_and_claims(k->children, out);
        } else if (const auto* sem = std::get_if<blk::SemanticBlock>(&b.kind)) {
            if (sem->block_type == SemanticBlockType::Claim) {
                // Claims are kept with or without an id; the id goes on any UndefinedTerms
                // finding.
                out.claims.emplace_back(sem->attrs.id, &sem->content);
            } else if (sem->block_type == SemanticBlockType::Definition) {
                // Terms are stored lower-cased so that the UndefinedTerms lookup ignores case.
                if (auto term = defined_term(sem->content))
                    out.defined_terms.insert(to_lower_full(*term));
            }
        }
    }
}

// ---- the checks -------------------------------------------------------------

class Report {
public:
    // Keeps a reference to the result vector, which must outlive the Report.
    explicit Report(std::vector<DocLintResult>& out) : out_(out) {}

    // Each check must call begin before its findings and end after them; start_ marks where this
    // check's entries begin.
    void begin(DocLintCheck check) {
        check_ = check;
        start_ = out_.size();
    }
    void finding(DocLintSeverity severity, std::string message, OptId block_id = std::nullopt) {
        out_.push_back({check_, false, severity, std::move(message), std::move(block_id)});
    }
    // A check that found nothing records one passing entry.
    void end() {
        // The passing entry carries Warning severity, an empty message and no block id.
        if (out_.size() == start_) out_.push_back({check_, true, DocLintSeverity::Warning, {}, {}});
    }

private:
    std::vector<DocLintResult>& out_;
    // Only a placeholder until the first begin call.
    DocLintCheck check_ = DocLintCheck::ClaimsWithoutEvidence;
    std::size_t start_ = 0;
};

// Only concatenates the three parts; callers supply the quote characters themselves in before and
// after.
std::string quoted_message(std::string_view before, std::string_view value, std::string_view after) {
    std::string m;
    m.reserve(before.size() + value.size() + after.size());
    m.append(before).append(value).append(after);
    return m;
}

}  // namespace

// Indexes kCheckNames by the enumerator's underlying value.
std::string_view name_of(DocLintCheck check) { return kCheckNames[static_cast<std::size_t>(check)]; }

std::string_view name_of(DocLintSeverity severity) {
    // Every severity other than Error is named "Warning".
    return severity == DocLintSeverity::Error ? "Error" : "Warning";
}

// Flattens with the kLintText mode of append_flattened.
std::string inlines_to_plain_text(const Inlines& inlines) {
    std::string out;
    append_plain_text(out, inlines);
    return out;
}

std::vector<DocLintResult> lint_document(const Document& doc) {
    BlockInfo info;
    // Both walks must finish before any check runs, because the checks read their collections.
    collect_block_info(doc.blocks, info, 0);
    DefinitionsAndClaims defs;
    collect_definitions_and_claims(doc.blocks, defs);
    // Holds views into info.block_ids, so that vector must stay alive and unchanged while ids is
    // used.
    const std::unordered_set<std::string_view> ids(info.block_ids.begin(), info.block_ids.end());

    std::vector<DocLintResult> out;
    Report r(out);
    using enum DocLintCheck;
    constexpr auto kError = DocLintSeverity::Error;
    constexpr auto kWarning = DocLintSeverity::Warning;

    // Reports claims only when the document has no evidence block at all. Example: two claims and
    // one evidence block give no finding; two claims and none give two findings.
    r.begin(ClaimsWithoutEvidence);
    if (info.evidence_names.empty())
        for (const auto& name : info.claim_names)
            r.finding(kWarning,
                      quoted_message("Claim '", name, "' has no corresponding @evidence block in document"),
                      name);
    r.end();

    r.begin(BrokenReferences);
    // Every occurrence is checked; these findings carry no block id, because an inline reference
    // has no block of its own.
    for (const auto& target : info.reference_targets)
        if (!ids.contains(target))
            r.finding(kError, quoted_message("Reference to '", target, "' but no block with that ID exists"));
    r.end();

    r.begin(BrokenEvidenceLinks);
    // The finding carries the id of the block whose refs attribute holds the target.
    for (const auto& [carrier, target] : info.attr_refs)
        if (!ids.contains(target))
            r.finding(kError,
                      quoted_message("refs attribute points to '", target,
                                     "' but no block with that ID exists"),
                      carrier);
    r.end();

    r.begin(OrphanedMedia);
    // Each media block with an empty src gives one finding, labelled with its kind.
    for (const auto& [kind, id] : info.media_without_src)
        r.finding(kWarning, quoted_message("", kind, " block has empty src attribute"), id);
    r.end();

    r.begin(DuplicateIds);
    // std::map keeps the ids sorted, so duplicate findings come out in id order, not in document
    // order.
    std::map<std::string_view, std::size_t> counts;
    for (const auto& id : info.block_ids) ++counts[id];
    for (const auto& [id, count] : counts)
        if (count > 1)
            r.finding(kError, quoted_message("ID '", id, "' appears " + std::to_string(count) + " times"),
                      std::string(id));
    r.end();

    r.begin(EmptySections);
    // Each entry gives one finding, with no block id when the section had none.
    for (const auto& id : info.empty_sections) r.finding(kWarning, "Section has no child blocks", id);
    r.end();

    r.begin(MissingMetadata);
    // Only the presence of a "title" key is checked; its value is not.
    if (!doc.metadata.contains("title")) r.finding(kWarning, "Document has no 'title' metadata");
    r.end();

    r.begin(EmptyFootnotes);
    // All empty footnotes together give a single finding that carries their count.
    if (info.empty_footnotes > 0)
        r.finding(kWarning, std::to_string(info.empty_footnotes) + " empty footnote(s) found");
    r.end();

    r.begin(MalformedTables);
    // Each flagged table gives one finding.
    for (const auto& id : info.malformed_tables)
        r.finding(kWarning, "Table has no headers or no data rows", id);
    r.end();

    r.begin(UndefinedTerms);
    // Skipped when no definition yielded a term, so a document without definitions never gets
    // UndefinedTerms findings.
    if (!defs.defined_terms.empty()) {
        for (const auto& [claim_id, content] : defs.claims) {
            // Only emphasis and strong inlines directly in the claim content count as term uses;
            // nested or linked ones are not looked at.
            for (const auto& x : *content) {
                const Inlines* inner = emphasized_content(x);
                if (!inner) continue;
                auto text = inlines_to_plain_text(*inner);
                auto term = trim(text);
                auto lowered = to_lower_full(term);
                // Each occurrence is reported, so a term used twice in one claim gives two
                // findings.
                if (lowered.empty() || defs.defined_terms.contains(lowered)) continue;
                r.finding(kWarning,
                          quoted_message("Claim references term '", term,
                                         "' which is not defined in any @definition block"),
                          claim_id);
            }
        }
    }
    r.end();

    // The results are grouped by check, in the order the checks ran.
    return out;
}

// Fields are written in the same fixed order for every result; block_id is passed on as an
// optional.
std::string lint_results_to_json(const std::vector<DocLintResult>& results) {
    std::string out;
    JsonWriter w(out);
    w.begin_array();
    for (const auto& r : results) {
        w.begin_object();
        w.field("block_id", r.block_id);
        w.field("check", name_of(r.check));
        w.field("message", r.message);
        w.field("passed", r.passed);
        w.field("severity", name_of(r.severity));
        w.end_object();
    }
    w.end_array();
    return out;
}

}  // namespace wek
