// Room on the C stack for the import's walks.
//
// The walk over the parsed page recurses once per element level up to the
// nesting bound, which needs more stack than a small thread has (musl gives
// threads 128 KiB). When the calling thread has less room left than the walk
// may need, the work runs on a helper thread with a stack of its own size and
// the caller waits for it: the result is the same either way, and a call
// from a thread with room costs nothing extra.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace wek::html {

// The smallest stack a helper thread gets.
inline constexpr std::size_t kMinHelperStack = std::size_t{8} << 20;

// Bytes left on the calling thread's stack; unknown (treated as plenty) where
// the platform does not tell.
std::optional<std::size_t> stack_left();

// Runs task(arg) on a new thread with a stack of `stack_size` bytes and waits
// for it; false when the thread could not be started.
bool run_on_new_thread(std::size_t stack_size, void (*task)(void*), void* arg);

// fn() here when the stack has `need` bytes left, else on a helper thread
// with twice that (at least kMinHelperStack); exceptions reach the caller
// either way.
template <typename Fn>
std::invoke_result_t<Fn&> with_stack_room(std::size_t need, Fn&& fn) {
    using Result = std::invoke_result_t<Fn&>;
    auto left = stack_left();
    if (!left || *left >= need) return fn();
    struct Job {
        std::remove_reference_t<Fn>* fn;
        std::optional<Result> result;
        std::exception_ptr error;
    } job{&fn, std::nullopt, nullptr};
    auto task = [](void* p) {
        auto* j = static_cast<Job*>(p);
        try {
            j->result.emplace((*j->fn)());
        } catch (...) {
            j->error = std::current_exception();
        }
    };
    if (!run_on_new_thread(std::max(kMinHelperStack, 2 * need), task, &job)) return fn();  // no thread: try in place
    if (job.error) std::rethrow_exception(job.error);
    return std::move(*job.result);
}

}  // namespace wek::html
