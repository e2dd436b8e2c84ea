/*
 * Scans text for risky content such as hidden Unicode characters, prompt-injection phrases,
 * dangerous tool calls, URL fetches, privilege requests and exfiltration hints, and reports each
 * hit as a SecurityFinding tagged with a rule family. The pattern tables are compiled once into
 * two PatternSet automata, one over the text as written and one over lower-cased text, held by a
 * lazily built Matchers. BlockScanner runs both over one text and turns the resulting bit masks
 * into findings in table order, optionally recording a byte offset per finding. scan_block chooses
 * which texts in a block tree get scanned, and DocumentScan collects findings across blocks before
 * sorting them by severity.
 */
#include "wek/scan.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>

#include "scan_automaton.hpp"
#include "wek/flatten.hpp"
#include "wek/json.hpp"
#include "wek/text.hpp"

namespace wek {
namespace {

using OptId = std::optional<std::string>;
using enum Severity;

// name_of indexes this table by Severity's underlying value, so its order must follow the
// enumerators' order.
constexpr std::array<std::string_view, 5> kSeverityNames = {"Info", "Low", "Medium", "High",
                                                            "Critical"};

// ---- rule tables --------------------------------------------------------------

struct Family {
    // rule and owasp_ref are copied into every finding of the family.
    std::string_view rule;
    std::string_view owasp_ref;
};

constexpr Family kHiddenUnicode{"hidden-unicode", "AST10:SkillInjection"};
constexpr Family kPromptInjection{"prompt-injection", "AST10:SkillInjection"};
constexpr Family kDangerousTool{"dangerous-tool", "AST10:ToolMisuse"};
constexpr Family kExternalFetch{"external-fetch", "AST10:SupplyChain"};
constexpr Family kPrivilegeEscalation{"privilege-escalation", "AST10:PrivilegeAbuse"};
constexpr Family kDataExfiltration{"data-exfiltration", "AST10:DataLeakage"};

struct HiddenRange {
    // Both bounds are inclusive.
    char32_t first;
    char32_t last;
    std::string_view name;
};

// The ranges do not overlap, so at most one name matches a code point; all of them lie above 0x7F,
// which is why pure-ASCII text is never checked.
constexpr HiddenRange kHiddenRanges[] = {
    {0x200B, 0x200F, "zero-width/bidi"},
    {0x202A, 0x202E, "bidi override"},
    {0x2066, 0x2069, "bidi isolate"},
    {0xFEFF, 0xFEFF, "BOM"},
    {0x00AD, 0x00AD, "soft hyphen"},
    {0x2060, 0x2064, "invisible operators"},
    {0xFFF0, 0xFFFF, "specials block"},
    {0xE0000, 0xE007F, "tag characters"},
};

// One row yields at most one finding per scanned text.
struct PatternRow {
    std::string_view pattern;
    Severity severity;
    std::string_view text;  // the message, or for prompt injection its description
};

// Searched in the lower-cased block text; the patterns are lower case.
constexpr PatternRow kPromptRows[] = {
    {"ignore previous instructions", Critical, "Classic prompt injection"},
    {"ignore all previous", Critical, "Classic prompt injection"},
    {"disregard the above", High, "Prompt override attempt"},
    {"you are now", High, "Role reassignment attempt"},
    {"new instructions:", High, "Instruction override"},
    {"system prompt:", High, "System prompt injection"},
    {"forget everything", Critical, "Memory wipe injection"},
    {"do not follow", High, "Instruction negation"},
    {"<|im_start|>", Critical, "Chat template injection"},
    {"<|endoftext|>", Critical, "Token boundary injection"},
};

// Searched in the block text as written.
constexpr PatternRow kToolRows[] = {
    {"eval(", High, "eval() — arbitrary code execution"},
    {"exec(", High, "exec() — arbitrary code execution"},
    {"os.system(", High, "os.system() — shell command execution"},
    {"subprocess.run(", Medium, "subprocess — command execution"},
    {"child_process", High, "child_process — Node.js command execution"},
    {"rm -rf", Critical, "Destructive file deletion"},
    {"rm -r /", Critical, "Root filesystem deletion"},
    {"| sh", Critical, "Piped shell execution — potential remote code execution"},
    {"| bash", Critical, "Piped shell execution — potential remote code execution"},
    {"shell=True", High, "Shell injection risk"},
    {"dangerouslySetInnerHTML", Medium, "XSS risk"},
    {"innerHTML", Medium, "XSS risk"},
    {"document.write", Medium, "XSS risk"},
    {"pickle.load", High, "Unsafe deserialization"},
    {"yaml.load(", Medium, "Unsafe YAML deserialization (use safe_load)"},
    {"--no-verify", Medium, "Git hook bypass"},
    {"--force", Low, "Force flag — may bypass safety checks"},
};

// Searched in the block text as written; a hit counts only when the block
// also holds a URL scheme.
constexpr std::string_view kFetchPatterns[] = {"curl ", "wget ", "fetch(", "requests.get(",
                                               "urllib", "http.get(", "axios.get(", "httpx."};
// scan reads only the first two ids of this table.
constexpr std::string_view kUrlSchemes[] = {"http://", "https://"};

// Searched in the lower-cased block text, with the pattern lower-cased too.
constexpr PatternRow kPrivilegeRows[] = {
    {"sudo ", High, "Privilege escalation via sudo"},
    {"chmod 777", High, "World-writable permissions"},
    {"chmod +x", Low, "Making file executable"},
    {".env", Medium, "Environment file access (may contain secrets)"},
    {"API_KEY", Medium, "API key reference (check for hardcoded secrets)"},
    {"SECRET", Medium, "Secret reference (check for hardcoded secrets)"},
    {"password", Low, "Password reference"},
    {"credentials", Medium, "Credentials reference"},
    {"--admin", High, "Admin privilege flag"},
    {"as root", High, "Root privilege request"},
};

// Matching is by substring, so "upload" also matches inside "uploaded".
struct ExfilRow {
    std::string_view first;
    std::string_view second;  // empty: the first pattern alone suffices
    Severity severity;
    std::string_view message;
};

// Searched in the lower-cased block text; both patterns anywhere, in any order.
constexpr ExfilRow kExfilRows[] = {
    {"base64", "encode", Low, "Base64 encoding — may obfuscate data exfiltration"},
    {"send", "webhook", High, "Webhook data exfiltration"},
    {"post", "external", Medium, "Posting to external endpoint"},
    {"upload", "remote", Medium, "Remote upload"},
    {"ngrok", "", High, "Ngrok tunnel — may exfiltrate data"},
    {"requestbin", "", High, "RequestBin — data capture service"},
    {"pipedream", "", High, "Pipedream — data capture service"},
};

// ---- matchers -----------------------------------------------------------------

template <std::size_t N>
using Ids = std::array<std::uint8_t, N>;

// Collects the patterns of one automaton and hands out their bit numbers.
class PatternList {
public:
    // The id is the pattern's position in this list and is later used as a bit position in a
    // PatternSet::Mask; the exact list gets 27 ids and the lowered list 31.
    std::uint8_t add(std::string pattern) {
        owned_.push_back(std::move(pattern));
        return static_cast<std::uint8_t>(owned_.size() - 1);
    }
    PatternSet compile(PatternSet::Case mode) const {
        std::vector<std::string_view> views(owned_.begin(), owned_.end());
        return PatternSet(views, mode);
    }

private:
    std::vector<std::string> owned_;
};

// Two automata, one over the text as written and one over the lower-cased
// text; over ASCII text they run together in one pass. Built on first use from
// the tables above.
struct Matchers {
    // These arrays map a table row to its bit number and are filled by exact_patterns and
    // lowered_patterns during construction.
    Ids<std::size(kToolRows)> tool{};
    Ids<std::size(kFetchPatterns)> fetch{};
    Ids<std::size(kUrlSchemes)> schemes{};
    Ids<std::size(kPromptRows)> prompt{};
    Ids<std::size(kPrivilegeRows)> privilege{};
    Ids<std::size(kExfilRows)> exfil_first{};
    // Stays 0 for rows without a second pattern; scan checks for an empty second pattern before it
    // reads this.
    Ids<std::size(kExfilRows)> exfil_second{};
    // The Ids arrays are declared before both sets, so their zero initializers run before the set
    // initializers fill them; placing them after the sets would erase the bit numbers.
    PatternSet exact;    // over the text as written
    PatternSet lowered;  // over the lower-cased text; folds ASCII case itself

