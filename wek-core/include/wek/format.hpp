// Text forms shared by the writers, the renderers and the messages: the
// shortest decimal digits of a double, and a string quoted for a message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wek {

// The shortest decimal digits that read back as a finite value, and where the
// decimal point goes: value = ±0.d1d2...dn × 10^point.
struct ShortestDigits {
    bool negative = false;  // the sign bit: -0.0 is negative
    int point = 0;          // digits before the decimal point; <= 0 below 1
    std::size_t count = 0;
    char digits[17] = {};

    std::string_view view() const { return {digits, count}; }
};

ShortestDigits shortest_digits(double finite);

// Appends the digits in plain decimal, never in exponent form (1e20 is
// "100000000000000000000"), "-" first when negative; a whole value gets ".0"
// when `point_zero` is set.
void append_positional(std::string& out, const ShortestDigits& d, bool point_zero);

// Appends `s` in double quotes for a message: ", \, tab, CR, LF and NUL escaped
// with a backslash, unprintable characters (and, when `escape_extenders` is
// set, grapheme extenders such as combining marks) as \u{hex}; an ill-formed
// byte becomes U+FFFD.
void append_debug_quoted(std::string& out, std::string_view s, bool escape_extenders);

}  // namespace wek
