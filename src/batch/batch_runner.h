#pragma once

// The batch loop: treats a list of photos with fixed settings and writes the results into
// one folder. Plain C++ over OpenCV, no widgets; the window only shows what it reports.
//
// Threading: run_batch runs on the caller's thread (the batch worker) and starts one helper
// thread per photo for its detection, so reading and writing overlap the detection of the
// next photo. Every event callback is called on the caller's thread, in order.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/pipeline.h"
#include "imaging/anonymise.h"
#include "imaging/face_box.h"

namespace gizlova {

// The run's settings, taken on the UI thread when the run starts.
using BatchSettings = AnonymiseSettings;

struct BatchFailure {
    std::string file_name;
    std::string reason;
    friend bool operator==(const BatchFailure&, const BatchFailure&) = default;
};

struct BatchReport {
    int total_files = 0;
    int processed_count = 0;
    int success_count = 0;
    int total_faces = 0;
    std::vector<BatchFailure> failed_files;  // in the order treated
};

// What the run reports, in this order: per photo photo_started, then (once it is written or
// has failed) progress; at the end exactly one of finished, cancelled or aborted.
// photo_started of the next photo may come before progress of the previous one, because
// a photo is finished while the next one is examined.
struct BatchEvents {
    std::function<void(const std::string& file_name)> photo_started;
    std::function<void(double fraction, int percent)> progress;
    std::function<void(const BatchReport& report)> finished;
    std::function<void()> cancelled;
    std::function<void(const std::string& error)> aborted;
};

// Finds the faces of an RGB photo (H x W x 3, 8 bits), boxes in pixels of that photo.
using BatchDetectFn = std::function<FaceList(const cv::Mat& rgb)>;

// The batch's detection through the shared pipeline with the given method, "thorough"
// included. It is not given the run's cancel flag: the photo in hand is always finished, and a
// detection cut short would write that photo with its faces left in it.
BatchDetectFn pipeline_batch_detect(DetectorSet detectors, std::string method);

enum class BatchOutcome { Finished, Cancelled, Aborted };

// Treats every path in order: "processed_{name}" with every face anonymised, or
// "noface_{name}" unchanged, in output_dir. A failing photo is recorded with its own text
// and printed as "Hata ({name}): {error}"; the run goes on. cancel is read before each photo;
// the photo in hand is finished and written first. A chosen photo that an output would
// replace before it is read is read into memory first.
BatchOutcome run_batch(const std::vector<std::string>& paths, const std::string& output_dir,
                       const BatchSettings& settings, const BatchDetectFn& detect, const std::atomic<bool>& cancel,
                       const BatchEvents& events);

// Whole-number percentage of processed out of total (truncated).
int batch_percent(int processed, int total);

// The report shown at the end of a run (UTF-8).
std::string batch_report_text(int total, int success, int failed, int faces,
                              const std::vector<BatchFailure>& failed_files, const std::string& output_dir);

// How the output folder is opened in the system's file manager: the program and its only
// argument. system is "Windows", "Darwin" or anything else.
struct FileManagerCommand {
    std::string program;
    std::string argument;
};
FileManagerCommand file_manager_command(const std::string& system, const std::string& folder);

}  // namespace gizlova
