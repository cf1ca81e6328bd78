#pragma once

// The selection overlay: a ring and a numbered tag for every face, drawn on a copy of the
// photo as loaded. Plain functions over OpenCV, safe on any thread.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "imaging/face_box.h"
#include "imaging/margin.h"

namespace gizlova {

// Where and how one face is marked, in photo pixels (real values, not truncated).
struct OverlayMark {
    Box<double> region;  // selected: the box grown by the margin and clipped; else the box itself
    bool selected = false;
    cv::Scalar color;  // RGB
    double tag_x = 0;  // top-left corner of the 35 × 20 tag
    double tag_y = 0;
    std::string label;  // "#{n}"
    bool dashed = false;  // a place to check: a dashed ring, treated only once accepted
};

// RGB colours of the marks.
inline const cv::Scalar kSelectedColor{0, 255, 0};  // #00FF00
inline const cv::Scalar kUnselectedColor{255, 107, 107};  // #FF6B6B
inline const cv::Scalar kTagTextColor{0, 0, 0};
inline const cv::Scalar kCandidateColor{255, 193, 7};  // #FFC107

// Turns a mark into a place to check: dashed, amber, at the box itself.
void mark_as_candidate(OverlayMark& mark, const FaceBox& box);
// The dashed marks of places to check, each tagged "?".
std::vector<OverlayMark> candidate_marks(const FaceList& candidates, int width, int height);

// The marks of every face in list order; m is the margin as a fraction (0.15 for 15%).
std::vector<OverlayMark> overlay_marks(const FaceList& faces, const std::vector<bool>& selected, double m, int width,
                                       int height);

// Draws the marks onto image in list order; anything outside the image is clipped. image is
// 8-bit RGB, or 8-bit with four channels in the byte order B, G, R, A (a screen picture). It
// shows the photo at `scale` image pixels per photo pixel (1 for the photo itself), with the
// photo point (x, y) at image pixel (x * scale - origin.x, y * scale - origin.y): a picture
// reduced or enlarged for the screen, or a part of one, gets the marks where the photo has them.
//
// The ring's gap and width, the tag and its text are measured in units of `unit` image pixels;
// 0 means `scale`, so they grow and shrink with the photo (a 4 × 1 photo-pixel ring). A screen
// picture passes its own pixel size instead, so the marks stay readable on a large photo
// shown reduced, and the tag's place (above the region, or below it near the top) is decided
// in those units.
void draw_overlay_marks(cv::Mat& image, const std::vector<OverlayMark>& marks, double scale = 1.0,
                        cv::Point2d origin = {}, double unit = 0);

// A copy of original with the marks of every face; original is not changed. Empty in, empty out.
cv::Mat draw_selection_overlay(const cv::Mat& original, const FaceList& faces, const std::vector<bool>& selected,
                               double m);

}  // namespace gizlova
