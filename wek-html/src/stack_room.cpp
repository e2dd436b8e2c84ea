#include "stack_room.hpp"

#include <pthread.h>

#include <cstdint>

namespace wek::html {

namespace {

struct StackBounds {
    std::uintptr_t bottom = 0;
    std::size_t size = 0;  // 0: unknown
};

// The calling thread's stack. Asked once per thread: for the main thread
// the C library reads /proc/self/maps to answer.
StackBounds stack_bounds() {
    StackBounds bounds;
#if defined(__linux__)
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return bounds;
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0 && low != nullptr) {
        bounds.bottom = reinterpret_cast<std::uintptr_t>(low);
        bounds.size = size;
    }
    pthread_attr_destroy(&attr);
#endif
    return bounds;
}

}  // namespace

std::optional<std::size_t> stack_left() {
    thread_local const StackBounds bounds = stack_bounds();
    if (bounds.size == 0) return std::nullopt;
    // The frame, not a local: with the address sanitizer's fake stacks a
    // local's address need not be on the thread's stack at all.
    const auto sp = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (sp < bounds.bottom || sp - bounds.bottom > bounds.size) return std::nullopt;
    return static_cast<std::size_t>(sp - bounds.bottom);
}

namespace {

struct Start {
    void (*task)(void*);
    void* arg;
};

void* thread_main(void* p) {
    auto* start = static_cast<Start*>(p);
    start->task(start->arg);
    return nullptr;
}

}  // namespace

bool run_on_new_thread(std::size_t stack_size, void (*task)(void*), void* arg) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    Start start{task, arg};
    pthread_t thread;
    bool started = pthread_attr_setstacksize(&attr, stack_size) == 0 &&
                   pthread_create(&thread, &attr, &thread_main, &start) == 0;
    pthread_attr_destroy(&attr);
    if (started) pthread_join(thread, nullptr);
    return started;
}

}  // namespace wek::html
