// Markdown (CommonMark with pipe tables) to document model.
#pragma once

#include <expected>
#include <string_view>

#include "wek/fault.hpp"
#include "wek/model.hpp"

namespace wek {

// Every Markdown text imports; the only failure is an internal fault of the
// builder stack ("stack underflow", ...), which a well-formed event stream
// never causes.
std::expected<Document, Fault> import_markdown(std::string_view source);

}  // namespace wek
