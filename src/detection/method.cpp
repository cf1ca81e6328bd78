/*
 * Translates between detection methods and their identifier texts through the shared table, so the
 * lookups and the joined list follow its entries.
 */
#include "detection/method.h"

namespace gizlova {

std::optional<DetectionMethod> detection_method_from_id(std::string_view id) {
    return value_of_id(kDetectionMethods, id);
}

std::string_view detection_method_id(DetectionMethod method) { return id_of_value(kDetectionMethods, method); }

std::string detection_method_ids(std::string_view separator) {
    std::string text;
    for (const auto& [method, id] : kDetectionMethods) {
        // Empty only before the first identifier.
        if (!text.empty()) text += separator;
        text += id;
    }
    return text;
}

}  // namespace gizlova
