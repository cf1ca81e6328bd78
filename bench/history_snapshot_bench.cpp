// Cost of one edit-history snapshot of a 6000 × 4000 result, and the memory of a full history.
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

void BM_SnapshotEncode6000x4000(benchmark::State& state) {
    const cv::Mat& photo = big_photo();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto jpeg = gizlova::encode_snapshot_jpeg(photo);
        bytes = jpeg.size();
        benchmark::DoNotOptimize(jpeg.data());
    }
    state.counters["snapshot_MB"] = bytes / 1e6;
    state.counters["history_of_20_MB"] = 20 * bytes / 1e6;
    state.counters["raw_MB"] = photo.total() * photo.elemSize() / 1e6;
}
BENCHMARK(BM_SnapshotEncode6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SnapshotDecode6000x4000(benchmark::State& state) {
    const auto jpeg = gizlova::encode_snapshot_jpeg(big_photo());
    for (auto _ : state) benchmark::DoNotOptimize(gizlova::decode_snapshot_jpeg(jpeg).data);
}
BENCHMARK(BM_SnapshotDecode6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
