/*
 * Measures how well detected boxes agree with reference boxes, with an IoU of 0.5 as the threshold
 * for a match throughout. One part pairs boxes one to one and adds the counts to a running score,
 * so a caller can pass the same score through many photos. The rest prepares and compares resized
 * copies of a photo: the scale returned with the copy is what later maps boxes between the two
 * sizes.
 */
#include "detection/detection_scoring.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "detection/pipeline.h"

namespace gizlova {

void score_detections(const FaceList& refs, const FaceList& dets, int min_face, DetectionScore& s) {
    struct Pair {
        double iou;
        std::size_t r, d;
    };
    std::vector<Pair> pairs;
    for (std::size_t r = 0; r < refs.size(); ++r)
        for (std::size_t d = 0; d < dets.size(); ++d)
            if (const double v = _box_iou(refs[r], dets[d]); v >= 0.5) pairs.push_back({v, r, d});
    // Greedy matching: the highest overlap claims its face and detection first. With A-d1 at 0.8,
    // B-d1 at 0.7 and A-d2 at 0.6, A takes d1 and both other pairs are skipped, leaving B and d2
    // unmatched. The stable sort keeps ties in reference, then detection order.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.iou > b.iou; });
    std::vector<int> ref_of(dets.size(), -1);
    std::vector<bool> ref_used(refs.size(), false);
    for (const Pair& p : pairs) {
        if (ref_used[p.r] || ref_of[p.d] >= 0) continue;
        ref_used[p.r] = true;
        ref_of[p.d] = static_cast<int>(p.r);
    }
    const auto cared = [&](std::size_t r) { return std::min(refs[r].width(), refs[r].height()) >= min_face; };
    for (std::size_t r = 0; r < refs.size(); ++r) s.cared += cared(r);
    for (std::size_t d = 0; d < dets.size(); ++d) {
        if (ref_of[d] >= 0) {
            // A detection matched to a small face changes no count.
            if (cared(ref_of[d])) ++s.hits, ++s.detections;
            continue;
        }
        // Unmatched: ignored when it lies on a small reference face, a false alarm otherwise.
        bool on_small = false;
        // Small faces already matched are tested too, so a second box on one is also ignored.
        for (std::size_t r = 0; r < refs.size(); ++r)
            on_small = on_small || (!cared(r) && _box_iou(refs[r], dets[d]) >= 0.5);
        // A second box on a large enough face ends up here and lowers precision.
        if (!on_small) ++s.false_alarms, ++s.detections;
    }
}

std::map<std::string, FaceList> read_reference_boxes(const std::string& csv_path) {
    std::map<std::string, FaceList> out;
    std::ifstream in(csv_path);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::stringstream ss(line);
        std::string file, v;
        std::getline(ss, file, ',');
        int n[4] = {};
        bool ok = !file.empty();
        for (int& x : n) {
            if (!ok || !std::getline(ss, v, ',')) {
                ok = false;
                break;
            }
            try {
                x = std::stoi(v);
            } catch (const std::exception&) {
                ok = false;
            }
        }
        // Lines that repeat a file name add their boxes to the same list.
        if (ok) out[file].push_back({n[0], n[1], n[2], n[3]});
    }
    return out;
}

ScaledPhoto scale_to_long_side(const cv::Mat& rgb, int long_side) {
    const int longer = std::max(rgb.cols, rgb.rows);
    // The returned Mat shares its pixels with the input here; no copy is made.
    if (long_side <= 0 || long_side == longer || longer == 0) return {rgb, 1.0};
    const double scale = static_cast<double>(long_side) / longer;
    // Keeps a very thin photo at least one pixel wide: 4000 x 1 reduced to 1000 would otherwise
    // round to height 0.
    const cv::Size size(std::max(1, static_cast<int>(std::lround(rgb.cols * scale))),
                        std::max(1, static_cast<int>(std::lround(rgb.rows * scale))));
    ScaledPhoto out;
    out.scale = scale;
    cv::resize(rgb, out.rgb, size, 0, 0, scale > 1 ? cv::INTER_CUBIC : cv::INTER_AREA);
    return out;
}

FaceList scale_boxes(const FaceList& boxes, double scale) {
    FaceList out;
    out.reserve(boxes.size());
    const auto at = [scale](int v) { return static_cast<int>(std::lround(v * scale)); };
    for (const FaceBox& b : boxes) out.push_back({at(b.x1), at(b.y1), at(b.x2), at(b.y2)});
    return out;
}

FaceList detections_on_faces(const FaceList& references, const FaceList& detections) {
    FaceList out;
    // Not one to one: several detections on the same face are all kept.
    for (const FaceBox& d : detections)
        if (std::any_of(references.begin(), references.end(), [&](const FaceBox& r) { return _box_iou(r, d) >= 0.5; }))
            out.push_back(d);
    return out;
}

LadderMatch match_scaled(const FaceList& native, const FaceList& scaled_found, double scale, int min_face) {
    // Divides by scale, so it must not be zero.
    const FaceList back = scale_boxes(scaled_found, 1.0 / scale);
    // A face too small at either size is not asked for.
    const double smallest = std::max(static_cast<double>(min_face), min_face / scale);
    // With min_face 20 and scale 0.5 the limit is 40 native pixels, which is 20 on the copy; with
    // scale 2 it stays 20.
    LadderMatch m;
    for (const FaceBox& f : native) {
        if (std::min(f.width(), f.height()) < smallest) continue;
        ++m.native;
        m.kept += std::any_of(back.begin(), back.end(), [&](const FaceBox& b) { return _box_iou(f, b) >= 0.5; });
    }
    return m;
}

}  // namespace gizlova
