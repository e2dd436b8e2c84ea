// Shared by the fuzz targets: every consumer of a document run over it, and a
// check that stops the run with a message when an invariant breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wek/html.hpp"
#include "wek/infer.hpp"
#include "wek/json.hpp"
#include "wek/lint.hpp"
#include "wek/lml.hpp"
#include "wek/markdown.hpp"
#include "wek/model.hpp"
#include "wek/scan.hpp"
#include "wek/skill.hpp"

namespace fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

// Every renderer, the JSON IR writer, the analyses and the skill tools.
inline void consume_document(const wek::Document& doc) {
    std::size_t total = 0;
    total += wek::render_html(doc).size();
    total += wek::render_markdown(doc).size();
    for (auto mode : {wek::LmlMode::Standard, wek::LmlMode::SkillCompact, wek::LmlMode::Conservative,
                      wek::LmlMode::Moderate, wek::LmlMode::Aggressive})
        total += wek::emit_lml_mode(doc, mode).size();
    total += wek::write_json_ir(doc).size();
    total += wek::lint_results_to_json(wek::lint_document(doc)).size();
    total += wek::findings_to_json(wek::scan_document(doc)).size();
    for (double confidence : {0.0, 0.5}) {
        wek::Document enriched = doc;
        wek::annotate_semantics(enriched, wek::InferConfig{confidence});
        total += wek::write_json_ir(enriched).size();
    }
    if (auto skill = wek::select_skill(doc)) {
        const std::string hash = wek::compute_skill_hash(**skill);
        check(hash.size() == 71 && hash.starts_with("sha256:"), "hash text is sha256: and 64 digits");
        total += wek::export_skill_md(**skill).size();
    }
    // Keeps the work from being optimised away.
    if (total == SIZE_MAX) std::abort();
}

}  // namespace fuzz
