#include "detection/pipeline.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <tuple>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "common/console.h"
#include "common/large_buffer.h"
#include "common/workers.h"
#if GIZLOVA_WITH_MEDIAPIPE
#include "detection/blazeface/blazeface.h"
#include "detection/thorough.h"
#endif

namespace gizlova {

namespace {

// The detector objects are not safe for two detections at once; every caller goes through here.
// Sets made of the same objects share one lock; a set loaded on its own (another batch job)
// detects beside them.
std::mutex& detection_mutex(const DetectorSet& d) {
    static std::mutex registry;
    static std::map<const void*, std::mutex> locks;  // map nodes never move
    const void* key = d.face_cascade      ? static_cast<const void*>(d.face_cascade.get())
                      : d.face_detector   ? static_cast<const void*>(d.face_detector.get())
                      : d.profile_cascade ? static_cast<const void*>(d.profile_cascade.get())
                      : d.added.empty()   ? nullptr
                                          : static_cast<const void*>(d.added.begin()->second.get());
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

// Loads one cascade file; throws Error with the reason when it is not a usable cascade.
std::shared_ptr<cv::CascadeClassifier> load_cascade(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) throw Error(ErrorKind::Io, path, "not a regular file: " + path);
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxCascadeBytes) throw Error(ErrorKind::BadInput, path, "cascade file too large: " + path);
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) throw Error(ErrorKind::Io, path, "cannot read cascade file: " + path);
    // OpenCV's parsers recurse once per nesting level: a deep enough file overflows the stack.
    if (!cascade_nesting_is_plausible(text))
        throw Error(ErrorKind::BadInput, path, "cascade file nested too deeply: " + path);
    auto cascade = std::make_shared<cv::CascadeClassifier>();
    if (!cascade->load(path) || cascade->empty())
        throw Error(ErrorKind::BadInput, path, "cannot load cascade: " + path);
    return cascade;
}

// A cascade loaded on a thread of its own, with the console lines it is to print.
struct LoadedCascade {
    std::shared_ptr<cv::CascadeClassifier> cascade;
    std::vector<std::string> lines;
};

// The first of the paths that exists and loads; each failure gets a line of its own.
LoadedCascade load_first_cascade(const std::vector<std::string>& paths) {
    LoadedCascade loaded;
    for (const std::string& path : paths) {
        if (!file_exists(path)) continue;
        try {
            loaded.cascade = load_cascade(path);
            break;
        } catch (const std::exception& e) {
            loaded.lines.push_back(std::string("Cascade yükleme hatası: ") + e.what());
        }
    }
    return loaded;
}

}  // namespace

