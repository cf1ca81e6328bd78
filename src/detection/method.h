#pragma once

// The detection methods: one registry row each, with the identifier that settings, the command
// lines and the status texts spell ("hybrid", "mediapipe", "opencv_haar", "thorough"), the name
// the window shows, the detectors the method runs and the input side of its network. The engine
// takes the enum; a method registered at start-up gets the next value.

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detection/face_source.h"
#include "imaging/face_box.h"

namespace gizlova {

enum class DetectionMethod : int { Hybrid, MediaPipe, OpenCvHaar, Thorough };

// How a method puts its detectors' faces together.
enum class Combine {
    // Every detector's faces in the row's order.
    Concatenate,
    // The first detector's faces as they are, then each later face that overlaps no face kept
    // (kHybridMergeOverlap).
    Merge,
};

struct DetectionMethodInfo {
    DetectionMethod method;
    std::string id;
    std::string display_name;  // UTF-8, the window's short name of the method
    // Identifiers of the detectors it runs, in order (see detection/detector.h); a detector the
    // set lacks is left out, and a set lacking all of them cannot run the method.
    std::vector<std::string> detectors;
    Combine combine = Combine::Concatenate;
    // Side of the square input the method's network sees; 0 when it runs none.
    int input_size = 0;
    // Who the faces file says found its faces.
    FaceSource faces = FaceSource::MediaPipe;
};

// Every method, in the order offered to users. Rows never move once registered.
const std::deque<DetectionMethodInfo>& detection_methods();
// The row of a method; null for a value no row has.
const DetectionMethodInfo* detection_method_info(DetectionMethod method);
// Adds a method (info.method is ignored) and returns its value. For start-up and tests' set-up:
// not while a detection runs. An identifier already taken is refused with an Error of kind Internal.
DetectionMethod register_detection_method(DetectionMethodInfo info);

// nullopt for a text that names no method.
std::optional<DetectionMethod> detection_method_from_id(std::string_view id);
std::string_view detection_method_id(DetectionMethod method);
// The window's name of a method; empty for a value no row has.
std::string_view detection_method_display_name(DetectionMethod method);
// Every identifier in the table's order, joined by separator ("hybrid|mediapipe|...").
std::string detection_method_ids(std::string_view separator);

}  // namespace gizlova
