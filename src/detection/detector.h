#pragma once

// One detector of the pipeline: it looks at a photo and gives the regions it found in the
// photo's pixels. The pipeline runs a method's detectors (see detection/method.h) in the order
// of its row, each on its own, and puts their faces together as the row says. A new network is
// a class implementing Detector and a row naming its identifier.

#include <optional>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "common/box.h"
#include "common/cancel.h"
#include "common/progress.h"
#include "imaging/face_box.h"

namespace gizlova {

// The built-in detectors' identifiers (rows of detection/method.h name them).
inline constexpr std::string_view kBlazeFaceId = "blazeface";  // BlazeFace on the working copy
inline constexpr std::string_view kThoroughScanId = "blazeface_tiles";  // BlazeFace over tiles of the photo
inline constexpr std::string_view kFrontalCascadeId = "haar_frontal";
inline constexpr std::string_view kProfileCascadeId = "haar_profile";
// Side of the square input of the BlazeFace short-range model the program ships.
inline constexpr int kBlazeFaceInputSize = 128;

// A detected region with its score where the detector gives one (BlazeFace), none for the
// cascades' boxes.
struct ScoredFace {
    FaceBox box;
    std::optional<float> score;
    RegionKind kind = RegionKind::Face;
};

// What a detector is given of one photo.
struct DetectionInput {
    const cv::Mat& photo;  // the full-resolution RGB photo, 8 bits
    const cv::Mat& work;  // the working copy (make_working_copy); empty when no detector needs it
    double scale;  // the working copy's size over the photo's
    const cv::Mat& gray;  // the working copy in grey; empty when no detector needs it
    const CancelToken& cancel;
    const ProgressFn& progress;  // may be empty
};

// A detector's regions, in photo pixels, and the places below its threshold that a person
// should check (only the thorough scan gives those).
struct DetectorFaces {
    std::vector<ScoredFace> faces;
    std::vector<ScoredFace> candidates;
};

class Detector {
public:
    virtual ~Detector() = default;
    // Whether it looks at the full-resolution photo only (no working copy is made for it).
    virtual bool full_resolution() const { return false; }
    // Whether it needs the grey working copy (one is made for all the detectors of a run).
    virtual bool needs_gray() const { return false; }
    // Throws for a photo it cannot look at; the pipeline prints the reason and goes on with the
    // method's other detectors.
    virtual DetectorFaces detect(const DetectionInput& input) = 0;
};

}  // namespace gizlova
