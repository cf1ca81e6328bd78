#pragma once

// Thorough detection for group and crowd photos: the short-range BlazeFace network, which only
// sees faces that fill a good part of its square input (128 x 128 for the shipped model), run
// over an image pyramid cut into overlapping tiles of that side so that every face of about
// 24 px and up fills some tile well. Works on the full-resolution photo; the tiles run on up to
// 8 of OpenCV's worker threads.

#include <array>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "common/box.h"
#include "common/cancel.h"
#include "common/progress.h"
#include "detection/detector.h"
#include "imaging/face_box.h"

namespace gizlova {

class BlazeFaceDetector;

// Tile sides of the pyramid in photo pixels (level scale: the network's input side / side)
// that every photo gets.
inline constexpr std::array<int, 5> kThoroughTileSides{120, 170, 240, 340, 480};
// Beyond them the sides go on growing by the same ratio, the square root of 2 (680, 960, 1360,
// ...), until a tile holds a face as large as the photo's shorter side at this share of its
// side: the network scores a face best when it spans about a fifth to a half of its input, so
// a close face of a camera-sized photo meets a level at which it has that size.
inline constexpr double kThoroughLargestFaceShare = 0.55;
// The tile sides for a photo of this size: kThoroughTileSides, then the larger ones it needs.
std::vector<int> thorough_tile_sides(cv::Size photo);
// Score an anchor needs inside a tile; higher than the single pass's kSinglePassMinScore because
// many more windows are looked at.
inline constexpr float kThoroughMinScore = 0.68f;
// Places scoring from this up to kThoroughMinScore are candidates: reported for a person to
// check, never treated unless accepted. Candidates are merged among themselves, and one that
// overlaps a face (see candidate_covers) is dropped.
inline constexpr float kThoroughCandidateScore = 0.50f;
// A photo keeps its best candidates, at most this many or as many as it has faces: enough for a
// crowd, few enough for a person to look at each on a large photo with few faces.
inline constexpr int kThoroughMaxCandidates = 10;
// Overlap above which two boxes are the same face, in a tile and across tiles.
inline constexpr float kThoroughSuppression = 0.3f;
// A worker takes a level's tiles in blocks of up to this many by this many: the network's
// layers run once over the block's picture (see BlazeFaceDetector::detect_tile_group), and
// cancel and progress are checked between blocks. Larger blocks hold more memory for no gain.
inline constexpr int kThoroughGroup = 4;
// Tile starts are multiples of this, the stride of BlazeFace's coarsest map, so that a block
// shares all of the network's layers; each level picture is padded to a multiple of it.
inline constexpr int kThoroughAlign = 16;

// Tile starts along one axis of a level: spread evenly with a step of at most max_step, the
// first at 0 and the last ending at the level's edge ({0} when the level is no longer than a
// tile). When the span beyond the first tile is a multiple of align (and max_step too), every
// start is.
std::vector<int> tile_starts(int length, int tile, int max_step, int align = 1);

// Black border around each tiled level, in level pixels: a face cut by the photo's edge still
// lies in some tile with room around it, as the network was trained to see faces.
inline constexpr int kThoroughEdgePad = 24;
// The whole-photo pass sees the photo in the middle of a black square this fraction of the
// photo's longer side wider on every side, for the same reason.
inline constexpr double kThoroughWholePad = 0.1;

// One level of the pyramid; tile_side 0 is the whole photo shrunk into one padded tile.
struct PyramidLevel {
    int tile_side = 0;
    cv::Size size;  // the level's size in pixels (the photo's for the whole-photo pass)
    int pad = 0;  // black border on every side of a tiled level
    // The earlier level whose picture this one is reduced from, -1 for the photo itself: the
    // levels beyond kThoroughTileSides are made from the last of those, a few times smaller
    // than a camera-sized photo, so that they cost little to make.
    int source = -1;
    // Tile starts in the padded level picture (kThoroughEdgePad + level + kThoroughEdgePad, one
    // more black pixel when that is odd).
    std::vector<int> xs, ys;
    int tiles() const { return static_cast<int>(xs.size() * ys.size()); }
};

// The levels for a photo of this size and a network of this input side, the whole-photo pass
// last.
std::vector<PyramidLevel> thorough_plan(cv::Size photo, int input_size = kBlazeFaceInputSize);

// A face in photo pixels, clamped to the photo, with the score of its best detection.
struct ScoredFaceBox {
    FaceBox box;
    float score = 0.0f;
    RegionKind kind = RegionKind::Face;
};

// Inferences and time spent per level, in plan order (filled when asked for).
struct ThoroughStats {
    struct Level {
        int tile_side = 0;
        int inferences = 0;
        double seconds = 0.0;  // summed over the worker threads
    };
    std::vector<Level> levels;
};

// Runs the thorough detection with networks cloned from a prototype detector, made on first
// use and kept; the tiles have the prototype's input side. Thread-compatible: one run at a time.
class ThoroughDetector {
public:
    explicit ThoroughDetector(const BlazeFaceDetector& prototype);
    ~ThoroughDetector();
    ThoroughDetector(const ThoroughDetector&) = delete;
    ThoroughDetector& operator=(const ThoroughDetector&) = delete;

