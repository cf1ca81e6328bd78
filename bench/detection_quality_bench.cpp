// Recall and precision at IoU >= 0.5 of each detection method on the hand-checked photos of
// ../shared/faces (boxes.csv). Reference faces under 20 px on their shorter side are "don't
// care": the detectors are built for 20 px and up, so a detection on one is neither a hit nor a
// false alarm, and missing one is no miss.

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

#include "detection/pipeline.h"

namespace {

using namespace gizlova;

constexpr int kMinFace = 20;

struct Score {
    int cared = 0, hits = 0, false_alarms = 0, detections = 0;
};

std::map<std::string, FaceList> reference() {
    std::map<std::string, FaceList> out;
    std::ifstream in(std::string(GIZLOVA_SHARED_DIR) + "/faces/boxes.csv");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::stringstream ss(line);
        std::string file, v;
        std::getline(ss, file, ',');
        int n[4] = {};
        for (int& x : n) {
            std::getline(ss, v, ',');
            x = std::stoi(v);
        }
        out[file].push_back({n[0], n[1], n[2], n[3]});
    }
    return out;
}

const DetectorSet& detectors() {
    static const DetectorSet set = [] {
        std::ostringstream quiet;  // the loader's console lines are not part of this report
        std::streambuf* old = std::cout.rdbuf(quiet.rdbuf());
        DetectorSet s = load_detection_models(true, [](const std::string& name) {
            return std::string(GIZLOVA_SOURCE_DIR) + "/resources/" + name;
        });
        std::cout.rdbuf(old);
        return s;
    }();
    return set;
}

void score_photo(const FaceList& refs, const FaceList& dets, Score& s) {
    struct Pair {
        double iou;
        std::size_t r, d;
    };
    std::vector<Pair> pairs;
    for (std::size_t r = 0; r < refs.size(); ++r)
        for (std::size_t d = 0; d < dets.size(); ++d)
            if (const double v = _box_iou(refs[r], dets[d]); v >= 0.5) pairs.push_back({v, r, d});
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.iou > b.iou; });
    std::vector<int> ref_of(dets.size(), -1);
    std::vector<bool> ref_used(refs.size(), false);
    for (const Pair& p : pairs) {
        if (ref_used[p.r] || ref_of[p.d] >= 0) continue;
        ref_used[p.r] = true;
        ref_of[p.d] = static_cast<int>(p.r);
    }
    const auto cared = [&](std::size_t r) { return std::min(refs[r].width(), refs[r].height()) >= kMinFace; };
    for (std::size_t r = 0; r < refs.size(); ++r) s.cared += cared(r);
    for (std::size_t d = 0; d < dets.size(); ++d) {
        if (ref_of[d] >= 0) {
            if (cared(ref_of[d])) ++s.hits, ++s.detections;
            continue;
        }
        // Unmatched: ignored when it lies on a small reference face, a false alarm otherwise.
        bool on_small = false;
        for (std::size_t r = 0; r < refs.size(); ++r) on_small = on_small || (!cared(r) && _box_iou(refs[r], dets[d]) >= 0.5);
        if (!on_small) ++s.false_alarms, ++s.detections;
    }
}

void BM_Quality(benchmark::State& state, const std::string& method) {
    if (!std::filesystem::is_directory(std::string(GIZLOVA_SHARED_DIR) + "/faces")) {
        state.SkipWithError("../shared/faces is not present");
        return;
    }
    const auto refs = reference();
    Score s;
    for (auto _ : state) {
        s = {};
        for (const auto& [file, boxes] : refs) {
            cv::Mat rgb;
            cv::cvtColor(cv::imread(std::string(GIZLOVA_SHARED_DIR) + "/faces/" + file), rgb, cv::COLOR_BGR2RGB);
            score_photo(boxes, detect_faces_sync(detectors(), rgb, method), s);
        }
    }
    const double recall = s.cared ? double(s.hits) / s.cared : 0.0;
    const double precision = s.detections ? double(s.hits) / s.detections : 0.0;
    state.counters["recall"] = recall;
    state.counters["precision"] = precision;
    state.counters["hits"] = s.hits;
    state.counters["faces"] = s.cared;
    state.counters["false_alarms"] = s.false_alarms;
    std::printf("%-12s recall %.3f (%d of %d faces >= %d px)  precision %.3f (%d false alarms)\n", method.c_str(),
                recall, s.hits, s.cared, kMinFace, precision, s.false_alarms);
}

BENCHMARK_CAPTURE(BM_Quality, mediapipe, std::string("mediapipe"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Quality, opencv_haar, std::string("opencv_haar"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Quality, hybrid, std::string("hybrid"))->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
