#include "batch/batch_jobs.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <set>

#include <opencv2/core/utility.hpp>

#include "batch/batch_report.h"
#include "cli/output_paths.h"
#include "common/file_names.h"
#include "common/workers.h"

namespace gizlova {

namespace fs = std::filesystem;

namespace {

// One run of the jobs: which photos, with how many jobs, each share's results gathered under
// one lock in the list's order.
class BatchJobs {
public:
    BatchJobs(const std::vector<std::string>& photos, const BatchCliOptions& options,
              const std::function<BatchDetectFn(int job)>& make_detect, const CancelToken& stop,
              const BatchJobsEvents& events, const std::function<BatchFacesFn(int job)>& make_faces)
        : photos_(photos), options_(options), make_detect_(make_detect), stop_(stop), events_(events),
          make_faces_(make_faces),
          // This task's photos; names, as every task's, come from the whole list.
          selected_(batch_shard(static_cast<int>(photos.size()), options.shard_index, options.shard_count)),
          names_(batch_output_names(photos, options.output_dir, options.keep_folders)), results_(photos.size()) {}

    BatchJobsResult run() {
        remove_stale_temporaries_of_outputs();
        const int jobs = job_count();
        if (jobs == 1) run_share(0, selected_);
        else run_jobs(jobs);
        return result();
    }

private:
    int count() const { return static_cast<int>(selected_.size()); }

    // With a chosen photo inside the output folder one job is used, so that no output replaces a
    // photo another job still reads.
    int job_count() const {
        const bool photo_in_output = std::any_of(photos_.begin(), photos_.end(), [&](const std::string& p) {
            return same_folder(fs::path(p).parent_path().empty() ? "." : fs::path(p).parent_path(),
                               options_.output_dir);
        });
        return photo_in_output ? 1 : std::clamp(options_.jobs, 1, std::max(1, count()));
    }

    // A process killed while writing leaves its temporary file beside the output.
    void remove_stale_temporaries_of_outputs() const {
        if (!options_.faces_out.empty()) return;
        std::set<std::string> folders;
        for (int i : selected_)
            folders.insert(fs::path(batch_output_path(options_.output_dir, "", names_[i])).parent_path().string());
        for (const std::string& folder : folders) remove_stale_temporaries(folder);
    }

    // run_batch over some photos of the list, with their names from the whole list.
    BatchOutcome run_share(int job, const std::vector<int>& indices) {
        BatchRunOptions run_options;
        run_options.skip_existing = options_.skip_existing;
        run_options.write_outputs = options_.faces_out.empty();
        run_options.keep_jpeg_blocks = options_.keep_jpeg_blocks;
        run_options.max_pixels = options_.max_pixels;
        if (make_faces_) {
            run_options.faces = [faces = make_faces_(job), &indices](int local, const cv::Mat& rgb,
                                                                     const std::string& sha256) {
                return faces(indices[local], rgb, sha256);
            };
        }
        std::vector<std::string> paths;
        for (int i : indices) {
            paths.push_back(photos_[i]);
            run_options.output_names.push_back(names_[i]);
        }
        std::size_t started = 0, finished = 0;
        BatchEvents share_events;
        share_events.photo_started = [&](const std::string&) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (events_.photo_started) events_.photo_started(photos_[indices[started]]);
            ++started;
        };
        share_events.photo_finished = [&](const BatchPhotoResult& r) {
            const std::lock_guard<std::mutex> lock(mutex_);
            results_[indices[finished++]] = r;
            ++done_;
            if (events_.photo_finished) events_.photo_finished(r, done_);
        };
        std::string error;
        share_events.aborted = [&](const std::string& e) { error = e; };
        const BatchOutcome outcome = run_batch(paths, options_.output_dir, options_.settings, make_detect_(job), stop_,
                                               share_events, run_options);
        if (outcome == BatchOutcome::Aborted) {
            const std::lock_guard<std::mutex> lock(mutex_);
            outcome_ = outcome;
            error_ = error;
        }
        return outcome;
    }

    // Each job treats one photo at a time, start to end, with OpenCV on its own thread only: no
    // job waits for another's share of a parallel loop, which on a busy machine costs more than
    // it gains.
    void run_jobs(int jobs) {
        const int opencv_threads = cv::getNumThreads();
        cv::setNumThreads(1);
        const auto job_loop = [this](int job) {
            for (int k = next_++; k < count() && !stop_.cancelled(); k = next_++)
                if (run_share(job, {selected_[k]}) != BatchOutcome::Finished) break;
        };
        std::vector<std::future<void>> others;
        for (int job = 1; job < jobs; ++job) others.push_back(run_ahead([&job_loop, job] { job_loop(job); }));
        std::exception_ptr failure;
        const auto wait_for = [&](const std::function<void()>& work) {
            try {
                work();
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        };
        wait_for([&] { job_loop(0); });
        for (std::future<void>& job : others) wait_for([&] { job.get(); });
        cv::setNumThreads(opencv_threads);
        if (failure) std::rethrow_exception(failure);
    }

    BatchJobsResult result() {
        BatchJobsResult result;
        result.outcome = outcome_;
        result.error = error_;
        if (result.outcome != BatchOutcome::Aborted && stop_.cancelled() && done_ < count())
            result.outcome = BatchOutcome::Cancelled;
        std::vector<BatchPhotoResult> in_order;
        for (auto& r : results_)
            if (r) in_order.push_back(std::move(*r));
        result.report = batch_report_from_results(in_order, count());
        return result;
    }

    const std::vector<std::string>& photos_;
    const BatchCliOptions& options_;
    const std::function<BatchDetectFn(int job)>& make_detect_;
    const CancelToken stop_;
    const BatchJobsEvents& events_;
    const std::function<BatchFacesFn(int job)>& make_faces_;
    const std::vector<int> selected_;
    const std::vector<std::string> names_;

    std::mutex mutex_;  // guards what follows, written by every job
    std::vector<std::optional<BatchPhotoResult>> results_;
    int done_ = 0;
    BatchOutcome outcome_ = BatchOutcome::Finished;
    std::string error_;
    std::atomic<int> next_{0};  // the next photo of selected_ a job takes
};

}  // namespace

BatchJobsResult run_batch_jobs(const std::vector<std::string>& photos, const BatchCliOptions& options,
                               const std::function<BatchDetectFn(int job)>& make_detect, const CancelToken& stop,
                               const BatchJobsEvents& events, const std::function<BatchFacesFn(int job)>& make_faces) {
    return BatchJobs(photos, options, make_detect, stop, events, make_faces).run();
}

std::vector<int> batch_shard(int count, int index, int shards) {
    shards = std::max(shards, 1);
    const long long begin = static_cast<long long>(count) * index / shards;
    const long long end = static_cast<long long>(count) * (index + 1) / shards;
    std::vector<int> slice;
    for (long long i = begin; i < end; ++i) slice.push_back(static_cast<int>(i));
    return slice;
}

}  // namespace gizlova
