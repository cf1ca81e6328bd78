#include "detection/pipeline.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "common/console.h"
#include "detection/blazeface/blazeface.h"
#include "detection/thorough.h"

namespace gizlova {

namespace {

// The detector objects are not safe for two detections at once; every caller goes through here.
// Sets made of the same objects share one lock; a set loaded on its own (another batch job)
// detects beside them.
std::mutex& detection_mutex(const DetectorSet& d) {
    static std::mutex registry;
    static std::map<const void*, std::mutex> locks;  // map nodes never move
    const void* key = d.face_cascade ? static_cast<const void*>(d.face_cascade.get())
                      : d.face_detector ? static_cast<const void*>(d.face_detector.get())
                                        : static_cast<const void*>(d.profile_cascade.get());
    const std::lock_guard<std::mutex> lock(registry);
    return locks[key];
}

bool file_exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

std::string join(const std::string& dir, const std::string& name) {
    return (std::filesystem::path(dir) / name).string();
}

}  // namespace

std::string opencv_cascade_dir() { return GIZLOVA_OPENCV_CASCADE_DIR; }

bool cascade_nesting_is_plausible(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    int depth = 0;
    if (i < text.size() && text[i] == '<') {
        // XML: elements opened minus elements closed; declarations and comments do not count.
        while ((i = text.find('<', i)) != std::string::npos) {
            if (text.compare(i, 4, "<!--") == 0) {
                const std::size_t end = text.find("-->", i + 4);
                if (end == std::string::npos) break;
                i = end + 3;
                continue;
            }
            const std::size_t close = text.find('>', i + 1);
            if (close == std::string::npos) break;
            const char kind = i + 1 < text.size() ? text[i + 1] : '\0';
            if (kind == '/') {
                --depth;
            } else if (kind != '?' && kind != '!' && text[close - 1] != '/') {
                if (++depth > kMaxCascadeNesting) return false;
            }
            i = close + 1;
        }
        return true;
    }
    // YAML or JSON: flow brackets, and block indentation (one level can be a single space).
    std::size_t indent = 0;
    bool line_start = true;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            line_start = true;
            indent = 0;
            continue;
        }
        if (line_start && c == ' ') {
            if (++indent > 4 * static_cast<std::size_t>(kMaxCascadeNesting)) return false;
            continue;
        }
        line_start = false;
        if (c == '{' || c == '[') {
            if (++depth > kMaxCascadeNesting) return false;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

namespace {

// Largest cascade file read; OpenCV's own are under 1 MB.
constexpr std::uintmax_t kMaxCascadeBytes = 64u << 20;

// Loads one cascade file; throws with the reason when it is not a usable cascade.
std::shared_ptr<cv::CascadeClassifier> load_cascade(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) throw std::runtime_error("not a regular file: " + path);
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxCascadeBytes) throw std::runtime_error("cascade file too large: " + path);
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) throw std::runtime_error("cannot read cascade file: " + path);
    // OpenCV's parsers recurse once per nesting level: a deep enough file overflows the stack.
    if (!cascade_nesting_is_plausible(text)) throw std::runtime_error("cascade file nested too deeply: " + path);
    auto cascade = std::make_shared<cv::CascadeClassifier>();
    if (!cascade->load(path) || cascade->empty()) throw std::runtime_error("cannot load cascade: " + path);
    return cascade;
}

// The first of the paths that exists and loads; each failure is reported on its own line.
std::shared_ptr<cv::CascadeClassifier> load_first_cascade(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (!file_exists(path)) continue;
        try {
            return load_cascade(path);
        } catch (const std::exception& e) {
            console_line(std::string("Cascade yükleme hatası: ") + e.what());
        }
    }
    return nullptr;
}

}  // namespace

