#include "stack_room.hpp"

#include <pthread.h>

#include <cstdint>

namespace wek::html {

std::optional<std::size_t> stack_left() {
#if defined(__linux__)
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::nullopt;
    void* low = nullptr;
    std::size_t size = 0;
    const int got = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    if (got != 0 || low == nullptr) return std::nullopt;
    const char here = 0;
    const auto sp = reinterpret_cast<std::uintptr_t>(&here);
    const auto bottom = reinterpret_cast<std::uintptr_t>(low);
    if (sp < bottom || sp - bottom > size) return std::nullopt;
    return static_cast<std::size_t>(sp - bottom);
#else
    return std::nullopt;
#endif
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
