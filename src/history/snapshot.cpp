/*
 * Cuts a result into PNG pieces where it differs from its original, and rebuilds it by laying
 * those pieces over a clone of that original. Only size and type are checked on the way back, so
 * restore_result must be given the same pixels store_result compared against. A result equal to
 * its original gives a record without patches, which restores to a plain clone.
 */
#include "history/snapshot.h"

#include <algorithm>
#include <cstring>

#include <opencv2/imgcodecs.hpp>

namespace gizlova {

namespace {

// Fast lossless compression: a snapshot is made on every result.
const std::vector<int> kPngParams{cv::IMWRITE_PNG_COMPRESSION, 1, cv::IMWRITE_PNG_STRATEGY,
                                  cv::IMWRITE_PNG_STRATEGY_RLE};

std::vector<unsigned char> encode_png(const cv::Mat& pixels) {
    std::vector<unsigned char> bytes;
    // The channels are stored in the order they come and read back in the same order.
    if (!cv::imencode(".png", pixels, bytes, kPngParams)) {
        throw cv::Exception(cv::Error::StsError, "PNG encoding failed", __func__, __FILE__, __LINE__);
    }
    return bytes;
}

// Goes row by row because the rows of a cv::Mat need not be contiguous. Both images must have the
// same type and contain the tile, since the row length comes from a alone.
bool tile_differs(const cv::Mat& a, const cv::Mat& b, const cv::Rect& tile) {
    const std::size_t row_bytes = static_cast<std::size_t>(tile.width) * a.elemSize();
    for (int y = tile.y; y < tile.y + tile.height; ++y) {
        if (std::memcmp(a.ptr(y, tile.x), b.ptr(y, tile.x), row_bytes) != 0) return true;
    }
    return false;
}

}  // namespace

std::size_t StoredResult::bytes() const {
    std::size_t total = 0;
    for (const Patch& patch : patches) total += patch.png.size();
    return total;
}

std::shared_ptr<const StoredResult> store_result(const cv::Mat& original, const cv::Mat& result) {
    if (result.empty()) return nullptr;
    auto stored = std::make_shared<StoredResult>();
    stored->size = result.size();
    stored->type = result.type();
    if (original.size() != result.size() || original.type() != result.type()) {
        stored->whole = true;
        stored->patches.push_back({cv::Rect(0, 0, result.cols, result.rows), encode_png(result)});
        return stored;
    }
    // Each tile row's runs of differing tiles become one piece each.
    for (int y = 0; y < result.rows; y += kSnapshotTile) {
        const int h = std::min(kSnapshotTile, result.rows - y);
        int run_start = -1;
        // Runs one step past the last column, so a run touching the right edge is closed by the
        // same code. With 100 columns x reaches 128, where differs is false; a run begun at 64
        // then becomes min(128, 100) - 64 = 36 pixels wide.
        for (int x = 0;; x += kSnapshotTile) {
            const bool inside = x < result.cols;
            const bool differs =
                inside && tile_differs(original, result, {x, y, std::min(kSnapshotTile, result.cols - x), h});
            if (differs && run_start < 0) run_start = x;
            if (!differs && run_start >= 0) {
                const cv::Rect area(run_start, y, std::min(x, result.cols) - run_start, h);
                stored->patches.push_back({area, encode_png(result(area))});
                run_start = -1;
            }
            if (!inside) break;
        }
    }
    return stored;
}

cv::Mat restore_result(const cv::Mat& original, const StoredResult& stored) {
    if (stored.whole) {
        if (stored.patches.size() != 1) return {};
        cv::Mat whole = cv::imdecode(stored.patches.front().png, cv::IMREAD_UNCHANGED);
        // A failed decode gives an empty image, which this size check turns away too.
        if (whole.size() != stored.size || whole.type() != stored.type) return {};
        return whole;
    }
    if (original.size() != stored.size || original.type() != stored.type) return {};
    cv::Mat result = original.clone();
    const cv::Rect bounds(0, 0, result.cols, result.rows);
    for (const StoredResult::Patch& patch : stored.patches) {
        const cv::Mat pixels = cv::imdecode(patch.png, cv::IMREAD_UNCHANGED);
        // The intersection equals the area only when the piece lies wholly inside the image;
        // taking result(patch.area) beyond it would throw.
        if (pixels.size() != patch.area.size() || pixels.type() != stored.type || (patch.area & bounds) != patch.area)
            return {};
        pixels.copyTo(result(patch.area));
    }
    return result;
}

bool is_same_image(const cv::Mat& a, const cv::Mat& b) {
    // Headers on one buffer may still view it with different shapes, hence the size, type and
    // step. Two empty images do not count as the same.
    return !a.empty() && a.data == b.data && a.u == b.u && a.size == b.size && a.type() == b.type() &&
           a.step[0] == b.step[0];
}

}  // namespace gizlova
