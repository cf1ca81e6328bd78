/*
 * Matches the photos of a run to the entries of a faces file and hands out the faces to treat. The
 * constructor resolves each entry's path once, into lists that share their index with photos_, and
 * refuses two entries that reach one file. faces_for looks the photo up through find, checks that
 * its size and hash still agree with the entry, and only then converts it. Calling take_own_photos
 * before faces_for makes the last step stricter for photos with no face to treat.
 */
#include "batch/reviewed_faces.h"

#include <filesystem>
#include <map>

#include <sys/stat.h>

#include "common/error.h"

namespace gizlova {

namespace fs = std::filesystem;

namespace {

// Works on the path's text and the current folder, so it also serves files that do not exist;
// links are not followed. From the folder /a, "b/../c.jpg" gives "/a/c.jpg".
std::string normal_absolute(const std::string& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return (ec ? fs::path(path) : absolute).lexically_normal().string();
}

}  // namespace

// With the base /photos and a faces file /tmp/f.json the anchor is /photos/f.json, which stands in
// for the faces file's own path when relative entries are resolved.
ReviewedFaces::ReviewedFaces(const std::string& faces_file_path, const std::vector<ReviewPhoto>& photos,
                             const std::string& base)
    : file_path_(faces_file_path),
      anchor_(base.empty() ? faces_file_path : (fs::path(base) / fs::path(faces_file_path).filename()).string()),
      photos_(photos) {
    std::map<std::pair<dev_t, ino_t>, std::size_t> files;
    for (const ReviewPhoto& p : photos_) {
        resolved_.push_back(resolve_photo_path(anchor_, p.path));
        normal_.push_back(normal_absolute(resolved_.back()));
        // Two paths to one file (a link, "a/../b.jpg" against "b.jpg"): one review each would
        // leave the choice to chance.
        struct stat st {};
        // An entry whose file cannot be reached is left out of the duplicate check but keeps its
        // place in both lists, so their indices stay aligned with photos_.
        if (::stat(resolved_.back().c_str(), &st) != 0) continue;
        const std::size_t index = resolved_.size() - 1;
        if (const auto [at, fresh] = files.try_emplace({st.st_dev, st.st_ino}, index); !fresh)
            throw Error(ErrorKind::BadInput, faces_file_path,
                        "Yüz dosyası kullanılamıyor: " + faces_file_path + ": photos[" + std::to_string(at->second) +
                            "] (" + photos_[at->second].path + ") ve photos[" + std::to_string(index) + "] (" + p.path +
                            ") aynı fotoğraf");
    }
}

std::vector<std::string> ReviewedFaces::paths() const { return resolved_; }

void ReviewedFaces::take_own_photos() {
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(fs::absolute(fs::path(anchor_), ec).parent_path(), ec);
    for (std::size_t i = 0; i < photos_.size(); ++i) {
        // Links are followed: a link inside the folder to a file outside it is outside.
        std::error_code photo_ec;
        const fs::path photo = fs::weakly_canonical(fs::path(normal_[i]), photo_ec);
        // For the folder /a/b, the photo /a/b/c/x.jpg gives c/x.jpg and passes, while /a/x.jpg
        // gives ../x.jpg and is refused.
        const fs::path relative = photo.lexically_relative(folder);
        if (ec || photo_ec || relative.empty() || *relative.begin() == "..")
            throw Error(ErrorKind::BadInput, file_path_,
                        "Yüz dosyası kullanılamıyor: " + file_path_ + ": photos[" + std::to_string(i) + "] (" +
                            photos_[i].path +
                            "): yüz dosyasının klasörünün dışında; bu fotoğrafları komut satırında ya da "
                            "--files-from ile verin");
    }
    // Set only once each entry has passed, so a throw above does not switch the mode on.
    own_photos_ = true;
}

const ReviewPhoto* ReviewedFaces::find(const std::string& path) const {
    const std::string wanted = normal_absolute(path);
    for (std::size_t i = 0; i < photos_.size(); ++i)
        if (normal_[i] == wanted) return &photos_[i];
    // The same file reached by another path (a link, a moved working folder).
    struct stat st {};
    // The text comparison above needs no file on disk; this second pass does, since device and
    // inode are its only evidence.
    if (::stat(path.c_str(), &st) != 0) return nullptr;
    for (std::size_t i = 0; i < photos_.size(); ++i) {
        struct stat other {};
        if (::stat(resolved_[i].c_str(), &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino)
            return &photos_[i];
    }
    return nullptr;
}

BatchFaces ReviewedFaces::faces_for(const std::string& path, const cv::Mat& rgb, const std::string& sha256) const {
    const ReviewPhoto* photo = find(path);
    if (!photo) throw Error(ErrorKind::BadInput, path, "yüz dosyasında yok: " + file_path_);
    if (photo->width != rgb.cols || photo->height != rgb.rows)
        throw Error(ErrorKind::BadInput, path,
                    "incelemeden sonra değişmiş: şimdi " + std::to_string(rgb.cols) + "×" + std::to_string(rgb.rows) +
                        ", yüz dosyasında " + std::to_string(photo->width) + "×" + std::to_string(photo->height));
    // A hash missing on either side skips this check, which leaves the size as the only sign of a
    // change.
    if (!photo->sha256.empty() && !sha256.empty() && photo->sha256 != sha256)
        throw Error(ErrorKind::BadInput, path,
                    "incelemeden sonra değişmiş: içeriği yüz dosyasındakinden başka (SHA-256 " + sha256.substr(0, 12) +
                        "…, yüz dosyasında " + photo->sha256.substr(0, 12) +
                        "…); yüzlerini yeniden bulun (--faces-out)");
    BatchFaces faces = batch_faces_of(*photo, model_sha256_);
    // Copied out untreated on the file's word alone only when the file names these very bytes:
    // a file made for photos its writer could not read cannot.
    if (faces.faces.empty() && own_photos_ && (photo->sha256.empty() || sha256.empty()))
        throw Error(ErrorKind::BadInput, path,
                    "yüz dosyasında işaretli yüzü yok ve fotoğrafın SHA-256'sı yok: olduğu gibi "
                    "yazılmadı; fotoğrafı komut satırında verin");
    return faces;
}

}  // namespace gizlova
