#pragma once

// The image part of an edit-history snapshot. A result differs from the photo only where faces
// were treated, so it is held as the parts of it that differ from the photo, each compressed
// losslessly (PNG): a restored result equals the recorded one pixel for pixel, and a snapshot
// costs about the treated regions' size, not the photo's. Plain functions, safe on any thread.

#include <cstddef>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

namespace gizlova {

// A result as the pieces where it differs from the photo it was made from.
struct StoredResult {
    struct Patch {
        cv::Rect area;  // in result pixels
        std::vector<unsigned char> png;  // the result's pixels there, 8-bit, 3 channels
    };
    cv::Size size;  // the result's size
    int type = 0;  // the result's pixel type
    // True when the result was kept whole (no photo of its size and type to lay it over).
    bool whole = false;
    std::vector<Patch> patches;

    // The bytes the patches take.
    std::size_t bytes() const;
};

// Side of the square tiles whose differences from the photo are kept.
constexpr int kSnapshotTile = 32;

// The pieces of result (8-bit, 3 channels) that differ from original; null for an empty result.
// A result whose size or type is not original's is kept whole. Throws cv::Exception when the
// encoder fails.
std::shared_ptr<const StoredResult> store_result(const cv::Mat& original, const cv::Mat& result);
// The recorded result: a copy of original with the pieces laid over it (or the whole result
// kept); an empty image when the pieces do not decode or do not fit original.
cv::Mat restore_result(const cv::Mat& original, const StoredResult& stored);

// True when a and b are the same buffer with the same shape (not merely equal pixels).
bool is_same_image(const cv::Mat& a, const cv::Mat& b);

}  // namespace gizlova
