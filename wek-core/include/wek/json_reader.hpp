// Reading JSON IR back into the document model.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "wek/model.hpp"

namespace wek {

// Reads one JSON IR document. Accepts everything the JSON IR writer produces,
// records written as arrays of their field values, unknown keys (skipped),
// optional fields missing or null and repeated map keys (the later value wins).
// Fails on the first problem with one message that ends with
// " at line {} column {}" (1-based line, column counted in bytes).
std::expected<Document, std::string> read_json_ir(std::string_view json);

}  // namespace wek
