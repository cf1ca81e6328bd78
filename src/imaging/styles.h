#pragma once

// The anonymisation styles and their table. Each changes the part inside the image of the region
// (x1, y1)-(x2, y2) (right and bottom exclusive) of an 8-bit RGB image in place. Plain functions,
// safe on any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "imaging/face_box.h"

namespace gizlova {

// The two soft styles treat the ellipse of `face` (the face's own box, inside the region) fully
// and feather only the ring between it and the region's ellipse; without a face box the region
// is the face, so the edge is hard. With privacy_floor they never treat the region more weakly
// than its width requires (see gaussian_sigma, pixelate_params). They return true when the
// floor made the treatment stronger than the strength alone.
bool _apply_gaussian_blur(cv::Mat& image, int x1, int y1, int x2, int y2, int strength, const FaceBox* face = nullptr,
                          bool privacy_floor = false);
bool _apply_pixelate(cv::Mat& image, int x1, int y1, int x2, int y2, int strength, const FaceBox* face = nullptr,
                     bool privacy_floor = false);
// Pixelation on a given grid, for video: blocks of block x block pixels whose corners lie at
// (grid_x + i * block, grid_y + j * block), wherever the region is; each block the mean of its
// pixels inside the image. Pasted through the same mask as _apply_pixelate.
void apply_pixelate_on_grid(cv::Mat& image, int x1, int y1, int x2, int y2, int block, int grid_x, int grid_y,
                            const FaceBox* face = nullptr);
void _apply_black_box(cv::Mat& image, int x1, int y1, int x2, int y2);
// fill_color: a colour text such as "#000000".
void _apply_color_fill(cv::Mat& image, int x1, int y1, int x2, int y2, const std::string& fill_color = "#000000");
void _apply_emoji(cv::Mat& image, int x1, int y1, int x2, int y2);

// What a style is asked to do: treat the region (x1, y1)-(x2, y2) of the image, which may reach
// past its edges (a style clips it). face is the face's own box (inside the region) or null;
// fill_color a colour text such as "#000000".
struct StyleRequest {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int strength = 0;
    std::string_view fill_color = "#000000";
    const FaceBox* face = nullptr;
    bool privacy_floor = false;
};

// A style's treatment of a region; true when the privacy floor made it stronger than the
// strength alone.
using StyleApply = bool (*)(cv::Mat& image, const StyleRequest& request);
// Whether the privacy floor treats a w x h region more strongly than this strength alone.
using StyleFloor = bool (*)(int w, int h, int strength);

// One row of the style table: everything the engine, the window and the command lines know of
// a style. A style is a function and a row.
struct StyleInfo {
    std::string_view id;  // what settings, faces files and command lines spell
    std::string_view icon;  // before the display name on the style's control
    std::string_view display_name;  // the control's and the suggestion's name
    std::string_view status_name;  // the status line's name once the style is applied
    // Strength-driven styles treat a face cut by the image's edge as a whole (their strength
    // and floor must suit the whole face) and feather the margin ring.
    bool uses_strength = false;
    StyleFloor floor_raises = nullptr;  // null when no privacy floor applies
    StyleApply apply = nullptr;
};

// A style: a handle on a row of the table. The five built-in ones are named; others come from
// register_style.
class Style {
public:
    static const Style Gaussian, Pixelate, Black, Color, Emoji;

    const StyleInfo& info() const;
    friend bool operator==(Style, Style) = default;

private:
    constexpr explicit Style(int index) : index_(index) {}
    friend Style register_style(const StyleInfo& info);
    friend std::vector<Style> all_styles();

    int index_;
};

inline constexpr Style Style::Gaussian{0};
inline constexpr Style Style::Pixelate{1};
inline constexpr Style Style::Black{2};
inline constexpr Style Style::Color{3};
inline constexpr Style Style::Emoji{4};

// Adds a style to the table, after the built-in ones; call it before any thread uses the table.
// Throws an Error of kind Internal for an id already taken, a row without an apply function, or a
// full table.
Style register_style(const StyleInfo& info);
// Every style, in the table's order (the order help texts and errors list them).
std::vector<Style> all_styles();
// nullopt for a text that names no style.
std::optional<Style> style_from_id(std::string_view id);
std::string_view style_id(Style style);

// Returns true when the privacy floor raised the treatment.
bool _apply_style(cv::Mat& image, Style style, int x1, int y1, int x2, int y2, int strength,
                  const std::string& fill_color = "#000000", const FaceBox* face = nullptr, bool privacy_floor = false);

// The privacy floor. A face stays recognisable to people and to recognition networks under a
// blur whose sigma is a small fraction of its width, or under more than ~10 blocks across; the
// floor keeps a safety margin below the measured thresholds.
inline constexpr double kFloorSigmaDivisor = 7;  // Gaussian sigma >= region width / 7
inline constexpr int kFloorMaxBlocksAcross = 8;  // pixelation blocks >= region width / 8

// The Gaussian sigma for a region this wide: the strength, raised to the floor when it is on.
double gaussian_sigma(int region_width, int strength, bool privacy_floor);
// True when the floor treats a w x h region more strongly than the strength alone would
// (false for the styles without a floor).
bool privacy_floor_raises(Style style, int w, int h, int strength);

// The soft styles' mask for a region: 255 over the ellipse inscribed in `face` (in the
// region's own coordinates, inside it), falling off smoothly to 0 at the region's ellipse.
cv::Mat soft_mask(int w, int h, const FaceBox& face);

// Block size p and reduced size of the pixelation of a w x h region.
struct PixelateParams {
    int block = 0;
    int small_width = 0;
    int small_height = 0;
};
// With privacy_floor the block is at least ceil(w / 8), so at most 8 blocks run across
// (above the 50-pixel cap when the region needs it).
PixelateParams pixelate_params(int w, int h, int strength, bool privacy_floor = false);

// The drawn smiley used when no font can be opened. Boxes include their right and bottom edge.
struct SmileyGeometry {
    int cx = 0, cy = 0, r = 0, eye_radius = 0;
    FaceBox face, left_eye, right_eye, mouth;
};
SmileyGeometry smiley_geometry(int x1, int y1, int x2, int y2);

// Font size of the emoji for a w x h region.
int emoji_font_size(int w, int h);

// Full path of a font file found by bare name in the current directory, then in the system's
// font folders; nullopt when absent.
std::optional<std::string> find_font_file(const std::string& file_name);

}  // namespace gizlova
