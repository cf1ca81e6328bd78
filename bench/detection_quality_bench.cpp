// Recall and precision at IoU >= 0.5 of each detection method on the hand-checked photos of
// ../shared/faces (boxes.csv), counting faces of 20 px and up (what the single-pass detectors are
// built for) and of 24 px and up (what the thorough method aims at); smaller reference faces are
// "don't care" (see detection/detection_scoring.h).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/detection_scoring.h"
#include "detection/pipeline.h"
#include "detection/thorough.h"

namespace {

using namespace gizlova;

constexpr int kMinFaces[] = {20, 24};
const char* const kSuffixes[] = {"_20px", "_24px"};

const DetectorSet& detectors() {
    static const DetectorSet set = [] {
        std::ostringstream quiet;  // the loader's console lines are not part of this report
        std::streambuf* old = std::cout.rdbuf(quiet.rdbuf());
        DetectorSet s = load_detection_models(true, [](const std::string& name) {
            return std::string(GIZLOVA_SOURCE_DIR "/resources/") + name;
        });
        std::cout.rdbuf(old);
        return s;
    }();
    return set;
}

void BM_Quality(benchmark::State& state, DetectionMethod method) {
    if (!std::filesystem::is_directory(std::string(GIZLOVA_SHARED_DIR) + "/faces")) {
        state.SkipWithError("../shared/faces is not present");
        return;
    }
    const auto refs = read_reference_boxes(std::string(GIZLOVA_SHARED_DIR) + "/faces/boxes.csv");
    DetectionScore s[2];
    for (auto _ : state) {
        s[0] = s[1] = {};
        for (const auto& [file, boxes] : refs) {
            cv::Mat rgb;
            cv::cvtColor(cv::imread(std::string(GIZLOVA_SHARED_DIR) + "/faces/" + file), rgb, cv::COLOR_BGR2RGB);
            FaceList found = detect_faces_sync(detectors(), rgb, method);
            // The thorough scan's faces reach the hairline; scored on the network's own box.
            if (method == DetectionMethod::Thorough)
                for (FaceBox& b : found) b = network_box(b);
            for (int k = 0; k < 2; ++k) score_detections(boxes, found, kMinFaces[k], s[k]);
        }
    }
    for (int k = 0; k < 2; ++k) {
        const std::string suffix = kSuffixes[k];
        state.counters["recall" + suffix] = s[k].recall();
        state.counters["precision" + suffix] = s[k].precision();
        state.counters["faces" + suffix] = s[k].cared;
        state.counters["false_alarms" + suffix] = s[k].false_alarms;
        std::printf("%-12s recall %.3f (%d of %d faces >= %d px)  precision %.3f (%d false alarms)\n",
                    std::string(detection_method_id(method)).c_str(), s[k].recall(), s[k].hits, s[k].cared,
                    kMinFaces[k], s[k].precision(), s[k].false_alarms);
    }
}

BENCHMARK_CAPTURE(BM_Quality, mediapipe, DetectionMethod::MediaPipe)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Quality, opencv_haar, DetectionMethod::OpenCvHaar)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Quality, hybrid, DetectionMethod::Hybrid)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Quality, thorough, DetectionMethod::Thorough)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
