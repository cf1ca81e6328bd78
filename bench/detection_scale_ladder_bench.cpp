// The thorough scan on the hand-checked photos of ../shared/faces enlarged (and reduced) to a
// long side of 3000 to 8000 px, as camera and phone photos are: recall and precision on the
// hand boxes scaled to each size (faces of 24 px and up at both sizes), and how many of the faces
// the scan finds at the photo's own size (on a hand box) it still finds (IoU >= 0.5 after scaling back). Each
// size is one benchmark; the first argument is the long side (0 for the photos as stored).
// About 3 minutes of CPU for the whole ladder.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/blazeface/blazeface.h"
#include "detection/detection_scoring.h"
#include "detection/thorough.h"

namespace {

using namespace gizlova;

const std::string kFaces = std::string(GIZLOVA_SHARED_DIR) + "/faces/";

// Scored on the network's own box, as the quality benchmark does.
FaceList boxes_of(const std::vector<ScoredFaceBox>& faces) {
    FaceList out;
    for (const ScoredFaceBox& f : faces) out.push_back(network_box(f.box));
    return out;
}

void BM_Ladder(benchmark::State& state) {
    if (!std::filesystem::is_directory(kFaces)) {
        state.SkipWithError("../shared/faces is not present");
        return;
    }
    const int long_side = static_cast<int>(state.range(0));
    static BlazeFaceDetector prototype(GIZLOVA_SOURCE_DIR "/resources/blaze_face_short_range.tflite");
    ThoroughDetector thorough(prototype);
    const auto refs = read_reference_boxes(kFaces + "boxes.csv");
    DetectionScore score;
    int native_found = 0, kept = 0;
    double seconds = 0;
    for (auto _ : state) {
        for (const auto& [file, boxes] : refs) {
            cv::Mat rgb;
            cv::cvtColor(cv::imread(kFaces + file), rgb, cv::COLOR_BGR2RGB);
            const FaceList native = detections_on_faces(boxes, boxes_of(thorough.detect(rgb)));
            const ScaledPhoto scaled = scale_to_long_side(rgb, long_side);
            const auto t0 = std::chrono::steady_clock::now();
            const FaceList found = boxes_of(thorough.detect(scaled.rgb));
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            // Scored at the photo's own size: faces of 24 px and up there and on the scaled copy.
            const int min_face = static_cast<int>(std::ceil(24 / std::min(1.0, scaled.scale)));
            score_detections(boxes, scale_boxes(found, 1 / scaled.scale), min_face, score);
            const LadderMatch m = match_scaled(native, found, scaled.scale, 24);
            native_found += m.native;
            kept += m.kept;
        }
    }
    state.counters["recall"] = score.recall();
    state.counters["precision"] = score.precision();
    state.counters["faces"] = score.cared;
    state.counters["false_alarms"] = score.false_alarms;
    state.counters["native_kept"] = native_found ? static_cast<double>(kept) / native_found : 0.0;
    state.counters["scan_s"] = seconds;
    std::printf(
        "long side %5d: recall %.3f (%d of %d)  precision %.3f (%d false alarms)  native faces kept %d of %d  scans %.1f s\n",
        long_side, score.recall(), score.hits, score.cared, score.precision(), score.false_alarms, kept, native_found,
        seconds);
}
BENCHMARK(BM_Ladder)->Arg(0)->Arg(600)->Arg(3000)->Arg(4000)->Arg(6000)->Arg(8000)->Iterations(1)->Unit(
    benchmark::kSecond);

}  // namespace
