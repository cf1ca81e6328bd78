#pragma once

// The detectors and the detection pipeline shared by the interactive run, the batch preview
// and the batch worker. Plain C++ over OpenCV.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// Where OpenCV's own cascade files are installed.
std::string opencv_cascade_dir();

// The method identifiers detect_faces_sync knows, in the order offered to users.
inline constexpr std::string_view kDetectionMethods[] = {"hybrid", "mediapipe", "opencv_haar"};

// The pipeline: RGB array in (H x W x 3, 8 bits), face boxes in full-resolution pixels out.
// method: one of kDetectionMethods; anything else gives an empty list.
// Serialised per set of detector objects: only one detection uses the same detectors at a
// time (copies of a set share them); detectors loaded separately may detect at once.
// Throws only when the working copy cannot be made. A run whose cancel flag is set once it holds
// the detectors returns an empty list without detecting.
FaceList detect_faces_sync(const DetectorSet& detectors, const cv::Mat& rgb, const std::string& method,
                           const std::atomic<bool>* cancel = nullptr);

// Longest side the detectors see.
constexpr int kMaxDetectionSide = 1024;

// The detectors' copy of a photo: the photo itself when its longer side is at most 1024 pixels,
// otherwise an INTER_AREA reduction to 1024 / longer side (sizes truncated). scale receives that
// factor. Throws cv::Exception when a side would truncate to 0.
cv::Mat make_working_copy(const cv::Mat& rgb, double& scale);

// The inner steps, on the working copy; boxes mapped back to the full-resolution width W and
// height H. Callers hold the detection lock (detect_faces_sync does).
FaceList get_mediapipe_faces(BlazeFaceDetector* detector, const cv::Mat& work, double scale, int W, int H);
FaceList get_opencv_faces(cv::CascadeClassifier* frontal, cv::CascadeClassifier* profile, const cv::Mat& work,
                          double scale);
struct FaceDetection;
// One detector box mapped back to full resolution, or nothing when it maps to an empty box.
// MediaPipe: lower clamp in working pixels, upper clamp to W and H. Cascades: no clamping.
std::optional<FaceBox> map_mediapipe_box(const FaceDetection& d, double scale, int W, int H);
std::optional<FaceBox> map_cascade_rect(const cv::Rect& r, double scale);

// Appends each new box that overlaps no box already in base (earlier additions included)
// by more than threshold.
FaceList merge_faces(FaceList base, const FaceList& new_list, double threshold = 0.4);

// Intersection over union of two boxes, 0 when they do not overlap.
double _box_iou(const FaceBox& a, const FaceBox& b);

}  // namespace gizlova
