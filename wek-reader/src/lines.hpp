// The lines of a text: where each starts, each without its line break. A
// line ends at "\n", "\r\n" or a lone "\r", as in CommonMark and YAML.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <string_view>
#include <vector>

namespace wek::reader {

class LineTable {
public:
    explicit LineTable(std::string_view text) : text_(text) {
        starts_.push_back(0);
        for (std::size_t i = 0; i < text.size(); ++i) {
            const bool lone_cr = text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n');
            if (text[i] == '\n' || lone_cr) starts_.push_back(i + 1);
        }
    }

    // Lines are 1-based; a final line feed does not open a line.
    std::uint32_t count() const {
        std::size_t n = starts_.size();
        if (n > 1 && starts_.back() == text_.size()) --n;
        return static_cast<std::uint32_t>(n);
    }

    // Line `n` without its line break; empty past the end.
    std::string_view line(std::uint32_t n) const {
        if (n == 0 || n > starts_.size()) return {};
        std::size_t begin = starts_[n - 1];
        std::size_t end = n < starts_.size() ? starts_[n] : text_.size();
        std::string_view l = text_.substr(begin, end - begin);
        if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        return l;
    }

    // Byte offset where line `n` starts.
    std::size_t offset(std::uint32_t n) const {
        if (n == 0) return 0;
        return n <= starts_.size() ? starts_[n - 1] : text_.size();
    }

    // Line and column (both 1-based) of byte `offset`.
    std::pair<std::uint32_t, std::uint32_t> position(std::size_t at) const {
        auto it = std::upper_bound(starts_.begin(), starts_.end(), at);
        std::size_t index = static_cast<std::size_t>(it - starts_.begin()) - 1;
        return {static_cast<std::uint32_t>(index + 1), static_cast<std::uint32_t>(at - starts_[index] + 1)};
    }

    std::string_view text() const { return text_; }

private:
    std::string_view text_;
    std::vector<std::size_t> starts_;
};

}  // namespace wek::reader