DetectorSet load_detection_models(bool mediapipe_available,
                                  const std::function<std::string(const std::string&)>& resource_path) {
    DetectorSet set;
    // Each cascade on its own: a damaged frontal file must not take the profile cascade with
    // it, and OpenCV's own copy stands in for a resource copy that does not load. Parsing them
    // is most of the loading, so they load on threads of their own while the face model loads
    // here; their lines follow the model's.
    std::vector<std::string> frontal_lines;
    std::string frontal_resource;
    try {
        frontal_resource = resource_path("haarcascade_frontalface_default.xml");
    } catch (const std::exception& e) {
        frontal_lines.push_back(std::string("Cascade yükleme hatası: ") + e.what());
    }
    std::vector<std::string> frontal_paths;
    if (!frontal_resource.empty()) frontal_paths.push_back(frontal_resource);
    frontal_paths.push_back(join(opencv_cascade_dir(), "haarcascade_frontalface_default.xml"));
    auto frontal = run_ahead([&frontal_paths] { return load_first_cascade(frontal_paths); });
    auto profile =
        run_ahead([] { return load_first_cascade({join(opencv_cascade_dir(), "haarcascade_profileface.xml")}); });
#if GIZLOVA_WITH_MEDIAPIPE
    if (mediapipe_available) {
        std::string model_path;
        try {
            model_path = resource_path("blaze_face_short_range.tflite");
            if (file_exists(model_path)) {
                set.face_detector = std::make_shared<BlazeFaceDetector>(model_path, float(kSinglePassMinScore), 0.3f);
                // Another model is allowed (a retrained one, say), but never without a word: an
                // edit that keeps the shapes loads and finds other faces.
                if (set.face_detector->model_sha256() != BlazeFaceDetector::kShippedModelSha256)
                    console_line("Uyarı: model dosyası programla gelenden farklı (SHA-256 " +
                                 set.face_detector->model_sha256() + "), sonuçlar değişebilir: " + model_path);
                console_line("MediaPipe yüz algılama hazır.");
                // The results are the same either way; the scan is slower on OpenCV's network.
                if (!set.face_detector->direct_fallback().empty())
                    console_line("Uyarı: kapsamlı tarama OpenCV'nin ağıyla çalışacak (daha yavaş): " +
                                 set.face_detector->direct_fallback());
            } else {
                console_line("Model dosyası bulunamadı: " + model_path);
            }
        } catch (const std::exception& e) {
            console_line(std::string("MediaPipe yükleme hatası: ") + e.what());
            set.face_detector.reset();
        }
    }
#else
    (void)mediapipe_available;
#endif

    LoadedCascade front = frontal.get();
    frontal_lines.insert(frontal_lines.end(), front.lines.begin(), front.lines.end());
    for (const std::string& line : frontal_lines) console_line(line);
    set.face_cascade = std::move(front.cascade);
    if (set.face_cascade) console_line("Frontal Haar Cascade hazır.");
    const LoadedCascade side = profile.get();
    for (const std::string& line : side.lines) console_line(line);
    set.profile_cascade = side.cascade;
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

#if GIZLOVA_WITH_MEDIAPIPE
std::optional<FaceBox> map_mediapipe_box(const FaceDetection& d, double scale, int W, int H) {
    const int x1 = static_cast<int>(std::max(0, d.box.x1) / scale);
    const int y1 = static_cast<int>(std::max(0, d.box.y1) / scale);
    const int x2 = static_cast<int>(std::min<double>(W, static_cast<double>(d.box.x2) / scale));
    const int y2 = static_cast<int>(std::min<double>(H, static_cast<double>(d.box.y2) / scale));
    if (x2 > x1 && y2 > y1) return FaceBox{x1, y1, x2, y2};
    return std::nullopt;
}
#endif

std::optional<FaceBox> map_cascade_rect(const cv::Rect& r, double scale) {
    const int x1 = static_cast<int>(r.x / scale);
    const int y1 = static_cast<int>(r.y / scale);
    const int x2 = static_cast<int>((static_cast<double>(r.x) + r.width) / scale);
    const int y2 = static_cast<int>((static_cast<double>(r.y) + r.height) / scale);
    if (x2 > x1 && y2 > y1) return FaceBox{x1, y1, x2, y2};
    return std::nullopt;
}

#if GIZLOVA_WITH_MEDIAPIPE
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
#endif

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

namespace {

#if GIZLOVA_WITH_MEDIAPIPE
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

// BlazeFace once over the working copy.
class NetworkFaces final : public Detector {
public:
    explicit NetworkFaces(BlazeFaceDetector& network) : network_(network) {}
    DetectorFaces detect(const DetectionInput& in) override {
        return {scored_mediapipe_faces(&network_, in.work, in.scale, in.photo.cols, in.photo.rows), {}};
    }

private:
    BlazeFaceDetector& network_;
};

// BlazeFace over the tiles of the full-resolution photo, with the places to check.
class TiledScan final : public Detector {
public:
    explicit TiledScan(const DetectorSet& set) : set_(set) {}
    bool full_resolution() const override { return true; }
    DetectorFaces detect(const DetectionInput& in) override {
        DetectorFaces found;
        std::vector<ScoredFaceBox> candidates;
        for (const ScoredFaceBox& f :
             thorough_detector(set_)->detect(in.photo, in.cancel, in.progress, nullptr, &candidates))
            found.faces.push_back({f.box, f.score});
        for (const ScoredFaceBox& c : candidates) found.candidates.push_back({c.box, c.score});
        return found;
    }

private:
    const DetectorSet& set_;
};
#endif

// One Haar cascade over the grey working copy.
class CascadeFaces final : public Detector {
public:
    explicit CascadeFaces(cv::CascadeClassifier& cascade) : cascade_(cascade) {}
    bool needs_gray() const override { return true; }
    DetectorFaces detect(const DetectionInput& in) override {
        FaceList boxes;
        add_cascade_faces(cascade_, in.gray, in.scale, boxes);
        DetectorFaces found;
        for (const FaceBox& b : boxes) found.faces.push_back({b, std::nullopt});
        return found;
    }

private:
    cv::CascadeClassifier& cascade_;
};

cv::CascadeClassifier* usable(const std::shared_ptr<cv::CascadeClassifier>& cascade) {
    return cascade && !cascade->empty() ? cascade.get() : nullptr;
}

// The set's detector of this identifier, or null when the set lacks it. Built-in ones are
// made around the set's objects and kept in owned.
Detector* find_detector(const DetectorSet& set, std::string_view id, std::vector<std::unique_ptr<Detector>>& owned) {
    std::unique_ptr<Detector> made;
#if GIZLOVA_WITH_MEDIAPIPE
    if (id == kBlazeFaceId && set.face_detector) made = std::make_unique<NetworkFaces>(*set.face_detector);
    if (id == kThoroughScanId && set.face_detector) made = std::make_unique<TiledScan>(set);
#endif
    if (id == kFrontalCascadeId && usable(set.face_cascade)) made = std::make_unique<CascadeFaces>(*set.face_cascade);
    if (id == kProfileCascadeId && usable(set.profile_cascade))
        made = std::make_unique<CascadeFaces>(*set.profile_cascade);
    if (made) {
        owned.push_back(std::move(made));
        return owned.back().get();
    }
    const auto added = set.added.find(id);
    return added != set.added.end() ? added->second.get() : nullptr;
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

// Puts the detectors' faces together as the method's row says.
DetectionResult combine(const DetectionMethodInfo& method, std::vector<DetectorFaces>& found) {
    DetectionResult result;
    if (method.combine == Combine::Concatenate) {
        for (DetectorFaces& f : found) {
            result.faces.insert(result.faces.end(), f.faces.begin(), f.faces.end());
            result.candidates.insert(result.candidates.end(), f.candidates.begin(), f.candidates.end());
        }
        return result;
    }
    result.faces = std::move(found.front().faces);
    result.candidates = std::move(found.front().candidates);
    FaceList boxes = boxes_of(result.faces);
    for (std::size_t d = 1; d < found.size(); ++d) {
        for (const ScoredFace& face : found[d].faces) {
            const std::size_t before = boxes.size();
            boxes = merge_faces(std::move(boxes), {face.box}, kHybridMergeOverlap);
            if (boxes.size() > before) result.faces.push_back(face);
        }
    }
    return result;
}

}  // namespace

std::string face_model_sha256(const DetectorSet& detectors) {
#if GIZLOVA_WITH_MEDIAPIPE
    if (detectors.face_detector) return detectors.face_detector->model_sha256();
#else
    (void)detectors;
#endif
    return {};
}

void keep_scan_buffers(const DetectorSet& detectors) {
#if GIZLOVA_WITH_MEDIAPIPE
    // Mapped once and kept, so plain pages: as fast, and a buffer rounded up to 2 MB holds only
    // the pages written (a 12 MP scan's peak is 30 MB lower), nor does a run wait for the
    // kernel to gather 2 MB pages.
    set_large_buffer_huge_pages(false);
    if (detectors.face_detector) thorough_detector(detectors)->keep_buffers(true);
#else
    (void)detectors;
#endif
}

bool suggests_thorough_detection(const FaceList& faces, int photo_width) {
    if (faces.size() >= 3) return true;
    return std::any_of(faces.begin(), faces.end(),
                       [&](const FaceBox& f) { return f.width() * 100.0 < 3.0 * photo_width; });
}

DetectionResult detect_faces_with_candidates(const DetectorSet& detectors, const cv::Mat& rgb, DetectionMethod method,
                                             const CancelToken& cancel, const ProgressFn& progress) {
    const std::lock_guard<std::mutex> lock(detection_mutex(detectors));
    if (cancel.cancelled()) return {};
    const DetectionMethodInfo* row = detection_method_info(method);
    std::vector<std::unique_ptr<Detector>> owned;
    std::vector<Detector*> slots;
    if (row)
        for (const std::string& id : row->detectors) slots.push_back(find_detector(detectors, id, owned));
    // An empty list would read as "no face" for a photo nobody looked at.
    if (std::none_of(slots.begin(), slots.end(), [](Detector* d) { return d != nullptr; }))
        throw Error(ErrorKind::Unsupported, {}, "Yüz algılama modeli yüklenemedi.");

    const bool needs_work =
        std::any_of(slots.begin(), slots.end(), [](Detector* d) { return d && !d->full_resolution(); });
    // The tiles are cut from the full-resolution photo: no working copy for them alone.
    double scale = 1.0;
    const cv::Mat work = needs_work ? make_working_copy(rgb, scale) : cv::Mat();
    std::string failure;
    cv::Mat gray;  // one grey copy for every detector that needs one, made before the first of them
    enum { NotYet, Made, Failed } gray_state = NotYet;
    const DetectionInput input{rgb, work, scale, gray, cancel, progress};
    std::vector<DetectorFaces> found(slots.size());
    int worked = 0;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        Detector* d = slots[i];
        if (!d) continue;
        if (d->needs_gray() && gray_state == NotYet)
            gray_state = run_step([&] { cv::cvtColor(work, gray, cv::COLOR_RGB2GRAY); }, failure) ? Made : Failed;
        if (d->needs_gray() && gray_state == Failed) continue;
        worked += run_step([&] { found[i] = d->detect(input); }, failure);
    }
    // Every detector failed: that is an error of this photo, not a photo without faces.
    if (worked == 0) throw Error(ErrorKind::Internal, {}, failure);
    return combine(*row, found);
}

std::vector<ScoredFace> detect_faces_scored(const DetectorSet& detectors, const cv::Mat& rgb, DetectionMethod method,
                                            const CancelToken& cancel, const ProgressFn& progress) {
    return detect_faces_with_candidates(detectors, rgb, method, cancel, progress).faces;
}

FaceList boxes_of(const std::vector<ScoredFace>& faces) {
    FaceList boxes;
    for (const ScoredFace& f : faces) boxes.push_back(f.box);
    return boxes;
}

FaceList detect_faces_sync(const DetectorSet& detectors, const cv::Mat& rgb, DetectionMethod method,
                           const CancelToken& cancel, const ProgressFn& progress) {
    return boxes_of(detect_faces_scored(detectors, rgb, method, cancel, progress));
}

}  // namespace gizlova
