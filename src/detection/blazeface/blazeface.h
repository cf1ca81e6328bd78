#pragma once

// MediaPipe's BlazeFace short-range face detector, run on OpenCV's DNN module from the
// published TFLite model. Pre- and post-processing follow MediaPipe's face detector so the
// boxes are the ones its own runtime reports: letterbox to the model's square input (128 x 128
// for the shipped model), values in [-1, 1], anchors on the model's strides, sigmoid scores,
// weighted non-max suppression, projection back to pixels.

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/box.h"
#include "detection/blazeface/blazeface_kernels.h"
#include "detection/face_source.h"

namespace gizlova {

// A face as MediaPipe reports it: pixel box of the input image (origin and size each truncated
// and clamped on its own, so a box hanging off the left or top keeps its full size; the far
// corner is origin plus size), the score of the detection that led its suppression group, and
// six key points relative to the image.
struct FaceDetection {
    Box<int> box;
    float score = 0.0f;
    std::array<cv::Point2f, 6> keypoints{};
    RegionKind kind = RegionKind::Face;
};

// A face found in one square tile: box corners in tile pixels (not clamped) and its score.
struct TileDetection {
    Box<float> box;
    float score = 0.0f;
    RegionKind kind = RegionKind::Face;
};

// Thread-compatible: one detector serves one call at a time (callers serialise); distinct
// detectors may run in parallel. Loading throws gizlova::Error with a readable text.
class BlazeFaceDetector {
public:
    explicit BlazeFaceDetector(const std::string& model_path,
                               float min_detection_confidence = static_cast<float>(kSinglePassMinScore),
                               float min_suppression_threshold = 0.3f);
    ~BlazeFaceDetector();
    BlazeFaceDetector(const BlazeFaceDetector&) = delete;
    BlazeFaceDetector& operator=(const BlazeFaceDetector&) = delete;

    // A second detector on the same model with the same settings (no file access), for another
    // thread. Throws gizlova::Error like the constructor.
    std::unique_ptr<BlazeFaceDetector> clone() const;

    // Side of the network's square input as the model declares it, and of the tiles
    // detect_tiles takes.
    int input_size() const;
    // Why the tiles run on OpenCV's network instead of the direct one (blazeface_direct.h): the
    // model is beyond the direct network, or the two disagree on a probe input at load. Empty
    // when the direct network runs them, as it does for the shipped model.
    const std::string& direct_fallback() const;

    // SHA-256 of the model file shipped with the program (resources/blaze_face_short_range.tflite).
    static constexpr const char* kShippedModelSha256 =
        "3bc182eb9f33925d9e58b5c8d59308a760f4adea8f282370e428c51212c26633";
    // SHA-256 of the model file this detector was loaded from, in lower-case hexadecimal. A model
    // edited so that its shapes still fit loads and runs, with other results: this tells it apart.
    const std::string& model_sha256() const;

    // Anchors scoring below this are dropped before the suppression. kSinglePassMinScore gives
    // MediaPipe's faces.
    float min_score() const;
    void set_min_score(float min_score);
    // Tiles also report, after their faces, the places scoring from this up to min_score
    // (candidates for a person to check), suppressed among themselves so that the faces stay
    // exactly what they are without them. At min_score or above (the default): none.
    float candidate_score() const;
    void set_candidate_score(float candidate_score);

    // The kernels the tiles run on: the widest the processor has unless set. Every set gives
    // the same outputs to the bit; a set is chosen only to compare them or time them. A set
    // beyond the processor is lowered to what it has. Clones keep the set.
    blazeface::KernelSet kernel_set() const;
    void set_kernel_set(blazeface::KernelSet set);

    // rgb: 8-bit, 3 channels, RGB order, any size. Faces in descending score order.
    std::vector<FaceDetection> detect(const cv::Mat& rgb);

    // MediaPipe's letterbox of a whole image into a square of side (8-bit RGB): the image
    // centred, the rest black. Image pixel x is offset + x_square * max(W, H) / side with
    // offset (W - max(W, H)) / 2, likewise for y.
    static void letterbox(const cv::Mat& rgb, cv::Mat& square, int side);

    // Runs the network over tiles, each 8-bit RGB, input_size() square, taken as they are (no
    // letterbox). out[i] receives tile i's faces after the score threshold and the weighted
    // suppression, in descending score order, then its candidates (see candidate_score) in
    // descending score order: a detection below min_score is a candidate. Buffers are kept between calls. The tiles go
    // through the direct network (blazeface_direct.h), which agrees with OpenCV's to float
    // rounding and gives the same bits on every processor, when the model is within its reach;
    // otherwise one OpenCV pass takes the whole batch.
    void detect_tiles(const std::vector<cv::Mat>& tiles, std::vector<std::vector<TileDetection>>& out);

    // The tiles at offsets inside one region of a picture (8-bit RGB), as detect_tiles would
    // find them, but with the network's layers run once over the whole region when the direct
    // network runs and the offsets and the region's sides are multiples of a layer's stride:
    // the deeper that layer the more is shared (a multiple of 16 shares every layer of
    // BlazeFace up to its anchor outputs). A tile's faces can then differ slightly from its own
    // run's, as its layers see the picture around it instead of zero padding. Other offsets
    // run each tile alone.
    void detect_tile_group(const cv::Mat& region, const std::vector<cv::Point>& offsets,
                           std::vector<std::vector<TileDetection>>& out);
    // Gives back the buffers of the last region.
    void release_tile_buffers();

private:
    BlazeFaceDetector();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gizlova
