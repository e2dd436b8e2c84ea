// A bound on how deep a page can nest before gumbo sees it.
//
// Gumbo's tree building costs time in proportion to the depth of the stack
// of open elements for many tags (scope checks), which makes 10^5 nested
// elements take seconds. One linear pass over the start and end tags
// (skipping comments, raw-text elements and quoted attribute values) keeps a
// rough model of that stack and drops every start tag that would open an
// element beyond the bound, together with as many of its end tags. The
// content of dropped elements stays where it is, inside the deepest element
// that was kept.
//
// The parser's work grows with the depth at which each tag arrives, so the
// scan also adds up that depth over the tags it keeps. Past a budget in
// proportion to the page size (never reached by real pages) every further
// start tag is dropped, and every end tag that closes nothing: the rest of
// the page stays as text inside the elements already open.
//
// The same pass cuts the content of script and style elements out of the
// copy (see PreparedSource): the parser then reads half of a typical page.
//
// It also bounds the attributes of a start tag. The tokenizer compares each
// attribute with every earlier one of its tag to drop duplicates, which is
// quadratic in their number; a start tag with more than kMaxAttributes
// attributes keeps the first occurrence of each name (as the tokenizer
// would) and only the first kMaxAttributes names. Real tags have a few dozen
// at most, and reach the parser unchanged.
//
// The model follows the tree builder where depth is at stake: void elements
// never open; p, li, td, option and their kind close an open element of
// their own name instead of nesting in it; end tags close only within their
// scope; </form>, </body> and </html> close nothing; svg and math content
// honours self-closing tags. It errs towards counting too deep, never too
// shallow: real pages are a few dozen levels deep and stay far from the bound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <gumbo.h>

#include "importer.hpp"
#include "importer_dom.hpp"

