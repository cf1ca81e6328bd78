#pragma once

// The faces of a reviewed faces file found for the photos of a --faces-in run. Plain C++.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "batch/batch_runner.h"
#include "batch/faces_file.h"

namespace gizlova {

// The faces of a reviewed faces file for the photos of a --faces-in run: each photo is found in
// the file by its path (relative ones taken against the file's folder) or, failing that, as the
// same file by another path; a photo that is not in the file, whose size is not the one
// recorded, or whose bytes are not those the file's SHA-256 names, fails with a reason that says
// so. Throws Error (BadInput) when two entries are the same file.
class ReviewedFaces {
public:
    // base, when given, is the folder the file's relative paths are taken against instead of
    // the file's own (--faces-base: the file was moved away from its photos and back).
    ReviewedFaces(const std::string& faces_file_path, const std::vector<ReviewPhoto>& photos,
                  const std::string& base = {});
    // The face model that found the file's faces, for the record.
    void set_model_sha256(const std::string& sha256) { model_sha256_ = sha256; }
    // The photos of the file, their paths as a program opens them, in the file's order.
    std::vector<std::string> paths() const;
    // The file's own photos become the list (none were given): each must lie in the faces
    // file's folder (or the base) or below it, and one without a ticked face is written untreated only when a
    // person reviewed it. Throws Error (BadInput) naming the first entry outside the folder.
    void take_own_photos();
    // The faces to treat in the photo at path, whose pixels are rgb, decoded from bytes whose
    // SHA-256 is sha256 (empty: not known), with its places to check not accepted (counted for
    // the report) and the file's regions for the record. Throws Error (BadInput) naming why.
    BatchFaces faces_for(const std::string& path, const cv::Mat& rgb, const std::string& sha256 = {}) const;

private:
    const ReviewPhoto* find(const std::string& path) const;
    std::string file_path_;
    std::string anchor_;  // where relative paths are taken from: the file, or a file in the base
    std::vector<ReviewPhoto> photos_;
    std::vector<std::string> resolved_;
    std::vector<std::string> normal_;  // resolved_, absolute and lexically normal
    bool own_photos_ = false;
    std::string model_sha256_;
};

}  // namespace gizlova
