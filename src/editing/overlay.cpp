#include "editing/overlay.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace gizlova {

namespace {

constexpr int kRingGap = 5;        // the ring starts this many pixels outside the region
constexpr int kRingWidth = 4;      // one-pixel outlines side by side
constexpr int kTagWidth = 35;
constexpr int kTagHeight = 20;
constexpr int kTagRise = 25;       // the tag sits this far above the region's top...
constexpr int kTagMinTop = 5;      // ...unless that puts it closer than this to the photo's top
constexpr int kSubpixelBits = 4;   // ellipses are drawn with 1/16 pixel precision

constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
constexpr double kFontScale = 0.4;

int fixed(double v) { return static_cast<int>(std::lround(v * (1 << kSubpixelBits))); }

// One-pixel outline of the ellipse inscribed in the box whose corner pixels are (x1, y1) and (x2, y2).
void ellipse_outline(cv::Mat& image, double x1, double y1, double x2, double y2, const cv::Scalar& color) {
    const cv::Point center(fixed((x1 + x2) / 2), fixed((y1 + y2) / 2));
    const cv::Size axes(fixed(std::max(0.0, (x2 - x1) / 2)), fixed(std::max(0.0, (y2 - y1) / 2)));
    cv::ellipse(image, center, axes, 0, 0, 360, color, 1, cv::LINE_8, kSubpixelBits);
}

}  // namespace

std::vector<OverlayMark> overlay_marks(const FaceList& faces, const std::vector<bool>& selected, double m,
                                       int width, int height) {
    std::vector<OverlayMark> marks;
    marks.reserve(faces.size());
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const FaceBox& box = faces[i];
        OverlayMark mark;
        mark.selected = i < selected.size() && selected[i];
        if (mark.selected) {
            mark.region = expand_face_box_exact(box, m, width, height);
            mark.color = kSelectedColor;
        } else {
            mark.region = {double(box.x1), double(box.y1), double(box.x2), double(box.y2)};
            mark.color = kUnselectedColor;
        }
        mark.tag_x = mark.region.x1 - kRingGap;
        mark.tag_y = mark.region.y1 - kTagRise;
        if (mark.tag_y < kTagMinTop) mark.tag_y = mark.region.y2 + kRingGap;
        mark.label = std::string("#").append(std::to_string(i + 1));
        marks.push_back(std::move(mark));
    }
    return marks;
}

void draw_overlay_marks(cv::Mat& image, const std::vector<OverlayMark>& marks) {
    int baseline = 0;
    const int ascent = cv::getTextSize("#0", kFont, kFontScale, 1, &baseline).height;
    for (const OverlayMark& mark : marks) {
        const BoxF& r = mark.region;
        for (int j = 0; j < kRingWidth; ++j) {
            const double d = kRingGap + j;
            ellipse_outline(image, r.x1 - d, r.y1 - d, r.x2 + d, r.y2 + d, mark.color);
        }
        const int tx = static_cast<int>(std::lround(mark.tag_x));
        const int ty = static_cast<int>(std::lround(mark.tag_y));
        cv::rectangle(image, cv::Point(tx, ty), cv::Point(tx + kTagWidth, ty + kTagHeight), mark.color, cv::FILLED);
        // putText places the baseline; the text's top goes 2 pixels below the tag's top.
        cv::putText(image, mark.label, cv::Point(tx + 5, ty + 2 + ascent), kFont, kFontScale, kTagTextColor, 1,
                    cv::LINE_AA);
    }
}

cv::Mat draw_selection_overlay(const cv::Mat& original, const FaceList& faces, const std::vector<bool>& selected,
                               double m) {
    if (original.empty()) return {};
    cv::Mat copy = original.clone();
    draw_overlay_marks(copy, overlay_marks(faces, selected, m, copy.cols, copy.rows));
    return copy;
}

}  // namespace gizlova