namespace wek::html {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// ---- what a tag name means to the tree builder ----

enum Trait : std::uint16_t {
    kVoid = 1 << 0,          // never opens an element
    kRawText = 1 << 1,       // content is text up to its end tag
    kNoOpen = 1 << 2,        // html, head, body: never open a new level
    kSpecial = 1 << 3,       // stops the search of a non-special end tag
    kScope = 1 << 4,         // scope boundary: stops the search of any end tag
    kForeignRoot = 1 << 5,   // svg, math
    kBreakout = 1 << 7,      // leaves svg or math content
    kPlaintext = 1 << 8,     // the rest of the page is text
    kClosesP = 1 << 9,       // its start tag closes an open p
    kLetsLiClose = 1 << 10,  // address, div, p: an li or dd start closes through them
};

// How a start tag treats an open element of its own kind.
enum class Rule : std::uint8_t {
    Nest, P, Li, DdDt, Heading, Option, Optgroup, Formatting, Button, Form, Ruby, Cell, Row, TablePart,
};

struct NameInfo {
    std::string_view name;
    std::uint16_t traits;
    Rule rule = Rule::Nest;
};

constexpr std::uint16_t kSp = kSpecial;
constexpr std::uint16_t kBlock = kSpecial | kClosesP;
constexpr NameInfo kNames[] = {
    {"a", 0, Rule::Formatting},
    {"address", kBlock | kLetsLiClose},
    {"annotation-xml", kScope},
    {"applet", kSp | kScope},
    {"area", kSp | kVoid},
    {"article", kBlock},
    {"aside", kBlock},
    {"b", kBreakout},
    {"base", kSp | kVoid},
    {"basefont", kSp | kVoid},
    {"bgsound", kSp | kVoid},
    {"big", kBreakout},
    {"blockquote", kBlock | kBreakout},
    {"body", kSp | kNoOpen | kBreakout},
    {"br", kSp | kVoid | kBreakout},
    {"button", kSp, Rule::Button},
    {"caption", kSp | kScope, Rule::TablePart},
    {"center", kBlock | kBreakout},
    {"code", kBreakout},
    {"col", kSp | kVoid},
    {"colgroup", kSp, Rule::TablePart},
    {"dd", kBlock | kBreakout, Rule::DdDt},
    {"desc", kScope},
    {"details", kBlock},
    {"dialog", kClosesP},
    {"dir", kBlock},
    {"div", kBlock | kBreakout | kLetsLiClose},
    {"dl", kBlock | kBreakout},
    {"dt", kBlock | kBreakout, Rule::DdDt},
    {"em", kBreakout},
    {"embed", kSp | kVoid | kBreakout},
    {"fieldset", kBlock},
    {"figcaption", kBlock},
    {"figure", kBlock},
    {"footer", kBlock},
    {"foreignobject", kScope},
    {"form", kBlock, Rule::Form},
    {"frame", kSp | kVoid},
    {"frameset", kSp},
    {"h1", kBlock | kBreakout, Rule::Heading},
    {"h2", kBlock | kBreakout, Rule::Heading},
    {"h3", kBlock | kBreakout, Rule::Heading},
    {"h4", kBlock | kBreakout, Rule::Heading},
    {"h5", kBlock | kBreakout, Rule::Heading},
    {"h6", kBlock | kBreakout, Rule::Heading},
    {"head", kSp | kNoOpen | kBreakout},
    {"header", kBlock},
    {"hgroup", kBlock},
    {"hr", kBlock | kVoid | kBreakout},
    {"html", kSp | kNoOpen | kScope},
    {"i", kBreakout},
    {"iframe", kSp | kRawText},
    {"image", kVoid},
    {"img", kSp | kVoid | kBreakout},
    {"input", kSp | kVoid},
    {"keygen", kSp | kVoid},
    {"li", kBlock | kBreakout, Rule::Li},
    {"link", kSp | kVoid},
    {"listing", kBlock | kBreakout},
    {"main", kBlock},
    {"marquee", kSp | kScope},
    {"math", kForeignRoot},
    {"menu", kBlock | kBreakout},
    {"meta", kSp | kVoid | kBreakout},
    {"mi", kScope},
    {"mn", kScope},
    {"mo", kScope},
    {"ms", kScope},
    {"mtext", kScope},
    {"nav", kBlock},
    {"nobr", kBreakout, Rule::Formatting},
    {"noembed", kSp | kRawText},
    {"noframes", kSp | kRawText},
    {"object", kSp | kScope},
    {"ol", kBlock | kBreakout},
    {"optgroup", 0, Rule::Optgroup},
    {"option", 0, Rule::Option},
    {"p", kBlock | kBreakout | kLetsLiClose, Rule::P},
    {"param", kSp | kVoid},
    {"plaintext", kBlock | kPlaintext},
    {"pre", kBlock | kBreakout},
    {"rb", 0, Rule::Ruby},
    {"rp", 0, Rule::Ruby},
    {"rt", 0, Rule::Ruby},
    {"rtc", 0, Rule::Ruby},
    {"ruby", kBreakout},
    {"s", kBreakout},
    {"script", kSp | kRawText},
    {"search", kBlock},
    {"section", kBlock},
    {"small", kBreakout},
    {"source", kSp | kVoid},
    {"span", kBreakout},
    {"strike", kBreakout},
    {"strong", kBreakout},
    {"style", kSp | kRawText},
    {"sub", kBreakout},
    {"summary", kBlock},
    {"sup", kBreakout},
    {"svg", kForeignRoot},
    {"table", kBlock | kScope | kBreakout},
    {"tbody", kSp, Rule::TablePart},
    {"td", kSp | kScope, Rule::Cell},
    {"template", kSp | kScope},
    {"textarea", kSp | kRawText},
    {"tfoot", kSp, Rule::TablePart},
    {"th", kSp | kScope, Rule::Cell},
    {"thead", kSp, Rule::TablePart},
    {"title", kSp | kRawText},
    {"tr", kSp, Rule::Row},
    {"track", kSp | kVoid},
    {"tt", kBreakout},
    {"u", kBreakout},
    {"ul", kBlock | kBreakout},
    {"var", kBreakout},
    {"wbr", kSp | kVoid},
    {"xmp", kBlock | kRawText},
};

constexpr bool names_sorted() {
    for (std::size_t i = 1; i < std::size(kNames); ++i)
        if (!(kNames[i - 1].name < kNames[i].name)) return false;
    return true;
}
static_assert(names_sorted(), "the name table is searched by bisection");

constexpr NameInfo kUnknownName{"", 0, Rule::Nest};

const NameInfo& info_of(std::string_view lowered) {
    auto it = std::lower_bound(std::begin(kNames), std::end(kNames), lowered,
                               [](const NameInfo& t, std::string_view n) { return t.name < n; });
    return it != std::end(kNames) && it->name == lowered ? *it : kUnknownName;
}

// ---- the scan ----

// Longer names are unknown to gumbo.
constexpr std::size_t kNameBuffer = 32;
// How far down the stack an end tag or a closing start tag looks for its
// element; past this it is taken as not found, which only counts deeper.
constexpr std::size_t kMaxSearch = 512;
// The depth budget: this many levels per byte of the page, plus a base.
// Real pages use well under one level per byte.
constexpr std::size_t kWorkPerByte = 8;
constexpr std::size_t kWorkBase = std::size_t{1} << 20;
// Distinct attribute names a start tag keeps.
constexpr std::size_t kMaxAttributes = 256;

struct Tag {
    std::uint64_t hash = 0;
    const NameInfo* info = &kUnknownName;
    std::string_view name;  // lower-cased, at most kNameBuffer bytes
};

// The namespace an element is created in.
enum class Ns : std::uint8_t { Html, Svg, Math };

struct Open {
    std::uint64_t hash;
    const NameInfo* info;
    bool foreign_content;  // its children are svg or math content
    Ns ns = Ns::Html;
};

bool named(const Open& e, std::string_view name) { return e.info->name == name; }

bool is_mathml_text_integration_point(const Open& e) {
    return e.ns == Ns::Math && (named(e, "mi") || named(e, "mo") || named(e, "mn") || named(e, "ms") ||
                                named(e, "mtext"));
}


class Scanner {
public:
    Scanner(std::string_view source, std::size_t bound)
        : s_(source), bound_(bound), work_limit_(kWorkPerByte * source.size() + kWorkBase) {}

