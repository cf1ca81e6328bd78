/*
 * Applies one style to a list of faces, and predicts how many of them the privacy floor would
 * strengthen without touching pixels. Both paths expand each box and skip empty regions; they must
 * stay in step for the prediction to match raised_by_floor.
 */
#include "imaging/anonymise.h"

#include <algorithm>

#include "imaging/margin.h"

namespace gizlova {

AnonymiseOutcome anonymise_faces(cv::Mat& rgb, const FaceList& faces, const AnonymiseSettings& settings) {
    AnonymiseOutcome outcome;
    if (!settings.style) return outcome;
    for (const FaceBox& face : faces) {
        const FaceBox r = _expand_face_box(face, settings.margin, rgb.cols, rgb.rows);
        if (r.x2 <= r.x1 || r.y2 <= r.y1) continue;
        ++outcome.treated;
        if (_apply_style(rgb, *settings.style, r.x1, r.y1, r.x2, r.y2, settings.strength, settings.fill_color, &face,
                         settings.privacy_floor))
            ++outcome.raised_by_floor;
    }
    return outcome;
}

int faces_raised_by_floor(const FaceList& faces, const AnonymiseSettings& settings, int width, int height) {
    if (!settings.style || !settings.privacy_floor) return 0;
    int raised = 0;
    for (const FaceBox& face : faces) {
        FaceBox r = _expand_face_box(face, settings.margin, width, height);
        // The styles clip the region to the photo before measuring it.
        r = {std::max(0, r.x1), std::max(0, r.y1), std::min(width, r.x2), std::min(height, r.y2)};
        // With x from -20 to 30 the measured width is 30, not 50. A box wholly outside, such as
        // -50 to -10, becomes 0 to -10 and is skipped.
        if (r.x2 <= r.x1 || r.y2 <= r.y1) continue;
        if (privacy_floor_raises(*settings.style, r.width(), r.height(), settings.strength)) ++raised;
    }
    return raised;
}

std::string_view style_id(const AnonymiseSettings& settings) {
    return settings.style ? style_id(*settings.style) : std::string_view();
}

}  // namespace gizlova
