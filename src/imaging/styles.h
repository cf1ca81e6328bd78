#pragma once

// The five anonymisation styles and their dispatch. Each changes the region (x1, y1)-(x2, y2)
// (right and bottom exclusive, already clipped to the image) of an 8-bit RGB image in place.
// Plain functions, safe on any thread.

#include <string>

#include <opencv2/core.hpp>

namespace gizlova {

void _apply_gaussian_blur(cv::Mat& image, int x1, int y1, int x2, int y2, int strength);
void _apply_pixelate(cv::Mat& image, int x1, int y1, int x2, int y2, int strength);
void _apply_black_box(cv::Mat& image, int x1, int y1, int x2, int y2);
// fill_color: a colour text such as "#000000".
void _apply_color_fill(cv::Mat& image, int x1, int y1, int x2, int y2, const std::string& fill_color = "#000000");
void _apply_emoji(cv::Mat& image, int x1, int y1, int x2, int y2);
// Unknown style identifiers change nothing.
void _apply_style(cv::Mat& image, const std::string& style, int x1, int y1, int x2, int y2, int strength,
                  const std::string& fill_color = "#000000");

}  // namespace gizlova
