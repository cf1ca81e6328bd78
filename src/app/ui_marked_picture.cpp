#include "app/ui_marked_picture.h"

namespace gizlova {

QImage marked_picture(VisiblePicture& picture, const cv::Mat& source, const CanvasLayout& layout,
                      const std::vector<OverlayMark>& marks, double unit) {
    const cv::Mat& base = picture.render(source, layout);
    if (base.empty()) return {};
    QImage image(base.cols, base.rows, QImage::Format_RGB32);
    cv::Mat pixels(base.rows, base.cols, CV_8UC4, image.bits(), static_cast<size_t>(image.bytesPerLine()));
    base.copyTo(pixels);
    // Display pixel i shows the photo around (i + 0.5) / scale - 0.5. Rings and tags keep their
    // size in screen pixels (times the interface scale), so a large photo shown reduced still
    // has marks that can be read and matched to the rows.
    const cv::Rect& area = picture.area();
    const double shift = 0.5 - 0.5 * layout.scale;
    draw_overlay_marks(pixels, marks, layout.scale, cv::Point2d(area.x + shift, area.y + shift), unit);
    return image;
}

}  // namespace gizlova
