// A test-only module, `_brightloom_probe`, that drives the call frame through
// every parameter and result type and every failure path, including the ones
// no real function can reach (C++ exceptions, memory exhaustion, text that is
// not UTF-8). Built with -DBRIGHTLOOM_FRAME_PROBE=ON; never part of a release.
#include <expected>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "frame.hpp"
#include "wek/text.hpp"

namespace brightloom {
namespace {

std::expected<std::string, std::string> echo(std::string_view text, bool flag, double number) {
    return std::string(text) + "|" + (flag ? "true" : "false") + "|" + std::to_string(number);
}

std::expected<std::string, std::string> fail(std::string_view message) {
    return std::unexpected(std::string(message));
}

std::string fault(std::string_view kind) {
    if (kind == "bad_alloc") throw std::bad_alloc();
    if (kind == "logic") throw std::logic_error("broken invariant");
    if (kind == "empty") throw std::runtime_error("");
    if (kind == "other") throw 42;
    return "no fault";
}

// A component's fault result, handed to the frame without a C++ exception.
std::expected<std::string, wek::Fault> fault_result(std::string_view message) {
    if (message == "none") return std::string("no fault");
    return std::unexpected(wek::Fault{std::string(message)});
}

// A result that fails either way: "refuse:<message>" is the caller's error,
// any other text but "none" a fault.
std::expected<std::string, Failure> either_failure(std::string_view message) {
    if (message == "none") return std::string("no failure");
    if (message.starts_with("refuse:")) return std::unexpected(Failure(std::string(message.substr(7))));
    return std::unexpected(Failure(wek::Fault{std::string(message)}));
}

std::string three(std::string_view a, std::string_view b, std::string_view c) {
    return std::string(a) + std::string(b) + std::string(c);
}

bool negate(bool value) { return !value; }

std::expected<bool, std::string> checked_truth(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string("empty"));
    return text == "yes";
}

std::pair<std::string, std::string> pair() { return {"first", "second"}; }

std::expected<std::pair<std::string, std::string>, std::string> failed_pair() {
    return std::unexpected(std::string("no pair"));
}

std::string not_utf8() { return "\xff"; }

// The character classes of every code point of `text`, one line each: its
// general category, a space and the letters of the classes it is in,
// A(lphabetic), N (alphanumeric), E (grapheme extend), W (white space),
// P (printable), or "-" for none: "Lu ANP".
std::string character_classes(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = wek::next_code_point(text, i);
        out += wek::general_category(c);
        out += ' ';
        const std::size_t before = out.size();
        if (wek::is_alphabetic(c)) out += 'A';
        if (wek::is_alphanumeric(c)) out += 'N';
        if (wek::is_grapheme_extend(c)) out += 'E';
        if (wek::is_whitespace(c)) out += 'W';
        if (wek::is_printable(c)) out += 'P';
        if (out.size() == before) out += '-';
        out += '\n';
    }
    return out;
}

std::string lower(std::string_view text) { return wek::to_lower_full(text); }

// Bytes travel as text of code points below 256, one for each byte, so that
// ill-formed UTF-8 can reach the decoder and come back.
std::string bytes_of(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size();) bytes.push_back(static_cast<char>(wek::next_code_point(text, i)));
    return bytes;
}

std::string text_of(std::string_view bytes) {
    std::string text;
    for (char b : bytes) wek::append_utf8(text, static_cast<unsigned char>(b));
    return text;
}

std::string lower_bytes(std::string_view text) { return text_of(wek::to_lower_full(bytes_of(text))); }

// The code points of the bytes, decoded forward, then backward (listed in
// text order): "65 66|65 66".
std::string decode_bytes(std::string_view text) {
    const std::string bytes = bytes_of(text);
    std::string forward, backward;
    for (std::size_t i = 0; i < bytes.size();) {
        if (!forward.empty()) forward += ' ';
        forward += std::to_string(wek::next_code_point(bytes, i));
    }
    for (std::size_t i = bytes.size(); i > 0;) {
        const auto c = std::to_string(wek::prev_code_point(bytes, i));
        backward = backward.empty() ? c : c + ' ' + backward;
    }
    return forward + "|" + backward;
}

constexpr Function kFunctions[] = {
    function<echo>("echo", "echo(text, flag=False, number=0.5)\n--\n\nEcho the converted arguments.",
                   {"text", Param{"flag", false}, Param{"number", 0.5}}),
    function<fail>("fail", "fail(message)\n--\n\nFail with the message.", {"message"}),
    function<fault>("fault", "fault(kind)\n--\n\nThrow a C++ exception.", {"kind"}),
    function<fault_result>("fault_result", "fault_result(message)\n--\n\nA fault result.", {"message"}),
    function<either_failure>("either_failure",
                             "either_failure(message)\n--\n\nA caller's error or a fault.", {"message"}),
    function<three>("three", "three(a, b, c)\n--\n\nJoin three strings.", {"a", "b", "c"}),
    function<negate>("negate", "negate(value)\n--\n\nNegate a bool.", {"value"}),
    function<checked_truth>("checked_truth", "checked_truth(text)\n--\n\nA bool or a failure.", {"text"}),
    function<pair>("pair", "pair()\n--\n\nA pair of strings.", {}),
    function<failed_pair>("failed_pair", "failed_pair()\n--\n\nA failed pair.", {}),
    function<not_utf8>("not_utf8", "not_utf8()\n--\n\nText that is not UTF-8.", {}),
    function<character_classes>("character_classes",
                                "character_classes(text)\n--\n\nThe character classes of each code point.", {"text"}),
    function<lower>("lower", "lower(text)\n--\n\nFull lower-casing.", {"text"}),
    function<lower_bytes>("lower_bytes", "lower_bytes(text)\n--\n\nFull lower-casing of bytes.", {"text"}),
    function<decode_bytes>("decode_bytes", "decode_bytes(text)\n--\n\nBytes decoded both ways.", {"text"}),
};

auto g_methods = method_defs<kFunctions>();

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT, "_brightloom_probe", "Call frame probe (tests only).", 0, nullptr, nullptr, nullptr,
    nullptr, nullptr,
};

}  // namespace
}  // namespace brightloom

PyMODINIT_FUNC PyInit__brightloom_probe(void) {
    return brightloom::init_module(brightloom::g_definition, brightloom::g_methods);
}
