#pragma once

// JPEG inputs made with libjpeg itself, in the layouts cameras and editors write: any sampling,
// progressive, with restart markers, grey.

#include <vector>

#include <opencv2/core.hpp>

namespace gizlova::testing {

struct JpegLayoutChoice {
    int quality = 90;
    int h_samp = 2, v_samp = 2;  // the luma's sampling factors (2, 2: 4:2:0; 1, 1: 4:4:4)
    bool progressive = false;
    int restart_rows = 0;  // a restart marker every this many MCU rows; 0: none
    bool grey = false;  // one component, from the green channel
};

// An RGB picture encoded as JPEG with that layout.
std::vector<unsigned char> encode_test_jpeg(const cv::Mat& rgb, const JpegLayoutChoice& layout);

}  // namespace gizlova::testing
