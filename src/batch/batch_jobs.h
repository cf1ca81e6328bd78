#pragma once

// The jobs of a gizlova-batch run: the list (or this task's slice of it) shared among N jobs,
// each treating its photos with run_batch. Plain C++, no widgets.

#include <functional>
#include <string>
#include <vector>

#include "batch/batch_cli.h"
#include "batch/batch_runner.h"
#include "common/cancel.h"

namespace gizlova {

// The indices of the whole list a task of --shard I/N treats: the I-th of N contiguous slices,
// their sizes differing by at most one.
std::vector<int> batch_shard(int count, int index, int shards);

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
    BatchReport report;  // the photos done, in the list's order
    std::string error;  // why a share was aborted
};
// make_faces, when given, gives job k where its photos' faces come from instead of detection
// (the index it is called with is the photo's index in photos); with --faces-out nothing is
// written.
BatchJobsResult run_batch_jobs(const std::vector<std::string>& photos, const BatchCliOptions& options,
                               const std::function<BatchDetectFn(int job)>& make_detect, const CancelToken& stop,
                               const BatchJobsEvents& events,
                               const std::function<BatchFacesFn(int job)>& make_faces = {});

}  // namespace gizlova
