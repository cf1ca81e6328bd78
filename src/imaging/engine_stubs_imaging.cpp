// Placeholders until the imaging engine lands; replaced by the real implementations.
#include "imaging/image_io.h"
#include "imaging/margin.h"
#include "imaging/styles.h"

namespace gizlova {

// Reading, decoding and writing throw, so a caller gets an ImageError rather than an empty image
// or a save that seems to succeed.
cv::Mat read_photo_rgb(const std::string&) { throw ImageError("not implemented"); }
cv::Mat decode_photo_rgb(const std::vector<unsigned char>&) { throw ImageError("not implemented"); }
void write_photo_rgb(const cv::Mat&, const std::string&) { throw ImageError("not implemented"); }
void _apply_gaussian_blur(cv::Mat&, int, int, int, int, int) {}
void _apply_pixelate(cv::Mat&, int, int, int, int, int) {}
void _apply_black_box(cv::Mat&, int, int, int, int) {}
void _apply_color_fill(cv::Mat&, int, int, int, int, const std::string&) {}
void _apply_emoji(cv::Mat&, int, int, int, int) {}
void _apply_style(cv::Mat&, const std::string&, int, int, int, int, int, const std::string&) {}
BoxF expand_face_box_exact(const FaceBox& b, double, int, int) { return {double(b.x1), double(b.y1), double(b.x2), double(b.y2)}; }
// Margin and photo size are ignored: x from 10 to 50 with margin 0.15 stays 10 to 50, and a box
// reaching past the edge is not clipped.
FaceBox _expand_face_box(const FaceBox& b, double, int, int) { return b; }

}  // namespace gizlova
