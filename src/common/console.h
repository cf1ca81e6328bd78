#pragma once

// Console lines (progress and error notes on standard output), one whole line at a time.

#include <string_view>

namespace gizlova {

// Writes text and a line break to standard output and flushes, so lines from different
// threads never mix and appear at once. Safe on any thread.
void console_line(std::string_view text);

}  // namespace gizlova
