#pragma once

// What a gizlova-batch run tells at its end: the summary printed, the JSON report (and a
// journal's lines, and a photo's own record), reports of several shares added up, and the exit
// status. Plain C++ over QtCore's JSON.

#include <string>
#include <vector>

#include "batch/batch_cli.h"
#include "batch/batch_runner.h"

namespace gizlova {

// The line per photo when standard error is not a terminal.
std::string batch_plain_line(int done, int total, const BatchPhotoResult& result);

// The report of the photos done, rebuilt from their results (a stopped run sends none). Unlike
// the window's report, a photo without faces (written as "noface_") is a success, not a failure:
// the photos done are the successes, the failures and the skipped ones.
BatchReport batch_report_from_results(const std::vector<BatchPhotoResult>& photos, int total);

// The summary printed at the end: the window's report counts (with how many successes had no
// face, when any did), then "{name}: {reason}" per failure, then each renamed output.
std::string batch_summary_text(const BatchReport& report, const std::string& output_dir, bool cancelled);
// The report as JSON: per photo its input path, output path (or null), faces found (null when
// skipped: the photo was not looked at), error (or null).
std::string batch_report_json(const BatchReport& report, const BatchCliOptions& options, bool cancelled);

// One photo's object of the report (and of a journal's "finished" line).
std::string batch_photo_json_line(const BatchPhotoResult& photo);
// One photo's record on its own (the window's "{photo}.json" beside a saved photo): the same
// object as the photo's entry of the report, indented.
std::string batch_photo_record_json(const BatchPhotoResult& photo);
// Where that record goes: "{photo}.json" ("grup_anonim.jpg" → "grup_anonim.jpg.json").
std::string audit_record_path(const std::string& photo_path);
// A journal's line for a photo started.
std::string batch_started_json_line(const std::string& input_path);

// Reports (--report) and journals (--journal) of the shares of one list added up into the report
// of one run: per input the last result, where a later "skipped" (a resumed share passing over
// what an earlier run wrote) keeps the earlier result. Throws Error naming a file that cannot be
// read (Io) or is neither (BadInput).
BatchReport merge_batch_reports(const std::vector<std::string>& files);

// The exit statuses a scheduler can act on.
inline constexpr int kBatchPhotosFailed = 1;  // some photos could not be used: a retry will not help
inline constexpr int kBatchOutputTrouble = 3;  // an output or report could not be written: a retry may

// 0 when no photo failed, 1 when one could not be used, 3 when an output could not be written
// (that wins over 1), 128 + signal after a stop request (130 for Ctrl+C). A photo without faces
// is written ("noface_") and counts as done, not failed.
int batch_exit_status(const BatchReport& report, int stop_signal);

}  // namespace gizlova
