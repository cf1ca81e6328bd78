#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <memory>

#include <opencv2/imgproc.hpp>

#include "app/face_blur_app.h"
#include "imaging/image_io.h"
#include "support/imaging_bench_support.h"

namespace {

// A maximised window showing a 6000 x 4000 photo at the zoom level given by the argument (x10).
struct ViewSetup {
    std::unique_ptr<gizlova::FaceBlurApp> app;

    explicit ViewSetup(double zoom) {
        gizlova::bench::ensure_application();
        app = std::make_unique<gizlova::FaceBlurApp>(std::make_shared<gizlova::bench::SilentDialogs>());
        app->maximize_window();
        app->showNormal();
        app->resize(1600, 1000);
        QCoreApplication::processEvents();
        cv::Mat rgb(4000, 6000, CV_8UC3), small(80, 120, CV_8UC3);
        cv::RNG(2).fill(small, cv::RNG::UNIFORM, 0, 256);
        cv::resize(small, rgb, rgb.size(), 0, 0, cv::INTER_CUBIC);
        app->session().load(rgb);
        app->view().zoom_level = zoom;
        app->refresh_display();
    }
    void paint() { app->widgets().canvas->viewport()->repaint(); }
};

// One motion event of a right-button drag, a few pixels at a time, with the repaint it causes.
void BM_PanStep(benchmark::State& state) {
    ViewSetup view(state.range(0) / 10.0);
    const int step = static_cast<int>(state.range(1));
    gizlova::CanvasEvent e{500, 400};
    view.app->start_pan(e);
    int direction = 1, moved = 0;
    for (auto _ : state) {
        e.x += direction * step;
        e.y += direction * step / 2;
        view.app->do_pan(e);
        view.paint();
        if ((moved += step) >= 1200) {
            moved = 0;
            direction = -direction;
        }
    }
    view.app->stop_pan(e);
    state.counters["canvas_w"] = view.app->widgets().canvas->canvas_width();
    state.counters["canvas_h"] = view.app->widgets().canvas->canvas_height();
}
BENCHMARK(BM_PanStep)
    ->ArgNames({"zoom_x10", "px_per_event"})
    ->Args({10, 4})
    ->Args({30, 4})
    ->Args({100, 4})
    ->Args({30, 40})
    ->Args({100, 40})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// One zoom step (alternately in and out around the level), with the repaint it causes.
void BM_ZoomStep(benchmark::State& state) {
    const double zoom = state.range(0) / 10.0;
    ViewSetup view(zoom);
    bool in = zoom < 10.0;
    for (auto _ : state) {
        if (in) view.app->zoom_in();
        else view.app->zoom_out();
        in = !in;
        view.paint();
    }
    state.counters["canvas_w"] = view.app->widgets().canvas->canvas_width();
    state.counters["canvas_h"] = view.app->widgets().canvas->canvas_height();
}
BENCHMARK(BM_ZoomStep)
    ->ArgName("zoom_x10")
    ->Arg(10)
    ->Arg(30)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// A new picture of the same photo (what loading, applying and the overlay do).
void BM_DisplayNewImage(benchmark::State& state) {
    ViewSetup view(1.0);
    for (auto _ : state) {
        view.app->display_image(view.app->session().processed_image().clone());
        view.paint();
    }
}
BENCHMARK(BM_DisplayNewImage)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