    PreparedSource run() {
        out_.text.reserve(s_.size() / 2);
        std::size_t i = 0;
        while (i < s_.size()) {
            std::size_t lt = s_.find('<', i);
            if (lt == std::string_view::npos || lt + 1 >= s_.size()) break;
            i = markup(lt);
        }
        apply_pending();
        out_.text.append(s_.substr(copied_));
        return std::move(out_);
    }

private:
    // Reads the markup that begins with "<" at `lt`; returns where the scan goes on.
    std::size_t markup(std::size_t lt) {
        char c = s_[lt + 1];
        if (c == '!') return declaration(lt);
        if (c == '?') return skip_to_gt(lt + 2);
        if (c == '/') {
            if (lt + 2 < s_.size() && is_alpha(s_[lt + 2])) return end_tag(lt);
            if (lt + 2 < s_.size() && s_[lt + 2] == '>') return lt + 3;
            return skip_to_gt(lt + 2);
        }
        if (is_alpha(c)) return start_tag(lt);
        return lt + 1;  // a "<" in text
    }

    std::size_t skip_to_gt(std::size_t i) const {
        std::size_t gt = s_.find('>', i);
        return gt == std::string_view::npos ? s_.size() : gt + 1;
    }

    std::size_t declaration(std::size_t lt) {
        if (s_.substr(lt, 4) == "<!--") {
            std::size_t i = lt + 4;
            if (s_.substr(i, 1) == ">") return i + 1;   // <!-->
            if (s_.substr(i, 2) == "->") return i + 2;  // <!--->
            for (;;) {
                std::size_t dash = s_.find("--", i);
                if (dash == std::string_view::npos) return s_.size();
                if (s_.substr(dash + 2, 1) == ">") return dash + 3;
                if (s_.substr(dash + 2, 2) == "!>") return dash + 4;
                i = dash + 1;
            }
        }
        // CDATA sections are read whenever the current element is svg or
        // math, integration points included.
        if (!stack_.empty() && stack_.back().ns != Ns::Html && s_.substr(lt, 9) == "<![CDATA[") {
            std::size_t end = s_.find("]]>", lt + 9);
            return end == std::string_view::npos ? s_.size() : end + 3;
        }
        return skip_to_gt(lt + 2);  // doctype or bogus comment
    }

