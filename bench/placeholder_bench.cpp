#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

// Keeps the benchmark folder building until the real benchmarks land.
static void BM_Placeholder(benchmark::State& state) {
    cv::Mat m(100, 100, CV_8UC3, cv::Scalar(1, 2, 3));
    for (auto _ : state) benchmark::DoNotOptimize(m.clone());
}
BENCHMARK(BM_Placeholder);
