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
    std::string tracks_in;  // --tracks-in: written from this tracks file, nothing detected
    bool quiet = false;
    bool skip_existing = false;  // an output that exists is left alone and reported skipped
    bool help = false;
    bool version = false;
};

// Exit status for an output, the report or the output folder that could not be written: a
// retry may pass (1 stays for a video that cannot be used, which no retry changes).
inline constexpr int kVideoOutputTrouble = 3;

struct VideoCliParse {
    VideoCliOptions options;
    std::string error;
};
// args: the command line without the program name.
VideoCliParse parse_video_arguments(const std::vector<std::string>& args);

std::string video_usage_text();
std::string video_help_text();

// "[120/900] %13 | 24.5 kare/sn | 0:05 geçti, ~0:32 kaldı"
std::string video_progress_line(const Progress& progress, const VideoPace& pace);
// When standard error is not a terminal (a job's log): plain lines instead of one redrawn in
// place, one at each tenth of the video and, between them or when the file does not announce
// its frames, one at least every kPlainProgressSeconds.
inline constexpr double kPlainProgressSeconds = 30;
class VideoPlainProgress {
public:
    // The line to print for this progress, or "" when none is due.
    std::string line(const Progress& progress, const VideoPace& pace);

private:
    int tenths_ = 0;
    double printed_at_ = 0.0;
};

// The lines printed at the end.
std::string video_summary_text(const VideoReport& report, bool cancelled);
// The lines printed after --tracks-out wrote its file.
std::string video_tracks_summary_text(const VideoReport& report, const std::string& tracks_file, int tracks);
// The line printed instead when --skip-existing found the output there.
std::string video_skipped_text(const std::string& output);

// status: "finished", "skipped", "cancelled" or "failed" (error then holds why).
std::string video_report_json(const VideoReport& report, const VideoCliOptions& options, const std::string& status,
                              const std::string& error);

}  // namespace gizlova
