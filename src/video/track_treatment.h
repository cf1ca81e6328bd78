#pragma once

// Anonymises the tracked boxes of successive video frames. Every style treats a box as in a
// photo, with one exception: pixelation lays its block grid on the track, not on the region's
// corner. The region moves and changes size from frame to frame (the margin rule truncates,
// held boxes grow, the frame's edge clips it), so a grid laid on the region samples the face
// at a different offset in each frame, and aligned frames could be combined into a sharper
// face. Here each track keeps one block size (it only grows, as the face does) and its grid is
// centred on the track's box, each block the mean of its pixels. Plain C++, not thread-safe.

#include <map>
#include <vector>

#include <opencv2/core.hpp>

#include "imaging/anonymise.h"
#include "video/face_tracker.h"

namespace gizlova {

class TrackTreatment {
public:
    explicit TrackTreatment(const AnonymiseSettings& settings);
    // Treats one frame's boxes (RGB, in place), in track order so that the result does not
    // depend on the order the boxes came in. Frames in order.
    void apply(cv::Mat& rgb, std::vector<TrackedBox> boxes);

private:
    AnonymiseSettings settings_;
    std::map<int, int> block_;  // per track id: its pixelation block
};

}  // namespace gizlova
