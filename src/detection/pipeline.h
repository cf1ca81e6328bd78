#pragma once

// The detectors and the detection pipeline shared by the interactive run, the batch preview
// and the batch worker. Plain C++ over OpenCV.

#include <functional>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "imaging/face_box.h"

namespace cv {
class CascadeClassifier;
}

namespace gizlova {

class BlazeFaceDetector;

// The three detectors, created once at start-up and shared (never replaced) afterwards.
struct DetectorSet {
    std::shared_ptr<BlazeFaceDetector> face_detector;
    std::shared_ptr<cv::CascadeClassifier> face_cascade;
    std::shared_ptr<cv::CascadeClassifier> profile_cascade;
};

// Loads the detectors and prints their console lines. resource_path maps a file name to its
// path in the resource directory. Never throws.
DetectorSet load_detection_models(bool mediapipe_available,
                                  const std::function<std::string(const std::string&)>& resource_path);

// The pipeline: RGB array in (H x W x 3, 8 bits), face boxes in full-resolution pixels out.
// method: "hybrid", "mediapipe" or "opencv_haar"; anything else gives an empty list.
// Serialised process-wide: only one detection uses the detectors at a time.
// Throws only when the working copy cannot be made.
FaceList detect_faces_sync(const DetectorSet& detectors, const cv::Mat& rgb, const std::string& method);

// Intersection over union of two boxes, 0 when they do not overlap.
double _box_iou(const FaceBox& a, const FaceBox& b);

}  // namespace gizlova
