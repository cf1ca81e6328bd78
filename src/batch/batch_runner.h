#pragma once

// The batch loop: treats a list of photos with fixed settings and writes the results into
// one folder. Plain C++ over OpenCV, no widgets; the window only shows what it reports.
//
// Threading: run_batch runs on the caller's thread (the batch worker) and starts one helper
// thread per photo for its detection, so reading and writing overlap the detection of the
// next photo. Every event callback is called on the caller's thread, in order.

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "batch/faces_file.h"
#include "cli/progress_line.h"
#include "common/cancel.h"
#include "common/progress.h"
#include "detection/pipeline.h"
#include "imaging/anonymise.h"
#include "imaging/face_box.h"
#include "imaging/metadata.h"

namespace gizlova {

// The run's settings, taken on the UI thread when the run starts.
using BatchSettings = AnonymiseSettings;

struct BatchFailure {
    std::string file_name;
    std::string reason;
    friend bool operator==(const BatchFailure&, const BatchFailure&) = default;
};

enum class BatchPhotoStatus { Processed, NoFace, Failed, Skipped };

// What became of one photo.
struct BatchPhotoResult {
    std::string input_path;
    std::string output_path;  // the output written (or, when skipped, found); empty when none
    BatchPhotoStatus status = BatchPhotoStatus::Failed;
    int faces = 0;  // faces found, also when the result could not be written
    int candidates = 0;  // places to check: scored just under the detector's threshold, not treated
    std::string error;  // why it failed; empty otherwise
    bool renamed = false;  // the output name carries " (n)": an earlier photo has the same name,
                           // or the plain name would replace one of the run's photos
    // The metadata the photo's file carried, which its output (written from pixels) does not.
    std::vector<MetadataItem> removed_metadata;
    bool output_failed = false;  // it failed writing its output (the disk, not the photo)