    // The name at `i`, lower-cased and hashed; `i` moves past it.
    Tag read_name(std::size_t& i) {
        Tag tag;
        std::uint64_t h = 1469598103934665603ull;
        std::size_t len = 0;
        while (i < s_.size() && !is_space(s_[i]) && s_[i] != '/' && s_[i] != '>') {
            char c = lower(s_[i++]);
            h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
            if (len < kNameBuffer) name_[len] = c;
            ++len;
        }
        tag.name = std::string_view(name_, std::min(len, kNameBuffer));
        if (len <= kNameBuffer) tag.info = &info_of(tag.name);
        // Gumbo knows elements by a fixed set of tags: every other name is
        // the same "unknown" tag to it, and any unknown end tag closes the
        // nearest unknown element.
        const bool known = len <= kNameBuffer &&
                           gumbo_tagn_enum(name_, static_cast<unsigned>(len)) != GUMBO_TAG_UNKNOWN;
        tag.hash = known ? h : 0;
        if (!known) tag.info = &kUnknownName;
        return tag;
    }

    // Skips the attributes up to and including ">"; npos at the end of the
    // text (the tokenizer drops such a tag).
    std::size_t skip_attributes(std::size_t i, bool& self_closing) const {
        return walk_attributes(i, self_closing, [](std::size_t, std::size_t, std::size_t) {});
    }

    // skip_attributes, calling on_attribute(begin, name_end, end) for each
    // attribute: its name runs from `begin` to `name_end`, the whole
    // attribute (with its value) up to `end`.
    template <typename OnAttribute>
    std::size_t walk_attributes(std::size_t i, bool& self_closing, OnAttribute&& on_attribute) const {
        self_closing = false;
        const std::size_t n = s_.size();
        while (i < n) {
            char c = s_[i];
            if (is_space(c)) {
                ++i;
            } else if (c == '>') {
                return i + 1;
            } else if (c == '/') {
                ++i;
                if (i < n && s_[i] == '>') {
                    self_closing = true;
                    return i + 1;
                }
            } else {
                const std::size_t begin = i++;  // the first character of a name may be "="
                while (i < n && !is_space(s_[i]) && s_[i] != '/' && s_[i] != '>' && s_[i] != '=') ++i;
                const std::size_t name_end = i;
                std::size_t j = i;
                while (j < n && is_space(s_[j])) ++j;
                if (j >= n || s_[j] != '=') {
                    on_attribute(begin, name_end, name_end);
                    i = j;
                    continue;
                }
                i = j + 1;
                while (i < n && is_space(s_[i])) ++i;
                if (i < n && (s_[i] == '"' || s_[i] == '\'')) {
                    std::size_t close = s_.find(s_[i], i + 1);
                    if (close == std::string_view::npos) return std::string_view::npos;
                    i = close + 1;
                } else {
                    while (i < n && !is_space(s_[i]) && s_[i] != '>') ++i;
                }
                on_attribute(begin, name_end, i);
            }
        }
        return std::string_view::npos;
    }

    // skip_attributes for the tag the parser reads next, bounding its
    // attributes (see bound_attributes) when it has too many.
    std::size_t read_attributes(std::size_t i, bool& self_closing) {
        std::size_t attributes = 0;
        std::size_t end = walk_attributes(i, self_closing, [&](std::size_t, std::size_t, std::size_t) { ++attributes; });
        if (end == std::string_view::npos) return end;
        kept_attributes_end_ = end;
        if (attributes > kMaxAttributes) bound_attributes(i, end - (self_closing ? 2 : 1));
        return end;
    }

