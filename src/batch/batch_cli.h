#pragma once

// The gizlova-batch command's options: what it was asked, read from its arguments, and its
// usage and help texts. Plain C++, no widgets.

#include <string>
#include <vector>

#include "batch/batch_runner.h"
#include "detection/method.h"

namespace gizlova {

struct BatchCliOptions {
    BatchSettings settings;  // the window's defaults: gaussian, 3, 15 %, black fill, privacy floor on
    DetectionMethod method = DetectionMethod::Thorough;  // the hybrid misses many faces of group photos
    std::string output_dir;
    std::vector<std::string> inputs;  // photos and folders, as given
    std::string files_from;  // a list file, "-" for standard input; empty when none
    std::string report_path;  // --report; empty when none
    std::string faces_out;  // --faces-out: write the faces found there, no photo
    std::string faces_in;  // --faces-in: treat the faces listed there, no detection
    std::string faces_base;  // --faces-base: the folder the faces file's relative paths start from
    std::string journal_path;  // --journal: one JSON line per photo started and finished, appended
    std::vector<std::string> merge_reports;  // --merge-reports: reports to add up, no photo treated
    int shard_index = 0;  // --shard I/N: this task treats the I-th of N slices of the list
    int shard_count = 1;
    bool keep_folders = false;  // --keep-folders: outputs mirror the input folders
    bool null_list = false;  // --null: the list's paths end with NUL bytes (find -print0)
    long long max_pixels = 0;  // --max-megapixels, in pixels; 0: no limit
    bool recursive = false;
    bool quiet = false;
    bool skip_existing = false;
    bool keep_jpeg_blocks = true;  // off with --no-lossless-jpeg
    int jobs = 1;
    bool help = false;
    bool version = false;
};

// The options, or the one line that says what is wrong with the arguments.
struct BatchCliParse {
    BatchCliOptions options;
    std::string error;
};
// args: the command line without the program name.
BatchCliParse parse_batch_arguments(const std::vector<std::string>& args);

std::string batch_usage_text();
std::string batch_help_text();

}  // namespace gizlova
