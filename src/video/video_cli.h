#pragma once

// The pieces of the gizlova-video command that are not the job itself: its arguments, texts,
// progress line and JSON report. Plain C++, no widgets.

#include <string>
#include <vector>

#include "video/video_job.h"

namespace gizlova {

struct VideoCliOptions {
    VideoJobSettings settings;
    std::string input;
    std::string output;
    std::string report_path;
    std::string tracks_out;  // --tracks-out: the analysis only, into this tracks file
    std::string tracks_in;   // --tracks-in: written from this tracks file, nothing detected
    bool quiet = false;
    bool help = false;
    bool version = false;
};

struct VideoCliParse {
    VideoCliOptions options;
    std::string error;
};
// args: the command line without the program name.
VideoCliParse parse_video_arguments(const std::vector<std::string>& args);

std::string video_usage_text();
std::string video_help_text();

// "[120/900] %13 | 24.5 kare/sn | 0:05 geçti, ~0:32 kaldı"
std::string video_progress_line(const VideoProgress& progress);
// The lines printed at the end.
std::string video_summary_text(const VideoReport& report, bool cancelled);
// The lines printed after --tracks-out wrote its file.
std::string video_tracks_summary_text(const VideoReport& report, const std::string& tracks_file, int tracks);

// status: "finished", "cancelled" or "failed" (error then holds why).
std::string video_report_json(const VideoReport& report, const VideoCliOptions& options, const std::string& status,
                              const std::string& error);

}  // namespace gizlova
