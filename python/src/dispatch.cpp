#include "dispatch.hpp"

#include <array>

#include "wek/html.hpp"
#include "wek/json.hpp"

namespace brightloom {
namespace {

using Renderer = std::string (*)(const wek::Document&);

std::string render_json(const wek::Document& document) { return wek::write_json_ir(document); }

struct Format {
    std::string_view name;
    Renderer render;
};

// Every output format by name.
constexpr std::array kFormats{
    Format{"html", wek::render_html},
    Format{"json", render_json},
};

}  // namespace

std::expected<std::string, std::string> render_document(wek::Document document, std::string_view format) {
    for (const Format& f : kFormats)
        if (f.name == format) return f.render(document);
    return std::unexpected("Unknown format: " + std::string(format));
}

}  // namespace brightloom
