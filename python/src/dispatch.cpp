/*
 * Maps a format name to its renderer through a linear scan of a constexpr table of name and
 * function-pointer pairs. The document arrives by value and is handed to the matched renderer by
 * const reference. "markdown" and "md" both select the Markdown renderer, and "json" selects the
 * JSON IR writer.
 */
#include "dispatch.hpp"

#include <array>

#include "wek/html.hpp"
#include "wek/json.hpp"
#include "wek/lml.hpp"
#include "wek/markdown.hpp"

namespace brightloom {
namespace {

using Renderer = std::string (*)(const wek::Document&);

// A named wrapper gives the table a plain function of the Renderer type for the JSON IR writer.
std::string render_json(const wek::Document& document) { return wek::write_json_ir(document); }

struct Format {
    std::string_view name;
    Renderer render;
};

// Every output format by name.
constexpr std::array kFormats{
    Format{"html", wek::render_html},
    Format{"markdown", wek::render_markdown},
    Format{"md", wek::render_markdown},
    Format{"lml", wek::render_lml},
    Format{"lml-compact", wek::render_lml_skill_compact},
    Format{"lml-moderate", wek::render_lml_moderate},
    Format{"lml-aggressive", wek::render_lml_aggressive},
    Format{"lml-conservative", wek::render_lml_conservative},
    Format{"json", render_json},
};

}  // namespace

std::expected<std::string, std::string> render_document(wek::Document document, std::string_view format) {
    // Names are compared exactly, in table order, and the first match renders.
    for (const Format& f : kFormats)
        if (f.name == format) return f.render(document);
    // Reached for any name not in the table, including the empty name.
    return std::unexpected("Unknown format: " + std::string(format));
}

}  // namespace brightloom
