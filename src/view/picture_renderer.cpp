#include "view/picture_renderer.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "common/workers.h"

namespace gizlova {

namespace {

constexpr double kLobes = 3.0;

double lanczos(double x) {
    x = std::abs(x);
    if (x < 1e-8) return 1.0;
    if (x >= kLobes) return 0.0;
    const double px = CV_PI * x;
    return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// Filter taps of the outputs out0..out1 of a src_size -> dst_size resampling; outputs are
// computed from their own index only, so any range gives the same values as the whole.
struct Taps {
    int first_source = 0;  // lowest source index used by the range
    int last_source = 0;  // one past the highest
    int width = 0;  // taps per output (padded with zero weights)
    std::vector<int> start;  // first source index of each output
    std::vector<float> weights;  // width per output
};

Taps make_taps(int src_size, int dst_size, int out0, int out1) {
    const double scale = double(src_size) / dst_size;
    // Any reduction widens the kernel with it, so it averages over every source pixel an output
    // covers: a plain three-lobe kernel at 1.5x passes 1-pixel stripes on as moiré bands.
    const double filter_scale = std::max(1.0, scale);
    const double support = kLobes * filter_scale;
    Taps t;
    t.width = std::min(src_size, static_cast<int>(std::ceil(support)) * 2 + 1);
    const int n = out1 - out0;
    t.start.resize(size_t(n));
    t.weights.assign(size_t(n) * size_t(t.width), 0.0f);
    t.first_source = src_size;
    t.last_source = 0;
    std::vector<double> w(size_t(t.width));
    for (int i = 0; i < n; ++i) {
        const double centre = (out0 + i + 0.5) * scale;
        const int lo = std::max(0, static_cast<int>(centre - support + 0.5));
        const int hi = std::min(src_size, static_cast<int>(centre + support + 0.5));
        const int count = std::min(hi - lo, t.width);
        double total = 0;
        for (int k = 0; k < count; ++k) {
            w[size_t(k)] = lanczos((lo + k - centre + 0.5) / filter_scale);
            total += w[size_t(k)];
        }
        // Each output reads a full window that stays inside the source; unused taps weigh 0.
        const int start = std::min(lo, src_size - t.width);
        float* row = &t.weights[size_t(i) * size_t(t.width)];
        for (int k = 0; k < count; ++k) {
            row[lo - start + k] = static_cast<float>(total != 0 ? w[size_t(k)] / total : 0);
        }
        t.start[size_t(i)] = start;
        t.first_source = std::min(t.first_source, start);
        t.last_source = std::max(t.last_source, start + t.width);
    }
    return t;
}

// The two inner loops, also built for AVX2 and picked at run time. ThreadSanitizer's runtime
// starts after ifunc resolvers run, so its builds keep the plain version only.
#if defined(__SANITIZE_THREAD__)
#define GIZLOVA_AVX2_CLONES
#else
#define GIZLOVA_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif

GIZLOVA_AVX2_CLONES void accumulate_row(float* acc, const unsigned char* src, float weight, int n) {
    for (int x = 0; x < n; ++x) acc[x] += weight * src[x];
}

template <int Taps>
inline void resample_pixels(const float* mid, unsigned char* out, int width, const float* weights, const int* start,
                            int taps, int first_source) {
    const int n = Taps > 0 ? Taps : taps;
    for (int x = 0; x < width; ++x, out += 4) {
        const float* w = weights + size_t(x) * size_t(n);
        const float* s = mid + 3 * (start[x] - first_source);
        float r = 0, g = 0, b = 0;
        for (int k = 0; k < n; ++k, s += 3) {
            r += w[k] * s[0];
            g += w[k] * s[1];
            b += w[k] * s[2];
        }
        out[0] = cv::saturate_cast<unsigned char>(b);
        out[1] = cv::saturate_cast<unsigned char>(g);
        out[2] = cv::saturate_cast<unsigned char>(r);
        out[3] = 255;
    }
}

GIZLOVA_AVX2_CLONES void resample_row(const float* mid, unsigned char* out, int width, const float* weights,
                                      const int* start, int taps, int first_source) {
    // The usual widths (three lobes at 1:1 or enlarged, widened for a last reduction below
    // two) unrolled.
    switch (taps) {
        case 7: resample_pixels<7>(mid, out, width, weights, start, taps, first_source); break;
        case 9: resample_pixels<9>(mid, out, width, weights, start, taps, first_source); break;
        case 11: resample_pixels<11>(mid, out, width, weights, start, taps, first_source); break;
        case 13: resample_pixels<13>(mid, out, width, weights, start, taps, first_source); break;
        default: resample_pixels<0>(mid, out, width, weights, start, taps, first_source);
    }
}

}  // namespace

void PictureRenderer::set_source(const cv::Mat& rgb) {
    CV_Assert(rgb.type() == CV_8UC3);
    source_ = rgb;
    levels_.clear();
}

bool PictureRenderer::has_source(const cv::Mat& rgb) const {
    return !source_.empty() && rgb.data == source_.data && rgb.size() == source_.size() && rgb.step == source_.step;
}

void PictureRenderer::clear() {
    source_.release();
    levels_.clear();
}

const cv::Mat& PictureRenderer::level_for(int display_width, int display_height) {
    // The smallest power-of-two reduction still at least as large as the display: the Lanczos
    // pass then reduces by less than two and stays cheap at any zoom.
    const cv::Mat* level = &source_;
    size_t k = 0;
    while (true) {
        const int w = (level->cols + 1) / 2, h = (level->rows + 1) / 2;
        if (w < display_width || h < display_height) break;
        if (k == levels_.size()) {
            cv::Mat half;
            cv::resize(*level, half, cv::Size(w, h), 0, 0, cv::INTER_AREA);
            levels_.push_back(half);
        }
        level = &levels_[k++];
    }
    return *level;
}

cv::Mat PictureRenderer::render(int display_width, int display_height, const cv::Rect& area) {
    cv::Mat out;
    render(display_width, display_height, area, out);
    return out;
}

void PictureRenderer::render(int display_width, int display_height, const cv::Rect& area, cv::Mat& out) {
    CV_Assert(!source_.empty() && display_width > 0 && display_height > 0);
    const cv::Rect clipped = area & cv::Rect(0, 0, display_width, display_height);
    out.create(clipped.height, clipped.width, CV_8UC4);
    if (clipped.empty()) return;
    const cv::Mat& src = level_for(display_width, display_height);
    const Taps tx = make_taps(src.cols, display_width, clipped.x, clipped.x + clipped.width);
    const Taps ty = make_taps(src.rows, display_height, clipped.y, clipped.y + clipped.height);

    // Per output row: the vertical pass over the source columns the area needs (it vectorises
    // along the row) into a small buffer, then the horizontal pass from it.
    const int cols = tx.last_source - tx.first_source;
    // Rows in bands, each band with one buffer.
    constexpr int kBand = 8;
    parallel_for((clipped.height + kBand - 1) / kBand, [&](int band) {
        std::vector<float> acc(size_t(cols) * 3);
        const int end = std::min(clipped.height, (band + 1) * kBand);
        for (int y = band * kBand; y < end; ++y) {
            std::fill(acc.begin(), acc.end(), 0.0f);
            const float* w = &ty.weights[size_t(y) * size_t(ty.width)];
            for (int k = 0; k < ty.width; ++k) {
                if (w[k] == 0.0f) continue;
                accumulate_row(acc.data(), src.ptr<unsigned char>(ty.start[size_t(y)] + k) + 3 * tx.first_source, w[k],
                               cols * 3);
            }
            resample_row(acc.data(), out.ptr<unsigned char>(y), clipped.width, tx.weights.data(), tx.start.data(),
                         tx.width, tx.first_source);
        }
    });
}

cv::Rect visible_area(const CanvasLayout& layout) {
    return cv::Rect(-layout.offset_x, -layout.offset_y, layout.canvas_width, layout.canvas_height) &
           cv::Rect(0, 0, layout.width, layout.height);
}

const cv::Mat& VisiblePicture::render(const cv::Mat& source, const CanvasLayout& layout) {
    if (!renderer_.has_source(source)) {
        renderer_.set_source(source);
        base_.release();
        area_ = {};
    }
    const cv::Rect visible = layout.drawable() ? visible_area(layout) : cv::Rect();
    if (visible.empty()) {
        base_.release();
        area_ = {};
        return base_;
    }
    if (base_.empty() || area_ != visible || display_width_ != layout.width || display_height_ != layout.height) {
        renderer_.render(layout.width, layout.height, visible, base_);
        area_ = visible;
        display_width_ = layout.width;
        display_height_ = layout.height;
        ++renders_;
    }
    return base_;
}

void VisiblePicture::clear() {
    renderer_.clear();
    base_.release();
    area_ = {};
    display_width_ = display_height_ = 0;
}

}  // namespace gizlova
