#pragma once

#include <cstddef>

namespace gizlova {

// True when libjpeg reads every scan of the stream to its end without running out of data
// (no "premature end" warning): the entropy-coded data is complete. Decodes at 1/8 scale,
// which still reads every coefficient.
bool jpeg_scan_data_complete(const unsigned char* data, std::size_t size);

}  // namespace gizlova
