#include "batch/batch_jobs.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <opencv2/core/utility.hpp>

#include "batch/batch_report.h"
#include "cli/file_names.h"
#include "cli/output_paths.h"

namespace gizlova {

namespace fs = std::filesystem;

BatchJobsResult run_batch_jobs(const std::vector<std::string>& photos, const BatchCliOptions& options,
                               const std::function<BatchDetectFn(int job)>& make_detect,
                               const std::atomic<bool>& stop, const BatchJobsEvents& events,
                               const std::function<BatchFacesFn(int job)>& make_faces) {
    // This task's photos; names, as every task's, come from the whole list.
    const std::vector<int> selected = batch_shard(static_cast<int>(photos.size()), options.shard_index, options.shard_count);
    const int count = static_cast<int>(selected.size());
    int jobs = std::clamp(options.jobs, 1, std::max(1, count));
    const bool photo_in_output = std::any_of(photos.begin(), photos.end(), [&](const std::string& p) {
        return same_folder(fs::path(p).parent_path().empty() ? "." : fs::path(p).parent_path(), options.output_dir);
    });
    if (photo_in_output) jobs = 1;

    const std::vector<std::string> names = batch_output_names(photos, options.output_dir, options.keep_folders);
    if (options.faces_out.empty()) {
        // A process killed while writing leaves its temporary file beside the output.
        std::set<std::string> folders;
        for (int i : selected) folders.insert(fs::path(batch_output_path(options.output_dir, "", names[i])).parent_path().string());
        for (const std::string& folder : folders) remove_stale_temporaries(folder);
    }
    std::mutex mutex;
    std::vector<std::optional<BatchPhotoResult>> results(photos.size());
    int done = 0;
    BatchJobsResult result;
    // run_batch over some photos of the list, with their names from the whole list.
    const auto run_share = [&](int job, const std::vector<int>& indices) {
        BatchRunOptions run_options;
        run_options.skip_existing = options.skip_existing;
        run_options.write_outputs = options.faces_out.empty();
        run_options.keep_jpeg_blocks = options.keep_jpeg_blocks;
        run_options.max_pixels = options.max_pixels;
        if (make_faces) {
            run_options.faces = [faces = make_faces(job), &indices](int local, const cv::Mat& rgb,
                                                                     const std::string& sha256) {
                return faces(indices[local], rgb, sha256);
            };
        }
        std::vector<std::string> paths;
        for (int i : indices) {
            paths.push_back(photos[i]);
            run_options.output_names.push_back(names[i]);
        }
        std::size_t started = 0, finished = 0;
        BatchEvents share_events;
        share_events.photo_started = [&](const std::string&) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (events.photo_started) events.photo_started(photos[indices[started]]);
            ++started;
        };
        share_events.photo_finished = [&](const BatchPhotoResult& r) {
            const std::lock_guard<std::mutex> lock(mutex);
            results[indices[finished++]] = r;
            ++done;
            if (events.photo_finished) events.photo_finished(r, done);
        };
        std::string error;
        share_events.aborted = [&](const std::string& e) { error = e; };
        const BatchOutcome outcome =
            run_batch(paths, options.output_dir, options.settings, make_detect(job), stop, share_events, run_options);
        if (outcome == BatchOutcome::Aborted) {
            const std::lock_guard<std::mutex> lock(mutex);
            result.outcome = outcome;
            result.error = error;
        }
        return outcome;
    };
    if (jobs == 1) {
        run_share(0, selected);
    } else {
        // Each job treats one photo at a time, start to end, with OpenCV on its own thread only:
        // no job waits for another's share of a parallel loop, which on a busy machine costs more
        // than it gains.
        const int opencv_threads = cv::getNumThreads();
        cv::setNumThreads(1);
        std::atomic<int> next{0};
        const auto job_loop = [&](int job) {
            for (int k = next++; k < count && !stop.load(); k = next++)
                if (run_share(job, {selected[k]}) != BatchOutcome::Finished) break;
        };
        std::vector<std::thread> threads;
        for (int job = 1; job < jobs; ++job) threads.emplace_back(job_loop, job);
        job_loop(0);
        for (std::thread& t : threads) t.join();
        cv::setNumThreads(opencv_threads);
    }
    if (result.outcome != BatchOutcome::Aborted && stop.load() && done < count) result.outcome = BatchOutcome::Cancelled;

    std::vector<BatchPhotoResult> in_order;
    for (auto& r : results)
        if (r) in_order.push_back(std::move(*r));
    result.report = batch_report_from_results(in_order, count);
    return result;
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
