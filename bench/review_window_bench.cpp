// The review window over a large batch: 200 photos of 4000 x 3000 (12 MP, JPEG), three faces each.
// GIZLOVA_REVIEW_BENCH_PHOTOS sets another count.
//
// BM_ReviewStep times one step to the next photo once it is prepared (the key's work: the strip,
// the held photos, the view's repaint at 1400 x 900); the wait for the read-ahead is not timed.
// It reports the resident memory the window adds once every thumbnail is made (rss_thumbs_MiB)
// and at its peak while stepping through every photo (peak_added_MiB), against the process
// before the window opened.

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThreadPool>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/batch/ui_review_window.h"
#include "support/imaging_bench_support.h"
#include "support/process_memory.h"

namespace {

using namespace gizlova;

using bench::reset_peak_rss;
using bench::status_mib;

int photo_count() {
    const char* text = std::getenv("GIZLOVA_REVIEW_BENCH_PHOTOS");
    const int count = text ? std::atoi(text) : 200;
    return count > 2 ? count : 200;
}

// The batch on disk, made once: smooth random pictures, each its own.
struct Batch {
    QTemporaryDir dir;
    FacesFile file;

    Batch() {
        const int count = photo_count();
        for (int i = 0; i < count; ++i) {
            cv::Mat small(30, 40, CV_8UC3), bgr;
            cv::RNG(i + 1).fill(small, cv::RNG::UNIFORM, 0, 256);
            cv::resize(small, bgr, cv::Size(4000, 3000), 0, 0, cv::INTER_CUBIC);
            const std::string path = dir.filePath(QStringLiteral("p%1.jpg").arg(i)).toStdString();
            cv::imwrite(path, bgr, {cv::IMWRITE_JPEG_QUALITY, 90});
            ReviewPhoto photo{path, 4000, 3000, false, {}};
            for (int f = 0; f < 3; ++f)
                photo.faces.push_back({{400 + f * 1100, 900, 700 + f * 1100, 1300}, FaceSource::MediaPipe, 0.9, true});
            file.photos.push_back(std::move(photo));
        }
        file.method = DetectionMethod::MediaPipe;
    }
};

void wait_until(const std::function<bool()>& done) {
    while (!done()) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void BM_ReviewStep(benchmark::State& state) {
    bench::ensure_application();
    static Batch batch;
    bench::SilentDialogs dialogs;
    QThreadPool pool;
    pool.setMaxThreadCount(2);
    const double before = status_mib("VmRSS:");
    auto* window = new ReviewWindow(nullptr, dialogs, pool, ReviewModel(batch.file, std::string()), QString());
    window->resize(1400, 900);
    window->show();
    const int count = window->model().photo_count();
    wait_until([&] { return window->thumbnails_done() == count; });
    const double with_thumbs = status_mib("VmRSS:") - before;
    reset_peak_rss();
    int held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (window->position() + 1 >= count) {
            window->go_to(0);
            QCoreApplication::processEvents();
        }
        wait_until([&] { return window->photo_ready(window->current_photo()) && window->held_photos() >= 2; });
        const int next = window->model().review_order()[window->position() + 1];
        wait_until([&] { return window->photo_ready(next); });
        state.ResumeTiming();
        window->go_to(window->position() + 1);
        window->view->repaint();
        held = std::max(held, window->held_photos());
    }
    state.counters["rss_thumbs_MiB"] = with_thumbs;
    state.counters["peak_added_MiB"] = status_mib("VmHWM:") - before;
    state.counters["held_max"] = held;
    state.counters["photos"] = count;
    delete window;
    pool.waitForDone();
}
BENCHMARK(BM_ReviewStep)->Unit(benchmark::kMillisecond)->Iterations(199);

}  // namespace
