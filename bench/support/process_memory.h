#pragma once

// What a benchmark reads of its own process: memory from /proc/self/status, CPU time.

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace gizlova::bench {

// A memory figure of /proc/self/status in MiB: "VmHWM:" (peak since the last reset) or "VmRSS:".
inline double status_mib(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
    }
    return 0;
}

// Starts a new peak ("VmHWM:") from the present resident size.
inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// CPU seconds used by every thread of the process so far.
inline double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace gizlova::bench
