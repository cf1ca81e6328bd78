/*
 * Answers questions about face sources from one constant table, scanned in order. Threshold and
 * identifier queries go through the row lookup, while a detection method reaches its source
 * through its own registry row. The table never changes, so the references and views into it stay
 * valid.
 */
#include "detection/face_source.h"

#include "detection/method.h"
#include "detection/thorough.h"

namespace gizlova {

namespace {

const FaceSourceInfo kSources[] = {
    {FaceSource::MediaPipe, "mediapipe", kSinglePassMinScore, true},
    {FaceSource::Haar, "haar", std::nullopt, false},
    {FaceSource::Thorough, "thorough", double(kThoroughMinScore), true},
    {FaceSource::Manual, "manual", std::nullopt, false},
    {FaceSource::Candidate, "candidate", std::nullopt, true},
    {FaceSource::Hybrid, "hybrid", std::nullopt, true},
};

}  // namespace

std::span<const FaceSourceInfo> face_sources() { return kSources; }

const FaceSourceInfo& face_source_info(FaceSource source) {
    for (const FaceSourceInfo& row : kSources)
        if (row.source == source) return row;
    // The index is positional: Manual has to stay fourth in the table, or an unmatched value would
    // get another source's threshold and model flag.
    return kSources[3];  // manual: claims nothing about the face
}

std::string_view face_source_id(FaceSource source) { return face_source_info(source).id; }

std::optional<FaceSource> face_source_from_id(std::string_view id) {
    for (const FaceSourceInfo& row : kSources)
        if (row.id == id) return row.source;
    return std::nullopt;
}

std::string face_source_ids(std::string_view separator) {
    std::string text;
    for (const FaceSourceInfo& row : kSources) {
        if (!text.empty()) text += separator;
        text += row.id;
    }
    return text;
}

std::optional<double> source_threshold(FaceSource source) { return face_source_info(source).threshold; }

FaceSource face_source_of(DetectionMethod method) {
    const DetectionMethodInfo* row = detection_method_info(method);
    // A method value without a registry row counts as Manual, which has no threshold.
    return row ? row->faces : FaceSource::Manual;
}

}  // namespace gizlova
