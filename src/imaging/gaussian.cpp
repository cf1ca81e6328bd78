#include "imaging/gaussian.h"

#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace gizlova {

namespace {

// Widths of three box filters whose combined variance is closest to sigma^2 (odd widths,
// the first ones one step narrower than the last).
std::vector<int> box_widths(double sigma) {
    constexpr int n = 3;
    const double ideal = std::sqrt(12.0 * sigma * sigma / n + 1.0);
    int wl = static_cast<int>(std::floor(ideal));
    if (wl % 2 == 0) --wl;
    const int wu = wl + 2;
    const double m_ideal = (12.0 * sigma * sigma - n * wl * wl - 4.0 * n * wl - 3.0 * n) / (-4.0 * wl - 4.0);
    const long m = std::lround(m_ideal);
    std::vector<int> widths;
    for (int i = 0; i < n; ++i) widths.push_back(i < m ? wl : wu);
    return widths;
}

}  // namespace

void gaussian_blur(const cv::Mat& src, cv::Mat& dst, double sigma) {
    CV_Assert(src.depth() == CV_8U && (src.channels() == 1 || src.channels() == 3));
    if (src.empty() || sigma <= 0) {
        src.copyTo(dst);
        return;
    }
    if (sigma <= 2.0) {
        // Small kernels: the exact filter is cheap and the boxes would be too coarse.
        const int k = 2 * static_cast<int>(std::ceil(3.0 * sigma)) + 1;
        cv::GaussianBlur(src, dst, cv::Size(k, k), sigma, sigma, cv::BORDER_REPLICATE);
        return;
    }
    cv::Mat current = src;
    for (const int w : box_widths(sigma)) {
        cv::Mat next;
        cv::blur(current, next, cv::Size(w, w), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        current = next;
    }
    dst = current;
}

}  // namespace gizlova
