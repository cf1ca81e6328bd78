#include "imaging/gaussian.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "common/workers.h"

namespace gizlova {

namespace {

// Borders replicate the picture's own edge; an ROI never reads its parent's pixels.
constexpr int kBorder = cv::BORDER_REPLICATE | cv::BORDER_ISOLATED;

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

// Small kernels: the exact filter is cheap and the boxes would be too coarse.
bool exact_kernel(double sigma) { return sigma <= 2.0; }
int exact_size(double sigma) { return 2 * static_cast<int>(std::ceil(3.0 * sigma)) + 1; }

// The filter on the calling thread.
void blur_block(const cv::Mat& src, cv::Mat& dst, double sigma) {
    if (exact_kernel(sigma)) {
        const int k = exact_size(sigma);
        cv::GaussianBlur(src, dst, cv::Size(k, k), sigma, sigma, kBorder);
        return;
    }
    cv::Mat current = src;
    for (const int w : box_widths(sigma)) {
        cv::Mat next;
        cv::blur(current, next, cv::Size(w, w), cv::Point(-1, -1), kBorder);
        current = next;
    }
    dst = current;
}

// The three box filters on up to stripes threads, each pass over strips of columns that read
// their neighbours' columns as the filter reaches into them (an ROI without BORDER_ISOLATED),
// so a strip costs its own columns and the filter's width, and comes out exactly as from the
// whole. Strips start on multiples of 64 pixels: the vector loops then cover the same pixels as
// in one piece.
void box_blur_in_strips(const cv::Mat& src, cv::Mat& dst, double sigma, int stripes) {
    // A header of its own, so that the strips never read beyond the picture given.
    cv::Mat current(src.rows, src.cols, src.type(), src.data, src.step);
    for (const int w : box_widths(sigma)) {
        const int strips = std::clamp(src.cols / 128, 1, stripes);
        cv::Mat next(src.size(), src.type());
        parallel_for(
            strips,
            [&](int i) {
                const int c0 = src.cols * i / strips / 64 * 64;
                const int c1 = i + 1 == strips ? src.cols : src.cols * (i + 1) / strips / 64 * 64;
                cv::Mat out = next.colRange(c0, c1);
                cv::blur(current.colRange(c0, c1), out, cv::Size(w, w), cv::Point(-1, -1), cv::BORDER_REPLICATE);
            },
            strips);
        current = next;
    }
    dst = current;
}

}  // namespace

void gaussian_blur(const cv::Mat& src, cv::Mat& dst, double sigma) {
    CV_Assert(src.depth() == CV_8U && (src.channels() == 1 || src.channels() == 3));
    if (src.empty() || sigma <= 0) {
        src.copyTo(dst);
        return;
    }
    // Large pictures run on the worker threads: the box filters in strips of columns, the
    // exact filter in bands of rows, each band reading enough rows around it that its own rows
    // come out exactly as from the whole.
    if (src.total() < 250'000) {
        cv::Mat out;
        blur_block(src, out, sigma);
        dst = out;
        return;
    }
    if (!exact_kernel(sigma)) {
        box_blur_in_strips(src, dst, sigma, cv::getNumThreads());
        return;
    }
    const int halo = exact_size(sigma) / 2;
    const int bands = std::min(cv::getNumThreads(), src.rows / (2 * halo + 128));
    if (bands <= 1) {
        cv::Mat out;
        blur_block(src, out, sigma);
        dst = out;
        return;
    }
    cv::Mat out(src.size(), src.type());
    parallel_for(bands, [&](int i) {
        const int r0 = src.rows * i / bands, r1 = src.rows * (i + 1) / bands;
        const int e0 = std::max(0, r0 - halo), e1 = std::min(src.rows, r1 + halo);
        cv::Mat part;
        blur_block(src.rowRange(e0, e1), part, sigma);
        part.rowRange(r0 - e0, r1 - e0).copyTo(out.rowRange(r0, r1));
    });
    dst = out;
}

}  // namespace gizlova
