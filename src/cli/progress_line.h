#pragma once

// The progress line a program redraws in place on a terminal. Plain C++.

#include <string>

namespace gizlova {

// Whole-number percentage of processed out of total (truncated).
int batch_percent(int processed, int total);

// "m:ss", or "h:mm:ss" from an hour on.
std::string format_batch_duration(double seconds);
// The terminal's progress line (redrawn in place): done/total, percent, the photo in hand,
// elapsed time and, once a photo is done, an estimate of the time left; at most width columns.
std::string batch_progress_line(int done, int total, const std::string& photo, double elapsed_seconds, int width);

}  // namespace gizlova
