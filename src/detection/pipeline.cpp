#include "detection/pipeline.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "detection/blazeface.h"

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

DetectorSet load_detection_models(bool mediapipe_available,
                                  const std::function<std::string(const std::string&)>& resource_path) {
    DetectorSet set;
    if (mediapipe_available) {
        std::string model_path;
        try {
            model_path = resource_path("blaze_face_short_range.tflite");
            if (file_exists(model_path)) {
                set.face_detector = std::make_shared<BlazeFaceDetector>(model_path, 0.4f, 0.3f);
                std::cout << "MediaPipe yüz algılama hazır." << std::endl;
            } else {
                std::cout << "Model dosyası bulunamadı: " << model_path << std::endl;
            }
        } catch (const std::exception& e) {
            std::cout << "MediaPipe yükleme hatası: " << e.what() << std::endl;
            set.face_detector.reset();
        }
    }

    set.profile_cascade.reset();
    try {
        std::string frontal = resource_path("haarcascade_frontalface_default.xml");
        if (!file_exists(frontal)) frontal = join(opencv_cascade_dir(), "haarcascade_frontalface_default.xml");
        if (file_exists(frontal)) {
            set.face_cascade = std::make_shared<cv::CascadeClassifier>(frontal);
            if (!set.face_cascade->empty()) std::cout << "Frontal Haar Cascade hazır." << std::endl;
        }
        const std::string profile = join(opencv_cascade_dir(), "haarcascade_profileface.xml");
        if (file_exists(profile)) {
            set.profile_cascade = std::make_shared<cv::CascadeClassifier>(profile);
            if (!set.profile_cascade->empty()) std::cout << "Profile Haar Cascade hazır." << std::endl;
        }
    } catch (const std::exception& e) {
        std::cout << "Cascade yükleme hatası: " << e.what() << std::endl;
        set.face_cascade.reset();
        set.profile_cascade.reset();
    }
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
    const int new_w = static_cast<int>(w * scale);
    const int new_h = static_cast<int>(h * scale);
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

FaceList get_mediapipe_faces(BlazeFaceDetector* detector, const cv::Mat& work, double scale, int W, int H) {
    FaceList faces;
    if (!detector) return faces;
    for (const FaceDetection& d : detector->detect(work))
        if (auto box = map_mediapipe_box(d, scale, W, H)) faces.push_back(*box);
    return faces;
}

namespace {

void add_cascade_faces(cv::CascadeClassifier& cascade, const cv::Mat& gray, double scale, FaceList& out) {
    std::vector<cv::Rect> rects;
    cascade.detectMultiScale(gray, rects, 1.1, 5, 0, cv::Size(20, 20));
    for (const cv::Rect& r : rects)
        if (auto box = map_cascade_rect(r, scale)) out.push_back(*box);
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

double _box_iou(const FaceBox& a, const FaceBox& b) {
    const long long iw = static_cast<long long>(std::min(a.x2, b.x2)) - std::max(a.x1, b.x1);
    const long long ih = static_cast<long long>(std::min(a.y2, b.y2)) - std::max(a.y1, b.y1);
    if (iw <= 0 || ih <= 0) return 0.0;
    const double inter = static_cast<double>(iw) * static_cast<double>(ih);
    const double area_a = static_cast<double>(static_cast<long long>(a.x2) - a.x1) * (static_cast<long long>(a.y2) - a.y1);
    const double area_b = static_cast<double>(static_cast<long long>(b.x2) - b.x1) * (static_cast<long long>(b.y2) - b.y1);
    return inter / (area_a + area_b - inter);
}

FaceList detect_faces_sync(const DetectorSet& detectors, const cv::Mat& rgb, const std::string& method,
                           const std::atomic<bool>* cancel) {
    const std::lock_guard<std::mutex> lock(detection_mutex(detectors));
    if (cancel && cancel->load()) return {};
    const int H = rgb.rows, W = rgb.cols;
    double scale = 1.0;
    const cv::Mat work = make_working_copy(rgb, scale);

    FaceList result;
    try {
        if (method == "mediapipe") {
            result = get_mediapipe_faces(detectors.face_detector.get(), work, scale, W, H);
        } else if (method == "opencv_haar") {
            result = get_opencv_faces(detectors.face_cascade.get(), detectors.profile_cascade.get(), work, scale);
        } else if (method == "hybrid") {
            FaceList m = get_mediapipe_faces(detectors.face_detector.get(), work, scale, W, H);
            FaceList c = get_opencv_faces(detectors.face_cascade.get(), detectors.profile_cascade.get(), work, scale);
            result = merge_faces(std::move(m), c, 0.4);
        }
    } catch (const std::exception& e) {
        std::cout << "Algılama hatası: " << e.what() << std::endl;
        result.clear();
    }
    return result;
}

}  // namespace gizlova
