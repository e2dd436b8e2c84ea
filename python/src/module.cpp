// The brightloom module: its docstring and its table of functions.
//
// Adding a function: write its pipeline below (plain C++ values in, a result
// out; see frame.hpp for the types) and add one row to kFunctions at its
// place in the module order, which is also the order of __all__:
//   parse, migrate_syntax, import_markdown, import_html, import_skill_md,
//   export_skill_md, compile, render, lint, scan, infer, clean_html,
//   hash_skill, generate_keypair, sign_skill, verify_skill
#include <algorithm>
#include <expected>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "dispatch.hpp"
#include "frame.hpp"
#include "wek/html_import.hpp"
#include "wek/infer.hpp"
#include "wek/json.hpp"
#include "wek/json_reader.hpp"
#include "wek/lint.hpp"
#include "wek/markdown_import.hpp"
#include "wek/parser.hpp"
#include "wek/scan.hpp"
#include "wek/skill.hpp"

namespace brightloom {
namespace {

// Every function that reads WEK source reports a failed parse this way.
std::string parse_failure(const std::vector<wek::ParseError>& errors) {
    return "Parse error: " + wek::parse_errors_to_text(errors);
}

std::expected<wek::Document, std::string> parse_source(std::string_view source) {
    auto parsed = wek::parse_wek(source);
    if (!parsed) return std::unexpected(parse_failure(parsed.error()));
    return std::move(*parsed);
}

// ---- pipelines, in module order ------------------------------------------

// The document is written as it is parsed, so only one top-level block is
// held at a time, not the tree of the whole source.
std::expected<OutputBuffer, std::string> parse(std::string_view source) {
    OutputBuffer out = borrow_output_buffer();
    if (auto done = wek::append_wek_json_ir(*out, source); !done) return std::unexpected(parse_failure(done.error()));
    return out;
}

std::expected<std::string, std::string> migrate_syntax(std::string_view source) {
    return wek::migrate_syntax(source);
}

// Room for the JSON IR of `source`, reserved before it is written: a
// generous guess spares the copies of a growing buffer, and unwritten pages
// cost address space only. Where address space is short the guess shrinks.
// The guess stops at the size of a buffer that is kept between calls; past
// it the buffer grows as it is written.
void reserve_output(std::string& out, std::string_view source) {
    // Most Markdown makes 2 to 10 bytes of IR per byte; a line of bare
    // links or brackets makes up to 40.
    constexpr std::size_t kGenerous = 40;
    constexpr std::size_t kModest = 8;
    if (source.size() > wek::kMaxMarkdownSourceSize) return;  // refused unread
    if (out.capacity() >= source.size() * kModest) return;
    try {
        out.reserve(std::min(source.size() * kGenerous, kMaxKeptBuffer));
    } catch (const std::bad_alloc&) {
        out.reserve(std::min(source.size() * kModest, kMaxKeptBuffer));
    }
}

// The JSON IR is written as the source is read. A source too long to import
// is the caller's error; any other failed import is a broken builder stack:
// the module's internal fault.
std::expected<OutputBuffer, Failure> import_markdown(std::string_view source) {
    OutputBuffer out = borrow_output_buffer();
    reserve_output(*out, source);
    auto done = wek::append_markdown_json_ir(*out, source);
    if (!done) {
        if (auto* too_long = std::get_if<wek::SourceTooLong>(&done.error()))
            return std::unexpected(Failure(std::move(too_long->message)));
        return std::unexpected(Failure(std::get<wek::Fault>(std::move(done.error()))));
    }
    return out;
}

// The document's first top-level Skill block, handed to `fn`; parse errors
// and a missing skill block come first.
template <typename Fn>
auto with_skill(std::string_view source, Fn&& fn)
    -> std::expected<typename std::invoke_result_t<Fn, const wek::Block&>::value_type, std::string> {
    auto doc = parse_source(source);
    if (!doc) return std::unexpected(std::move(doc.error()));
    auto skill = wek::select_skill(*doc);
    if (!skill) return std::unexpected(std::move(skill.error()));
    return fn(**skill);
}

std::expected<std::string, std::string> import_html(std::string_view source, bool strip_chrome) {
    return wek::write_json_ir(wek::import_html(source, strip_chrome).document);
}

std::expected<std::string, std::string> import_skill_md(std::string_view source) {
    return wek::write_json_ir(wek::import_skill_md(source).block);
}

std::expected<std::string, std::string> export_skill_md(std::string_view source) {
    return with_skill(source, [](const wek::Block& skill) -> std::expected<std::string, std::string> {
        return wek::export_skill_md(skill);
    });
}

std::expected<std::string, std::string> compile(std::string_view source, std::string_view format) {
    auto doc = parse_source(source);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return render_document(std::move(*doc), format);
}

// The input is read before the format name is looked at.
std::expected<std::string, std::string> render(std::string_view json_ir, std::string_view format) {
    auto doc = wek::read_json_ir(json_ir);
    if (!doc) return std::unexpected("Invalid JSON IR: " + doc.error());
    return render_document(std::move(*doc), format);
}

std::expected<std::string, std::string> lint(std::string_view source) {
    auto doc = parse_source(source);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return wek::lint_results_to_json(wek::lint_document(*doc));
}

// Scans each top-level block as soon as it is read and drops it, so the tree
// of the whole source is never held.
class ScanReceiver final : public wek::DocumentReceiver {
public:
    void metadata(wek::StringMap&&) override {}
    void block(wek::Block&& block) override { scan_.block(block); }
    std::vector<wek::SecurityFinding> findings() && { return std::move(scan_).findings(); }

private:
    wek::DocumentScan scan_;
};

std::expected<std::string, std::string> scan(std::string_view source) {
    ScanReceiver receiver;
    if (auto parsed = wek::parse_wek(source, receiver); !parsed) return std::unexpected(parse_failure(parsed.error()));
    return wek::findings_to_json(std::move(receiver).findings());
}

std::expected<std::string, std::string> infer(std::string_view source, double min_confidence) {
    auto doc = parse_source(source);
    if (!doc) return std::unexpected(std::move(doc.error()));
    wek::annotate_semantics(*doc, wek::InferConfig{min_confidence});
    return wek::write_json_ir(*doc);
}

std::expected<std::string, std::string> clean_html(std::string_view source) {
    return wek::write_json_ir(wek::import_html(source, true).document);
}

std::expected<std::string, std::string> hash_skill(std::string_view source) {
    return with_skill(source, [](const wek::Block& skill) -> std::expected<std::string, std::string> {
        return wek::compute_skill_hash(skill);
    });
}

std::expected<std::pair<std::string, std::string>, std::string> generate_keypair() {
    auto pair = wek::generate_keypair();
    if (!pair) return std::unexpected(std::move(pair.error()));
    return std::pair{std::move(pair->private_key_b64), std::move(pair->public_key_b64)};
}

std::expected<std::string, std::string> sign_skill(std::string_view source,
                                                   std::string_view private_key_b64) {
    return with_skill(source, [&](const wek::Block& skill) {
        return wek::sign_skill(skill, private_key_b64);
    });
}

std::expected<bool, std::string> verify_skill(std::string_view source, std::string_view signature_b64,
                                              std::string_view public_key_b64) {
    return with_skill(source, [&](const wek::Block& skill) {
        return wek::verify_skill(skill, signature_b64, public_key_b64);
    });
}

// ---- the function table --------------------------------------------------

constexpr Function kFunctions[] = {
    function<parse>("parse", "parse(source)\n--\n\nParse an WEK document and return JSON IR.", {"source"}),
    function<migrate_syntax>("migrate_syntax",
                             "migrate_syntax(source)\n--\n\n"
                             "Migrate legacy WEK v1 syntax (`@end`) to v2 (`@/name`).\n"
                             "Idempotent on v2 input.",
                             {"source"}),
    function<import_markdown>("import_markdown",
                              "import_markdown(source)\n--\n\nImport a Markdown string into WEK JSON IR.",
                              {"source"}),
    function<import_html>("import_html",
                          "import_html(source, strip_chrome=False)\n--\n\nImport HTML into WEK JSON IR.",
                          {"source", Param{"strip_chrome", false}}),
    function<import_skill_md>("import_skill_md",
                              "import_skill_md(source)\n--\n\n"
                              "Import a SKILL.md file and return the skill block as JSON IR.",
                              {"source"}),
    function<export_skill_md>("export_skill_md",
                              "export_skill_md(source)\n--\n\n"
                              "Export an WEK skill to SKILL.md Markdown format.",
                              {"source"}),
    function<compile>("compile",
                      "compile(source, format)\n--\n\n"
                      "Compile an WEK document to a target format.\n"
                      "Formats: \"html\", \"markdown\", \"lml\", \"lml-aggressive\", \"lml-compact\",\n"
                      "         \"lml-conservative\", \"lml-moderate\", \"json\"",
                      {"source", "format"}),
    function<render>("render",
                     "render(json_ir, format)\n--\n\n"
                     "Render an WEK JSON IR string to a target output format.\n"
                     "Use this when you have JSON IR from `import_html`/`import_markdown`/etc.",
                     {"json_ir", "format"}),
    function<lint>("lint",
                   "lint(source)\n--\n\n"
                   "Lint an WEK document (10 structural checks). Returns JSON array of lint results.",
                   {"source"}),
    function<scan>("scan",
                   "scan(source)\n--\n\n"
                   "Security scan an WEK document (OWASP AST10 aligned). Returns JSON array of findings.",
                   {"source"}),
    function<infer>("infer",
                    "infer(source, min_confidence=0.5)\n--\n\n"
                    "Run semantic inference on an WEK document (pattern-based).\n"
                    "Returns the enriched JSON IR with inferred semantic types.",
                    {"source", Param{"min_confidence", 0.5}}),
    function<clean_html>("clean_html",
                         "clean_html(source)\n--\n\n"
                         "Clean HTML by stripping chrome (nav, header, footer, scripts, styles)\n"
                         "and importing to WEK JSON IR. Equivalent to `wek import --strip-chrome`.",
                         {"source"}),
    function<hash_skill>("hash_skill",
                         "hash_skill(source)\n--\n\nCompute the SHA-256 content hash of a skill.",
                         {"source"}),
    function<generate_keypair>("generate_keypair",
                               "generate_keypair()\n--\n\n"
                               "Generate an Ed25519 keypair. Returns (private_key_base64, public_key_base64).",
                               {}),
    function<sign_skill>("sign_skill",
                         "sign_skill(source, private_key_b64)\n--\n\n"
                         "Sign a skill with an Ed25519 private key. Returns base64 signature.",
                         {"source", "private_key_b64"}),
    function<verify_skill>("verify_skill",
                           "verify_skill(source, signature_b64, public_key_b64)\n--\n\n"
                           "Verify a skill's Ed25519 signature. Returns True if valid.",
                           {"source", "signature_b64", "public_key_b64"}),
};

constexpr const char* kModuleDoc =
    "Brightloom Python module \xE2\x80\x94 quality layer for Agent Skills.\n"
    "\n"
    "Functions:\n"
    "  parse(source)                   -> JSON IR\n"
    "  import_markdown(source)         -> JSON IR\n"
    "  import_html(source, strip=False)-> JSON IR\n"
    "  import_skill_md(source)         -> skill JSON\n"
    "  export_skill_md(source)         -> Markdown\n"
    "  compile(source, format)         -> formatted output\n"
    "  lint(source)                    -> JSON[] (10 checks)\n"
    "  scan(source)                    -> JSON[] (OWASP AST10 security checks)\n"
    "  infer(source, min_confidence)   -> enriched JSON IR\n"
    "  clean_html(source)              -> cleaned JSON IR\n"
    "  hash_skill(source)              -> SHA-256 hex\n"
    "  generate_keypair()              -> (private, public) base64\n"
    "  sign_skill(source, privkey)     -> signature base64\n"
    "  verify_skill(source, sig, pub)  -> bool";

// Python keeps pointers to these for the life of the process.
auto g_methods = method_defs<kFunctions>();

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT, "brightloom", kModuleDoc, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace brightloom

PyMODINIT_FUNC PyInit_brightloom(void) {
    return brightloom::init_module(brightloom::g_definition, brightloom::g_methods);
}
