// Speed and memory of a batch run: 20 photos of 4000 x 3000 with 1 to 5 faces each, made from
// the face photos in ../shared/faces (plain gradients without faces when that folder is absent).
// BM_BatchRun reports photos per second and the peak resident memory of the run; the other
// benchmarks time one photo's steps, to show where the time goes.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "batch/batch_jobs.h"
#include "batch/batch_runner.h"
#include "detection/pipeline.h"
#include "imaging/image_io.h"
#include "support/process_memory.h"

namespace {

using namespace gizlova;

constexpr int kPhotos = 20;
const cv::Size kPhotoSize(4000, 3000);

// Resizes src to cover the tile and crops the middle.
void cover(const cv::Mat& src, cv::Mat tile) {
    const double scale = std::max(double(tile.cols) / src.cols, double(tile.rows) / src.rows);
    cv::Mat big;
    cv::resize(src, big, cv::Size(), scale, scale, cv::INTER_LINEAR);
    const cv::Rect middle((big.cols - tile.cols) / 2, (big.rows - tile.rows) / 2, tile.cols, tile.rows);
    big(middle).copyTo(tile);
}

// Makes the photos once per process: photo k shows 1 + k % 5 faces.
class PhotoSet {
public:
    PhotoSet() {
        const QString faces = QStringLiteral(GIZLOVA_SHARED_DIR "/faces");
        const auto load = [&](const char* name) { return cv::imread((faces + "/" + name).toStdString()); };
        const cv::Mat one = load("usgov_obama-1080p.jpg");
        const cv::Mat two = load("usgov_two_people.jpg");
        const cv::Mat three = load("voc_2008_001322.jpg");
        const cv::Mat four = load("fddb_2002_07_20_img_588.jpg");
        with_faces_ = !one.empty() && !two.empty() && !three.empty() && !four.empty();
        cv::RNG rng(7);
        for (int k = 0; k < kPhotos; ++k) {
            cv::Mat photo(kPhotoSize, CV_8UC3);
            const int count = 1 + k % 5;
            if (!with_faces_) {
                for (int y = 0; y < photo.rows; ++y) photo.row(y).setTo(cv::Scalar(y % 256, (y / 12) % 256, 90 + k));
            } else if (count == 5) {
                const int half = photo.cols / 2;
                cover(two, photo(cv::Rect(0, 0, half, photo.rows)));
                cover(three, photo(cv::Rect(half, 0, photo.cols - half, photo.rows)));
            } else {
                cover(count == 1 ? one : count == 2 ? two : count == 3 ? three : four, photo);
            }
            // Sensor-like grain, so the files compress like camera photos rather than flat art.
            cv::Mat grain(photo.size(), CV_8UC3);
            rng.fill(grain, cv::RNG::NORMAL, 0, 4);
            cv::add(photo, grain, photo);
            const std::string path =
                QDir(dir_.path()).filePath(QStringLiteral("foto_%1.jpg").arg(k, 2, 10, QChar('0'))).toStdString();
            cv::imwrite(path, photo, {cv::IMWRITE_JPEG_QUALITY, 92});
            paths_.push_back(path);
        }
        QDir().mkpath(QString::fromStdString(output_dir()));
        detectors_ = load_detection_models(GIZLOVA_WITH_MEDIAPIPE, [](const std::string& name) {
            return std::string(GIZLOVA_SOURCE_DIR "/resources/") + name;
        });
    }

    const std::vector<std::string>& paths() const { return paths_; }
    const DetectorSet& detectors() const { return detectors_; }
    bool with_faces() const { return with_faces_; }
    std::string output_dir() const { return dir_.path().toStdString() + "/out"; }