DetectorSet load_detection_models(bool mediapipe_available,
                                  const std::function<std::string(const std::string&)>& resource_path) {
    DetectorSet set;
    if (mediapipe_available) {
        std::string model_path;
        try {
            model_path = resource_path("blaze_face_short_range.tflite");
            if (file_exists(model_path)) {
                set.face_detector = std::make_shared<BlazeFaceDetector>(model_path, 0.4f, 0.3f);
                // Another model is allowed (a retrained one, say), but never without a word: an
                // edit that keeps the shapes loads and finds other faces.
                if (set.face_detector->model_sha256() != BlazeFaceDetector::kShippedModelSha256)
                    console_line("Uyarı: model dosyası programla gelenden farklı (SHA-256 " +
                                 set.face_detector->model_sha256() + "), sonuçlar değişebilir: " + model_path);
                console_line("MediaPipe yüz algılama hazır.");
            } else {
                console_line("Model dosyası bulunamadı: " + model_path);
            }
        } catch (const std::exception& e) {
            console_line(std::string("MediaPipe yükleme hatası: ") + e.what());
            set.face_detector.reset();
        }
    }

    // Each cascade on its own: a damaged frontal file must not take the profile cascade with
    // it, and OpenCV's own copy stands in for a resource copy that does not load.
    std::string frontal_resource;
    try {
        frontal_resource = resource_path("haarcascade_frontalface_default.xml");
    } catch (const std::exception& e) {
        console_line(std::string("Cascade yükleme hatası: ") + e.what());
    }
    std::vector<std::string> frontal_paths;
    if (!frontal_resource.empty()) frontal_paths.push_back(frontal_resource);
    frontal_paths.push_back(join(opencv_cascade_dir(), "haarcascade_frontalface_default.xml"));
    set.face_cascade = load_first_cascade(frontal_paths);
    if (set.face_cascade) console_line("Frontal Haar Cascade hazır.");
    set.profile_cascade = load_first_cascade({join(opencv_cascade_dir(), "haarcascade_profileface.xml")});
    if (set.profile_cascade) console_line("Profile Haar Cascade hazır.");
    return set;
}

cv::Mat make_working_copy(const cv::Mat& rgb, double& scale) {
    const int h = rgb.rows, w = rgb.cols;
    const int longer = std::max(h, w);
    if (longer <= kMaxDetectionSide) {
        scale = 1.0;
        return rgb;
    }
    scale = static_cast<double>(kMaxDetectionSide) / longer;
    // A very narrow photo (5000 x 1) keeps one pixel across rather than none.
    const int new_w = std::max(1, static_cast<int>(w * scale));
    const int new_h = std::max(1, static_cast<int>(h * scale));
    cv::Mat work;
    cv::resize(rgb, work, cv::Size(new_w, new_h), 0, 0, cv::INTER_AREA);
    return work;
}

std::optional<FaceBox> map_mediapipe_box(const FaceDetection& d, double scale, int W, int H) {
    const int x1 = static_cast<int>(std::max(0, d.origin_x) / scale);
    const int y1 = static_cast<int>(std::max(0, d.origin_y) / scale);
    const int x2 = static_cast<int>(std::min<double>(W, (static_cast<double>(d.origin_x) + d.width) / scale));
    const int y2 = static_cast<int>(std::min<double>(H, (static_cast<double>(d.origin_y) + d.height) / scale));
    if (x2 > x1 && y2 > y1) return FaceBox{x1, y1, x2, y2};
    return std::nullopt;
}

std::optional<FaceBox> map_cascade_rect(const cv::Rect& r, double scale) {
    const int x1 = static_cast<int>(r.x / scale);
    const int y1 = static_cast<int>(r.y / scale);
    const int x2 = static_cast<int>((static_cast<double>(r.x) + r.width) / scale);
    const int y2 = static_cast<int>((static_cast<double>(r.y) + r.height) / scale);
    if (x2 > x1 && y2 > y1) return FaceBox{x1, y1, x2, y2};
    return std::nullopt;
}

namespace {

std::vector<ScoredFace> scored_mediapipe_faces(BlazeFaceDetector* detector, const cv::Mat& work, double scale, int W,
                                               int H) {
    std::vector<ScoredFace> faces;
    if (!detector) return faces;
    for (const FaceDetection& d : detector->detect(work))
        if (auto box = map_mediapipe_box(d, scale, W, H)) faces.push_back({*box, d.score});
    return faces;
}

}  // namespace

FaceList get_mediapipe_faces(BlazeFaceDetector* detector, const cv::Mat& work, double scale, int W, int H) {
    FaceList faces;
    for (const ScoredFace& f : scored_mediapipe_faces(detector, work, scale, W, H)) faces.push_back(f.box);
    return faces;
}

