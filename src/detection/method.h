#pragma once

// The detection methods. Their identifier texts ("hybrid", "mediapipe", "opencv_haar", "thorough") are what
// settings, the method menu, the command line and the status texts spell; the engine takes the enum.

#include <optional>
#include <string>
#include <string_view>

#include "imaging/id_table.h"

namespace gizlova {

enum class DetectionMethod { Hybrid, MediaPipe, OpenCvHaar, Thorough };

// The one table of method identifiers, in the order offered to users.
inline constexpr IdTable<DetectionMethod, 4> kDetectionMethods = {
    {DetectionMethod::Hybrid, "hybrid"},
    {DetectionMethod::MediaPipe, "mediapipe"},
    {DetectionMethod::OpenCvHaar, "opencv_haar"},
    {DetectionMethod::Thorough, "thorough"},
};

// nullopt for a text that names no method.
std::optional<DetectionMethod> detection_method_from_id(std::string_view id);
std::string_view detection_method_id(DetectionMethod method);
// Every identifier in the table's order, joined by separator ("hybrid|mediapipe|...").
std::string detection_method_ids(std::string_view separator);

}  // namespace gizlova
