#pragma once

// Carries a box a person drew on one frame forward and backward through the video, following
// the face's look from frame to frame (normalised cross-correlation around its last place, at
// three scales), until the face is lost: the best match falls below a score, the place is flat,
// or the box leaves the frame. For faces the detector missed. Plain C++ over OpenCV.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "video/video_tracks.h"

namespace gizlova {

struct CarrySettings {
    double max_seconds = 10.0;  // at most this far each way
    double min_score = 0.5;     // a match below this (TM_CCOEFF_NORMED) loses the face
};

// frames: consecutive frames (grey or RGB, one size), box drawn on frames[drawn]. The boxes
// carried, in frame order, frame numbers counted from first_frame: the drawn one "drawn", the
// carried ones "held".
std::vector<VideoTrackBox> carry_box(const std::vector<cv::Mat>& frames, std::size_t drawn, const FaceBox& box,
                                     double min_score, std::int64_t first_frame = 0);

// The same on a video file (frame counted from 0 as in its tracks): a ticked track of the boxes,
// id 0 (add_track gives it one). Frames kept in memory are bounded; the reading stops after the
// last frame it may reach. Throws VideoError.
VideoTrack carry_drawn_box(const std::string& video, std::int64_t frame, const FaceBox& box,
                           const CarrySettings& settings, const std::atomic<bool>& cancel);

}  // namespace gizlova