    static PhotoSet& get() {
        static PhotoSet set;
        return set;
    }

private:
    QTemporaryDir dir_;
    std::vector<std::string> paths_;
    DetectorSet detectors_;
    bool with_faces_ = false;
};

using bench::process_cpu_seconds;
using bench::reset_peak_rss;
using bench::status_mib;

void BM_BatchRun(benchmark::State& state) {
    PhotoSet& set = PhotoSet::get();
    const BatchSettings settings;  // the defaults: gaussian, strength 3, margin 15 %
    const BatchDetectFn detect = [&set](const cv::Mat& rgb) {
        return detect_faces_sync(set.detectors(), rgb, DetectionMethod::Hybrid);
    };
    const CancelToken cancel;
    BatchReport report;
    BatchEvents events;
    events.finished = [&report](const BatchReport& r) { report = r; };
    const double before = status_mib("VmRSS:");
    reset_peak_rss();
    const double cpu_before = process_cpu_seconds();
    for (auto _ : state) {
        run_batch(set.paths(), set.output_dir(), settings, detect, cancel, events);
    }
    // All threads' CPU per photo: with the machine to itself, two cores give at most 2 / this.
    state.counters["cpu_s/photo"] = (process_cpu_seconds() - cpu_before) / (double(kPhotos) * state.iterations());
    state.counters["photos/s"] = benchmark::Counter(double(kPhotos) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["peak_MiB"] = status_mib("VmHWM:");
    state.counters["rss_before_MiB"] = before;
    state.counters["faces"] = report.total_faces;
    state.counters["successes"] = report.success_count;
    if (!set.with_faces()) state.SetLabel("../shared/faces absent: photos without faces");
}
BENCHMARK(BM_BatchRun)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

// The command's run (run_batch_jobs) with 1 and 2 jobs, each job with its own detectors:
// photos per second and peak memory, in process (bench/batch_vs_peer.sh times the program).
void BM_BatchJobs(benchmark::State& state) {
    PhotoSet& set = PhotoSet::get();
    BatchCliOptions options;
    options.output_dir = set.output_dir();
    options.jobs = static_cast<int>(state.range(0));
    std::vector<DetectorSet> detectors{set.detectors()};
    while (static_cast<int>(detectors.size()) < options.jobs) {
        detectors.push_back(load_detection_models(GIZLOVA_WITH_MEDIAPIPE, [](const std::string& name) {
            return std::string(GIZLOVA_SOURCE_DIR "/resources/") + name;
        }));
    }
    const auto make_detect = [&](int job) -> BatchDetectFn {
        return [&set = detectors[job]](const cv::Mat& rgb) {
            return detect_faces_sync(set, rgb, DetectionMethod::Hybrid);
        };
    };
    const CancelToken stop;
    reset_peak_rss();
    BatchJobsResult result;
    for (auto _ : state) result = run_batch_jobs(set.paths(), options, make_detect, stop, {});
    state.counters["photos/s"] = benchmark::Counter(double(kPhotos) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["peak_MiB"] = status_mib("VmHWM:");
    state.counters["faces"] = result.report.total_faces;
}
BENCHMARK(BM_BatchJobs)->DenseRange(1, 2)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The same photos treated one step after another, without overlap: CPU seconds per photo of
// each step (all threads of the process), to show where the time goes.
void BM_StepsOneAfterAnother(benchmark::State& state) {
    PhotoSet& set = PhotoSet::get();
    const std::string target = set.output_dir() + "/step.jpg";
    double decode = 0, detect = 0, styles = 0, encode = 0;
    for (auto _ : state) {
        for (const std::string& path : set.paths()) {
            double t0 = process_cpu_seconds();
            cv::Mat rgb = read_photo_rgb(path);
            double t1 = process_cpu_seconds();
            const FaceList faces = detect_faces_sync(set.detectors(), rgb, DetectionMethod::Hybrid);
            double t2 = process_cpu_seconds();
            anonymise_faces(rgb, faces, BatchSettings{});
            double t3 = process_cpu_seconds();
            write_photo_rgb(rgb, target);
            double t4 = process_cpu_seconds();
            decode += t1 - t0;
            detect += t2 - t1;
            styles += t3 - t2;
            encode += t4 - t3;
        }
    }
    const double photos = double(kPhotos) * state.iterations();
    state.counters["decode_s"] = decode / photos;
    state.counters["detect_s"] = detect / photos;
    state.counters["styles_s"] = styles / photos;
    state.counters["encode_s"] = encode / photos;
    state.counters["photos/s"] = benchmark::Counter(photos, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StepsOneAfterAnother)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// Detection alone by method (0 mediapipe, 1 opencv_haar, 2 hybrid): CPU seconds per photo.
void BM_DetectByMethod(benchmark::State& state) {
    static const DetectionMethod methods[] = {DetectionMethod::MediaPipe, DetectionMethod::OpenCvHaar,
                                              DetectionMethod::Hybrid};
    const DetectionMethod method = methods[state.range(0)];
    PhotoSet& set = PhotoSet::get();
    std::vector<cv::Mat> photos;
    for (int k = 0; k < 5; ++k) photos.push_back(read_photo_rgb(set.paths()[k]));
    const double before = process_cpu_seconds();
    for (auto _ : state) {
        for (const cv::Mat& rgb : photos) benchmark::DoNotOptimize(detect_faces_sync(set.detectors(), rgb, method));
    }
    state.counters["cpu_s/photo"] = (process_cpu_seconds() - before) / (5.0 * state.iterations());
    state.SetLabel(std::string(detection_method_id(method)));
}
BENCHMARK(BM_DetectByMethod)->DenseRange(0, 2)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