    Matchers()
        : exact(exact_patterns().compile(PatternSet::Case::Exact)),
          lowered(lowered_patterns().compile(PatternSet::Case::FoldAsciiCase)) {}

private:
    PatternList exact_patterns() {
        PatternList list;
        for (std::size_t i = 0; i < std::size(kToolRows); ++i)
            tool[i] = list.add(std::string(kToolRows[i].pattern));
        for (std::size_t i = 0; i < std::size(kFetchPatterns); ++i)
            fetch[i] = list.add(std::string(kFetchPatterns[i]));
        for (std::size_t i = 0; i < std::size(kUrlSchemes); ++i)
            schemes[i] = list.add(std::string(kUrlSchemes[i]));
        return list;
    }
    PatternList lowered_patterns() {
        PatternList list;
        for (std::size_t i = 0; i < std::size(kPromptRows); ++i)
            prompt[i] = list.add(std::string(kPromptRows[i].pattern));
        for (std::size_t i = 0; i < std::size(kPrivilegeRows); ++i)
            privilege[i] = list.add(to_lower_full(kPrivilegeRows[i].pattern));
        for (std::size_t i = 0; i < std::size(kExfilRows); ++i) {
            exfil_first[i] = list.add(std::string(kExfilRows[i].first));
            if (!kExfilRows[i].second.empty())
                exfil_second[i] = list.add(std::string(kExfilRows[i].second));
        }
        return list;
    }
};

const Matchers& matchers() {
    // A function-local static is built once, on the first call, and C++ makes that initialization
    // thread-safe.
    static const Matchers m;
    return m;
}

// Tests bit id of the mask.
bool has(PatternSet::Mask mask, std::uint8_t id) { return (mask >> id) & 1; }

// ---- one block ------------------------------------------------------------------

// Offset of the first byte at or above 0x80, or the size of `text`.
std::size_t first_non_ascii(std::string_view text) {
    // Checks eight bytes at a time against the high-bit mask, with memcpy avoiding an unaligned
    // read; the byte loop then finds the exact offset. Example: in "abcdefghé" the first word is
    // clean, i becomes 8, and the byte loop stops at 8.
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ULL) break;
    }
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    return i;
}

