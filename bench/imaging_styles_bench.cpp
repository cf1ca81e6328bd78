#include <benchmark/benchmark.h>
#include <string>

#include <opencv2/core.hpp>

#include "imaging/styles.h"

namespace {

// args: style index, region side, strength. The region is the whole picture.
void BM_Style(benchmark::State& state) {
    const gizlova::Style style = gizlova::all_styles()[std::size_t(state.range(0))];
    const int side = static_cast<int>(state.range(1));
    const int strength = static_cast<int>(state.range(2));
    cv::Mat image(side, side, CV_8UC3);
    cv::RNG(1).fill(image, cv::RNG::UNIFORM, 0, 256);
    for (auto _ : state) {
        gizlova::_apply_style(image, style, 0, 0, side, side, strength);
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(gizlova::style_id(style)));
}

void StyleArgs(benchmark::internal::Benchmark* b) {
    for (int style = 0; style < 5; ++style)
        for (int side : {300, 500, 2000})
            for (int strength : {3, 50, 100}) b->Args({style, side, strength});
}

BENCHMARK(BM_Style)->Apply(StyleArgs)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The batch's default treatment of one face: the Gaussian style at strength 3 under the privacy
// floor (sigma a seventh of the region's width), the face's box inside a region grown by 15 %
// on each side, as bench/gaussian_vs_pillow.sh times Pillow doing the same. arg: region side.
void BM_GaussianFloor(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    cv::Mat image(side, side, CV_8UC3);
    cv::RNG(1).fill(image, cv::RNG::UNIFORM, 0, 256);
    const int inset = side * 15 / 130;
    const gizlova::FaceBox face{inset, inset, side - inset, side - inset};
    for (auto _ : state) {
        gizlova::_apply_style(image, gizlova::Style::Gaussian, 0, 0, side, side, 3, "#000000", &face, true);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GaussianFloor)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
