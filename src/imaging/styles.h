#pragma once

// The five anonymisation styles and their dispatch. Each changes the region (x1, y1)-(x2, y2)
// (right and bottom exclusive, already clipped to the image) of an 8-bit RGB image in place.
// Plain functions, safe on any thread.

#include <optional>
#include <string>
#include <string_view>

#include <opencv2/core.hpp>

#include "imaging/face_box.h"

namespace gizlova {

void _apply_gaussian_blur(cv::Mat& image, int x1, int y1, int x2, int y2, int strength);
void _apply_pixelate(cv::Mat& image, int x1, int y1, int x2, int y2, int strength);
void _apply_black_box(cv::Mat& image, int x1, int y1, int x2, int y2);
// fill_color: a colour text such as "#000000".
void _apply_color_fill(cv::Mat& image, int x1, int y1, int x2, int y2, const std::string& fill_color = "#000000");
void _apply_emoji(cv::Mat& image, int x1, int y1, int x2, int y2);

// The five styles. Their identifier texts ("gaussian", "pixelate", "black", "color", "emoji")
// are what settings, controls and the command line spell; the engine dispatches on the enum.
enum class Style { Gaussian, Pixelate, Black, Color, Emoji };
inline constexpr Style kAllStyles[] = {Style::Gaussian, Style::Pixelate, Style::Black, Style::Color, Style::Emoji};
// nullopt for a text that names no style.
std::optional<Style> style_from_id(std::string_view id);
std::string_view style_id(Style style);

void _apply_style(cv::Mat& image, Style style, int x1, int y1, int x2, int y2, int strength,
                  const std::string& fill_color = "#000000");

// Block size p and reduced size of the pixelation of a w x h region.
struct PixelateParams {
    int block = 0;
    int small_width = 0;
    int small_height = 0;
};
PixelateParams pixelate_params(int w, int h, int strength);

// The drawn smiley used when no font can be opened. Boxes include their right and bottom edge.
struct SmileyGeometry {
    int cx = 0, cy = 0, r = 0, eye_radius = 0;
    FaceBox face, left_eye, right_eye, mouth;
};
SmileyGeometry smiley_geometry(int x1, int y1, int x2, int y2);

// Font size of the emoji for a w x h region.
int emoji_font_size(int w, int h);

// Full path of a font file found by bare name in the current directory, then in the system's
// font folders; "" when absent.
std::string find_font_file(const std::string& file_name);

}  // namespace gizlova
