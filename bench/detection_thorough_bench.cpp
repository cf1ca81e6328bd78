// Thorough detection (BlazeFace over an image pyramid of tiles) on a 4000 x 3000 and a
// 1024 x 683 photo, and on camera-sized ones of 24 and 48 megapixels, wall time with all of
// OpenCV's threads. Target on a 2-core machine: 1.0 s for the 4000 x 3000 photo. Counters:
// inferences and the threads' summed seconds per pyramid level (tile side in photo pixels;
// "whole" is the letterboxed photo), and the process's CPU seconds per run (cpu_s), which tells
// what a quiet machine would take when other work shares the cores.
// BM_ThoroughOnKernels runs the tiles on each kernel set the processor has.

#include <benchmark/benchmark.h>

#include <string>

#include <sys/resource.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/blazeface/blazeface.h"
#include "detection/thorough.h"

namespace {

using namespace gizlova;

const std::string kSource = GIZLOVA_SOURCE_DIR;

// A group photo: the test portrait pasted at several sizes on a noisy background.
cv::Mat group_photo(cv::Size size) {
    cv::Mat bgr = cv::imread(kSource + "/tests/data/astronaut_256.jpg");
    cv::Mat face;
    cv::cvtColor(bgr, face, cv::COLOR_BGR2RGB);
    cv::Mat photo(size, CV_8UC3);
    cv::RNG rng(7);
    rng.fill(photo, cv::RNG::UNIFORM, cv::Scalar::all(60), cv::Scalar::all(200));
    cv::GaussianBlur(photo, photo, cv::Size(0, 0), 3.0);
    int x = 10, y = 10, row = 0;
    for (int side : {40, 60, 90, 130, 200, 300, 450, 700}) {
        if (side > size.height - 20) break;
        if (x + side > size.width - 10) {
            x = 10;
            y += row + 10;
            row = 0;
        }
        if (y + side > size.height - 10) break;
        cv::Mat scaled;
        cv::resize(face, scaled, cv::Size(side, side), 0, 0, cv::INTER_AREA);
        scaled.copyTo(photo(cv::Rect(x, y, side, side)));
        x += side + 10;
        row = std::max(row, side);
    }
    return photo;
}

void run_thorough(benchmark::State& state, blazeface::KernelSet set, bool keep_buffers = false) {
    const cv::Mat photo = group_photo(cv::Size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
    static BlazeFaceDetector prototype(kSource + "/resources/blaze_face_short_range.tflite");
    if (set > blazeface::best_kernel_set()) {
        state.SkipWithError("the processor lacks these kernels");
        return;
    }
    prototype.set_kernel_set(set);
    ThoroughDetector thorough(prototype);
    thorough.keep_buffers(keep_buffers);
    thorough.detect(photo);  // the worker networks are made on the first run
    ThoroughStats stats;
    std::size_t faces = 0;
    const auto cpu_seconds = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    const double cpu0 = cpu_seconds();
    for (auto _ : state) faces = thorough.detect(photo, {}, {}, &stats).size();
    state.counters["cpu_s"] = (cpu_seconds() - cpu0) / static_cast<double>(state.iterations());
    int total = 0;
    for (const ThoroughStats::Level& level : stats.levels) {
        std::string name = level.tile_side ? "T" : "whole";
        if (level.tile_side) name += std::to_string(level.tile_side);
        state.counters[name + "_n"] = level.inferences;
        state.counters[name + "_s"] = level.seconds;
        total += level.inferences;
    }
    state.counters["inferences"] = total;
    state.counters["faces"] = static_cast<double>(faces);
    state.counters["threads"] = cv::getNumThreads();
}
void BM_Thorough(benchmark::State& state) { run_thorough(state, blazeface::best_kernel_set()); }
// As a batch runs it: the level pictures and block maps kept from one photo to the next.
void BM_ThoroughKept(benchmark::State& state) { run_thorough(state, blazeface::best_kernel_set(), true); }
BENCHMARK(BM_ThoroughKept)
    ->Args({4000, 3000})
    ->Args({8000, 6000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_Thorough)
    ->Args({4000, 3000})
    ->Args({1024, 683})
    ->Args({6000, 4000})  // 24 megapixels
    ->Args({8000, 6000})  // 48 megapixels
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// The same on each kernel set (0 plain, 1 AVX2, 2 AVX-512), as on a processor that has no wider.
void BM_ThoroughOnKernels(benchmark::State& state) {
    run_thorough(state, static_cast<blazeface::KernelSet>(state.range(2)));
}
BENCHMARK(BM_ThoroughOnKernels)
    ->ArgsProduct({{4000}, {3000}, {0, 1, 2}})
    ->ArgsProduct({{1024}, {683}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace
