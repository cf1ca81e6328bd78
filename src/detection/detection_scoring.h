#pragma once

// Recall and precision of detected boxes against hand-checked reference boxes, for the quality
// benchmark and the tests. A detection matches a reference face at IoU >= 0.5, each face and
// each detection at most once, best overlaps first. Reference faces whose shorter side is under
// min_face are "don't care": a detection on one is neither a hit nor a false alarm, and missing
// one is no miss.

#include <map>
#include <string>

#include <opencv2/core.hpp>

#include "imaging/face_box.h"

namespace gizlova {

struct DetectionScore {
    int cared = 0;  // reference faces of min_face and more
    int hits = 0;  // of those, matched by a detection
    int false_alarms = 0;  // detections on no reference face
    int detections = 0;  // hits + false alarms

    double recall() const { return cared ? static_cast<double>(hits) / cared : 0.0; }
    double precision() const { return detections ? static_cast<double>(hits) / detections : 0.0; }
};

// Adds one photo's reference and detected boxes to the score.
void score_detections(const FaceList& references, const FaceList& detections, int min_face, DetectionScore& score);

// Reads "file,x1,y1,x2,y2" lines after a header line: photo file name -> its reference faces.
// A missing or unreadable file gives an empty map; malformed lines are skipped.
std::map<std::string, FaceList> read_reference_boxes(const std::string& csv_path);

// The scale ladder: a photo enlarged or reduced to a long side, as camera-sized photos are made
// from the hand-checked ones. Enlarged with bicubic sampling, reduced by area; scale is the new
// long side over the old. long_side 0 (or the photo's own) gives the photo itself.
struct ScaledPhoto {
    cv::Mat rgb;
    double scale = 1.0;
};
ScaledPhoto scale_to_long_side(const cv::Mat& rgb, int long_side);

// Boxes multiplied by scale, corners rounded to the nearest pixel.
FaceList scale_boxes(const FaceList& boxes, double scale);

// The detections that lie on a reference face (IoU >= 0.5), in their order.
FaceList detections_on_faces(const FaceList& references, const FaceList& detections);

// Of the faces found on a photo at its own size (native) whose shorter side is min_face and up
// at both sizes, how many a box found on its copy scaled by scale still matches at IoU >= 0.5
// once scaled back.
struct LadderMatch {
    int native = 0;
    int kept = 0;
};
LadderMatch match_scaled(const FaceList& native, const FaceList& scaled_found, double scale, int min_face);

}  // namespace gizlova
