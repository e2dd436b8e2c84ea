// WEK source to document model, and the rewriting of version-1 source.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "wek/model.hpp"

namespace wek {

// Takes a document as it is read: its metadata once, then each top-level
// block, in order, as soon as it is complete. A block handed over is the
// receiver's; the parser keeps nothing of it.
class DocumentReceiver {
public:
    virtual void metadata(StringMap&& metadata) = 0;
    virtual void block(Block&& block) = 0;

protected:
    ~DocumentReceiver() = default;
};

// Parses WEK source. The only failure is a legacy "@end" line.
std::expected<Document, std::vector<ParseError>> parse_wek(std::string_view source);

// Parses WEK source into `receiver`; the parser itself holds no more than the
// block it is reading. A legacy "@end" line fails the parse before anything
// is handed over.
std::expected<void, std::vector<ParseError>> parse_wek(std::string_view source, DocumentReceiver& receiver);

// Parses WEK source and appends its JSON IR to `out`, each top-level block
// written as soon as it is read: the bytes of write_json_ir for the whole
// document, which never exists at once.
std::expected<void, std::vector<ParseError>> append_wek_json_ir(std::string& out, std::string_view source);

// Rewrites version-1 source ("@end" closers) into the current syntax.
std::string migrate_syntax(std::string_view source);

}  // namespace wek
