#pragma once

// A photo's ICC colour profile: every picture the program works on is sRGB, so a photo in another
// space (Display P3 from phones, Adobe RGB from cameras) is converted when read, and what the
// window shows, what detection sees and what is written agree. Plain functions over LittleCMS,
// safe on any thread.

#include <vector>

#include <opencv2/core.hpp>

namespace gizlova {

// The ICC profile a JPEG (APP2 "ICC_PROFILE" segments, joined in order), PNG (iCCP, inflated) or
// WebP (ICCP) file embeds; empty when there is none or it cannot be read whole.
std::vector<unsigned char> embedded_icc_profile(const std::vector<unsigned char>& file);

// Whether pixels in this profile must be converted to show as sRGB: an RGB profile whose colours
// differ from sRGB's by more than a level. False for sRGB itself (in any of its versions), for
// profiles LittleCMS cannot read and for grey or CMYK ones (their pixels are turned to RGB by
// other rules).
bool profile_needs_conversion(const std::vector<unsigned char>& icc);

// Converts 8-bit RGB pixels from the profile to sRGB in place (perceptual intent); does nothing
// when profile_needs_conversion is false.
void convert_to_srgb(cv::Mat& rgb, const std::vector<unsigned char>& icc);

}  // namespace gizlova
