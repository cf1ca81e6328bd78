// BlazeFace alone (letterbox, one 128 x 128 forward pass, decoding, suppression), and the
// pipeline's split on a 6000 x 4000 photo: reduction, BlazeFace, frontal and profile cascades.

#include <benchmark/benchmark.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "detection/blazeface/blazeface.h"
#include "detection/pipeline.h"

namespace {

using namespace gizlova;

const std::string kSource = GIZLOVA_SOURCE_DIR;

// imread yields BGR, so the channels are swapped here and every image handed on from this helper
// is RGB.
cv::Mat astronaut() {
    cv::Mat rgb;
    cv::cvtColor(cv::imread(kSource + "/tests/data/astronaut_256.jpg"), rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

// The model is loaded on the first call and that one instance then serves each later caller in the
// process.
BlazeFaceDetector& detector() {
    static BlazeFaceDetector d(kSource + "/resources/blaze_face_short_range.tflite");
    return d;
}

// A 6000 x 4000 photo with the portrait at its centre.
const cv::Mat& big_photo() {
    // Built once, on the first call. The portrait is stretched to 3000 x 3000 and placed at (1500,
    // 500), which leaves 1500 px left and right and 500 px above and below.
    static const cv::Mat photo = [] {
        cv::Mat canvas(4000, 6000, CV_8UC3, cv::Scalar(120, 130, 140));
        cv::Mat face;
        cv::resize(astronaut(), face, cv::Size(3000, 3000), 0, 0, cv::INTER_CUBIC);
        // The region has the same size and type as face, so copyTo writes into the canvas's own
        // pixels; with a mismatch it would allocate a new buffer and leave the canvas plain.
        face.copyTo(canvas(cv::Rect(1500, 500, 3000, 3000)));
        return canvas;
    }();
    return photo;
}

cv::Mat working(double& scale) { return make_working_copy(big_photo(), scale); }

void BM_BlazeFaceDetect(benchmark::State& state) {
    const cv::Mat img = astronaut();
    for (auto _ : state) benchmark::DoNotOptimize(detector().detect(img));
}
BENCHMARK(BM_BlazeFaceDetect)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_BlazeFaceLoad(benchmark::State& state) {
    // Constructs and destroys a fresh detector per iteration, since the shared one would be loaded
    // only once.
    for (auto _ : state) BlazeFaceDetector d(kSource + "/resources/blaze_face_short_range.tflite");
}
BENCHMARK(BM_BlazeFaceLoad)->Unit(benchmark::kMillisecond);

void BM_Split6000x4000_Resize(benchmark::State& state) {
    // Forces the static photo to be built before the timed loop.
    big_photo();
    for (auto _ : state) {
        double scale = 0;
        benchmark::DoNotOptimize(working(scale));
    }
}
BENCHMARK(BM_Split6000x4000_Resize)->Unit(benchmark::kMillisecond);

void BM_Split6000x4000_BlazeFace(benchmark::State& state) {
    double scale = 0;
    // Reduced once outside the loop, so the time covers the BlazeFace step without the resize.
    const cv::Mat work = working(scale);
    for (auto _ : state)
        benchmark::DoNotOptimize(get_mediapipe_faces(&detector(), work, scale, big_photo().cols, big_photo().rows));
}
BENCHMARK(BM_Split6000x4000_BlazeFace)->Unit(benchmark::kMillisecond);

// Passes null for the cascade not under test, so the frontal and profile costs are measured apart.
// Loading the XML and reducing the photo stay outside the loop.
void cascade_bench(benchmark::State& state, const char* file, bool frontal) {
    double scale = 0;
    const cv::Mat work = working(scale);
    cv::CascadeClassifier cascade(opencv_cascade_dir() + "/" + file);
    for (auto _ : state)
        benchmark::DoNotOptimize(frontal ? get_opencv_faces(&cascade, nullptr, work, scale)
                                         : get_opencv_faces(nullptr, &cascade, work, scale));
}
void BM_Split6000x4000_Frontal(benchmark::State& state) {
    cascade_bench(state, "haarcascade_frontalface_default.xml", true);
}
void BM_Split6000x4000_Profile(benchmark::State& state) { cascade_bench(state, "haarcascade_profileface.xml", false); }
BENCHMARK(BM_Split6000x4000_Frontal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Split6000x4000_Profile)->Unit(benchmark::kMillisecond);

void BM_Pipeline6000x4000_Hybrid(benchmark::State& state) {
    DetectorSet set;
    // The detector is a function-local static, so the no-op deleter keeps the shared_ptr from
    // deleting an object it does not own.
    set.face_detector = std::shared_ptr<BlazeFaceDetector>(&detector(), [](BlazeFaceDetector*) {});
    set.face_cascade =
        std::make_shared<cv::CascadeClassifier>(opencv_cascade_dir() + "/haarcascade_frontalface_default.xml");
    set.profile_cascade =
        std::make_shared<cv::CascadeClassifier>(opencv_cascade_dir() + "/haarcascade_profileface.xml");
    big_photo();
    // Starts from the full-size photo, unlike the split benchmarks, which get a working copy made
    // beforehand.
    for (auto _ : state) benchmark::DoNotOptimize(detect_faces_sync(set, big_photo(), DetectionMethod::Hybrid));
}
BENCHMARK(BM_Pipeline6000x4000_Hybrid)->Unit(benchmark::kMillisecond);

}  // namespace
