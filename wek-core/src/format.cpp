// The shortest digits of a double and the message quoting of a string.
#include "wek/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "wek/text.hpp"

namespace wek {

// Takes only a finite value. The digits are kept without the point: 1234.5 prints as "1.2345e+03",
// which gives digits "12345", exp10 3 and point 4, while -0.0 gives "0", point 1 and negative set.
ShortestDigits shortest_digits(double finite) {
    // The scientific form of to_chars holds the shortest round-trip digits;
    // the fixed form would spell out the exact binary value of large numbers.
    ShortestDigits d;
    d.negative = std::signbit(finite);
    char buf[32];  // "-d.<16 digits>e-308" at most
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(finite), std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    // The scientific form always carries an exponent, so `e` is always found.
    const std::size_t e = sci.find('e');
    for (char c : sci.substr(0, e))
        if (c != '.') d.digits[d.count++] = c;
    std::string_view exponent = sci.substr(e + 1);
    // from_chars does not take a leading '+', so it is removed; a '-' stays and is parsed.
    if (exponent.front() == '+') exponent.remove_prefix(1);
    int exp10 = 0;
    std::from_chars(exponent.data(), exponent.data() + exponent.size(), exp10);
    // Scientific form has one digit before its point, so the decimal point lies one place past the
    // exponent.
    d.point = exp10 + 1;
    return d;
}

void append_positional(std::string& out, const ShortestDigits& d, bool point_zero) {
    if (d.negative) out.push_back('-');
    const std::string_view digits = d.view();
    // Below 1: 0.00123 has digits "123" and point -2, giving "0." then two zeros then "123".
    if (d.point <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-d.point), '0');
        out.append(digits);
        return;
    }
    const auto whole = static_cast<std::size_t>(d.point);
    // All digits lie before the point, so zeros pad the rest: 1e20 has digits "1" and point 21,
    // giving "1" and twenty zeros.
    if (whole >= digits.size()) {
        out.append(digits);
        out.append(whole - digits.size(), '0');
        if (point_zero) out.append(".0");
        return;
    }
    // The point falls inside the digits: 12.5 has digits "125" and point 2, giving "12" "." "5".
    out.append(digits.substr(0, whole));
    out.push_back('.');
    out.append(digits.substr(whole));
}

void append_debug_quoted(std::string& out, std::string_view s, bool escape_extenders) {
    out.push_back('"');
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        const char32_t c = next_code_point(s, i);
        switch (c) {
            case '"': out.append("\\\""); continue;
            case '\\': out.append("\\\\"); continue;
            case '\t': out.append("\\t"); continue;
            case '\r': out.append("\\r"); continue;
            case '\n': out.append("\\n"); continue;
            case 0: out.append("\\0"); continue;
            default: break;
        }
        const bool extender = escape_extenders && is_grapheme_extend(c);
        if (!extender && is_printable(c)) {
            if (c == 0xFFFD && i - start == 1) out.append("\xEF\xBF\xBD");  // an ill-formed byte
            else out.append(s.substr(start, i - start));
            continue;
        }
        char hex[8];
        const auto r = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16);
        out.append("\\u{");
        out.append(hex, r.ptr);
        out.push_back('}');
    }
    out.push_back('"');
}

}  // namespace wek
