#include "imaging/anonymise.h"

#include "imaging/margin.h"

namespace gizlova {

void anonymise_faces(cv::Mat& rgb, const FaceList& faces, const AnonymiseSettings& settings) {
    if (!settings.style) return;
    for (const FaceBox& face : faces) {
        const FaceBox r = _expand_face_box(face, settings.margin, rgb.cols, rgb.rows);
        if (r.x2 <= r.x1 || r.y2 <= r.y1) continue;
        _apply_style(rgb, *settings.style, r.x1, r.y1, r.x2, r.y2, settings.strength, settings.fill_color);
    }
}

std::string_view style_id(const AnonymiseSettings& settings) {
    return settings.style ? style_id(*settings.style) : std::string_view();
}

}  // namespace gizlova