    std::size_t start_tag(std::size_t lt) {
        std::size_t i = lt + 1;
        Tag tag = read_name(i);
        bool self_closing = false;
        std::size_t end = read_attributes(i, self_closing);
        if (end == std::string_view::npos) return s_.size();
        const std::uint16_t traits = tag.info->traits;
        if (over_budget_ && !(traits & kRawText)) {
            drop(lt, end);
            return end;
        }
        charge();

        if (in_foreign()) {
            if (!(traits & kBreakout) && !is_font_breakout(tag, i)) {
                if (!self_closing) {
                    const Ns ns = foreign_namespace_of(tag);
                    open(lt, end, tag, !is_integration_point(ns, tag, i), ns);
                }
                return end;
            }
            while (in_foreign()) pop();
        } else if (!stack_.empty() && is_mathml_text_integration_point(stack_.back()) &&
                   (tag.name == "mglyph" || tag.name == "malignmark")) {
            // These two stay MathML inside mi, mo, mn, ms and mtext.
            if (!self_closing) open(lt, end, tag, true, Ns::Math);
            return end;
        }
        if (traits & (kVoid | kNoOpen)) return end;
        if (traits & kPlaintext) return s_.size();
        if (traits & kRawText) {
            auto [content_end, after] = tag.name == "script" ? skip_script(end) : skip_raw_text(end, tag.name);
            if (tag.name == "script" || tag.name == "style") cut_raw_text(lt + 1 + tag.name.size(), end, content_end);
            return after;
        }
        if (traits & kForeignRoot) {
            if (!self_closing) open(lt, end, tag, true, tag.name == "svg" ? Ns::Svg : Ns::Math);
            return end;
        }
        if (traits & kClosesP) close_p();
        if (!close_for(tag)) return end;  // the parser ignores this start tag
        open(lt, end, tag, false);
        return end;
    }

    // What a start tag closes before it opens; false when it opens nothing.
    bool close_for(const Tag& tag) {
        switch (tag.info->rule) {
            case Rule::Nest:
            case Rule::P:
                return true;
            case Rule::Li:
                close_through([](const Open& e) { return named(e, "li"); }, kLetsLiClose);
                return true;
            case Rule::DdDt:
                close_through([](const Open& e) { return named(e, "dd") || named(e, "dt"); }, kLetsLiClose);
                return true;
            case Rule::Heading:
                if (!stack_.empty() && stack_.back().info->rule == Rule::Heading) pop();
                return true;
            case Rule::Option:
                if (!stack_.empty() && named(stack_.back(), "option")) pop();
                return true;
            case Rule::Optgroup:
                if (!stack_.empty() && named(stack_.back(), "option")) pop();
                if (!stack_.empty() && named(stack_.back(), "optgroup")) pop();
                return true;
            case Rule::Formatting:
                close_within(tag.hash, kSpecial | kScope);
                return true;
            case Rule::Button:
                close_within(tag.hash, kScope);
                return true;
            case Rule::Form:
                return count_of("form") == 0;  // nested forms are ignored
            case Rule::Ruby:
                if (!stack_.empty() && stack_.back().info->rule == Rule::Ruby) pop();
                return true;
            case Rule::Cell:
                return clear_back_to([](const Open& e) {
                    return named(e, "tr") || e.info->rule == Rule::TablePart || named(e, "table");
                });
            case Rule::Row:
                return clear_back_to([](const Open& e) { return e.info->rule == Rule::TablePart || named(e, "table"); });
            case Rule::TablePart:
                return clear_back_to([](const Open& e) { return named(e, "table"); });
        }
        return true;
    }

    std::size_t end_tag(std::size_t lt) {
        std::size_t i = lt + 2;
        Tag tag = read_name(i);
        bool self_closing = false;
        std::size_t end = read_attributes(i, self_closing);
        if (end == std::string_view::npos) return s_.size();
        if (count(tag.hash) == 0) {
            // The end tag of a dropped start tag goes too.
            auto it = dropped_.find(tag.hash);
            if (it != dropped_.end() && it->second > 0) {
                if (--it->second == 0) dropped_.erase(it);
                drop(lt, end);
            } else if (over_budget_) {
                drop(lt, end);
            } else {
                charge();
            }
            return end;
        }
        if (tag.info->rule == Rule::Form) {  // </form> leaves its children open
            if (over_budget_) {
                drop(lt, end);
            } else {
                charge();
            }
            return end;
        }
        const std::size_t depth = stack_.size();
        const Rule rule = tag.info->rule;
        bool closed = false;
        if (rule == Rule::Cell || rule == Rule::Row || rule == Rule::TablePart || tag.name == "table") {
            // Table scope: only the table itself (or a template) stops the search.
            closed = close_matching(tag.hash, [&](const Open& e) {
                return named(e, "template") || named(e, "html") || (named(e, "table") && tag.name != "table");
            });
        } else {
            // Special elements close within their scope; others stop at any special element.
            const std::uint16_t barrier = (tag.info->traits & kSpecial) ? kScope : (kSpecial | kScope);
            closed = close_matching(tag.hash, [&](const Open& e) { return (e.info->traits & barrier) != 0; });
        }
        if (over_budget_ && !closed) {
            drop(lt, end);
        } else {
            charge(depth);
        }
        return end;
    }

