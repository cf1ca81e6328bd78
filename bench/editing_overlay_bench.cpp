// One selection-overlay redraw with 20 faces on a 6000 × 4000 photo (the margin slider redraws
// on every movement).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "app/face_blur_app.h"
#include "editing/overlay.h"

namespace {

void twenty_faces(gizlova::FaceList& faces, std::vector<bool>& selected) {
    for (int i = 0; i < 20; ++i) {
        const int x = 200 + (i % 5) * 1100, y = 300 + (i / 5) * 900;
        faces.push_back({x, y, x + 400 + 20 * i, y + 500});
        selected.push_back(i % 3 != 0);
    }
}

gizlova::FaceBlurApp& window_with_big_photo() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    // Left alive until the process ends: Qt must not be torn down after main has returned.
    static auto* qt = new QApplication(argc, argv);
    static auto* app = [] {
        auto* a = new gizlova::FaceBlurApp;
        a->maximize_window();
        a->showNormal();
        a->resize(1920, 1080);  // a full-HD desktop, not the small offscreen screen
        QApplication::processEvents();
        cv::Mat photo(4000, 6000, CV_8UC3);
        cv::randu(photo, cv::Scalar::all(0), cv::Scalar::all(255));
        a->session().load(photo);
        gizlova::FaceList faces;
        std::vector<bool> selected;
        twenty_faces(faces, selected);
        a->session().set_faces(faces, selected);
        a->update_face_checkboxes();
        a->update_preview_with_selection();  // the first draw resamples the photo
        QApplication::processEvents();
        return a;
    }();
    (void)qt;
    return *app;
}

// The margin a slider drag moves through, one percent per step.
int next_margin(gizlova::FaceBlurApp& app) {
    const int margin = app.controls().face_margin.get() < 60 ? app.controls().face_margin.get() + 1 : 15;
    app.controls().face_margin.set(margin);
    return margin;
}

// One overlay redraw on the canvas at a new margin: the resampled photo is kept, the marks drawn.
void BM_WindowOverlayRedraw20Faces6000x4000(benchmark::State& state) {
    gizlova::FaceBlurApp& app = window_with_big_photo();
    for (auto _ : state) {
        next_margin(app);
        app.update_preview_with_selection();
    }
    state.counters["canvas_scale"] = app.view().display_scale;
    state.counters["canvas_w"] = app.widgets().canvas->canvas_width();
    state.counters["canvas_h"] = app.widgets().canvas->canvas_height();
}
BENCHMARK(BM_WindowOverlayRedraw20Faces6000x4000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A whole margin-slider step: label, overlay, suggestion, and the sidebar relayout it causes.
void BM_WindowMarginStep20Faces6000x4000(benchmark::State& state) {
    gizlova::FaceBlurApp& app = window_with_big_photo();
    for (auto _ : state) {
        app.on_margin_change(next_margin(app));
        QApplication::processEvents();
    }
}
BENCHMARK(BM_WindowMarginStep20Faces6000x4000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The full-size picture with the marks (what applying-size drawing costs, for comparison).
void BM_OverlayRedraw20Faces6000x4000(benchmark::State& state) {
    const cv::Mat photo(4000, 6000, CV_8UC3, cv::Scalar(90, 120, 150));
    gizlova::FaceList faces;
    std::vector<bool> selected;
    twenty_faces(faces, selected);
    double m = 0.15;
    for (auto _ : state) {
        benchmark::DoNotOptimize(gizlova::draw_selection_overlay(photo, faces, selected, m).data);
        m = m < 0.5 ? m + 0.01 : 0.15;
    }
}
BENCHMARK(BM_OverlayRedraw20Faces6000x4000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
