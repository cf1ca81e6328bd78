#pragma once

// One shape of progress for detection, batch and video: how much of how much is done. Work that
// has no count of its own (a scan's tiles) reports in its own units; the fraction is what a bar
// shows.

#include <algorithm>
#include <cstdint>
#include <functional>

namespace gizlova {

struct Progress {
    std::int64_t done = 0;
    std::int64_t total = 0;  // 0 when not known

    double fraction() const { return total > 0 ? std::clamp(double(done) / double(total), 0.0, 1.0) : 0.0; }
    // In whole numbers: 29 of 50 is 58, which a product of the rounded fraction would miss.
    int percent() const { return total > 0 ? int(std::clamp<std::int64_t>(done, 0, total) * 100 / total) : 0; }
};

// Called from whichever thread does the work; empty when nobody listens.
using ProgressFn = std::function<void(const Progress&)>;

}  // namespace gizlova
