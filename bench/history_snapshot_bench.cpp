// Cost of one edit-history snapshot of a 6000 × 4000 result with three treated faces, and the
// memory of a full history.
#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QFileInfo>

#include "history/snapshot.h"

namespace {

// A photo-like 24-megapixel picture: a real photo scaled up when ../shared is there, else smooth
// synthetic shapes; sensor-like noise on top, as a camera's output has.
const cv::Mat& big_photo() {
    static const cv::Mat photo = [] {
        cv::Mat rgb;
        const std::string sample = GIZLOVA_SHARED_DIR "/faces/usgov_obama-1080p.jpg";
        if (QFileInfo::exists(QString::fromStdString(sample))) {
            cv::Mat bgr = cv::imread(sample, cv::IMREAD_COLOR);
            cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        } else {
            rgb = cv::Mat(400, 600, CV_8UC3);
            cv::randu(rgb, cv::Scalar::all(0), cv::Scalar::all(255));
            cv::GaussianBlur(rgb, rgb, cv::Size(), 12);
            cv::normalize(rgb, rgb, 0, 255, cv::NORM_MINMAX);
        }
        cv::resize(rgb, rgb, cv::Size(6000, 4000), 0, 0, cv::INTER_CUBIC);
        cv::Mat noise(rgb.size(), CV_16SC3);
        cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(3));
        cv::Mat out;
        cv::add(rgb, noise, out, cv::noArray(), CV_8UC3);
        return out;
    }();
    return photo;
}

// The result of one apply: the photo with a few faces' regions treated.
const cv::Mat& big_result() {
    static const cv::Mat result = [] {
        cv::Mat out = big_photo().clone();
        for (const cv::Rect face :
             {cv::Rect(800, 700, 900, 1100), cv::Rect(3000, 900, 700, 850), cv::Rect(4600, 1800, 500, 600)}) {
            cv::GaussianBlur(out(face), out(face), cv::Size(), 40);
        }
        return out;
    }();
    return result;
}

void BM_SnapshotEncode6000x4000(benchmark::State& state) {
    big_result();  // made once, outside the timing
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto stored = gizlova::store_result(big_photo(), big_result());
        bytes = stored->bytes();
        benchmark::DoNotOptimize(stored.get());
    }
    state.counters["snapshot_MB"] = bytes / 1e6;
    state.counters["history_of_20_MB"] = 20 * bytes / 1e6;
    state.counters["raw_MB"] = big_photo().total() * big_photo().elemSize() / 1e6;
}
BENCHMARK(BM_SnapshotEncode6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SnapshotDecode6000x4000(benchmark::State& state) {
    const auto stored = gizlova::store_result(big_photo(), big_result());
    for (auto _ : state) benchmark::DoNotOptimize(gizlova::restore_result(big_photo(), *stored).data);
}
BENCHMARK(BM_SnapshotDecode6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
