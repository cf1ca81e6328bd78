#include "imaging/anonymise.h"

#include "imaging/margin.h"
#include "imaging/styles.h"

namespace gizlova {

void anonymise_faces(cv::Mat& rgb, const FaceList& faces, const AnonymiseSettings& settings) {
    const std::optional<Style> style = style_from_id(settings.style);
    if (!style) return;  // an unknown style changes nothing
    for (const FaceBox& face : faces) {
        const FaceBox r = _expand_face_box(face, settings.margin, rgb.cols, rgb.rows);
        if (r.x2 <= r.x1 || r.y2 <= r.y1) continue;
        _apply_style(rgb, *style, r.x1, r.y1, r.x2, r.y2, settings.strength, settings.fill_color);
    }
}

}  // namespace gizlova
