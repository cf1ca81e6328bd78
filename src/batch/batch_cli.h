#pragma once

// The pieces of the gizlova-batch command that are not the batch itself: its arguments, the
// photo list, the output folder check, the progress lines, the summary, the JSON report and the
// exit status. Plain C++, no widgets; the program's main only wires them together.

#include <atomic>
#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/batch_runner.h"
#include "batch/faces_file.h"

namespace gizlova {

struct BatchCliOptions {
    BatchSettings settings;  // the window's defaults: gaussian, 3, 15 %, black fill, privacy floor on
    DetectionMethod method = DetectionMethod::Thorough;  // the hybrid misses many faces of group photos
    std::string output_dir;
    std::vector<std::string> inputs;  // photos and folders, as given
    std::string files_from;           // a list file, "-" for standard input; empty when none
    std::string report_path;          // --report; empty when none
    std::string faces_out;            // --faces-out: write the faces found there, no photo
    std::string faces_in;             // --faces-in: treat the faces listed there, no detection
    std::string faces_base;           // --faces-base: the folder the faces file's relative paths start from
    std::string journal_path;         // --journal: one JSON line per photo started and finished, appended
    std::vector<std::string> merge_reports;  // --merge-reports: reports to add up, no photo treated
    int shard_index = 0;              // --shard I/N: this task treats the I-th of N slices of the list
    int shard_count = 1;
    bool keep_folders = false;        // --keep-folders: outputs mirror the input folders
    bool null_list = false;           // --null: the list's paths end with NUL bytes (find -print0)
    long long max_pixels = 0;         // --max-megapixels, in pixels; 0: no limit
    bool recursive = false;
    bool quiet = false;
    bool skip_existing = false;
    bool keep_jpeg_blocks = true;     // off with --no-lossless-jpeg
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

// Shared by the command-line programs.
// A whole decimal number in [low, high] into out, or the error line naming the option.
std::string parse_int(const std::string& option, const std::string& text, int low, int high, int& out);
bool is_hex_color(const std::string& text);
// The anonymisation options every program takes: --style, --strength, --margin, --color, --method.
bool is_anonymise_option(const std::string& option);
// Applies one of them; the error line, empty when the value is good.
std::string parse_anonymise_option(const std::string& option, const std::string& value, AnonymiseSettings& settings,
                                   DetectionMethod& method);
// Their lines of the --help text.
std::string anonymise_options_help(DetectionMethod default_method);

std::string batch_usage_text();
std::string batch_help_text();
std::string batch_version_text();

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

// A list that is not a list of paths; what() says why and on which line, never the line itself.
struct BatchListError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The longest path a list line may hold (the system's own path limit).
inline constexpr std::size_t kMaxListLineBytes = 4096;

// One path a line; empty lines are skipped and a line's trailing carriage return dropped.
// Throws BatchListError at a line longer than kMaxListLineBytes or at a NUL byte (a binary
// file or a device, not a list), so the reading never grows without bound.
// With nul_separated (--null, a list of find -print0) the paths end at NUL bytes instead, so a
// name may hold a line break; a carriage return is then part of the name.
std::vector<std::string> read_batch_file_list(std::istream& in, bool nul_separated = false);

// Creates the output folder when missing and checks that files can be created in it.
// Returns the reason it cannot be used, empty when it can.
std::string prepare_batch_output_dir(const std::string& dir);
// The same for the folder a report file goes into.
std::string check_batch_report_path(const std::string& path);
// The problem with writing a file at path ("" when none): file, folder and into name it in the
// messages ("yüz dosyası", "yüz dosyasının klasörü", "yüz dosyasının klasörüne").
std::string check_file_to_write(const std::string& path, const std::string& file, const std::string& folder,
                                const std::string& into);
// The same for the folder a faces file (--faces-out) goes into.
std::string check_batch_faces_path(const std::string& path);

// "m:ss", or "h:mm:ss" from an hour on.
std::string format_batch_duration(double seconds);
// The terminal's progress line (redrawn in place): done/total, percent, the photo in hand,
// elapsed time and, once a photo is done, an estimate of the time left; at most width columns.
std::string batch_progress_line(int done, int total, const std::string& photo, double elapsed_seconds, int width);
// The line per photo when standard error is not a terminal.
std::string batch_plain_line(int done, int total, const BatchPhotoResult& result);

// The indices of the whole list a task of --shard I/N treats: the I-th of N contiguous slices,
// their sizes differing by at most one.
std::vector<int> batch_shard(int count, int index, int shards);

// Removes the temporary files ('.{name}.tmp-{pid}-…') that a process killed while writing left
// in folder: those of a process no longer running on this machine and unchanged for a minute
// (another machine's process writing into a shared folder has written its photo by then).
// Returns how many were removed.
int remove_stale_temporaries(const std::string& folder);

// A run of gizlova-batch. One job: run_batch over the whole list (reading and writing overlap
// the detection; at most two photos in flight). N jobs: N threads take the next photo of the
// list and treat it start to end, each with its own detectors (make_detect(k) for job k) and
// OpenCV single-threaded: N photos in flight. Output names are those of the whole list. With a
// chosen photo inside the output folder one job is used, so that no output replaces a photo
// another job still reads. The events come from the jobs' threads, one call at a time; done
// counts the photos done so far. A stop request lets each job finish the photo in hand. With
// --shard only the task's slice is treated (batch_shard), under the names of the whole list;
// stale temporary files in the folders it writes to are removed first.
struct BatchJobsEvents {
    std::function<void(const std::string& input_path)> photo_started;
    std::function<void(const BatchPhotoResult& result, int done)> photo_finished;
};
struct BatchJobsResult {
    BatchOutcome outcome = BatchOutcome::Finished;  // Cancelled or Aborted when any share was
    BatchReport report;                             // the photos done, in the list's order
    std::string error;                              // why a share was aborted
};
// make_faces, when given, gives job k where its photos' faces come from instead of detection
// (the index it is called with is the photo's index in photos); with --faces-out nothing is
// written.
BatchJobsResult run_batch_jobs(const std::vector<std::string>& photos, const BatchCliOptions& options,
                               const std::function<BatchDetectFn(int job)>& make_detect,
                               const std::atomic<bool>& stop, const BatchJobsEvents& events,
                               const std::function<BatchFacesFn(int job)>& make_faces = {});

// The faces of a reviewed faces file for the photos of a --faces-in run: each photo is found in
// the file by its path (relative ones taken against the file's folder) or, failing that, as the
// same file by another path; a photo that is not in the file, whose size is not the one
// recorded, or whose bytes are not those the file's SHA-256 names, fails with a reason that says
// so. Throws FacesFileError when two entries are the same file.
class ReviewedFaces {
public:
    // base, when given, is the folder the file's relative paths are taken against instead of
    // the file's own (--faces-base: the file was moved away from its photos and back).
    ReviewedFaces(const std::string& faces_file_path, const std::vector<ReviewPhoto>& photos,
                  const std::string& base = {});
    // The face model that found the file's faces, for the record.
    void set_model_sha256(const std::string& sha256) { model_sha256_ = sha256; }
    // The photos of the file, their paths as a program opens them, in the file's order.
    std::vector<std::string> paths() const;
    // The file's own photos become the list (none were given): each must lie in the faces
    // file's folder (or the base) or below it, and one without a ticked face is written untreated only when a
    // person reviewed it. Throws FacesFileError naming the first entry outside the folder.
    void take_own_photos();
    // The faces to treat in the photo at path, whose pixels are rgb, decoded from bytes whose
    // SHA-256 is sha256 (empty: not known), with its places to check not accepted (counted for
    // the report) and the file's regions for the record. Throws std::runtime_error.
    BatchFaces faces_for(const std::string& path, const cv::Mat& rgb, const std::string& sha256 = {}) const;

private:
    const ReviewPhoto* find(const std::string& path) const;
    std::string file_path_;
    std::string anchor_;  // where relative paths are taken from: the file, or a file in the base
    std::vector<ReviewPhoto> photos_;
    std::vector<std::string> resolved_;
    std::vector<std::string> normal_;  // resolved_, absolute and lexically normal
    bool own_photos_ = false;
    std::string model_sha256_;
};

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
// what an earlier run wrote) keeps the earlier result. Throws std::runtime_error naming a file
// that cannot be read or is neither.
BatchReport merge_batch_reports(const std::vector<std::string>& files);

// The exit statuses a scheduler can act on.
inline constexpr int kBatchPhotosFailed = 1;  // some photos could not be used: a retry will not help
inline constexpr int kBatchOutputTrouble = 3;  // an output or report could not be written: a retry may

// 0 when no photo failed, 1 when one could not be used, 3 when an output could not be written
// (that wins over 1), 128 + signal after a stop request (130 for Ctrl+C). A photo without faces
// is written ("noface_") and counts as done, not failed.
int batch_exit_status(const BatchReport& report, int stop_signal);

}  // namespace gizlova