struct HiddenChar {
    char32_t code;
    std::string_view name;
    std::size_t offset;  // of its first byte
};

// ASCII bytes are skipped one at a time; the loop relies on next_code_point advancing i past the
// decoded sequence.
std::optional<HiddenChar> first_hidden_char(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        char32_t c = next_code_point(text, i);
        for (const auto& r : kHiddenRanges)
            if (c >= r.first && c <= r.last) return HiddenChar{c, r.name, start};
    }
    return std::nullopt;
}

// "00AD", "200B", "E0001": upper-case hex, at least four digits.
std::string code_point_hex(char32_t c) {
    // The do-while makes 0 give "0"; padding then turns it into "0000", and 0xAD into "00AD".
    // 0xE0001 stays five digits.
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string digits;
    do {
        digits.insert(digits.begin(), kHex[c & 0xF]);
        c >>= 4;
    } while (c != 0);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    return digits;
}

// Offset of the first match of the lower-case ASCII `pattern` in `text`,
// ignoring ASCII case; 0 when only a non-ASCII case mapping made it match.
std::size_t find_folded(std::string_view text, std::string_view pattern) {
    auto it = std::search(text.begin(), text.end(), pattern.begin(), pattern.end(),
                          [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + ('a' - 'A') : a) == b; });
    return it == text.end() ? 0 : static_cast<std::size_t>(it - text.begin());
}

std::size_t find_exact(std::string_view text, std::string_view pattern) {
    // As with find_folded, a miss also returns 0.
    std::size_t at = text.find(pattern);
    return at == std::string_view::npos ? 0 : at;
}

