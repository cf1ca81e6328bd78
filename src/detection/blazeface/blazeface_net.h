#pragma once

// Builds BlazeFace's network for OpenCV's DNN module from a parsed TFLite model, operator by
// operator: NHWC tensors become NCHW blobs, float16 constants are converted once, and the slow
// OpenCV layers are replaced by our own where the shapes allow.

#include <string>
#include <vector>

#include <opencv2/dnn.hpp>

#include "detection/blazeface/tflite_model.h"

namespace gizlova::blazeface {

inline constexpr int kNumCoords = 16;  // box and six key points per anchor

// Throws gizlova::Error (ErrorKind::Unsupported, "unsupported model: " + what).
[[noreturn]] void unsupported(const std::string& what);

// The side S of the model's one input, float32 [1, S, S, 3] (128 for the shipped model).
// Throws like unsupported for any other input.
int model_input_size(const tflite::Model& model);

// The network, with output_names receiving the box regressor output first and the score logit
// output second. Throws gizlova::Error for a model this builder cannot express.
cv::dnn::Net build_network(const tflite::Model& model, std::vector<cv::String>& output_names, int num_anchors);

}  // namespace gizlova::blazeface
