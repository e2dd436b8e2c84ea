// Markdown (CommonMark with pipe tables) to document model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "wek/fault.hpp"
#include "wek/model.hpp"

namespace wek {

// The Markdown reader counts bytes in 32 bits: a longer source is refused,
// never cut short.
inline constexpr std::size_t kMaxMarkdownSourceSize = UINT32_MAX;

// A source longer than kMaxMarkdownSourceSize; `message` says so and what to do.
struct SourceTooLong {
    std::string message;
};

using MarkdownImportError = std::variant<SourceTooLong, Fault>;

// Every Markdown text up to kMaxMarkdownSourceSize bytes imports; beyond it the
// result is SourceTooLong. The only other failure is an internal fault of the
// builder stack ("stack underflow", ...), which a well-formed event stream
// never causes.
std::expected<Document, MarkdownImportError> import_markdown(std::string_view source);

// The same document's JSON IR appended to `out`, written while the source is
// read, so that the whole document is never held: the bytes are those of
// append_json_ir(out, *import_markdown(source)). On failure `out` holds a
// partial document.
std::expected<void, MarkdownImportError> append_markdown_json_ir(std::string& out, std::string_view source);

}  // namespace wek
