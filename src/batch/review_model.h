#pragma once

// A batch under review: its photos with their faces, the reviewer's edits (tick, untick, draw a
// missed face, delete one), which photos were looked at, and which ones need a look first.
// Kept in the faces file (batch/faces_file.h), so a long review can stop and resume. Plain C++,
// no widgets; the review window only shows it and forwards the user's input.

#include <optional>
#include <string>
#include <vector>

#include "batch/faces_file.h"

namespace gizlova {

// Why a photo should be looked at before the others (bit flags).
enum LookReason : unsigned {
    kLookNone = 0,
    kLookNoFace = 1u << 0,  // no face found: a miss is likeliest here
    kLookSmallFace = 1u << 1,  // a face narrower than 3% of the photo's width
    kLookNearThreshold = 1u << 2,  // a face whose score is close to its detector's threshold
    kLookSingleDetector = 1u << 3,  // a face that only one of several detectors found
    kLookCandidate = 1u << 4,  // a place the scan scored just under its threshold, not accepted
    kLookCrowd = 1u << 5,  // many faces: the scan misses faces in crowds most
};

// From this many faces a photo counts as a crowd.
inline constexpr int kCrowdFaces = 10;

// How close to the detector's threshold a score must be to count as doubtful.
inline constexpr double kNearThresholdMargin = 0.1;
// Narrower faces than this share of the photo's width are easy to get wrong.
inline constexpr double kSmallFaceShare = 0.03;

// source_threshold (detection/face_source.h): the score a source's faces needed.
// The reasons a photo of a batch found with method needs a look.
unsigned look_reasons(const ReviewPhoto& photo, DetectionMethod method);

class ReviewModel {
public:
    ReviewModel() = default;
    // file_path: where the file was read from or is to be saved (relative photo paths hang on it).
    ReviewModel(FacesFile file, std::string file_path);

    // Throws Error (faces_file.h).
    static ReviewModel load(const std::string& path);
    // Saves to path (which becomes the model's file path) and clears the unsaved mark.
    // Throws Error.
    void save(const std::string& path);

    const FacesFile& file() const { return file_; }
    const std::string& file_path() const { return file_path_; }
    int photo_count() const { return static_cast<int>(file_.photos.size()); }
    const ReviewPhoto& photo(int index) const { return file_.photos.at(index); }
    // The path to open the photo by.
    std::string photo_path(int index) const;

    // Edits; each marks the model unsaved when it changes something.
    void set_treat(int photo, int face, bool treat);
    void toggle(int photo, int face);
    // A drawn face, clamped to the photo, ticked; its index, or -1 when nothing of it is inside.
    int add_face(int photo, const FaceBox& box);
    void remove_face(int photo, int face);
    void set_reviewed(int photo, bool reviewed);

    // The face under a point of the photo (the smallest one when boxes overlap), or -1.
    int face_at(int photo, int x, int y) const;
    int reviewed_count() const;
    bool dirty() const { return dirty_; }

    unsigned look_reasons(int photo) const { return gizlova::look_reasons(file_.photos.at(photo), file_.method); }
    // The photos in review order: those that need a look first, each group in the file's order.
    std::vector<int> review_order() const;

private:
    ReviewPhoto& at(int photo) { return file_.photos.at(photo); }
    FacesFile file_;
    std::string file_path_;
    bool dirty_ = false;
};

}  // namespace gizlova
