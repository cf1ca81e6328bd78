/*
 * Holds one faces file in memory and applies a reviewer's edits to it. Edits address a photo and a
 * face by index; a bad index throws std::out_of_range, and a real change sets the unsaved mark,
 * which save clears. The look reasons are worked out from a photo's current faces on each call, so
 * review_order can give another order after an edit. Relative photo paths hang on file_path_, so
 * save changes the two together.
 */
#include "batch/review_model.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "detection/face_source.h"

namespace gizlova {

unsigned look_reasons(const ReviewPhoto& photo, DetectionMethod method) {
    const int open_candidates = open_candidate_count(photo);
    // Candidates sit in the same list as the accepted faces, so they are taken out first: with
    // three entries, two of them open candidates, faces is 1 and neither the no-face nor the crowd
    // flag is set.
    const int faces = static_cast<int>(photo.faces.size()) - open_candidates;
    unsigned reasons = faces == 0 ? kLookNoFace : kLookNone;
    if (open_candidates > 0) reasons |= kLookCandidate;
    if (faces >= kCrowdFaces) reasons |= kLookCrowd;
    for (const ReviewFace& f : photo.faces) {
        // A person put it there, or it is a place to check (already counted).
        if (f.source == FaceSource::Manual || f.source == FaceSource::Candidate) continue;
        // In a photo 2000 pixels wide the limit is 60: a face 59 wide is flagged, one of 60 is
        // not.
        if (f.box.width() < kSmallFaceShare * photo.width) reasons |= kLookSmallFace;
        const auto threshold = source_threshold(f.source);
        if (threshold && f.score && *f.score < *threshold + kNearThresholdMargin) reasons |= kLookNearThreshold;
        // In a hybrid run the network's faces come first and a cascade face is kept only where
        // the network found none: every cascade face there is one the network missed.
        if (method == DetectionMethod::Hybrid && f.source == FaceSource::Haar) reasons |= kLookSingleDetector;
    }
    return reasons;
}

ReviewModel::ReviewModel(FacesFile file, std::string file_path)
    : file_(std::move(file)), file_path_(std::move(file_path)) {}

ReviewModel ReviewModel::load(const std::string& path) { return ReviewModel(read_faces_file(path), path); }

void ReviewModel::save(const std::string& path) {
    // Relative photo paths hang on the file's folder: saved elsewhere, they are rewritten.
    FacesFile saved = file_;
    if (path != file_path_)
        for (ReviewPhoto& p : saved.photos) {
            if (!std::filesystem::path(p.path).is_absolute()) p.path = relocated_photo_path(file_path_, path, p.path);
        }
    // A throw here leaves the model's paths and unsaved mark as they were, because only the copy
    // has been rewritten so far.
    write_faces_file(path, saved);
    // Only the paths change; the entries stay where they are, so references into the photo
    // list held across a save stay valid.
    for (std::size_t i = 0; i < saved.photos.size(); ++i) file_.photos[i].path = std::move(saved.photos[i].path);
    file_path_ = path;
    dirty_ = false;
}

std::string ReviewModel::photo_path(int index) const { return resolve_photo_path(file_path_, photo(index).path); }

void ReviewModel::set_treat(int photo, int face, bool treat) {
    ReviewFace& f = at(photo).faces.at(face);
    if (f.treat == treat) return;
    f.treat = treat;
    dirty_ = true;
}

void ReviewModel::toggle(int photo, int face) { set_treat(photo, face, !this->photo(photo).faces.at(face).treat); }

int ReviewModel::add_face(int photo, const FaceBox& box) {
    ReviewPhoto& p = at(photo);
    // A box from x = -10 to 50 becomes 0 to 50; one wholly outside ends up with a width or height
    // of zero or less and is refused below.
    const FaceBox clamped{std::max(box.x1, 0), std::max(box.y1, 0), std::min(box.x2, p.width),
                          std::min(box.y2, p.height)};
    if (clamped.width() <= 0 || clamped.height() <= 0) return -1;
    p.faces.push_back({clamped, FaceSource::Manual, std::nullopt, true});
    dirty_ = true;
    return static_cast<int>(p.faces.size()) - 1;
}

void ReviewModel::remove_face(int photo, int face) {
    auto& faces = at(photo).faces;
    if (face < 0 || face >= static_cast<int>(faces.size())) throw std::out_of_range("no such face");
    // Later faces move down one index, so face indices a caller still holds for this photo may be
    // stale.
    faces.erase(faces.begin() + face);
    dirty_ = true;
}

void ReviewModel::set_reviewed(int photo, bool reviewed) {
    if (at(photo).reviewed == reviewed) return;
    at(photo).reviewed = reviewed;
    dirty_ = true;
}

int ReviewModel::face_at(int photo, int x, int y) const {
    int best = -1;
    long long best_area = std::numeric_limits<long long>::max();
    const auto& faces = this->photo(photo).faces;
    for (int i = 0; i < static_cast<int>(faces.size()); ++i) {
        const FaceBox& b = faces[i].box;
        if (x < b.x1 || x >= b.x2 || y < b.y1 || y >= b.y2) continue;
        const long long area = static_cast<long long>(b.width()) * b.height();
        // Strictly smaller, so of two boxes with equal area the earlier one wins.
        if (area < best_area) {
            best = i;
            best_area = area;
        }
    }
    return best;
}

int ReviewModel::reviewed_count() const {
    return static_cast<int>(
        std::count_if(file_.photos.begin(), file_.photos.end(), [](const ReviewPhoto& p) { return p.reviewed; }));
}

std::vector<int> ReviewModel::review_order() const {
    std::vector<int> order(file_.photos.size());
    for (int i = 0; i < photo_count(); ++i) order[i] = i;
    // With photos 0 to 3, of which 1 and 3 have reasons, the order is 1, 3, 0, 2.
    std::stable_partition(order.begin(), order.end(), [&](int i) { return look_reasons(i) != kLookNone; });
    return order;
}

}  // namespace gizlova