    // Pops down to the nearest open element with `hash` unless a barrier
    // comes first.
    template <typename Barrier>
    bool close_matching(std::uint64_t hash, Barrier&& barrier) {
        std::size_t searched = 0;
        for (std::size_t k = stack_.size(); k-- > 0 && searched++ < kMaxSearch;) {
            if (stack_[k].hash == hash) {
                while (stack_.size() > k) pop();
                return true;
            }
            if (barrier(stack_[k])) return false;
        }
        return false;
    }

    void close_within(std::uint64_t hash, std::uint16_t barrier) {
        if (count(hash) == 0) return;
        close_matching(hash, [&](const Open& e) { return (e.info->traits & barrier) != 0; });
    }

    void close_p() {
        static constexpr std::uint64_t kP = (1469598103934665603ull ^ 'p') * 1099511628211ull;
        if (count(kP) == 0) return;
        close_matching(kP, [](const Open& e) { return (e.info->traits & kScope) || named(e, "button"); });
    }

    // li, dd and dt close their own kind through everything except special
    // elements (address, div and p excepted) and scope boundaries.
    template <typename Target>
    void close_through(Target&& target, std::uint16_t passable) {
        std::size_t searched = 0;
        for (std::size_t k = stack_.size(); k-- > 0 && searched++ < kMaxSearch;) {
            if (target(stack_[k])) {
                while (stack_.size() > k) pop();
                return;
            }
            const std::uint16_t t = stack_[k].info->traits;
            if ((t & kScope) || ((t & kSpecial) && !(t & passable))) return;
        }
    }

    // Table parts open only inside a table, after closing what stands above
    // their context; false outside any table.
    template <typename Context>
    bool clear_back_to(Context&& context) {
        if (count_of("table") == 0) return false;
        std::size_t searched = 0;
        for (std::size_t k = stack_.size(); k-- > 0 && searched++ < kMaxSearch;) {
            const Open& e = stack_[k];
            if (context(e) || named(e, "template") || named(e, "html")) {
                while (stack_.size() > k + 1) pop();
                return true;
            }
        }
        return true;
    }

    // Foreign content takes the namespace of its parent, except an svg
    // element in a MathML annotation-xml, which starts svg content.
    Ns foreign_namespace_of(const Tag& tag) const {
        const Open& parent = stack_.back();
        if (tag.name == "svg" && parent.ns == Ns::Math && named(parent, "annotation-xml")) return Ns::Svg;
        return parent.ns;
    }

    // Whether an element of namespace `ns` holds HTML content. Counting an
    // integration point wrongly in either direction would let raw text and
    // markup trade places between this scan and the parser, so the rules are
    // the tree builder's: the namespace matters, and annotation-xml counts
    // only with an HTML encoding.
    bool is_integration_point(Ns ns, const Tag& tag, std::size_t attributes) const {
        if (ns == Ns::Svg) return tag.name == "foreignobject" || tag.name == "desc" || tag.name == "title";
        if (ns != Ns::Math) return false;
        if (tag.name == "annotation-xml") {
            auto encoding = tag_attribute(attributes, "encoding");
            return encoding && (matches_lower(*encoding, "text/html") ||
                                matches_lower(*encoding, "application/xhtml+xml"));
        }
        return tag.name == "mi" || tag.name == "mo" || tag.name == "mn" || tag.name == "ms" || tag.name == "mtext";
    }

    // A font start tag with color, face or size leaves svg and math content.
    bool is_font_breakout(const Tag& tag, std::size_t attributes) const {
        return tag.name == "font" && (tag_attribute(attributes, "color") || tag_attribute(attributes, "face") ||
                                      tag_attribute(attributes, "size"));
    }

