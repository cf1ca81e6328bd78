#pragma once

// MediaPipe's BlazeFace short-range face detector, run on OpenCV's DNN module from the
// published TFLite model. Pre- and post-processing follow MediaPipe's face detector so the
// boxes are the ones its own runtime reports: letterbox to 128 x 128, values in [-1, 1],
// 896 anchors, sigmoid scores, weighted non-max suppression, projection back to pixels.

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace gizlova {

// A face as MediaPipe reports it: pixel box of the input image (each value truncated and
// clamped on its own, so a box hanging off the left or top keeps its full size), the score
// of the detection that led its suppression group, and six key points relative to the image.
struct FaceDetection {
    int origin_x = 0;
    int origin_y = 0;
    int width = 0;
    int height = 0;
    float score = 0.0f;
    std::array<cv::Point2f, 6> keypoints{};
};

// Thread-compatible: one detector serves one call at a time (callers serialise); distinct
// detectors may run in parallel. Loading throws tflite::ModelError with a readable text.
class BlazeFaceDetector {
public:
    explicit BlazeFaceDetector(const std::string& model_path, float min_detection_confidence = 0.4f,
                               float min_suppression_threshold = 0.3f);
    ~BlazeFaceDetector();
    BlazeFaceDetector(const BlazeFaceDetector&) = delete;
    BlazeFaceDetector& operator=(const BlazeFaceDetector&) = delete;

    // rgb: 8-bit, 3 channels, RGB order, any size. Faces in descending score order.
    std::vector<FaceDetection> detect(const cv::Mat& rgb);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gizlova
