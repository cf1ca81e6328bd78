#pragma once

// Small helpers on file names shared by the batch loop and the batch command.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

namespace gizlova {

// The last part of a path ("a/b/photo.jpg" -> "photo.jpg").
inline std::string file_name_of(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Each byte lowered on its own: ASCII letters change, the bytes of UTF-8 letters stay as they are.
// Names compared this way collide as they do on a file system that ignores case.
inline std::string lower_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace gizlova
