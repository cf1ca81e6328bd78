#pragma once

// The detection methods. Their identifier texts ("hybrid", "mediapipe", "opencv_haar", "thorough") are what
// settings, the method menu and the command line spell; code that branches on the method uses
// the enum.

#include <optional>
#include <string_view>

namespace gizlova {

enum class DetectionMethod { Hybrid, MediaPipe, OpenCvHaar, Thorough };

// nullopt for a text that names no method.
std::optional<DetectionMethod> detection_method_from_id(std::string_view id);
std::string_view detection_method_id(DetectionMethod method);

}  // namespace gizlova
