/*
 * Builds the text of a one-line progress display. batch_progress_line composes the counter,
 * percentage and times first, then gives the photo name whatever columns remain, cutting it from
 * the front through tail_columns so that its end stays visible.
 */
#include "cli/progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/file_names.h"

namespace gizlova {

namespace {

// The last max_columns code points of text, led by "…" when cut.
std::string tail_columns(const std::string& text, std::size_t max_columns) {
    if (text_columns(text) <= max_columns) return text;
    if (max_columns == 0) return {};
    // One column is kept for the "…". The walk goes backwards and counts only bytes that start a
    // UTF-8 code point, so no character is split: "foto.jpg" in 4 columns becomes "…jpg".
    std::size_t keep = max_columns - 1, start = text.size();
    while (start > 0 && keep > 0) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) --keep;
    }
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    return "…" + text.substr(start);
}

}  // namespace

int batch_percent(int processed, int total) {
    if (total <= 0) return 0;
    // Widened before multiplying, as processed * 100 overflows int beyond about 21 million. 2 of 3
    // gives 66.
    return static_cast<int>(static_cast<long long>(processed) * 100 / total);
}

std::string format_batch_duration(double seconds) {
    // Rounding comes before the split so that it carries: 59.6 gives "1:00", not "0:60". Negative
    // times count as 0.
    const long long total = std::max(0LL, std::llround(seconds));
    const long long h = total / 3600, m = total / 60 % 60, s = total % 60;
    char text[32];
    if (h > 0) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", h, m, s);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", m, s);
    }
    return text;
}

std::string batch_progress_line(int done, int total, const std::string& photo, double elapsed_seconds, int width) {
    // Appended piece by piece: GCC 12 misreads "literal" + std::string here as an overlapping copy.
    std::string head("[");
    head.append(std::to_string(done)).append("/").append(std::to_string(total)).append("] %");
    head.append(std::to_string(batch_percent(done, total))).append(" ");
    std::string times = " | " + format_batch_duration(elapsed_seconds) + " geçti";
    // Needs a finished photo to divide by. The average so far is applied to the rest: 3 of 12 in
    // 30 s leaves 9 at 10 s, shown as "~1:30".
    if (done > 0 && done < total)
        times += ", ~" + format_batch_duration(elapsed_seconds / done * (total - done)) + " kaldı";
    const std::size_t fixed = text_columns(head) + text_columns(times);
    // One column stays free at the right edge. The comparison comes first because the subtraction
    // is unsigned and would wrap on a narrow terminal.
    const std::size_t room = width > 0 && std::size_t(width) > fixed + 1 ? std::size_t(width) - 1 - fixed : 0;
    return head + tail_columns(photo, room) + times;
}

}  // namespace gizlova
