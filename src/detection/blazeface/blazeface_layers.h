#pragma once

// Network layers of our own that replace OpenCV 4.6 layers which are slow on BlazeFace's small
// maps: a depthwise 3 x 3 convolution, a residual sum with its ReLU fused in, a 2 x 2 max pool.
// They are registered with OpenCV's layer factory under the type names below.

namespace gizlova::blazeface {

inline constexpr const char* kDepthwiseType = "GizlovaDepthwise";
inline constexpr const char* kResidualAddType = "GizlovaResidualAdd";
inline constexpr const char* kMaxPoolType = "GizlovaMaxPool";

// Registers the layer types once per process; safe to call from any thread.
void register_layers();

}  // namespace gizlova::blazeface
