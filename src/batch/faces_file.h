#pragma once

// The faces file: every photo of a batch with the faces found in it (and those a reviewer
// drew, unticked or deleted), so a batch can be checked before anything is written. JSON that
// scripts may read and edit:
//   {"version": 1, "settings": {...}, "photos": [{"path": "...", "width": W, "height": H,
//    "sha256": "...", "reviewed": false, "faces": [{"x1": .., "y1": .., "x2": .., "y2": .., "source": "mediapipe",
//    "score": 0.93, "treat": true}]}]}
// A path whose bytes are not UTF-8 gains "path_base64" with its exact bytes. Members this
// version does not know are ignored when read; a member named twice in one object, or a photo
// listed twice, makes the file unusable. Plain C++ (QtCore's JSON), no widgets.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli/stored_paths.h"
#include "common/box.h"
#include "common/error.h"
#include "detection/face_source.h"
#include "detection/method.h"
#include "detection/pipeline.h"
#include "imaging/anonymise.h"
#include "imaging/face_box.h"

class QJsonObject;

namespace gizlova {

inline constexpr int kFacesFileVersion = 1;

// Who put a face in the list (FaceSource, its identifiers and thresholds): detection/face_source.h.
// A candidate is treated only once accepted ("treat": true).

struct ReviewFace {
    FaceBox box;
    FaceSource source = FaceSource::Manual;
    std::optional<double> score;  // none where the detector gives none (the cascades, a drawn face)
    bool treat = true;
    RegionKind kind = RegionKind::Face;  // what the region hides; the file and the report hold faces only
    friend bool operator==(const ReviewFace&, const ReviewFace&) = default;
};

struct ReviewPhoto {
    std::string path;  // as stored in the file; relative ones are relative to the file's folder
    int width = 0;
    int height = 0;
    bool reviewed = false;
    std::vector<ReviewFace> faces;
    std::string sha256 = {};  // the photo file's SHA-256 (64 lower-case hex digits); empty when unknown
    friend bool operator==(const ReviewPhoto&, const ReviewPhoto&) = default;
};

struct FacesFile {
    AnonymiseSettings settings;  // the options the faces were found with
    DetectionMethod method = DetectionMethod::Thorough;
    std::vector<ReviewPhoto> photos;
    // The face model's SHA-256 that found the faces ("model_sha256"); empty when none was used.
    std::string model_sha256 = {};
};

// "Gizlova v{version}": the program a faces file, a report or a photo's record names.
std::string program_version_text();

// A region as the faces file, the report and a photo's record describe it:
// {"x1", "y1", "x2", "y2", "source", "score", "treat"}.
QJsonObject region_json(const ReviewFace& face);
// The same read back without checks (a report's regions, which this program wrote).
ReviewFace region_from_json(const QJsonObject& region);
// The anonymisation settings as the faces file and the report give them:
// {"style", "strength", "margin" (percent), "color", "privacy_floor"}.
QJsonObject settings_json(const AnonymiseSettings& settings);

// Parses the text of a faces file; file_path only names it in the errors. Throws Error (BadInput)
// naming the file and the entry at fault.
FacesFile parse_faces_file(const std::string& text, const std::string& file_path);
// The largest faces file read: a list of boxes, not a photo.
inline constexpr std::uint64_t kMaxFacesFileBytes = 256ULL * 1024 * 1024;
// Reads and parses a faces file: a regular file of at most kMaxFacesFileBytes (never a FIFO or
// a device, which could block or never end). Throws Error: BadInput, or Io when it cannot be read.
FacesFile read_faces_file(const std::string& path);
// The file's JSON text.
std::string faces_file_json(const FacesFile& file);
// Writes the file as reports are written (write_report_file): a temporary file renamed over a
// regular file, a device or FIFO written through. Throws Error.
void write_faces_file(const std::string& path, const FacesFile& file);

// The detectors' faces of a width x height photo as review faces, ticked, clamped to the photo,
// their source from the method (in a hybrid run the faces with a score are BlazeFace's, the
// others the cascades').
std::vector<ReviewFace> review_faces_of(const std::vector<ScoredFace>& found, DetectionMethod method, int width,
                                        int height);
// The same with the detection's candidates after the faces, unticked.
std::vector<ReviewFace> review_faces_of(const DetectionResult& found, DetectionMethod method, int width, int height);
// The candidates not (yet) accepted: the places a person should check.
int open_candidate_count(const ReviewPhoto& photo);
// The SHA-256 of bytes, as 64 lower-case hex digits.
std::string sha256_hex(const std::vector<unsigned char>& bytes);

// The ticked faces, the ones a run treats.
FaceList treated_faces(const ReviewPhoto& photo);

}  // namespace gizlova
