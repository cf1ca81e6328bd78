/*
 * Holds the registry of detection methods: a table filled with four built-in rows on first use and
 * extended by registration. Lookups by value or identifier scan it linearly and signal a miss with
 * null, nullopt or an empty view. Nothing here locks the table, so registration has to finish
 * before other threads read it.
 */
#include "detection/method.h"

#include <algorithm>

#include "common/error.h"
#include "detection/detector.h"

namespace gizlova {

namespace {

std::deque<DetectionMethodInfo>& rows() {
    // Built on the first call, so code running during static initialisation can already register a
    // method. A deque's push_back leaves existing elements in place, which keeps row pointers and
    // identifier views valid after later registrations; a vector could move them.
    static std::deque<DetectionMethodInfo> table = [] {
        std::deque<DetectionMethodInfo> t;
        // Every row in every build, so that files and settings naming a method stay readable: a
        // build without BlazeFace has no detector of that id, and a method left with none of
        // its detectors is refused when it runs.
        const std::string blazeface(kBlazeFaceId), frontal(kFrontalCascadeId), profile(kProfileCascadeId);
        // BlazeFace comes first because a merge keeps the first detector's faces unchanged and
        // adds a cascade's face only where it overlaps none already kept.
        t.push_back({DetectionMethod::Hybrid,
                     "hybrid",
                     "Hibrit",
                     {blazeface, frontal, profile},
                     Combine::Merge,
                     kBlazeFaceInputSize,
                     FaceSource::Hybrid});
        t.push_back({DetectionMethod::MediaPipe,
                     "mediapipe",
                     "MediaPipe",
                     {blazeface},
                     Combine::Concatenate,
                     kBlazeFaceInputSize,
                     FaceSource::MediaPipe});
        t.push_back({DetectionMethod::OpenCvHaar,
                     "opencv_haar",
                     "OpenCV",
                     {frontal, profile},
                     Combine::Concatenate,
                     0,
                     FaceSource::Haar});
        t.push_back({DetectionMethod::Thorough,
                     "thorough",
                     "Kapsamlı",
                     {std::string(kThoroughScanId)},
                     Combine::Concatenate,
                     kBlazeFaceInputSize,
                     FaceSource::Thorough});
        return t;
    }();
    return table;
}

}  // namespace

const std::deque<DetectionMethodInfo>& detection_methods() { return rows(); }

const DetectionMethodInfo* detection_method_info(DetectionMethod method) {
    for (const DetectionMethodInfo& row : rows())
        if (row.method == method) return &row;
    return nullptr;
}

DetectionMethod register_detection_method(DetectionMethodInfo info) {
    // Checked before the table is touched, so a refused registration leaves it as it was.
    if (detection_method_from_id(info.id))
        throw Error(ErrorKind::Internal, {}, "detection method already registered: " + info.id);
    int next = 0;
    // One above the highest value in use: with the built-in values 0 to 3, the first added method
    // gets 4 and the next 5.
    for (const DetectionMethodInfo& row : rows()) next = std::max(next, static_cast<int>(row.method) + 1);
    info.method = static_cast<DetectionMethod>(next);
    rows().push_back(std::move(info));
    return rows().back().method;
}

std::optional<DetectionMethod> detection_method_from_id(std::string_view id) {
    for (const DetectionMethodInfo& row : rows())
        if (row.id == id) return row.method;
    return std::nullopt;
}

std::string_view detection_method_id(DetectionMethod method) {
    const DetectionMethodInfo* row = detection_method_info(method);
    // The view points into the row's own string, not a copy.
    return row ? std::string_view(row->id) : std::string_view();
}

std::string_view detection_method_display_name(DetectionMethod method) {
    const DetectionMethodInfo* row = detection_method_info(method);
    return row ? std::string_view(row->display_name) : std::string_view();
}

std::string detection_method_ids(std::string_view separator) {
    std::string text;
    for (const DetectionMethodInfo& row : rows()) {
        if (!text.empty()) text += separator;
        text += row.id;
    }
    return text;
}

}  // namespace gizlova
