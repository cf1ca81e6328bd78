#pragma once

// The engine's two ways of working on other threads, and no others:
// - parallel_for: a loop split into parts on OpenCV's pool (the one pool of the engine; under
//   ThreadSanitizer it runs inline, see opencv_threads.h). An exception in any part is rethrown
//   on the caller's thread once every part has ended.
// - run_ahead: one piece of work on a thread of its own while the caller goes on (the next
//   frame's or photo's detection, a batch job); its result or exception comes back from get().

#include <exception>
#include <future>
#include <mutex>
#include <type_traits>
#include <utility>

#include <opencv2/core/utility.hpp>

namespace gizlova {

// Calls part(i) for every i in [0, count), spread over at most `parts` threads (all when 0).
template <class Part>
void parallel_for(int count, Part&& part, int parts = 0) {
    if (count <= 0) return;
    std::mutex mutex;
    std::exception_ptr error;
    cv::parallel_for_(
        cv::Range(0, count),
        [&](const cv::Range& r) {
            for (int i = r.start; i < r.end; ++i) {
                try {
                    part(i);
                } catch (...) {
                    const std::lock_guard lock(mutex);
                    if (!error) error = std::current_exception();
                }
            }
        },
        parts > 0 ? double(parts) : -1.0);
    if (error) std::rethrow_exception(error);
}

template <class Work>
using Ahead = std::future<std::invoke_result_t<std::decay_t<Work>>>;

template <class Work>
Ahead<Work> run_ahead(Work&& work) {
    return std::async(std::launch::async, std::forward<Work>(work));
}

}  // namespace gizlova