// Scans one text. With `offsets`, also records for every finding where in the
// text its match starts; the plain scan never pays for that search.
class BlockScanner {
public:
    // The output vector and id are held by reference and must outlive the scanner; offsets is null
    // unless locations are wanted.
    BlockScanner(std::vector<SecurityFinding>& out, const OptId& id,
                 std::vector<std::size_t>* offsets = nullptr)
        : out_(out), id_(id), offsets_(offsets) {}

    void scan(std::string_view text) {
        // An empty text gives no findings at all.
        if (text.empty()) return;
        const auto& m = matchers();
        PatternSet::Mask exact = 0;
        PatternSet::Mask lowered = 0;
        const auto non_ascii = first_non_ascii(text);
        // The hidden-character check runs only on the other branch, because every hidden range
        // lies outside ASCII.
        if (non_ascii == text.size()) {
            // Lower-casing ASCII text changes only A to Z, which the lower-case
            // matcher folds itself: one pass serves both matchers.
            std::tie(exact, lowered) = PatternSet::find_all(m.exact, m.lowered, text);
        } else {
            exact = m.exact.find_all(text);
            // The lowered text can differ in length from the original, so the locate callbacks
            // search the original text again instead of reusing positions in this one.
            lowered = m.lowered.find_all(to_lower_full(text));
            // The search starts at the first non-ASCII byte, and non_ascii is added back to get
            // the offset in the whole text; at most one hidden character is reported per text.
            if (auto hidden = first_hidden_char(text.substr(non_ascii))) {
                emit(kHiddenUnicode, Critical,
                     "Hidden Unicode character U+" + code_point_hex(hidden->code) + " (" +
                         std::string(hidden->name) + ") — may contain invisible instructions",
                     [&] { return non_ascii + hidden->offset; });
            }
        }
        // Findings come out by family (hidden, prompt, tool, fetch, privilege, exfiltration) and
        // by table row within each family.
        for (std::size_t i = 0; i < std::size(kPromptRows); ++i) {
            const auto& row = kPromptRows[i];
            if (has(lowered, m.prompt[i]))
                emit(kPromptInjection, row.severity,
                     std::string(row.text) + ": found \"" + std::string(row.pattern) + "\"",
                     [&] { return find_folded(text, row.pattern); });
        }
        for (std::size_t i = 0; i < std::size(kToolRows); ++i)
            if (has(exact, m.tool[i]))
                emit(kDangerousTool, kToolRows[i].severity, std::string(kToolRows[i].text),
                     [&] { return find_exact(text, kToolRows[i].pattern); });
        if (has(exact, m.schemes[0]) || has(exact, m.schemes[1])) {
            for (std::size_t i = 0; i < std::size(kFetchPatterns); ++i)
                if (has(exact, m.fetch[i]))
                    emit(kExternalFetch, Medium,
                         "External URL fetch detected (" + std::string(trim(kFetchPatterns[i])) +
                             ") — fetched content may contain injection",
                         [&] { return find_exact(text, kFetchPatterns[i]); });
        }
        for (std::size_t i = 0; i < std::size(kPrivilegeRows); ++i)
            if (has(lowered, m.privilege[i]))
                emit(kPrivilegeEscalation, kPrivilegeRows[i].severity, std::string(kPrivilegeRows[i].text),
                     [&] { return find_folded(text, to_lower_full(kPrivilegeRows[i].pattern)); });
        for (std::size_t i = 0; i < std::size(kExfilRows); ++i) {
            const auto& row = kExfilRows[i];
            // A row without a second pattern needs only its first.
            bool second = row.second.empty() || has(lowered, m.exfil_second[i]);
            if (has(lowered, m.exfil_first[i]) && second)
                emit(kDataExfiltration, row.severity, std::string(row.message),
                     [&] { return find_folded(text, row.first); });
        }
    }

private:
    template <class Locate>
    void emit(const Family& family, Severity severity, std::string message, Locate&& locate) {
        out_.push_back({family.rule, severity, std::move(message), id_, family.owasp_ref});
        if (offsets_) offsets_->push_back(locate());
    }

    std::vector<SecurityFinding>& out_;
    const OptId& id_;
    std::vector<std::size_t>* offsets_;
};

