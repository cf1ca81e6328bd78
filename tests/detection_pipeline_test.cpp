// The detection pipeline: overlap rule, hybrid merge, working scale, box mapping, detector
// loading with its console lines, and serialised use from several threads.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "detection/blazeface.h"
#include "detection/method.h"
#include "detection/pipeline.h"
#include "support/app_fixture.h"

namespace gizlova {
namespace {

namespace fs = std::filesystem;

const std::string kSource = GIZLOVA_SOURCE_DIR;

cv::Mat astronaut_rgb() {
    cv::Mat bgr = cv::imread(kSource + "/tests/data/astronaut_256.jpg");
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

// Captures what the code under test prints to standard output.
class CoutCapture {
public:
    CoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(old_); }
    std::string text() const { return buffer_.str(); }

private:
    std::stringstream buffer_;
    std::streambuf* old_;
};

TEST(DetectionMethods, IdentifiersNameEachMethodOnce) {
    const std::pair<DetectionMethod, std::string> known[] = {{DetectionMethod::Hybrid, "hybrid"},
                                                             {DetectionMethod::MediaPipe, "mediapipe"},
                                                             {DetectionMethod::OpenCvHaar, "opencv_haar"}};
    for (const auto& [method, id] : known) {
        EXPECT_EQ(detection_method_from_id(id), method) << id;
        EXPECT_EQ(detection_method_id(method), id);
    }
    for (const char* unknown : {"", "Hybrid", "opencv", "haar"}) EXPECT_FALSE(detection_method_from_id(unknown)) << unknown;
}

TEST(BoxIou, WorkedCases) {
    struct Case {
        FaceBox a, b;
        double iou;
    };
    const Case cases[] = {
        {{0, 0, 7, 5}, {3, 0, 10, 5}, 0.4},                   // exactly the merge threshold
        {{0, 0, 10, 10}, {10, 0, 20, 10}, 0.0},               // touching along an edge
        {{0, 0, 10, 10}, {20, 20, 30, 30}, 0.0},              // apart
        {{5, 5, 15, 15}, {5, 5, 15, 15}, 1.0},                // identical
        {{0, 0, 10, 10}, {0, 0, 10, 5}, 0.5},                 // contained half
        {{100, 100, 200, 200}, {110, 105, 205, 210}, 0.748},  // from the hybrid example
        {{400, 400, 450, 450}, {405, 402, 452, 455}, 0.763},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(_box_iou(c.a, c.b), c.iou, 5e-4);
        EXPECT_DOUBLE_EQ(_box_iou(c.a, c.b), _box_iou(c.b, c.a));
    }
    EXPECT_EQ(_box_iou({0, 0, 7, 5}, {3, 0, 10, 5}), 0.4);
}

TEST(MergeFaces, KeepsMediaPipeAndDropsOverlappingCascadeBoxes) {
    const FaceList m = {{100, 100, 200, 200}};
    const FaceList c = {{110, 105, 205, 210}, {400, 400, 450, 450}, {405, 402, 452, 455}};
    EXPECT_EQ(merge_faces(m, c, 0.4), (FaceList{{100, 100, 200, 200}, {400, 400, 450, 450}}));
    // At exactly the threshold both stay; MediaPipe's own boxes are never compared.
    EXPECT_EQ(merge_faces({{0, 0, 7, 5}}, {{3, 0, 10, 5}}).size(), 2u);
    EXPECT_EQ(merge_faces({{0, 0, 10, 10}, {0, 0, 10, 10}}, {}).size(), 2u);
}

TEST(WorkingCopy, ScaleRule) {
    struct Case {
        int w, h, work_w, work_h;
    };
    const Case cases[] = {
        {1024, 700, 1024, 700}, {700, 1024, 700, 1024}, {1025, 10, 1024, 9},
        {1200, 900, 1024, 768}, {900, 1200, 768, 1024}, {1122, 800, 1023, 730},
    };
    for (const Case& c : cases) {
        const cv::Mat img(c.h, c.w, CV_8UC3, cv::Scalar(10, 20, 30));
        double scale = 0;
        const cv::Mat work = make_working_copy(img, scale);
        EXPECT_EQ(work.cols, c.work_w) << c.w << "x" << c.h;
        EXPECT_EQ(work.rows, c.work_h) << c.w << "x" << c.h;
        if (std::max(c.w, c.h) <= 1024) {
            EXPECT_EQ(scale, 1.0);
            EXPECT_EQ(work.data, img.data) << "no copy at scale 1";
        } else {
            EXPECT_DOUBLE_EQ(scale, 1024.0 / std::max(c.w, c.h));
        }
    }
    // A side that truncates to nothing cannot be reduced, and the failure reaches the caller.
    double scale = 0;
    EXPECT_ANY_THROW(make_working_copy(cv::Mat(3, 5000, CV_8UC3, cv::Scalar::all(0)), scale));
    EXPECT_ANY_THROW(detect_faces_sync({}, cv::Mat(3, 5000, CV_8UC3, cv::Scalar::all(0)), "hybrid"));
}

TEST(BoxMapping, BackToFullResolution) {
    const double s = 1024.0 / 1200;
    EXPECT_EQ(map_cascade_rect({100, 100, 50, 50}, s), (FaceBox{117, 117, 175, 175}));
    EXPECT_EQ(map_cascade_rect({0, 0, 1, 1}, 1.0), (FaceBox{0, 0, 1, 1}));

    FaceDetection d;
    d.origin_x = 0, d.origin_y = 0, d.width = 112, d.height = 90;  // a face hanging off the left/top
    EXPECT_EQ(map_mediapipe_box(d, 1.0, 297, 512), (FaceBox{0, 0, 112, 90}));
    d.origin_x = 250, d.origin_y = 75, d.width = 97, d.height = 97;  // past the right and bottom
    EXPECT_EQ(map_mediapipe_box(d, 1.0, 297, 150), (FaceBox{250, 75, 297, 150}));
    d.origin_x = 600, d.origin_y = 300, d.width = 100, d.height = 50;
    EXPECT_EQ(map_mediapipe_box(d, s, 1200, 900), (FaceBox{703, 351, 820, 410}));
    d.origin_x = 297, d.width = 10;  // starts at the right edge: nothing left
    EXPECT_EQ(map_mediapipe_box(d, 1.0, 297, 512), std::nullopt);
    d.origin_x = 10, d.width = 0;
    EXPECT_EQ(map_mediapipe_box(d, 1.0, 297, 512), std::nullopt);
}

// Detector loading: a temporary resource directory holds what each case needs.
class LoadDetectors : public testing::TempDirTest {
protected:
    std::string resource(const std::string& name) const { return path(QString::fromStdString(name)).toStdString(); }
    DetectorSet load(bool mediapipe, std::string& console) {
        CoutCapture capture;
        DetectorSet set = load_detection_models(mediapipe, [this](const std::string& n) { return resource(n); });
        console = capture.text();
        return set;
    }
    void copy_truncated(const std::string& from, const std::string& name, std::size_t keep) {
        std::ifstream in(from, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(resource(name), std::ios::binary) << bytes.substr(0, std::min(keep, bytes.size()));
    }
};

TEST_F(LoadDetectors, ConsoleLinesAndFallbacks) {
    std::string console;
    DetectorSet set = load(true, console);
    EXPECT_EQ(console, "Model dosyası bulunamadı: " + resource("blaze_face_short_range.tflite") +
                           "\nFrontal Haar Cascade hazır.\nProfile Haar Cascade hazır.\n");
    EXPECT_FALSE(set.face_detector);
    ASSERT_TRUE(set.face_cascade && set.profile_cascade);
    EXPECT_FALSE(set.face_cascade->empty());

    set = load(false, console);
    EXPECT_EQ(console, "Frontal Haar Cascade hazır.\nProfile Haar Cascade hazır.\n");
    EXPECT_FALSE(set.face_detector);

    fs::copy_file(kSource + "/resources/blaze_face_short_range.tflite", resource("blaze_face_short_range.tflite"));
    set = load(true, console);
    EXPECT_EQ(console.rfind("MediaPipe yüz algılama hazır.\n", 0), 0u) << console;
    EXPECT_TRUE(set.face_detector);
}

TEST_F(LoadDetectors, DamagedModelLeavesTheCascades) {
    copy_truncated(kSource + "/resources/blaze_face_short_range.tflite", "blaze_face_short_range.tflite", 100000);
    std::string console;
    const DetectorSet set = load(true, console);
    EXPECT_EQ(console.rfind("MediaPipe yükleme hatası: ", 0), 0u) << console;
    EXPECT_NE(console.find("\nFrontal Haar Cascade hazır.\nProfile Haar Cascade hazır.\n"), std::string::npos) << console;
    EXPECT_FALSE(set.face_detector);
}

TEST_F(LoadDetectors, CascadeThatDoesNotLoadIsKeptEmpty) {
    // Well-formed storage without a cascade: the resource copy is preferred and stays empty.
    std::ofstream(resource("haarcascade_frontalface_default.xml"))
        << "<?xml version=\"1.0\"?>\n<opencv_storage>\n</opencv_storage>\n";
    std::string console;
    const DetectorSet set = load(false, console);
    EXPECT_EQ(console, "Profile Haar Cascade hazır.\n");
    ASSERT_TRUE(set.face_cascade);
    EXPECT_TRUE(set.face_cascade->empty());

    // The empty classifier is used, fails, and the run reports it and returns nothing.
    CoutCapture capture;
    EXPECT_TRUE(detect_faces_sync(set, astronaut_rgb(), "opencv_haar").empty());
    EXPECT_EQ(capture.text().rfind("Algılama hatası: ", 0), 0u) << capture.text();
}

TEST_F(LoadDetectors, UnreadableCascadeDropsBothCascades) {
    copy_truncated(opencv_cascade_dir() + "/haarcascade_frontalface_default.xml", "haarcascade_frontalface_default.xml",
                   20000);
    std::string console;
    const DetectorSet set = load(false, console);
    EXPECT_EQ(console.rfind("Cascade yükleme hatası: ", 0), 0u) << console;
    EXPECT_FALSE(set.face_cascade);
    EXPECT_FALSE(set.profile_cascade);
}

class Pipeline : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        detectors_.face_detector = std::make_shared<BlazeFaceDetector>(kSource + "/resources/blaze_face_short_range.tflite");
        detectors_.face_cascade = std::make_shared<cv::CascadeClassifier>(opencv_cascade_dir() + "/haarcascade_frontalface_default.xml");
        detectors_.profile_cascade = std::make_shared<cv::CascadeClassifier>(opencv_cascade_dir() + "/haarcascade_profileface.xml");
    }
    static void TearDownTestSuite() { detectors_ = {}; }
    static DetectorSet detectors_;
};
DetectorSet Pipeline::detectors_;

TEST_F(Pipeline, MethodsAndTheirOrder) {
    const cv::Mat rgb = astronaut_rgb();
    const FaceList m = detect_faces_sync(detectors_, rgb, "mediapipe");
    const FaceList c = detect_faces_sync(detectors_, rgb, "opencv_haar");
    const FaceList h = detect_faces_sync(detectors_, rgb, "hybrid");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_GT(_box_iou(m[0], {88, 41, 136, 89}), 0.6) << m[0].x1 << "," << m[0].y1 << "," << m[0].x2 << "," << m[0].y2;
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(h, merge_faces(m, c, 0.4));
    EXPECT_TRUE(detect_faces_sync(detectors_, rgb, "dlib").empty());

    // No fallback between detectors.
    DetectorSet cascades_only = detectors_;
    cascades_only.face_detector.reset();
    EXPECT_TRUE(detect_faces_sync(cascades_only, rgb, "mediapipe").empty());
    EXPECT_TRUE(detect_faces_sync({}, rgb, "hybrid").empty());
}

TEST_F(Pipeline, LargePhotoIsDetectedOnAReducedCopy) {
    cv::Mat big;
    cv::resize(astronaut_rgb(), big, cv::Size(2048, 2048), 0, 0, cv::INTER_CUBIC);
    const FaceList m = detect_faces_sync(detectors_, big, "mediapipe");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_GT(_box_iou(m[0], {88 * 8, 41 * 8, 136 * 8, 89 * 8}), 0.6);
}

TEST_F(Pipeline, ConcurrentCallersGetTheSameAnswers) {
    const cv::Mat rgb = astronaut_rgb();
    const FaceList expected = detect_faces_sync(detectors_, rgb, "hybrid");
    std::vector<FaceList> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results) threads.emplace_back([&r, &rgb] { r = detect_faces_sync(detectors_, rgb, "hybrid"); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, expected);
}

}  // namespace
}  // namespace gizlova
