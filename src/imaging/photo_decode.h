#pragma once

// The decoders behind image_io.h's readers, for the readers and the JPEG writer.

#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "imaging/image_io.h"

namespace gizlova {

// OpenCV's decoder, turned upright by the orientation tag; nullopt when it cannot decode the
// bytes. reduction: 2, 4 or 8 decodes a JPEG at that fraction of its size (libjpeg's scaled
// decoding, colour only); 1 decodes anything whole.
std::optional<DecodedImage> decode_with_opencv(const std::vector<unsigned char>& bytes, int reduction = 1);

// decode_photo_rgb, a JPEG at 1/reduction of its size. Throws PhotoFault.
cv::Mat decode_photo_rgb_reduced(const std::vector<unsigned char>& bytes, int reduction);

}  // namespace gizlova
