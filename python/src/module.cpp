// The brightloom module: its docstring and its table of functions.
//
// Adding a function: write its pipeline below (plain C++ values in, a result
// out; see frame.hpp for the types) and add one row to kFunctions at its
// place in the module order, which is also the order of __all__:
//   parse, migrate_syntax, import_markdown, import_html, import_skill_md,
//   export_skill_md, compile, render, lint, scan, infer, clean_html,
//   hash_skill, generate_keypair, sign_skill, verify_skill
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "dispatch.hpp"
#include "frame.hpp"
#include "wek/infer.hpp"
#include "wek/json.hpp"
#include "wek/lint.hpp"
#include "wek/parser.hpp"
#include "wek/scan.hpp"

namespace brightloom {
namespace {

// Every function that reads WEK source reports a failed parse this way.
std::expected<wek::Document, std::string> parse_source(std::string_view source) {
    auto parsed = wek::parse_wek(source);
    if (!parsed) return std::unexpected("Parse error: " + wek::parse_errors_to_text(parsed.error()));
    return std::move(*parsed);
}

// ---- pipelines, in module order ------------------------------------------

std::expected<std::string, std::string> parse(std::string_view source) {
    auto doc = parse_source(source);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return wek::write_json_ir(*doc);
}

std::expected<std::string, std::string> migrate_syntax(std::string_view source) {
    return wek::migrate_syntax(source);
}

std::expected<std::string, std::string> compile(std::string_view source, std::string_view format) {
    auto doc = parse_source(source);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return render_document(std::move(*doc), format);
}

std::expected<std::string, std::string> lint(std::string_view source) {
    auto doc = parse_source(source);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return wek::lint_results_to_json(wek::lint_document(*doc));
}

std::expected<std::string, std::string> scan(std::string_view source) {
    auto doc = parse_source(source);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return wek::findings_to_json(wek::scan_document(*doc));
}

std::expected<std::string, std::string> infer(std::string_view source, double min_confidence) {
    auto doc = parse_source(source);
    if (!doc) return std::unexpected(std::move(doc.error()));
    wek::annotate_semantics(*doc, wek::InferConfig{min_confidence});
    return wek::write_json_ir(*doc);
}

// ---- the function table --------------------------------------------------

constexpr Function kFunctions[] = {
    function<parse>("parse", "parse(source)\n--\n\nParse an WEK document and return JSON IR.", {"source"}),
    function<migrate_syntax>("migrate_syntax",
                             "migrate_syntax(source)\n--\n\n"
                             "Migrate legacy WEK v1 syntax (`@end`) to v2 (`@/name`).\n"
                             "Idempotent on v2 input.",
                             {"source"}),
    function<compile>("compile",
                      "compile(source, format)\n--\n\n"
                      "Compile an WEK document to a target format.\n"
                      "Formats: \"html\", \"markdown\", \"lml\", \"lml-aggressive\", \"lml-compact\",\n"
                      "         \"lml-conservative\", \"lml-moderate\", \"json\"",
                      {"source", "format"}),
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
