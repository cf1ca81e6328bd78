#include "detection/method.h"

#include "imaging/id_table.h"

namespace gizlova {

namespace {

constexpr IdTable<DetectionMethod, 4> kMethodIds = {
    {DetectionMethod::Hybrid, "hybrid"},
    {DetectionMethod::MediaPipe, "mediapipe"},
    {DetectionMethod::OpenCvHaar, "opencv_haar"},
    {DetectionMethod::Thorough, "thorough"},
};

}  // namespace

std::optional<DetectionMethod> detection_method_from_id(std::string_view id) { return value_of_id(kMethodIds, id); }

std::string_view detection_method_id(DetectionMethod method) { return id_of_value(kMethodIds, method); }

}  // namespace gizlova
