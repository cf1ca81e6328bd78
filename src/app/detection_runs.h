#pragma once

// The bookkeeping of the window's detection runs: the cancel flags the runs read on their
// worker threads and the serials that tell a current run's result and progress from a stale
// one. The flags are shared with the runs; everything else is read and written on the UI
// thread only.

#include <atomic>
#include <cstdint>
#include <memory>

namespace gizlova {

struct DetectionRuns {
    // Raised when the window closes: runs not yet started skip their work.
    std::shared_ptr<std::atomic<bool>> detection_cancel_ = std::make_shared<std::atomic<bool>>(false);
    // The cancel flag of the runs on the photo shown (detection_run_photo_); raised when another
    // photo is loaded or the window closes, so a long thorough run stops between its tiles.
    std::shared_ptr<std::atomic<bool>> detection_run_cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t detection_run_photo_ = 0;
    // The run whose progress the status line shows; 0 when none. Older runs' progress is dropped.
    std::uint64_t detection_progress_run_ = 0;
    std::uint64_t detection_run_serial_ = 0;
};

}  // namespace gizlova
