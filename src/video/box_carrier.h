#pragma once

// Carries a box a person drew on one frame forward and backward through the video, following
// the drawn face from frame to frame (normalised cross-correlation with the drawn patch itself,
// around where its motion puts it, at three scales), until the face is lost: no good match for
// more than two frames in a row (those frames are covered where the face was expected), or the
// box leaves the frame. For faces the detector missed. Plain C++ over OpenCV.

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/cancel.h"
#include "video/video_tracks.h"

namespace gizlova {

struct CarrySettings {
    double max_seconds = 10.0;  // at most this far each way
    // A match below this (TM_CCOEFF_NORMED) misses the face: lower, a carried box can slide
    // onto the background beside the face on a hand-held pan.
    double min_score = 0.7;
    // The ways to carry: both for a box just drawn, one to carry a track on from its end.
    bool forward = true, backward = true;
    // The video's frames when known (its analysis read them all): a box far into a long video is
    // then reached by seeking rather than by decoding every frame before it.
    std::int64_t frames = 0;
};

// frames: consecutive frames (grey or RGB, one size), box drawn on frames[drawn]. The boxes
// carried, in frame order, frame numbers counted from first_frame: the drawn one "drawn", the
// carried ones "held".
std::vector<VideoTrackBox> carry_box(const std::vector<cv::Mat>& frames, std::size_t drawn, const FaceBox& box,
                                     double min_score, std::int64_t first_frame = 0, bool forward = true,
                                     bool backward = true);

// The same on a video file (frame counted from 0 as in its tracks): a ticked track of the boxes,
// id 0 (add_track gives it one); only the ways the settings ask. Frames kept in memory are
// bounded; the reading stops after the last frame it may reach. Throws video_error.
VideoTrack carry_drawn_box(const std::string& video, std::int64_t frame, const FaceBox& box,
                           const CarrySettings& settings, const CancelToken& cancel);

}  // namespace gizlova
