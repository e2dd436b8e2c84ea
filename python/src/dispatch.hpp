// The output formats of compile and render: a format name to its renderer.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "wek/model.hpp"

namespace brightloom {

// Renders `document` in the named format (matched exactly, case-sensitive);
// fails with "Unknown format: {name}" for a name not in the table.
std::expected<std::string, std::string> render_document(wek::Document document, std::string_view format);

}  // namespace brightloom