    // The audit record: what a third party checks the output against.
    std::string input_sha256;  // of the photo file's bytes; empty when they were not read
    std::string output_sha256;  // of the output's bytes as written; empty when none was written
    // Every region known with its source, treated ("treat") or left (a candidate not accepted),
    // in the order treated; empty when the faces' source is not known (a bare detection).
    std::vector<ReviewFace> regions;
    std::vector<bool> floor_raised;  // per region: the privacy floor treated it more strongly
    bool reviewed = false;  // a person checked the photo's regions
    AnonymiseSettings settings;  // what the regions were treated with
    bool lossless_jpeg = true;  // a JPEG output kept the photo's blocks outside the regions
    std::string model_sha256;  // the face model that found the regions; empty when none
};

struct BatchReport {
    int total_files = 0;
    int processed_count = 0;  // photos done, skipped ones included
    int success_count = 0;
    int total_faces = 0;
    int skipped_count = 0;
    std::vector<BatchFailure> failed_files;  // in the order treated
    std::vector<BatchPhotoResult> photos;  // every photo done, in the order treated
};

// What the run reports, in this order: per photo photo_started, then (once it is written or
// has failed) progress; at the end exactly one of finished, cancelled or aborted.
// photo_started of the next photo may come before progress of the previous one, because
// a photo is finished while the next one is examined.
struct BatchEvents {
    std::function<void(const std::string& file_name)> photo_started;
    // Called just before progress, with what became of the photo.
    std::function<void(const BatchPhotoResult& result)> photo_finished;
    ProgressFn progress;  // the photos done of the run's photos
    std::function<void(const BatchReport& report)> finished;
    std::function<void()> cancelled;
    std::function<void(const std::string& error)> aborted;
};

// Finds the faces of an RGB photo (H x W x 3, 8 bits), boxes in pixels of that photo.
using BatchDetectFn = std::function<FaceList(const cv::Mat& rgb)>;

// The batch's detection through the shared pipeline with the given method, the thorough one
// included. It is not given the run's cancel flag: the photo in hand is always finished, and a
// detection cut short would write that photo with its faces left in it.
BatchDetectFn pipeline_batch_detect(DetectorSet detectors, DetectionMethod method);

enum class BatchOutcome { Finished, Cancelled, Aborted };

// A photo's faces to treat, and how many places to check were found beside them.
struct BatchFaces {
    FaceList faces;
    int candidates = 0;
    // For the audit record: the regions with their sources (the ticked ones are faces, in
    // order), whether a person reviewed them and the model that found them.
    std::vector<ReviewFace> regions;
    bool reviewed = false;
    std::string model_sha256;
    BatchFaces() = default;
    BatchFaces(FaceList treated, int places_to_check = 0) : faces(std::move(treated)), candidates(places_to_check) {}
};
// A photo's entry of a faces file (or a detection put as one): its ticked faces to treat, its
// open candidates, its regions for the record.
BatchFaces batch_faces_of(const ReviewPhoto& photo, const std::string& model_sha256);

// Where a photo's faces come from instead of detection (a reviewed faces file, a detection that
// keeps its candidates): given the photo's index in the run's paths, its pixels and the SHA-256
// of the file's bytes they were decoded from (64 hex digits); throws to fail that photo.
using BatchFacesFn = std::function<BatchFaces(int index, const cv::Mat& rgb, const std::string& sha256)>;

struct BatchRunOptions {
    // A photo whose output ("processed_" or "noface_" + its output name) already exists in the
    // output folder is neither read nor written, so an interrupted run can be resumed.
    bool skip_existing = false;
    // The photos' output names (batch_output_names of a longer list this run is a share of, with
    // the same output folder); empty: batch_output_names(paths, output_dir).
    std::vector<std::string> output_names;
    // When set, the photos' faces come from here and detect is not called.
    BatchFacesFn faces;
    // False: every photo is read and its faces found and reported, but nothing is written.
    bool write_outputs = true;
    // A JPEG photo written as JPEG keeps its own coefficients wherever its faces are not
    // (encode_photo_rgb with the photo's file as source); false: encoded whole.
    bool keep_jpeg_blocks = true;
    // A photo of more pixels (width × height as its header gives them) fails before it is
    // decoded, named, so that one oversized photo cannot exhaust the memory of the run; 0: none.
    long long max_pixels = 0;
};

// The common part of each photo's output names, in the order given: its file name, or, when an
// earlier photo already has that name (letter case ignored, as on case-blind file systems),
// "{stem} ({n}){extension}" with the smallest free n from 2. With an output folder, a name whose
// output there ("processed_" or "noface_" + name) is one of the paths themselves (the same file,
// links included, or the same path) is passed over the same way, so no output ever replaces a
// photo of the run. A function of the list (and of which files it names), so a resumed run names
// every photo as the first run did.
// With keep_folders every name is led by the photo's folder (batch_mirrored_folder), so the
// outputs mirror the input folders and names are numbered only within one folder.
std::vector<std::string> batch_output_names(const std::vector<std::string>& paths, const std::string& output_dir = {},
                                            bool keep_folders = false);

// The folder a photo's outputs go to below the output folder with --keep-folders: its folder
// relative to the working folder when it lies below it ("arsiv/2019" for
// "arsiv/2019/IMG_0001.jpg", also given as an absolute path), otherwise its absolute folder
// without the leading '/'. Never leads out of the output folder.
std::string batch_mirrored_folder(const std::string& photo_path);

// The output file of a name of batch_output_names: output_dir/{folder}/{prefix}{file name}.
std::string batch_output_path(const std::string& output_dir, const std::string& prefix, const std::string& name);

// Treats every path in order: "processed_{output name}" with every face anonymised, or
// "noface_{output name}" unchanged, in output_dir; the other of the two, left by an earlier run
// of the same photo, is removed once the new one is written. A failing photo is recorded with its own text
// and printed as "Hata ({name}): {error}"; a renamed output is printed as
// "Ad çakışması ({name}): {output file name}"; the run goes on, except after an output that
// could not be written for a full disk: then it is aborted. cancel is read before each
// photo; the photo in hand is finished and written first. No output replaces one of the paths
// (batch_output_names).
BatchOutcome run_batch(const std::vector<std::string>& paths, const std::string& output_dir,
                       const BatchSettings& settings, const BatchDetectFn& detect, const CancelToken& cancel,
                       const BatchEvents& events, const BatchRunOptions& options = {});

// The report shown at the end of a run (UTF-8); removed_metadata, when given, is a line of its
// own before the output folder (removed_metadata_summary).
std::string batch_report_text(int total, int success, int failed, int faces,
                              const std::vector<BatchFailure>& failed_files, const std::string& output_dir,
                              const std::string& removed_metadata = {});

// What the written outputs left out of their photos' metadata, with how many photos carried each:
// "🧹 Kaldırılan üst veriler: GPS konumu (3 fotoğraf), seri numarası (1 fotoğraf)", or the line
// that none carried any; empty when nothing was written.
std::string removed_metadata_summary(const std::vector<BatchPhotoResult>& photos);

}  // namespace gizlova
