/*
 * Converts snapshot images between RGB pixels and JPEG bytes, swapping channels on both sides
 * because OpenCV's codecs work in BGR. Empty input gives empty output either way.
 */
#include "history/snapshot.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace gizlova {

std::vector<unsigned char> encode_snapshot_jpeg(const cv::Mat& rgb) {
    std::vector<unsigned char> bytes;
    if (rgb.empty()) return bytes;
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    if (!cv::imencode(".jpg", bgr, bytes, {cv::IMWRITE_JPEG_QUALITY, kSnapshotJpegQuality})) {
        throw cv::Exception(cv::Error::StsError, "JPEG encoding failed", __func__, __FILE__, __LINE__);
    }
    return bytes;
}

cv::Mat decode_snapshot_jpeg(const std::vector<unsigned char>& jpeg) {
    if (jpeg.empty()) return {};
    cv::Mat bgr = cv::imdecode(jpeg, cv::IMREAD_COLOR);
    if (bgr.empty()) return {};
    cv::cvtColor(bgr, bgr, cv::COLOR_BGR2RGB);
    return bgr;
}

bool is_same_image(const cv::Mat& a, const cv::Mat& b) {
    // Compares only the headers, so the cost does not grow with the image; two empty images do not
    // match.
    return !a.empty() && a.data == b.data && a.u == b.u && a.size == b.size && a.type() == b.type() &&
           a.step[0] == b.step[0];
}

}  // namespace gizlova