namespace {

// Appends the cascade's boxes top to bottom, then left to right. detectMultiScale returns them in
// the order its threads finished, and the hybrid merge keeps the first of two overlapping boxes:
// without a fixed order two runs on the same photo could keep different boxes.
void add_cascade_faces(cv::CascadeClassifier& cascade, const cv::Mat& gray, double scale, FaceList& out) {
    std::vector<cv::Rect> rects;
    cascade.detectMultiScale(gray, rects, 1.1, 5, 0, cv::Size(20, 20));
    const auto first = static_cast<std::ptrdiff_t>(out.size());
    for (const cv::Rect& r : rects)
        if (auto box = map_cascade_rect(r, scale)) out.push_back(*box);
    std::sort(out.begin() + first, out.end(), [](const FaceBox& a, const FaceBox& b) {
        return std::tie(a.y1, a.x1, a.y2, a.x2) < std::tie(b.y1, b.x1, b.y2, b.x2);
    });
}

}  // namespace

FaceList get_opencv_faces(cv::CascadeClassifier* frontal, cv::CascadeClassifier* profile, const cv::Mat& work,
                          double scale) {
    cv::Mat gray;
    cv::cvtColor(work, gray, cv::COLOR_RGB2GRAY);
    FaceList faces;
    if (frontal) add_cascade_faces(*frontal, gray, scale, faces);
    if (profile) add_cascade_faces(*profile, gray, scale, faces);
    return faces;
}

FaceList merge_faces(FaceList base, const FaceList& new_list, double threshold) {
    for (const FaceBox& n : new_list) {
        const bool duplicate =
            std::any_of(base.begin(), base.end(), [&](const FaceBox& b) { return _box_iou(n, b) > threshold; });
        if (!duplicate) base.push_back(n);
    }
    return base;
}

namespace {

// The thorough detector keeps one network per worker thread between runs, one detector per
// network it was cloned from (batch jobs load their own); it is rebuilt when that network is
// replaced. Callers hold the set's detection lock, which covers the detector returned.
ThoroughDetector* thorough_detector(const DetectorSet& detectors) {
    struct Entry {
        std::weak_ptr<BlazeFaceDetector> source;
        std::unique_ptr<ThoroughDetector> thorough;
    };
    static std::mutex registry;
    static std::map<const BlazeFaceDetector*, Entry> entries;  // map nodes never move
    const std::lock_guard<std::mutex> lock(registry);
    Entry& entry = entries[detectors.face_detector.get()];
    if (!entry.thorough || entry.source.lock() != detectors.face_detector) {
        entry.thorough = std::make_unique<ThoroughDetector>(*detectors.face_detector);
        entry.source = detectors.face_detector;
    }
    return entry.thorough.get();
}

cv::CascadeClassifier* usable(const std::shared_ptr<cv::CascadeClassifier>& cascade) {
    return cascade && !cascade->empty() ? cascade.get() : nullptr;
}

// Runs one step of the pipeline. A failure is printed and the first one kept; the other
// detectors go on.
template <class F>
bool run_step(F&& step, std::string& failure) {
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        console_line(std::string("Algılama hatası: ") + e.what());
        if (failure.empty()) failure = e.what();
        return false;
    }
}

// Which detectors a method runs. A method added to the enum and not here draws a -Wswitch warning.
struct MethodDetectors {
    bool network = false;   // BlazeFace
    bool cascades = false;  // the frontal and profile cascades
    bool tiles = false;     // BlazeFace over the full-resolution tiles, not the working copy
};

MethodDetectors detectors_of(DetectionMethod method) {
    switch (method) {
        case DetectionMethod::Hybrid: return {true, true, false};
        case DetectionMethod::MediaPipe: return {true, false, false};
        case DetectionMethod::OpenCvHaar: return {false, true, false};
        case DetectionMethod::Thorough: return {true, false, true};
    }
    return {};
}

}  // namespace

void keep_scan_buffers(const DetectorSet& detectors) {
    if (detectors.face_detector) thorough_detector(detectors)->keep_buffers(true);
}

