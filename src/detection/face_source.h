#pragma once

// Who put a face in a list, and what that says about it: the identifier the faces file and the
// records spell, the score a detector's face needed (the review flags faces close to it), and
// whether the face model took part. One table; the faces file, the review and the window read it.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace gizlova {

// The score a face of the single-pass network needs (the window's and the batch's MediaPipe and
// hybrid runs). The thorough scan has its own, higher one (kThoroughMinScore).
inline constexpr double kSinglePassMinScore = 0.4;

// A candidate is a place the scan scored below its threshold: kept for a person to check,
// treated only once accepted. Hybrid: the window's hybrid detection, whose faces do not say
// whether BlazeFace or the cascades found them.
enum class FaceSource { MediaPipe, Haar, Thorough, Manual, Candidate, Hybrid };

struct FaceSourceInfo {
    FaceSource source;
    std::string_view id;
    // The score its faces needed; none where the detector gives no score or no detector ran.
    std::optional<double> threshold;
    // Whether the face model took part in finding it (not a drawn face, not a cascade's).
    bool uses_model;
};

enum class DetectionMethod : int;

// Every source, in the order the faces file's error lists them.
std::span<const FaceSourceInfo> face_sources();
// The row of a source (every value has one).
const FaceSourceInfo& face_source_info(FaceSource source);

std::string_view face_source_id(FaceSource source);
std::optional<FaceSource> face_source_from_id(std::string_view id);
// Every identifier in the table's order, joined by separator.
std::string face_source_ids(std::string_view separator);
std::optional<double> source_threshold(FaceSource source);
// The source of the faces a detection with this method finds (in a hybrid run the scoreless
// faces are the cascades', see review_faces_of).
FaceSource face_source_of(DetectionMethod method);

}  // namespace gizlova
