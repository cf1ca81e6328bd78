// Placeholders until the detection engine lands; replaced by the real implementations.
#include "detection/pipeline.h"

namespace gizlova {

DetectorSet load_detection_models(bool, const std::function<std::string(const std::string&)>&) { return {}; }
FaceList detect_faces_sync(const DetectorSet&, const cv::Mat&, const std::string&) { return {}; }
double _box_iou(const FaceBox&, const FaceBox&) { return 0.0; }

}  // namespace gizlova
