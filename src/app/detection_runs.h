#pragma once

// The bookkeeping of the window's detection runs: the cancel tokens the runs read on their
// worker threads and the serials that tell a current run's result and progress from a stale
// one. The tokens are shared with the runs; everything else is read and written on the UI
// thread only.

#include <cstdint>

#include "common/cancel.h"

namespace gizlova {

struct DetectionRuns {
    // Raised when the window closes: runs not yet started skip their work.
    CancelToken detection_cancel_;
    // The token of the runs on the photo shown (detection_run_photo_); cancelled when another
    // photo is loaded or the window closes, so a long thorough run stops between its tiles.
    CancelToken detection_run_cancel_;
    std::uint64_t detection_run_photo_ = 0;
    // The run whose progress the status line shows; 0 when none. Older runs' progress is dropped.
    std::uint64_t detection_progress_run_ = 0;
    std::uint64_t detection_run_serial_ = 0;
};

}  // namespace gizlova
