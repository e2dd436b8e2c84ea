#include "output_buffer.hpp"

#include <atomic>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace brightloom {
namespace {

// Never destroyed: a call made while the process exits still finds it.
std::string& kept() {
    static auto* buffer = new std::string;
    return *buffer;
}
std::atomic<bool> kept_in_use{false};

// Below this the pages stay as they are: handing them back costs a system
// call and keeps little.
constexpr std::size_t kReleaseFrom = std::size_t{1} << 20;

// Tells the kernel it may take the whole pages under `text`'s contents; a
// page it has not taken is reused unchanged, one it took comes back cleared.
void release_pages(std::string& text) noexcept {
#if defined(__linux__) && defined(MADV_FREE)
    if (text.size() < kReleaseFrom) return;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(text.data());
    const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
    const std::uintptr_t end = (start + text.size()) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_FREE);
#else
    (void)text;
#endif
}

}  // namespace

void ReturnBuffer::operator()(std::string* text) const noexcept {
    if (text != &kept()) {
        delete text;
        return;
    }
    if (text->capacity() > kMaxKeptBuffer) {
        std::string().swap(*text);
    } else {
        release_pages(*text);
        text->clear();
    }
    kept_in_use.store(false, std::memory_order_release);
}

OutputBuffer borrow_output_buffer() {
    if (!kept_in_use.exchange(true, std::memory_order_acquire)) return OutputBuffer(&kept());
    return OutputBuffer(new std::string);
}

}  // namespace brightloom
