#include <benchmark/benchmark.h>
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#include "app/face_blur_app.h"
#include "app/settings.h"
#include "toolkit/ui_appearance.h"

namespace {

QApplication& application() {
    static int argc = 1;
    static char name[] = "appearance_bench";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication app(argc, argv);
    return app;
}

// Writing settings.json: what every menu choice costs on the UI thread.
void BM_SaveSettings(benchmark::State& state) {
    QTemporaryDir dir;
    const QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    const gizlova::Settings settings = gizlova::default_settings();
    for (auto _ : state) gizlova::save_settings(settings);
    QDir::setCurrent(old);
}
BENCHMARK(BM_SaveSettings)->Unit(benchmark::kMicrosecond);

void BM_LoadSettings(benchmark::State& state) {
    QTemporaryDir dir;
    const QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    gizlova::save_settings(gizlova::default_settings());
    for (auto _ : state) benchmark::DoNotOptimize(gizlova::load_settings());
    QDir::setCurrent(old);
}
BENCHMARK(BM_LoadSettings)->Unit(benchmark::kMicrosecond);

// Building the whole window: the deferred start-up stage without the detectors' load time.
void BM_BuildWindow(benchmark::State& state) {
    application();
    for (auto _ : state) {
        gizlova::FaceBlurApp app;
        app.maximize_window();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_BuildWindow)->Unit(benchmark::kMillisecond);

// A scale or mode change restyles every widget of the ready window at once.
void BM_RestyleWindow(benchmark::State& state) {
    application();
    gizlova::FaceBlurApp app;
    app.show();
    app.maximize_window();
    bool big = false;
    for (auto _ : state) {
        big = !big;
        gizlova::appearance::set_scaling(big ? 1.2 : 1.0);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_RestyleWindow)->Unit(benchmark::kMillisecond);

}  // namespace
