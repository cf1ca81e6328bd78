#include "imaging/anonymise.h"

#include <algorithm>

#include <cmath>

#include <opencv2/core.hpp>

#include "imaging/margin.h"

namespace gizlova {

namespace {

bool reaches_past(const FaceBox& face, int width, int height) {
    return face.x1 < 0 || face.y1 < 0 || face.x2 > width || face.y2 > height;
}

// The region of a face grown by the margin, not clipped to the image.
FaceBox whole_region(const FaceBox& face, double m) {
    const double mx = face.width() * m, my = face.height() * m;
    return {int(std::floor(face.x1 - mx)), int(std::floor(face.y1 - my)), int(std::floor(face.x2 + mx)),
            int(std::floor(face.y2 + my))};
}

// A soft style on a face whose box reaches past the image's edge (a video's cut face): its
// strength and privacy floor must suit the whole face, not the part inside, so the style treats
// the whole region, the part outside filled with the mirror image of the part inside, and only
// the part inside (the clipped region r) is drawn back.
bool treat_cut_face(cv::Mat& rgb, const FaceBox& face, const FaceBox& r, const AnonymiseSettings& settings) {
    const FaceBox whole = whole_region(face, settings.margin);
    const cv::Rect inside(r.x1, r.y1, r.width(), r.height());
    cv::Mat padded;
    cv::copyMakeBorder(rgb(inside), padded, r.y1 - whole.y1, whole.y2 - r.y2, r.x1 - whole.x1, whole.x2 - r.x2,
                       cv::BORDER_REFLECT_101);
    const FaceBox local{face.x1 - whole.x1, face.y1 - whole.y1, face.x2 - whole.x1, face.y2 - whole.y1};
    const bool raised = _apply_style(padded, *settings.style, 0, 0, padded.cols, padded.rows, settings.strength,
                                     settings.fill_color, &local, settings.privacy_floor);
    padded(cv::Rect(r.x1 - whole.x1, r.y1 - whole.y1, inside.width, inside.height)).copyTo(rgb(inside));
    return raised;
}

// The strength-driven styles feather the margin ring and treat a cut face as a whole.
bool soft(Style style) { return style.info().uses_strength; }

}  // namespace

AnonymiseOutcome anonymise_faces(cv::Mat& rgb, const FaceList& faces, const AnonymiseSettings& settings) {
    AnonymiseOutcome outcome;
    if (!settings.style) return outcome;
    for (const FaceBox& face : faces) {
        const FaceBox r = _expand_face_box(face, settings.margin, rgb.cols, rgb.rows);
        if (r.x2 <= r.x1 || r.y2 <= r.y1) continue;
        ++outcome.treated;
        if (soft(*settings.style) && reaches_past(face, rgb.cols, rgb.rows)) {
            outcome.raised_by_floor += treat_cut_face(rgb, face, r, settings);
        } else if (_apply_style(rgb, *settings.style, r.x1, r.y1, r.x2, r.y2, settings.strength, settings.fill_color,
                                &face, settings.privacy_floor))
            ++outcome.raised_by_floor;
    }
    return outcome;
}

int faces_raised_by_floor(const FaceList& faces, const AnonymiseSettings& settings, int width, int height) {
    if (!settings.style || !settings.privacy_floor) return 0;
    int raised = 0;
    for (const FaceBox& face : faces) {
        FaceBox r = _expand_face_box(face, settings.margin, width, height);
        if (r.x2 <= r.x1 || r.y2 <= r.y1) continue;
        // The styles measure the region clipped to the photo, or the whole one of a cut face.
        if (soft(*settings.style) && reaches_past(face, width, height)) r = whole_region(face, settings.margin);
        if (privacy_floor_raises(*settings.style, r.width(), r.height(), settings.strength)) ++raised;
    }
    return raised;
}

std::string_view style_id(const AnonymiseSettings& settings) {
    return settings.style ? style_id(*settings.style) : std::string_view();
}

}  // namespace gizlova
