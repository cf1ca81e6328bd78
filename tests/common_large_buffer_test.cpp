/*
 * Reads back from the kernel whether a LargeBuffer's memory carries the huge-page request, with
 * the process-wide switch on, off and on again.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "common/large_buffer.h"

namespace {

using namespace gizlova;

// The flags the kernel lists for the mapping that holds p ("hg": asked for 2 MB pages); empty
// when no mapping holds it.
std::string mapping_flags(const void* p) {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        // A mapping's header line parses as hex, dash, hex; a field such as "AnonHugePages:" gives
        // 0xA, then 'n', and fails at 'o'.
        if (head >> std::hex >> begin >> dash >> end && dash == '-') {
            inside = begin <= at && at < end;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0) return line.substr(8) + " ";
    }
    return {};
}

struct Restore {
    // Runs on a failed ASSERT's early return too, so later tests do not inherit the switch turned
    // off.
    ~Restore() { set_large_buffer_huge_pages(true); }
};

TEST(LargeBuffer, AsksForLargePagesUnlessTheProcessSaysOtherwise) {
#if !defined(__linux__)
    GTEST_SKIP() << "plain aligned memory elsewhere";
#endif
    const Restore restore;
    for (const bool huge : {true, false, true}) {
        SCOPED_TRACE(huge ? "2 MB pages" : "plain pages");
        set_large_buffer_huge_pages(huge);
        LargeBuffer buffer;
        auto* bytes = static_cast<unsigned char*>(buffer.reserve(3u << 20));
        std::memset(bytes, 7, 3u << 20);  // usable either way
        EXPECT_EQ(bytes[(3u << 20) - 1], 7);
        const std::string flags = mapping_flags(bytes);
        // Without this, empty flags would pass the plain-page round, since a search in them finds
        // nothing.
        ASSERT_FALSE(flags.empty());
        EXPECT_EQ(flags.find(" hg ") != std::string::npos, huge) << flags;
    }
}

}  // namespace
