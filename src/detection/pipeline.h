#pragma once

// The detectors and the detection pipeline shared by the interactive run, the batch preview
// and the batch worker. Plain C++ over OpenCV.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "common/cancel.h"
#include "common/error.h"
#include "common/progress.h"
#include "detection/detector.h"
#include "detection/method.h"
#include "imaging/face_box.h"

namespace cv {
class CascadeClassifier;
}

namespace gizlova {

class BlazeFaceDetector;

// The detectors, created once at start-up and shared (never replaced) afterwards: the three
// built-in ones, and further ones by their identifier (kBlazeFaceId and the others name the
// built-in ones).
struct DetectorSet {
    std::shared_ptr<BlazeFaceDetector> face_detector;
    std::shared_ptr<cv::CascadeClassifier> face_cascade;
    std::shared_ptr<cv::CascadeClassifier> profile_cascade;
    std::map<std::string, std::shared_ptr<Detector>, std::less<>> added;
};

// Loads the detectors and prints their console lines. resource_path maps a file name to its
// path in the resource directory. Each cascade loads on its own; the frontal one falls back to
// OpenCV's copy when the resource copy is missing or does not load, and a cascade that loads
// from neither stays null. Never throws.
DetectorSet load_detection_models(bool mediapipe_available,
                                  const std::function<std::string(const std::string&)>& resource_path);

// SHA-256 of the face model the set holds, in lower-case hexadecimal; empty when it holds none.
std::string face_model_sha256(const DetectorSet& detectors);

// The thorough scan on these detectors keeps its working memory (level pictures, block maps)
// from one photo to the next instead of giving it back after each: for the command-line
// programs, whose photos come one after another and whose memory goes back at exit. It also
// maps the process's later large buffers on plain pages (set_large_buffer_huge_pages).
void keep_scan_buffers(const DetectorSet& detectors);

// Where OpenCV's own cascade files are installed.
std::string opencv_cascade_dir();

// The pipeline: RGB array in (H x W x 3, 8 bits), face boxes in full-resolution pixels out. The
// method's row (detection/method.h) says which detectors run and how their faces are put
// together: hybrid, BlazeFace and both cascades merged; mediapipe, BlazeFace alone; opencv_haar,
// the two cascades, frontal then profile, unmerged; thorough, BlazeFace over an image pyramid of
// tiles of the full-resolution photo (see detection/thorough.h), slower, for group photos.
// Of the built-in detectors only the thorough scan reports progress: progress (may be empty) is
// called from its worker threads, one call at a time, with an increasing share done out of 100
// in whole steps, and with 100 of 100 when a run completes; it looks at cancel between blocks of
// tiles, and a cancelled run returns an empty list.
// Serialised per set of detector objects: only one detection uses the same detectors at a
// time (copies of a set share them); detectors loaded separately may detect at once.
// Each detector runs on its own: one that throws prints "Algılama hatası: {e}" and the others'
// faces are kept. Throws Error with ErrorKind::Unsupported when the set has none of the method's
// detectors ("Yüz algılama modeli yüklenemedi."), and with ErrorKind::Internal when every
// detector it tried failed, so neither reads as "no face". A run whose token is cancelled once
// it holds the detectors returns an empty list without detecting.
FaceList detect_faces_sync(const DetectorSet& detectors, const cv::Mat& rgb, DetectionMethod method,
                           const CancelToken& cancel = {}, const ProgressFn& progress = {});

// A detection's faces, and the places below the detector's threshold that a person should
// check (candidates: never treated unless accepted; none overlaps a face). Only the thorough
// method gives candidates.
struct DetectionResult {
    std::vector<ScoredFace> faces;
    std::vector<ScoredFace> candidates;
};

// detect_faces_scored with the candidates beside the faces; the faces are the same.
DetectionResult detect_faces_with_candidates(const DetectorSet& detectors, const cv::Mat& rgb, DetectionMethod method,
                                             const CancelToken& cancel = {}, const ProgressFn& progress = {});

// The boxes of scored faces, in order.
FaceList boxes_of(const std::vector<ScoredFace>& faces);

// detect_faces_sync with the scores kept; the same boxes in the same order.
std::vector<ScoredFace> detect_faces_scored(const DetectorSet& detectors, const cv::Mat& rgb, DetectionMethod method,
                                            const CancelToken& cancel = {}, const ProgressFn& progress = {});

// Whether a single-pass run's faces hint that the thorough method may find more: 3 faces or
// more, or a face narrower than 3% of the photo's width.
bool suggests_thorough_detection(const FaceList& faces, int photo_width);

// Longest side the detectors see.
constexpr int kMaxDetectionSide = 1024;

// The detectors' copy of a photo: the photo itself when its longer side is at most 1024 pixels,
// otherwise an INTER_AREA reduction to 1024 / longer side (sizes truncated, at least 1 pixel).
// scale receives that factor.
cv::Mat make_working_copy(const cv::Mat& rgb, double& scale);

// Deepest element nesting accepted in a cascade file (OpenCV's own nest about 7 deep).
constexpr int kMaxCascadeNesting = 64;
// False when a cascade file's text (XML, YAML or JSON) nests deeper than kMaxCascadeNesting:
// OpenCV's parsers recurse per level and such a file would overflow the stack.
bool cascade_nesting_is_plausible(const std::string& text);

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

}  // namespace gizlova
