/*
 * Times reading, writing and normalising a synthetic 24-megapixel photo, and the main window's
 * blur of ten faces in one. The pictures come from fixed seeds, so repeated runs work on the same
 * pixels. The files live in one shared temporary directory, and each loading benchmark writes its
 * own input there before its timed loop. The blur benchmark drives a real window whose jobs run
 * off the UI thread, so it pumps events until the window is idle before going on.
 */
#include <benchmark/benchmark.h>
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <memory>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/face_blur_app.h"
#include "imaging/image_io.h"
#include "support/imaging_bench_support.h"

namespace {

// The colours start as a picture 50 times smaller, 120 x 80 at the default size, so both sides
// must be at least 50 or there is nothing to enlarge.
cv::Mat photo(int w = 6000, int h = 4000) {
    // Smooth content with some noise compresses like a real photo.
    cv::Mat rgb(h, w, CV_8UC3), small(h / 50, w / 50, CV_8UC3), grain(h, w, CV_8UC3);
    cv::RNG rng(5);
    rng.fill(small, cv::RNG::UNIFORM, 0, 256);
    cv::resize(small, rgb, rgb.size(), 0, 0, cv::INTER_CUBIC);
    // The matrix is unsigned, so negative draws are stored as 0 and the grain only brightens; the
    // sum below stops at 255.
    rng.fill(grain, cv::RNG::NORMAL, 0, 6);
    rgb += grain;
    return rgb;
}

QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

std::string file(const char* name) { return QDir(folder().path()).filePath(name).toStdString(); }

// The window loads, applies and saves off the UI thread: runs its events until that is done.
void finish_jobs(const gizlova::FaceBlurApp& app) {
    while (app.busy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_LoadJpeg6000x4000(benchmark::State& state) {
    gizlova::write_photo_rgb(photo(), file("load.jpg"));
    for (auto _ : state) benchmark::DoNotOptimize(gizlova::read_photo_rgb(file("load.jpg")));
}
BENCHMARK(BM_LoadJpeg6000x4000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SaveJpeg6000x4000(benchmark::State& state) {
    const cv::Mat rgb = photo();
    for (auto _ : state) gizlova::write_photo_rgb(rgb, file("save.jpg"));
}
BENCHMARK(BM_SaveJpeg6000x4000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The channels are in BGRA order because cv::imwrite expects it; the normalising benchmark swaps
// them back before its loop. Random alpha replaces the opaque channel that cvtColor adds.
cv::Mat rgba_photo() {
    cv::Mat rgb = photo(), bgra;
    cv::cvtColor(rgb, bgra, cv::COLOR_RGB2BGRA);
    cv::Mat alpha(rgb.rows, rgb.cols, CV_8UC1);
    cv::RNG(9).fill(alpha, cv::RNG::UNIFORM, 0, 256);
    cv::insertChannel(alpha, bgra, 3);
    return bgra;
}

void BM_NormalizeRgba6000x4000(benchmark::State& state) {
    cv::Mat rgba;
    cv::cvtColor(rgba_photo(), rgba, cv::COLOR_BGRA2RGBA);
    const gizlova::DecodedImage decoded{rgba, true};
    for (auto _ : state) benchmark::DoNotOptimize(gizlova::_normalize_to_rgb(decoded));
}
BENCHMARK(BM_NormalizeRgba6000x4000)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_LoadRgbaPng6000x4000(benchmark::State& state) {
    cv::imwrite(file("rgba.png"), rgba_photo());
    for (auto _ : state) benchmark::DoNotOptimize(gizlova::read_photo_rgb(file("rgba.png")));
}
BENCHMARK(BM_LoadRgbaPng6000x4000)->Unit(benchmark::kMillisecond)->Iterations(3);

// apply_blur with ten selected faces of about 300 x 360 pixels, margin 15.
void BM_ApplyBlur10Faces6000x4000(benchmark::State& state) {
    static const char* styles[] = {"gaussian", "pixelate", "emoji"};
    gizlova::bench::ensure_application();
    gizlova::FaceBlurApp app(std::make_shared<gizlova::bench::SilentDialogs>());
    app.maximize_window();
    gizlova::write_photo_rgb(photo(), file("faces.png"));
    app.load_image_from_path(QString::fromStdString(file("faces.png")));
    finish_jobs(app);
    gizlova::FaceList faces;
    for (int i = 0; i < 10; ++i) {
        // Two rows of five: face 7 starts at (2500, 2400), and the last one ends at (5100, 2760),
        // inside the photo.
        const int x = 200 + (i % 5) * 1150, y = 600 + (i / 5) * 1800;
        faces.push_back({x, y, x + 300, y + 360});
    }
    app.session().set_faces(faces, std::vector<bool>(faces.size(), true));
    app.controls().blur_style.set(styles[state.range(0)]);
    app.controls().blur_strength.set(static_cast<int>(state.range(1)));
    for (auto _ : state) {
        app.apply_blur();
        // Waiting belongs to the timing: without it only the start of the job would be measured,
        // and the next apply could meet a busy window.
        finish_jobs(app);
    }
    state.SetLabel(styles[state.range(0)]);
}
BENCHMARK(BM_ApplyBlur10Faces6000x4000)
    ->Args({0, 3})
    ->Args({0, 100})
    ->Args({1, 50})
    ->Args({2, 3})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