    // The value of the first attribute called `name` (lower case) of the
    // start tag whose attributes begin at `i`, among those the parser gets;
    // character references are not decoded.
    std::optional<std::string_view> tag_attribute(std::size_t i, std::string_view name) const {
        const std::size_t n = kept_attributes_end_;
        while (i < n && s_[i] != '>') {
            if (is_space(s_[i]) || s_[i] == '/') {
                ++i;
                continue;
            }
            const std::size_t start = i++;  // the first character of a name may be "="
            while (i < n && !is_space(s_[i]) && s_[i] != '/' && s_[i] != '>' && s_[i] != '=') ++i;
            const std::string_view attr = s_.substr(start, i - start);
            std::string_view value;
            std::size_t j = i;
            while (j < n && is_space(s_[j])) ++j;
            if (j < n && s_[j] == '=') {
                i = j + 1;
                while (i < n && is_space(s_[i])) ++i;
                if (i < n && (s_[i] == '"' || s_[i] == '\'')) {
                    std::size_t close = s_.find(s_[i], i + 1);
                    if (close == std::string_view::npos) return std::nullopt;
                    value = s_.substr(i + 1, close - i - 1);
                    i = close + 1;
                } else {
                    const std::size_t v = i;
                    while (i < n && !is_space(s_[i]) && s_[i] != '>') ++i;
                    value = s_.substr(v, i - v);
                }
            } else {
                i = j;
            }
            if (matches_lower(attr, name)) return value;
        }
        return std::nullopt;
    }

    void open(std::size_t lt, std::size_t end, const Tag& tag, bool foreign_content, Ns ns = Ns::Html) {
        if (stack_.size() >= bound_) {
            ++dropped_[tag.hash];
            drop(lt, end);
            return;
        }
        stack_.push_back(Open{tag.hash, tag.info, foreign_content, ns});
        ++counts_[tag.hash];
    }

    // Counts the depth at which the parser meets a kept tag.
    void charge() { charge(stack_.size()); }
    void charge(std::size_t depth) {
        work_ += depth + 1;
        if (work_ > work_limit_) over_budget_ = true;
    }

    void pop() {
        auto it = counts_.find(stack_.back().hash);
        if (it != counts_.end() && --it->second == 0) counts_.erase(it);
        stack_.pop_back();
    }

    std::size_t count(std::uint64_t hash) const {
        auto it = counts_.find(hash);
        return it == counts_.end() ? 0 : it->second;
    }

    std::size_t count_of(std::string_view name) const {
        std::uint64_t h = 1469598103934665603ull;
        for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        return count(h);
    }

    bool in_foreign() const { return !stack_.empty() && stack_.back().foreign_content; }

    // Content from `i` up to the matching end tag: where the content ends
    // and where the end tag ends.
    std::pair<std::size_t, std::size_t> skip_raw_text(std::size_t i, std::string_view name) const {
        for (;;) {
            std::size_t lt = s_.find("</", i);
            if (lt == std::string_view::npos) return {s_.size(), s_.size()};
            std::size_t after = lt + 2 + name.size();
            if (after < s_.size() && matches_lower(s_.substr(lt + 2, name.size()), name) &&
                (is_space(s_[after]) || s_[after] == '/' || s_[after] == '>')) {
                bool self_closing = false;
                std::size_t end = skip_attributes(after, self_closing);
                return {lt, end == std::string_view::npos ? s_.size() : end};
            }
            i = lt + 2;
        }
    }

    // Script content ends at the first "</script" outside the escaped
    // "<!-- <script> ... </script> -->" sections that old pages use.
    std::pair<std::size_t, std::size_t> skip_script(std::size_t i) const {
        enum { Data, Escaped, DoubleEscaped } state = Data;
        for (;;) {
            std::size_t j = s_.find_first_of("<-", i);
            if (j == std::string_view::npos) return {s_.size(), s_.size()};
            i = j + 1;
            if (s_[j] == '-') {
                if (state != Data && s_.substr(j, 3) == "-->") state = Data;
                continue;
            }
            if (s_.substr(j, 4) == "<!--") {
                if (state == Data) state = Escaped;
                i = j + 2;  // "<!-->" closes at once
            } else if (is_script_tag(j + 1) && s_[j + 1] == '/') {
                if (state != DoubleEscaped) {
                    bool self_closing = false;
                    std::size_t end = skip_attributes(j + 8, self_closing);
                    return {j, end == std::string_view::npos ? s_.size() : end};
                }
                state = Escaped;
            } else if (is_script_tag(j + 1) && state == Escaped) {
                state = DoubleEscaped;
            }
        }
    }

