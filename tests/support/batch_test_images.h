#pragma once

// Small synthetic photos and JPEG inspection for the batch tests.

#include <QString>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace gizlova::testing {

// Writes a w x h photo of one RGB colour (format by the extension, JPEG quality 100).
void write_test_photo(const QString& path, int width, int height, cv::Vec3b rgb);
// The file's pixels as RGB (3 channels), or 4 channels in RGBA order when keep_alpha.
cv::Mat read_test_photo(const QString& path, bool keep_alpha = false);
// The quantisation table segments of a JPEG file, concatenated; empty when none.
std::vector<unsigned char> jpeg_quant_tables(const QString& path);
// The same for a JPEG that OpenCV encodes at the given quality (the reference).
std::vector<unsigned char> reference_quant_tables(int quality);
// Names of the files in a folder, sorted.
std::vector<std::string> files_in(const QString& folder);

}  // namespace gizlova::testing
