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

constexpr Function kFunctions[] = {
    function<echo>("echo", "echo(text, flag=False, number=0.5)\n--\n\nEcho the converted arguments.",
                   {"text", Param{"flag", false}, Param{"number", 0.5}}),
    function<fail>("fail", "fail(message)\n--\n\nFail with the message.", {"message"}),
    function<fault>("fault", "fault(kind)\n--\n\nThrow a C++ exception.", {"kind"}),
    function<fault_result>("fault_result", "fault_result(message)\n--\n\nA fault result.", {"message"}),
    function<three>("three", "three(a, b, c)\n--\n\nJoin three strings.", {"a", "b", "c"}),
    function<negate>("negate", "negate(value)\n--\n\nNegate a bool.", {"value"}),
    function<checked_truth>("checked_truth", "checked_truth(text)\n--\n\nA bool or a failure.", {"text"}),
    function<pair>("pair", "pair()\n--\n\nA pair of strings.", {}),
    function<failed_pair>("failed_pair", "failed_pair()\n--\n\nA failed pair.", {}),
    function<not_utf8>("not_utf8", "not_utf8()\n--\n\nText that is not UTF-8.", {}),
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
