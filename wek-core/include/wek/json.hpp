// Pretty JSON output with the JSON IR layout: two-space indentation, one entry
// per line, ": " after keys, "{}" / "[]" for empty containers, no trailing newline.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wek/model.hpp"

namespace wek {

// Appends `s` as a quoted JSON string (", \ and control characters escaped;
// everything else, non-ASCII included, copied as UTF-8).
void append_json_string(std::string& out, std::string_view s);

// Appends a duration: shortest round-trip decimal, ".0" on integral values,
// "null" when not finite.
void append_json_double(std::string& out, double value);

// A streaming writer for ad-hoc JSON values (lint results, scan findings, ...).
// Keys are written in the order given; callers that need byte order sort first.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view k);
    void string(std::string_view s);
    void uint(std::uint64_t v);
    void number(double v);
    void boolean(bool v);
    void null();

    // An object member: the key, then its value. An absent optional is null.
    void field(std::string_view k, std::string_view v) {
        key(k);
        string(v);
    }
    template <std::convertible_to<std::string_view> S>
    void field(std::string_view k, const std::optional<S>& v) {
        key(k);
        if (v) string(*v);
        else null();
    }
    template <std::unsigned_integral U>
        requires(!std::same_as<U, bool>)
    void field(std::string_view k, U v) {
        key(k);
        uint(v);
    }
    template <std::same_as<bool> B>
    void field(std::string_view k, B v) {
        key(k);
        boolean(v);
    }

private:
    void before_value();
    void open(char c);
    void close(char c);
    void newline_indent();

    std::string& out_;
    std::vector<char> first_;  // per open container: no entry written yet
    bool after_key_ = false;
};

// JSON IR of a whole document or of one block.
std::string write_json_ir(const Document& doc);
std::string write_json_ir(const Block& block);
void append_json_ir(std::string& out, const Document& doc);

// Appends the JSON IR of a document given piece by piece: the metadata, then
// each top-level block in order, then `finish()`. The bytes are those of
// `append_json_ir` for the whole document, which never has to exist at once.
class JsonIrDocumentWriter {
public:
    // `source_size` is the size of the text the document is read from; the
    // output room is reserved from it.
    JsonIrDocumentWriter(std::string& out, std::size_t source_size);
    ~JsonIrDocumentWriter();
    JsonIrDocumentWriter(const JsonIrDocumentWriter&) = delete;
    JsonIrDocumentWriter& operator=(const JsonIrDocumentWriter&) = delete;

    void metadata(const StringMap& metadata);
    void block(const Block& block);
    // Closes the document; `out` then holds exactly the JSON IR. Nothing
    // may be written after it.
    void finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The text form of a parse error list:
// [ParseError { message: "...", span: Span { start: 0, end: 0 } }]
std::string parse_errors_to_text(const std::vector<ParseError>& errors);

}  // namespace wek
