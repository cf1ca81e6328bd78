#pragma once

// Reading a file without trusting it: a regular file only, never blocking on a FIFO, never
// more than a limit whatever the file claims or turns out to hold. Throws PhotoFault naming
// the file.

#include <cstdint>
#include <string>
#include <vector>

namespace gizlova {

// A photo file's bytes, at most kMaxPhotoFileBytes. The header is read first: a photo over
// kMaxPhotoPixels, or a JPEG or BMP far larger than its pixels need, is refused before its
// body is read.
std::vector<unsigned char> read_photo_bytes(const std::string& path);

}  // namespace gizlova