    // rgb: 8-bit RGB photo at full resolution. Faces, grown to the head (grown_to_head), in
    // descending score order. progress (may be empty) is called from the worker threads, one
    // call at a time, with the whole percent of tiles done out of 100 each time it grows (never
    // 100 until the end), and with 100 of 100 at the end of a complete run. A run whose token is
    // seen cancelled between blocks of tiles stops and returns an empty list. candidates (may be
    // null) receives the places to check, grown alike, in descending score order; the faces are
    // the same with or without it.
    std::vector<ScoredFaceBox> detect(const cv::Mat& rgb, const CancelToken& cancel = {},
                                      const ProgressFn& progress = {}, ThoroughStats* stats = nullptr,
                                      std::vector<ScoredFaceBox>* candidates = nullptr);

    // Keeps the level pictures and the networks' block maps between runs (a batch of photos
    // mostly of one size then writes memory it already has) instead of giving them back after
    // each run, as it does by default. Not during a run.
    void keep_buffers(bool keep);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Merges boxes found on different tiles and levels: in descending score order each box joins
// the first kept box it overlaps by IoU > threshold, and each kept box becomes the
// score-weighted mean of its group with its best score. Boxes are float corners in photo pixels.
struct FloatFace {
    Box<float> box;
    float score = 0.0f;
};
std::vector<FloatFace> merge_across_tiles(std::vector<FloatFace> boxes, float threshold = kThoroughSuppression);

// Whether a candidate lies on a face already found: an overlap above kThoroughSuppression, or
// more than half of the smaller box inside the other.
bool candidate_covers(const FaceBox& candidate, const FaceBox& face);

// BlazeFace's box runs from the brows' height to the chin: on the hand-checked photos, boxes
// drawn by people from the hairline to the chin reach 0.17 of its height higher (median; 0.23
// for one face in four) and 0.01 lower, and lie inside it across. The thorough scan's faces
// grow by these shares of their height, a little past the median, so that the margin and the
// privacy floor apply to the whole face a person would mark.
inline constexpr float kHeadGrowthUp = 0.20f;
inline constexpr float kHeadGrowthDown = 0.03f;
// The box grown to the head (not clipped).
FloatFace grown_to_head(const FloatFace& face);
// A face the scan reported taken back to the network's own box, to the nearest pixel. The
// detection quality is scored on it: of the hand-checked boxes only the WIDER-style ones reach
// the hairline (dlib's are brow-to-chin squares), and a grown box overlaps a tight square less.
FaceBox network_box(const FaceBox& head);

}  // namespace gizlova