    // "script" or "/script" at `i`, any case, followed by a space, "/" or ">".
    bool is_script_tag(std::size_t i) const {
        if (i < s_.size() && s_[i] == '/') ++i;
        std::size_t after = i + 6;
        return after < s_.size() && matches_lower(s_.substr(i, 6), "script") &&
               (is_space(s_[after]) || s_[after] == '/' || s_[after] == '>');
    }

    // Marks the start tag whose name ends at `name_end` with the index of
    // its content, which runs from `content` to `content_end`, and leaves
    // that content out of the copy.
    void cut_raw_text(std::size_t name_end, std::size_t content, std::size_t content_end) {
        std::string mark = std::string(" ") + kRawTextAttribute + "=\"" + std::to_string(out_.raw_texts.size()) + "\"";
        replace(name_end, name_end, mark);
        replace(content, content_end, "");
        out_.raw_texts.push_back(s_.substr(content, content_end - content));
    }

    static bool matches_lower(std::string_view text, std::string_view lowered) {
        if (text.size() != lowered.size()) return false;
        for (std::size_t k = 0; k < text.size(); ++k)
            if (lower(text[k]) != lowered[k]) return false;
        return true;
    }

    // Rewrites the attributes of the start tag that run from `begin` to
    // `close` (its ">" or "/>"): the first occurrence of each name, up to
    // kMaxAttributes names. The rewrite waits as the pending edit, since the
    // tag may yet be dropped or have its script content cut.
    void bound_attributes(std::size_t begin, std::size_t close) {
        std::unordered_set<std::string> names;
        std::string kept;
        bool self_closing = false;
        walk_attributes(begin, self_closing, [&](std::size_t attr, std::size_t name_end, std::size_t attr_end) {
            if (attr >= close) return;
            std::string name(s_.substr(attr, name_end - attr));
            for (char& c : name) c = lower(c);
            if (names.contains(name)) return;
            if (names.size() == kMaxAttributes) {
                kept_attributes_end_ = std::min(kept_attributes_end_, attr);
                return;
            }
            names.insert(std::move(name));
            kept += ' ';
            kept.append(s_.substr(attr, attr_end - attr));
        });
        apply_pending();
        pending_ = Edit{begin, close, std::move(kept)};
    }

    void drop(std::size_t begin, std::size_t end) { replace(begin, end, ""); }

    // Copies the source up to `begin`, then `text` in place of the bytes up
    // to `end`. A pending edit before `begin` is made first; one that the
    // range covers goes with it (its tag is dropped).
    void replace(std::size_t begin, std::size_t end, std::string_view text) {
        if (pending_ && end > pending_->begin) {
            if (begin >= pending_->end) {
                apply_pending();
            } else {
                pending_.reset();
            }
        }
        copy_to(begin, text, end);
    }

    void apply_pending() {
        if (!pending_) return;
        Edit edit = std::move(*pending_);
        pending_.reset();
        copy_to(edit.begin, edit.text, edit.end);
    }

    void copy_to(std::size_t begin, std::string_view text, std::size_t end) {
        out_.text.append(s_.substr(copied_, begin - copied_));
        out_.text.append(text);
        copied_ = end;
    }

    std::string_view s_;
    std::size_t bound_;
    std::size_t work_limit_;
    std::size_t work_ = 0;
    bool over_budget_ = false;
    std::vector<Open> stack_;
    std::unordered_map<std::uint64_t, std::size_t> counts_;
    std::unordered_map<std::uint64_t, std::size_t> dropped_;
    char name_[kNameBuffer] = {};
    PreparedSource out_;
    std::size_t copied_ = 0;
    // Where the attributes the parser gets end, in the current start tag.
    std::size_t kept_attributes_end_ = 0;
    struct Edit {
        std::size_t begin;
        std::size_t end;
        std::string text;
    };
    std::optional<Edit> pending_;  // one start tag's attribute rewrite
};

}  // namespace

PreparedSource prepare_source(std::string_view source, std::size_t bound) {
    return Scanner(source, bound).run();
}

}  // namespace wek::html
