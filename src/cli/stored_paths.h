#pragma once

// Paths that a file (a faces file, a tracks file) stores for the photos or videos it names:
// relative ones are taken against the file's own folder, so the file and its photos can move
// together. Plain C++.

#include <string>

namespace gizlova {

// A photo's path as a program finds it: a relative path taken against the file's folder.
std::string resolve_photo_path(const std::string& file_path, const std::string& photo_path);
// The path to store for a photo given as photo_path (relative to the working folder) so that it
// resolves to the same file from the file's folder; absolute paths are stored as given.
std::string stored_photo_path(const std::string& file_path, const std::string& photo_path);
// A relative path stored in the file at from, as it is to be stored in the file at to.
std::string relocated_photo_path(const std::string& from, const std::string& to, const std::string& photo_path);

}  // namespace gizlova
