#pragma once

// The photos a program is given: folders expanded, the same file reached twice taken once, and
// path lists read from a file or standard input. Plain C++.

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "common/error.h"

namespace gizlova {

// Whether a file name has one of the extensions the open dialog offers (letter case ignored).
bool is_batch_photo_name(const std::string& file_name);

// The photos to treat: a folder gives its photos (is_batch_photo_name, hidden files left out),
// sorted by name, with every sub-folder's too when recursive; the output folder's own results
// ("processed_*", "noface_*") are never taken as photos. Anything else is kept as given, so a
// missing path fails as a photo of its own. A file reached again (the same device and inode by
// another path, or the same missing path) is left out, its path added to repeated when given.
std::vector<std::string> expand_batch_inputs(const std::vector<std::string>& inputs, bool recursive,
                                             const std::string& output_dir,
                                             std::vector<std::string>* repeated = nullptr);

// The longest path a list line may hold (the system's own path limit).
inline constexpr std::size_t kMaxListLineBytes = 4096;

// One path a line; empty lines are skipped and a line's trailing carriage return dropped.
// Throws Error (BadInput) at a line longer than kMaxListLineBytes or at a NUL byte (a binary
// file or a device, not a list), so the reading never grows without bound; its message says why
// and on which line, never the line itself.
// With nul_separated (--null, a list of find -print0) the paths end at NUL bytes instead, so a
// name may hold a line break; a carriage return is then part of the name.
std::vector<std::string> read_batch_file_list(std::istream& in, bool nul_separated = false);

}  // namespace gizlova
