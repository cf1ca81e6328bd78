// One selection-overlay redraw with 20 faces on a 6000 × 4000 photo (the margin slider redraws
// on every movement).
#include <benchmark/benchmark.h>

#include "editing/overlay.h"

namespace {

void BM_OverlayRedraw20Faces6000x4000(benchmark::State& state) {
    const cv::Mat photo(4000, 6000, CV_8UC3, cv::Scalar(90, 120, 150));
    gizlova::FaceList faces;
    std::vector<bool> selected;
    for (int i = 0; i < 20; ++i) {
        const int x = 200 + (i % 5) * 1100, y = 300 + (i / 5) * 900;
        faces.push_back({x, y, x + 400 + 20 * i, y + 500});
        selected.push_back(i % 3 != 0);
    }
    double m = 0.15;
    for (auto _ : state) {
        benchmark::DoNotOptimize(gizlova::draw_selection_overlay(photo, faces, selected, m).data);
        m = m < 0.5 ? m + 0.01 : 0.15;
    }
}
BENCHMARK(BM_OverlayRedraw20Faces6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
