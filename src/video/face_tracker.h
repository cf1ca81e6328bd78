#pragma once

// Links the faces found in successive video frames into tracks, so a face stays covered in the
// frames where the detector misses it: a lost track is held for a while, moving with its
// constant-velocity prediction, and each new track is also carried back over the frames just
// before its first detection (a look-ahead buffer delays every frame by that much). Given the
// frames, a held track moves with the camera (the frame's global shift) plus its own motion
// relative to the scene, and its hold ends once its box no longer looks like the face it held.
// Plain C++ over OpenCV.

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "common/box.h"
#include "imaging/face_box.h"

namespace gizlova {

struct TrackerSettings {
    double hold_seconds = 0.5;  // a lost track is covered this long after its last detection
    double lookahead_seconds = 0.25;  // a new track is covered this long before its first detection
    double min_iou = 0.2;  // overlap of a detection with a track's prediction to join it
    // A lost track whose predicted box is cut by the frame's edge is held this many times
    // hold_seconds, for as long as part of it is inside.
    double edge_hold = 4.0;
    // A track found fewer times than this gets that share of the edge's longer hold, never less
    // than hold_seconds (a single false detection at the edge should not stay long).
    int confirm_hits = 2;
    // A track never found clear of the frame's edges, found fewer times than this, whose first
    // box lay 30 % or more past the edge (the detector's false boxes at the edge's mirrored
    // border look so) is held at the edge no longer than hold_seconds.
    int edge_only_hits = 3;
    // Normalised cross-correlation of a held box's content with the face at its last detection
    // below which the hold ends, two frames in a row (boxes clear of the frame's edges, and
    // only when push is given the frame).
    double min_likeness = 0.4;
};

// A region to cover in one frame.
struct TrackedBox {
    int track_id = 0;
    FaceBox box;
    bool detected = false;  // found by the detector in this frame (otherwise held or carried back)
};

// One track over the whole video: frames counted from 0.
struct TrackSummary {
    int id = 0;
    std::int64_t first_frame = 0, last_frame = 0;
    int frames_detected = 0;
    int frames_held = 0;  // covered without a detection: held, predicted or carried back
};

// The boxes of one frame, final once every frame within the look-ahead after it was pushed.
struct TrackedFrame {
    std::int64_t index = 0;
    double time = 0.0;
    std::vector<TrackedBox> boxes;
};

class FaceTracker {
public:
    FaceTracker(const TrackerSettings& settings, int width, int height);

    // The next frame (indices count up from 0) at time seconds (not decreasing). detections:
    // the faces found in it, or null when detection did not run on this frame. The box of a
    // face cut by the frame's edge may reach past it, here and in the TrackedBox boxes. rgb:
    // the frame itself (8-bit, 3 channels), or null to go by the detections alone.
    void push(double time, const FaceList* detections, const cv::Mat* rgb = nullptr);
    // The oldest frame whose boxes are final; with flush, any frame still waiting (at the end).
    std::optional<TrackedFrame> pop(bool flush = false);
    std::size_t waiting() const { return pending_.size(); }

    const std::vector<TrackSummary>& tracks() const { return summaries_; }

private:
    struct Track {
        int summary = 0;  // index in summaries_
        Box<double> box;  // at the last detection
        double vx1 = 0, vy1 = 0, vx2 = 0, vy2 = 0;  // pixels per second
        double last_detected = 0.0;
        int hits = 0;
        double first_time = 0.0;
        Box<double> first_box;
        bool sized = false;  // found clear of the frame's edges once: its extent is known
        // The camera's shift (see camera_) at the last and the first detection: the velocity
        // is relative to the scene, the camera's shift since then added to it.
        cv::Point2d camera, first_camera;
        cv::Mat look;  // the face at its last detection: the small grey frame's crop...
        cv::Rect look_at;  // ...and where it lies there
        int unlike = 0;  // frames in a row its held box did not look like it
        double first_inside = 1.0;  // the share of its first detection's box inside the frame
    };

    // The grey frame scaled down for the camera's shift and the likeness of faces.
    struct Small {
        cv::Mat grey;  // CV_32F
        double scale = 1.0;
    };
    void see(const cv::Mat& rgb);
    cv::Rect small_rect(const Box<double>& b) const;  // a box in small_'s pixels, clipped to it
    void remember_look(Track& t);
    // The likeness of the box's content to the track's remembered face, or none when too
    // little of both is inside the frame to tell.
    std::optional<double> likeness(const Track& t, const Box<double>& b) const;
    double hold_for(const Track& t, bool at_edge) const;

    Box<double> predict(const Track& t, double time) const;
    Box<double> visible(const Box<double>& b) const;  // the part inside the frame (may be empty)
    double inside_share(const Box<double>& b) const;  // of its area, 0 for an empty box
    bool at_edge(const Box<double>& b) const;  // touching or past an edge of the frame
    bool cut_by_edge(const Box<double>& b) const;  // at the edge with a part inside
    // A box found cut by one edge, reaching out past it at least as far as it is wide along it.
    Box<double> completed(Box<double> b) const;
    // A detection of a face cut by the frame's edge (the detector sees a mirrored whole of the
    // part inside, centred on the edge) tells where the face is along the edge, not how far it
    // reaches out: across the edge a track of known extent keeps its predicted extent, its side
    // inside the frame no further out than either box puts it.
    Box<double> across_edge(Box<double> found, const Box<double>& predicted) const;
    std::optional<FaceBox> to_face_box(const Box<double>& b) const;  // none when no part is inside
    void count(Track& t, std::int64_t frame, bool detected);

    TrackerSettings settings_;
    int width_, height_;
    std::int64_t next_index_ = 0;
    double last_time_ = 0.0;
    std::vector<Track> tracks_;  // in order of birth
    std::vector<int> alive_;  // indices of the tracks still followed
    std::vector<TrackSummary> summaries_;
    std::deque<TrackedFrame> pending_;
    std::deque<cv::Point2d> pending_camera_;  // the camera's shift at each pending frame
    // The camera's shift since the first frame, in frame pixels: the sum of the global shifts
    // between successive frames (0 without frames).
    cv::Point2d camera_;
    Small small_;
    cv::Mat window_;  // the phase correlation's Hanning window
};

}  // namespace gizlova
