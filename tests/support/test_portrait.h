#pragma once

// The committed portrait the detection tests share (tests/data/astronaut_256.jpg), as RGB.

#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace gizlova::testing {

inline cv::Mat astronaut_rgb() {
    cv::Mat rgb;
    cv::cvtColor(cv::imread(std::string(GIZLOVA_SOURCE_DIR "/tests/data/astronaut_256.jpg")), rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

}  // namespace gizlova::testing
