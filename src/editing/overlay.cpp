#include "editing/overlay.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace gizlova {

namespace {

constexpr int kRingGap = 5;  // the ring starts this many pixels outside the region
constexpr int kRingWidth = 4;  // one-pixel outlines side by side
constexpr int kTagWidth = 35;
constexpr int kTagHeight = 20;
constexpr int kTagRise = 25;  // the tag sits this far above the region's top...
constexpr int kTagMinTop = 5;  // ...unless that puts it closer than this to the photo's top
constexpr int kSubpixelBits = 4;  // ellipses are drawn with 1/16 pixel precision

constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
constexpr double kFontScale = 0.4;

int fixed(double v) { return static_cast<int>(std::lround(v * (1 << kSubpixelBits))); }

// Outline of the ellipse inscribed in the box whose corner pixels are (x1, y1) and (x2, y2).
// dashed: every other of kDashes arcs.
constexpr int kDashes = 24;
void ellipse_outline(cv::Mat& image, double x1, double y1, double x2, double y2, const cv::Scalar& color, int thickness,
                     bool dashed = false) {
    const cv::Point center(fixed((x1 + x2) / 2), fixed((y1 + y2) / 2));
    const cv::Size axes(fixed(std::max(0.0, (x2 - x1) / 2)), fixed(std::max(0.0, (y2 - y1) / 2)));
    if (!dashed) {
        cv::ellipse(image, center, axes, 0, 0, 360, color, thickness, cv::LINE_8, kSubpixelBits);
        return;
    }
    for (int k = 0; k < kDashes; k += 2)
        cv::ellipse(image, center, axes, 0, k * 360.0 / kDashes, (k + 1) * 360.0 / kDashes, color, thickness,
                    cv::LINE_8, kSubpixelBits);
}

// The tag above the region, or under it when that is too close to the photo's top.
void place_tag(OverlayMark& mark) {
    mark.tag_x = mark.region.x1 - kRingGap;
    mark.tag_y = mark.region.y1 - kTagRise;
    if (mark.tag_y < kTagMinTop) mark.tag_y = mark.region.y2 + kRingGap;
}

}  // namespace

std::vector<OverlayMark> overlay_marks(const FaceList& faces, const std::vector<bool>& selected, double m, int width,
                                       int height) {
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
        place_tag(mark);
        mark.label = std::string("#").append(std::to_string(i + 1));
        marks.push_back(std::move(mark));
    }
    return marks;
}

void mark_as_candidate(OverlayMark& mark, const FaceBox& box) {
    mark.region = {double(box.x1), double(box.y1), double(box.x2), double(box.y2)};
    mark.selected = false;
    mark.dashed = true;
    mark.color = kCandidateColor;
    place_tag(mark);
}

std::vector<OverlayMark> candidate_marks(const FaceList& candidates, int width, int height) {
    std::vector<OverlayMark> marks = overlay_marks(candidates, {}, 0.0, width, height);
    for (std::size_t i = 0; i < marks.size(); ++i) {
        mark_as_candidate(marks[i], candidates[i]);
        marks[i].label.assign(1, '?');
    }
    return marks;
}

void draw_overlay_marks(cv::Mat& image, const std::vector<OverlayMark>& marks, double scale, cv::Point2d origin,
                        double unit) {
    if (unit <= 0) unit = scale;
    const bool bgra = image.channels() == 4;
    const auto in_image_order = [bgra](const cv::Scalar& rgb) {
        return bgra ? cv::Scalar(rgb[2], rgb[1], rgb[0], 255) : rgb;
    };
    const double font_scale = kFontScale * unit;
    const int stroke = std::max(1, static_cast<int>(std::lround(unit)));
    int baseline = 0;
    const int ascent = cv::getTextSize("#0", kFont, font_scale, stroke, &baseline).height;
    const auto px = [](double v) { return static_cast<int>(std::lround(v)); };
    const cv::Scalar text_color = in_image_order(kTagTextColor);
    for (const OverlayMark& mark : marks) {
        const cv::Scalar color = in_image_order(mark.color);
        const Box<double>& r = mark.region;
        // The region in image pixels; d units outside it.
        const double left = r.x1 * scale - origin.x, top = r.y1 * scale - origin.y;
        const double right = r.x2 * scale - origin.x, bottom = r.y2 * scale - origin.y;
        const auto box = [&](double d) {
            return std::array<double, 4>{left - d * unit, top - d * unit, right + d * unit, bottom + d * unit};
        };
        if (unit <= 1.0) {
            // Four one-pixel outlines side by side (they merge when the picture is reduced).
            for (int j = 0; j < kRingWidth; ++j) {
                const auto b = box(kRingGap + j);
                ellipse_outline(image, b[0], b[1], b[2], b[3], color, 1, mark.dashed);
            }
        } else {
            // Enlarged, the four outlines become one band as wide as they are together.
            const auto b = box(kRingGap + (kRingWidth - 1) / 2.0);
            ellipse_outline(image, b[0], b[1], b[2], b[3], color, static_cast<int>(std::lround(kRingWidth * unit)),
                            mark.dashed);
        }
        // The tag's corner. Marks that follow the photo take the corner worked out in photo
        // pixels, rounded to a whole one, so it stays on the same pixels at any scale.
        double tx = 0, ty = 0;
        if (unit == scale) {
            tx = std::round(mark.tag_x) * scale - origin.x;
            ty = std::round(mark.tag_y) * scale - origin.y;
        } else {
            tx = left - kRingGap * unit;
            ty = top - kTagRise * unit;
            if (ty + origin.y < kTagMinTop * unit) ty = bottom + kRingGap * unit;
        }
        cv::rectangle(image, cv::Point(px(tx), px(ty)),
                      cv::Point(px(tx + kTagWidth * unit), px(ty + kTagHeight * unit)), color, cv::FILLED);
        // putText places the baseline; the text's top goes 2 units below the tag's top.
        cv::putText(image, mark.label, cv::Point(px(tx + 5 * unit), px(ty + 2 * unit) + ascent), kFont, font_scale,
                    text_color, stroke, cv::LINE_AA);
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
