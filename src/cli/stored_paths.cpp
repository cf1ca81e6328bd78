/*
 * Converts photo paths between the form used from the working folder and the form stored relative
 * to a faces file. Storing and relocating both make the path absolute first and then express it
 * from the target file's folder; absolute input passes through unchanged.
 */
#include "cli/stored_paths.h"

#include <filesystem>

namespace gizlova {

namespace fs = std::filesystem;

std::string resolve_photo_path(const std::string& faces_file_path, const std::string& photo_path) {
    const fs::path photo(photo_path);
    if (photo.is_absolute()) return photo_path;
    // Purely textual, without following symlinks: "../img/a.jpg" in "/data/sets/faces.json" gives
    // "/data/img/a.jpg".
    return (fs::path(faces_file_path).parent_path() / photo).lexically_normal().string();
}

namespace {

// An absolute photo path as seen from the folder of the faces file at file_path.
std::string relative_to_file(const fs::path& absolute_photo, const std::string& file_path) {
    std::error_code ec;
    const fs::path folder = fs::absolute(fs::path(file_path), ec).parent_path();
    if (ec) return absolute_photo.string();
    // Both sides must be absolute and normalised, since lexically_relative compares them part by
    // part. It returns an empty path when no relative form exists, and the absolute path is stored
    // then.
    const fs::path relative = absolute_photo.lexically_normal().lexically_relative(folder.lexically_normal());
    return relative.empty() ? absolute_photo.lexically_normal().string() : relative.string();
}

}  // namespace

std::string stored_photo_path(const std::string& faces_file_path, const std::string& photo_path) {
    const fs::path photo(photo_path);
    if (photo.is_absolute()) return photo_path;
    std::error_code ec;
    const fs::path absolute = fs::absolute(photo, ec);
    return ec ? photo_path : relative_to_file(absolute, faces_file_path);
}

std::string relocated_photo_path(const std::string& from, const std::string& to, const std::string& photo_path) {
    if (fs::path(photo_path).is_absolute()) return photo_path;
    std::error_code ec;
    // Resolved against the old file first: "a.jpg" in "x/f" becomes "../x/a.jpg" for "y/g".
    const fs::path absolute = fs::absolute(fs::path(resolve_photo_path(from, photo_path)), ec);
    return ec ? photo_path : relative_to_file(absolute, to);
}

}  // namespace gizlova
