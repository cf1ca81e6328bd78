#pragma once

#include <opencv2/core/utility.hpp>

namespace gizlova {

// Called at the start of every program's main. OpenCV's thread pool is not instrumented for
// ThreadSanitizer: in such a build OpenCV's loops run inline on the calling thread, so every
// report ThreadSanitizer gives is about the project's own threads. Other builds keep the pool.
inline void run_opencv_loops_inline_under_tsan() {
#if defined(__SANITIZE_THREAD__)
    cv::setNumThreads(0);
#endif
}

}  // namespace gizlova
