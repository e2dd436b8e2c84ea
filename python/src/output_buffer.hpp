// One buffer for large results, kept from one call to the next.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace brightloom {

// Returns a borrowed buffer when the result that was written into it has
// been converted.
struct ReturnBuffer {
    void operator()(std::string* text) const noexcept;
};

using OutputBuffer = std::unique_ptr<std::string, ReturnBuffer>;

// A fresh buffer's pages cost the kernel a fault and a cleared page per
// 4 KiB when they are first written: for the JSON IR of a large document
// as much as writing it. So results are written into one buffer kept
// between calls, empty; when it is in use (a result still being converted
// while another call runs) the caller gets a buffer of its own. Between calls
// the pages of a kept buffer are handed back lazily: the kernel takes them
// when memory runs short and otherwise they are written again as they are.
OutputBuffer borrow_output_buffer();

// A buffer larger than this is freed when it is returned, not kept.
inline constexpr std::size_t kMaxKeptBuffer = std::size_t{256} << 20;

}  // namespace brightloom