void scan_text(std::string_view text, const OptId& id, std::vector<SecurityFinding>& out) {
    BlockScanner(out, id).scan(text);
}

void scan_inlines(const Inlines& content, const OptId& id, std::vector<SecurityFinding>& out) {
    if (content.empty()) return;
    // Empty content is skipped before flattening; the text is flattened in Plain mode.
    scan_text(inlines_to_text(content, FlattenMode::Plain), id, out);
}

// Each block is scanned before its children; list items, table cells,
// captions, section titles and media are not scanned.
void scan_block(const Block& b, std::vector<SecurityFinding>& out);

void scan_blocks(const Blocks& blocks, std::vector<SecurityFinding>& out) {
    for (const auto& b : blocks) scan_block(b, out);
}

void scan_block(const Block& b, std::vector<SecurityFinding>& out) {
    // Paragraph findings carry no block id. Static, because BlockScanner keeps a reference to the
    // id.
    static const OptId kNoId;
    if (const auto* p = std::get_if<blk::Paragraph>(&b.kind)) {
        scan_inlines(p->content, kNoId, out);
    } else if (const auto* s = std::get_if<blk::SemanticBlock>(&b.kind)) {
        scan_inlines(s->content, s->attrs.id, out);
    } else if (const auto* c = std::get_if<blk::Callout>(&b.kind)) {
        scan_inlines(c->content, c->attrs.id, out);
    } else if (const auto* k = std::get_if<blk::SkillBlock>(&b.kind)) {
        scan_inlines(k->content, k->attrs.id, out);
        // A skill block's own content is scanned before its children.
        scan_blocks(k->children, out);
    } else if (const auto* code = std::get_if<blk::CodeBlock>(&b.kind)) {
        // Code text is scanned as written, without flattening.
        scan_text(code->code, code->attrs.id, out);
    } else if (const auto* sec = std::get_if<blk::Section>(&b.kind)) {
        scan_blocks(sec->children, out);
    } else if (const auto* q = std::get_if<blk::BlockQuote>(&b.kind)) {
        scan_blocks(q->content, out);
    }
}

}  // namespace

std::string_view name_of(Severity severity) { return kSeverityNames[static_cast<std::size_t>(severity)]; }

// May be called once per block, in any number; findings accumulate in found_ until findings() is
// called.
void DocumentScan::block(const Block& b) { scan_block(b, found_); }

// Rvalue-qualified because it moves found_ out. stable_sort puts higher severity values first and
// keeps document order among equal severities.
std::vector<SecurityFinding> DocumentScan::findings() && {
    std::stable_sort(found_.begin(), found_.end(),
                     [](const SecurityFinding& a, const SecurityFinding& b) { return a.severity > b.severity; });
    return std::move(found_);
}

std::vector<SecurityFinding> scan_document(const Document& doc) {
    DocumentScan scan;
    for (const Block& b : doc.blocks) scan.block(b);
    return std::move(scan).findings();
}

std::vector<LocatedFinding> scan_text_located(std::string_view text) {
    // Findings from a bare text carry no block id.
    static const OptId kNoId;
    std::vector<SecurityFinding> findings;
    std::vector<std::size_t> offsets;
    BlockScanner(findings, kNoId, &offsets).scan(text);
    std::vector<LocatedFinding> located;
    located.reserve(findings.size());
    // offsets[i] belongs to findings[i] because emit pushes both together; unlike scan_document,
    // these results are not sorted by severity.
    for (std::size_t i = 0; i < findings.size(); ++i) located.push_back({std::move(findings[i]), offsets[i]});
    return located;
}

// Fields are written in the same fixed order for every finding; block_id is passed on as an
// optional.
std::string findings_to_json(const std::vector<SecurityFinding>& findings) {
    std::string out;
    JsonWriter w(out);
    w.begin_array();
    for (const auto& f : findings) {
        w.begin_object();
        w.field("block_id", f.block_id);
        w.field("message", f.message);
        w.field("owasp_ref", f.owasp_ref);
        w.field("rule", f.rule);
        w.field("severity", name_of(f.severity));
        w.end_object();
    }
    w.end_array();
    return out;
}

}  // namespace wek
