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

// A guess at the size of the JSON IR of a WEK source of `source_size` bytes,
// for reserving room before it is written.
std::size_t expected_json_ir_size(std::uint64_t source_size);

// A document's JSON IR written while the document is being made, for a
// producer that finishes its parts in order and need not keep them: the
// metadata, then each finished block or inline into the innermost open
// container. The bytes are those append_json_ir writes for the whole document.
class JsonIrStream {
public:
    enum class Container { Paragraph, BlockQuote };

    explicit JsonIrStream(std::string& out);
    ~JsonIrStream();
    JsonIrStream(const JsonIrStream&) = delete;
    JsonIrStream& operator=(const JsonIrStream&) = delete;

    void open_document(const StringMap& metadata);
    // Closes the document; `out` then holds exactly the JSON IR. Nothing may
    // be written after it.
    void close_document();
    // A block of this kind, whose content follows, in the innermost container.
    void open(Container kind);
    void close(const Span& span = {});
    void block(const Block& b);
    void inline_value(const Inline& x);

private:
    struct Writer;
    std::unique_ptr<Writer> writer_;
};

// The text form of a parse error list:
// [ParseError { message: "...", span: Span { start: 0, end: 0 } }]
std::string parse_errors_to_text(const std::vector<ParseError>& errors);

}  // namespace wek