bool suggests_thorough_detection(const FaceList& faces, int photo_width) {
    if (faces.size() >= 3) return true;
    return std::any_of(faces.begin(), faces.end(),
                       [&](const FaceBox& f) { return f.width() * 100.0 < 3.0 * photo_width; });
}

DetectionResult detect_faces_with_candidates(const DetectorSet& detectors, const cv::Mat& rgb, DetectionMethod method,
                                             const std::atomic<bool>* cancel,
                                             const std::function<void(double)>& progress) {
    const std::lock_guard<std::mutex> lock(detection_mutex(detectors));
    if (cancel && cancel->load()) return {};
    const MethodDetectors uses = detectors_of(method);
    if (!uses.network && !uses.cascades) return {};

    BlazeFaceDetector* network = uses.network ? detectors.face_detector.get() : nullptr;
    cv::CascadeClassifier* frontal = uses.cascades ? usable(detectors.face_cascade) : nullptr;
    cv::CascadeClassifier* profile = uses.cascades ? usable(detectors.profile_cascade) : nullptr;
    // An empty list would read as "no face" for a photo nobody looked at.
    if (!network && !frontal && !profile) throw NoDetectorError("Yüz algılama modeli yüklenemedi.");

    const int H = rgb.rows, W = rgb.cols;
    DetectionResult found;
    std::vector<ScoredFace>& result = found.faces;
    std::string failure;
    if (uses.tiles) {
        // The tiles are cut from the full-resolution photo: no working copy.
        const bool worked = run_step(
            [&] {
                std::vector<ScoredFaceBox> candidates;
                for (const ScoredFaceBox& f : thorough_detector(detectors)->detect(rgb, cancel, progress, nullptr, &candidates))
                    result.push_back({FaceBox{f.x1, f.y1, f.x2, f.y2}, f.score});
                for (const ScoredFaceBox& c : candidates)
                    found.candidates.push_back({FaceBox{c.x1, c.y1, c.x2, c.y2}, c.score});
            },
            failure);
        if (!worked) throw DetectionError(failure);
        return found;
    }

    double scale = 1.0;
    const cv::Mat work = make_working_copy(rgb, scale);
    int worked = 0;
    FaceList cascade_faces;
    if (network) worked += run_step([&] { result = scored_mediapipe_faces(network, work, scale, W, H); }, failure);
    cv::Mat gray;  // one grey copy for both cascades
    if ((frontal || profile) && run_step([&] { cv::cvtColor(work, gray, cv::COLOR_RGB2GRAY); }, failure)) {
        if (frontal) worked += run_step([&] { add_cascade_faces(*frontal, gray, scale, cascade_faces); }, failure);
        if (profile) worked += run_step([&] { add_cascade_faces(*profile, gray, scale, cascade_faces); }, failure);
    }
    // Every detector failed: that is an error of this photo, not a photo without faces.
    if (worked == 0) throw DetectionError(failure);
    if (!uses.network) {
        for (const FaceBox& b : cascade_faces) result.push_back({b, std::nullopt});
        return found;
    }
    // merge_faces keeps the network's list as it is and appends the cascade boxes it accepts.
    const FaceList boxes = boxes_of(result);
    const FaceList merged = merge_faces(boxes, cascade_faces, 0.4);
    for (std::size_t i = boxes.size(); i < merged.size(); ++i) result.push_back({merged[i], std::nullopt});
    return found;
}

std::vector<ScoredFace> detect_faces_scored(const DetectorSet& detectors, const cv::Mat& rgb, DetectionMethod method,
                                            const std::atomic<bool>* cancel,
                                            const std::function<void(double)>& progress) {
    return detect_faces_with_candidates(detectors, rgb, method, cancel, progress).faces;
}

FaceList boxes_of(const std::vector<ScoredFace>& faces) {
    FaceList boxes;
    for (const ScoredFace& f : faces) boxes.push_back(f.box);
    return boxes;
}

FaceList detect_faces_sync(const DetectorSet& detectors, const cv::Mat& rgb, DetectionMethod method,
                           const std::atomic<bool>* cancel, const std::function<void(double)>& progress) {
    return boxes_of(detect_faces_scored(detectors, rgb, method, cancel, progress));
}

}  // namespace gizlova
