// The detection pipeline: the methods and the detectors each runs, overlap rule, hybrid merge,
// working scale, box mapping, detector loading with its console lines, and serialised use from
// several threads.

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <thread>
#include <tuple>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "detection/blazeface/blazeface.h"
#include "detection/method.h"
#include "detection/pipeline.h"
#include "support/app_fixture.h"
#include "support/error_kind.h"
#include "support/tflite_locator.h"

namespace gizlova {
namespace {

namespace fs = std::filesystem;
using testing::error_kind_of;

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

TEST(BoxIou, WorkedCases) {
    struct Case {
        FaceBox a, b;
        double iou;
    };
    const Case cases[] = {
        {{0, 0, 7, 5}, {3, 0, 10, 5}, 0.4},  // exactly the merge threshold
        {{0, 0, 10, 10}, {10, 0, 20, 10}, 0.0},  // touching along an edge
        {{0, 0, 10, 10}, {20, 20, 30, 30}, 0.0},  // apart
        {{5, 5, 15, 15}, {5, 5, 15, 15}, 1.0},  // identical
        {{0, 0, 10, 10}, {0, 0, 10, 5}, 0.5},  // contained half
        {{100, 100, 200, 200}, {110, 105, 205, 210}, 0.748},  // from the hybrid example
        {{400, 400, 450, 450}, {405, 402, 452, 455}, 0.763},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(_box_iou(c.a, c.b), c.iou, 5e-4);
        EXPECT_DOUBLE_EQ(_box_iou(c.a, c.b), _box_iou(c.b, c.a));
    }
    EXPECT_EQ(_box_iou({0, 0, 7, 5}, {3, 0, 10, 5}), 0.4);

    // The same measure serves the network's float boxes, where a box may be empty or hold a NaN.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Box<float> unit{0.0f, 0.0f, 1.0f, 1.0f};
    EXPECT_FLOAT_EQ(box_iou<float>(unit, {0.5f, 0.0f, 1.5f, 1.0f}), 1.0f / 3.0f);
    EXPECT_EQ(box_iou<float>(unit, {1.0f, 0.0f, 2.0f, 1.0f}), 0.0f);  // touching
    EXPECT_EQ(box_iou<float>(unit, {0.8f, 0.2f, 0.2f, 0.8f}), 0.0f);  // inverted: empty
    EXPECT_EQ(box_iou<float>(unit, {nan, 0.0f, 1.0f, 1.0f}), 0.0f);
    EXPECT_EQ(box_iou<float>({0.0f, 0.0f, nan, 1.0f}, unit), 0.0f);
}

TEST(MergeFaces, AppendsOnlyBoxesOverlappingNothingAboveTheThreshold) {
    // The hybrid merge (0.4) and a detection run adding to the face list (0.5) share this rule.
    struct Case {
        const char* what;
        FaceList base, added;
        double threshold;
        FaceList expected;
    };
    const FaceList square = {{0, 0, 10, 10}};
    const Case cases[] = {
        {"hybrid example: the first cascade box overlaps MediaPipe's by 0.748, the profile hit the "
         "accepted one by 0.763",
         {{100, 100, 200, 200}},
         {{110, 105, 205, 210}, {400, 400, 450, 450}, {405, 402, 452, 455}},
         0.4,
         {{100, 100, 200, 200}, {400, 400, 450, 450}}},
        {"exactly the threshold is no duplicate", {{0, 0, 7, 5}}, {{3, 0, 10, 5}}, 0.4, {{0, 0, 7, 5}, {3, 0, 10, 5}}},
        {"the base's own boxes are never compared",
         {{0, 0, 10, 10}, {0, 0, 10, 10}},
         {},
         0.4,
         {{0, 0, 10, 10}, {0, 0, 10, 10}}},
        {"identical box", square, {{0, 0, 10, 10}}, 0.5, square},
        {"0.6 is above one half", square, {{0, 0, 10, 6}}, 0.5, square},
        {"exactly one half is new", square, {{0, 0, 10, 5}}, 0.5, {{0, 0, 10, 10}, {0, 0, 10, 5}}},
        {"touching along an edge is new", square, {{10, 0, 20, 10}}, 0.5, {{0, 0, 10, 10}, {10, 0, 20, 10}}},
        {"one half is above 0.4", square, {{0, 0, 10, 5}}, 0.4, square},
    };
    for (const Case& c : cases) EXPECT_EQ(merge_faces(c.base, c.added, c.threshold), c.expected) << c.what;
    EXPECT_EQ(merge_faces(square, {{0, 0, 10, 5}}), square) << "the default threshold is the hybrid's 0.4";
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
}

TEST(WorkingCopy, NarrowPhotosKeepOnePixelAcross) {
    // Valid photos whose shorter side would truncate to 0 when reduced.
    const struct {
        int w, h, work_w, work_h;
    } cases[] = {{5000, 1, 1024, 1}, {3000, 2, 1024, 1}, {1, 4000, 1, 1024}, {5000, 3, 1024, 1}, {4, 9000, 1, 1024}};
    DetectorSet cascades;
    cascades.face_cascade =
        std::make_shared<cv::CascadeClassifier>(opencv_cascade_dir() + "/haarcascade_frontalface_default.xml");
    cascades.profile_cascade =
        std::make_shared<cv::CascadeClassifier>(opencv_cascade_dir() + "/haarcascade_profileface.xml");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const cv::Mat img(c.h, c.w, CV_8UC3, cv::Scalar(10, 20, 30));
        double scale = 0;
        const cv::Mat work = make_working_copy(img, scale);
        EXPECT_EQ(work.size(), cv::Size(c.work_w, c.work_h));
        // Such a photo simply has no faces.
        EXPECT_TRUE(detect_faces_sync(cascades, img, DetectionMethod::OpenCvHaar).empty());
    }
}

TEST(BoxMapping, BackToFullResolution) {
    const double s = 1024.0 / 1200;
    EXPECT_EQ(map_cascade_rect({100, 100, 50, 50}, s), (FaceBox{117, 117, 175, 175}));
    EXPECT_EQ(map_cascade_rect({0, 0, 1, 1}, 1.0), (FaceBox{0, 0, 1, 1}));

    FaceDetection d;
    d.box = {0, 0, 112, 90};  // a face hanging off the left/top
    EXPECT_EQ(map_mediapipe_box(d, 1.0, 297, 512), (FaceBox{0, 0, 112, 90}));
    d.box = {250, 75, 250 + 97, 75 + 97};  // past the right and bottom
    EXPECT_EQ(map_mediapipe_box(d, 1.0, 297, 150), (FaceBox{250, 75, 297, 150}));
    d.box = {600, 300, 700, 350};
    EXPECT_EQ(map_mediapipe_box(d, s, 1200, 900), (FaceBox{703, 351, 820, 410}));
    d.box = {297, 300, 307, 350};  // starts at the right edge: nothing left
    EXPECT_EQ(map_mediapipe_box(d, 1.0, 297, 512), std::nullopt);
    d.box = {10, 300, 10, 350};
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
    EXPECT_NE(console.find("\nFrontal Haar Cascade hazır.\nProfile Haar Cascade hazır.\n"), std::string::npos)
        << console;
    EXPECT_FALSE(set.face_detector);
}

TEST_F(LoadDetectors, ResourceCascadeThatDoesNotLoadFallsBackToOpenCVsCopy) {
    const std::string own = resource("haarcascade_frontalface_default.xml");
    const std::string deep = "<?xml version=\"1.0\"?>\n<opencv_storage>" + std::string(1, '\n') + [] {
        std::string open, close;
        for (int i = 0; i < 200000; ++i) open += "<a>", close += "</a>";
        return open + close;
    }() + "</opencv_storage>\n";
    const struct {
        const char* label;
        std::function<void()> make;
        std::string reason;
    } cases[] = {
        // Well-formed storage without a cascade.
        {"empty storage",
         [&] { std::ofstream(own) << "<?xml version=\"1.0\"?>\n<opencv_storage>\n</opencv_storage>\n"; },
         "cannot load cascade: " + own},
        // Cut short inside the XML: OpenCV throws while parsing.
        {"truncated",
         [&] {
             copy_truncated(opencv_cascade_dir() + "/haarcascade_frontalface_default.xml",
                            "haarcascade_frontalface_default.xml", 20000);
         },
         ""},
        // Nested far beyond a cascade: OpenCV's recursive parser would overflow the stack.
        {"deeply nested", [&] { std::ofstream(own) << deep; }, "cascade file nested too deeply: " + own},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.make();
        std::string console;
        const DetectorSet set = load(false, console);
        EXPECT_EQ(console.rfind("Cascade yükleme hatası: " + c.reason, 0), 0u) << console;
        // The profile cascade is loaded on its own and stays.
        EXPECT_NE(console.find("\nFrontal Haar Cascade hazır.\nProfile Haar Cascade hazır.\n"), std::string::npos)
            << console;
        ASSERT_TRUE(set.face_cascade && set.profile_cascade);
        EXPECT_FALSE(set.face_cascade->empty());
        EXPECT_FALSE(detect_faces_sync(set, astronaut_rgb(), DetectionMethod::OpenCvHaar).empty());
    }
}

TEST(CascadeNesting, RealCascadesPassAndDeepFilesDoNot) {
    for (const char* name : {"haarcascade_frontalface_default.xml", "haarcascade_profileface.xml"}) {
        std::ifstream in(opencv_cascade_dir() + "/" + name);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(text.size(), 1000u);
        EXPECT_TRUE(cascade_nesting_is_plausible(text)) << name;
    }
    EXPECT_TRUE(cascade_nesting_is_plausible("<?xml version=\"1.0\"?><!-- <<<<<<<< --><a><b/><c>1</c></a>"));
    EXPECT_TRUE(cascade_nesting_is_plausible("%YAML:1.0\ncascade:\n  stages:\n    - { a: [1, 2] }\n"));
    const auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    EXPECT_FALSE(cascade_nesting_is_plausible("<?xml version=\"1.0\"?>" + repeat("<a>", 100)));
    EXPECT_FALSE(cascade_nesting_is_plausible("%YAML:1.0\na: " + repeat("[", 100)));
    EXPECT_FALSE(cascade_nesting_is_plausible("{" + repeat("{\"a\":", 100)));
    EXPECT_FALSE(cascade_nesting_is_plausible("%YAML:1.0\n" + std::string(1000, ' ') + "a: 1\n"));
}

TEST_F(LoadDetectors, EditedModelIsReportedAndTheCascadesGoOn) {
    // The first operator's first input replaced by -1 ("omitted"), which the network builder
    // would use as an index. The operator table is found by walking the file's flatbuffer.
    std::ifstream in(kSource + "/resources/blaze_face_short_range.tflite", std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 1000u);
    const testing::TfliteLocator model(bytes);
    testing::put_i32(bytes, model.vector_item(model.op(0), 1, 0), -1);
    std::ofstream(resource("blaze_face_short_range.tflite"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    std::string console;
    const DetectorSet set = load(true, console);
    EXPECT_EQ(console.rfind("MediaPipe yükleme hatası: invalid TFLite model: tensor index out of range\n", 0), 0u)
        << console;
    EXPECT_NE(console.find("\nFrontal Haar Cascade hazır.\nProfile Haar Cascade hazır.\n"), std::string::npos)
        << console;
    EXPECT_FALSE(set.face_detector);
}

class Pipeline : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        detectors_.face_detector =
            std::make_shared<BlazeFaceDetector>(kSource + "/resources/blaze_face_short_range.tflite");
        detectors_.face_cascade =
            std::make_shared<cv::CascadeClassifier>(opencv_cascade_dir() + "/haarcascade_frontalface_default.xml");
        detectors_.profile_cascade =
            std::make_shared<cv::CascadeClassifier>(opencv_cascade_dir() + "/haarcascade_profileface.xml");
    }
    static void TearDownTestSuite() { detectors_ = {}; }
    static DetectorSet detectors_;
};
DetectorSet Pipeline::detectors_;

TEST_F(Pipeline, MethodsAndTheirOrder) {
    const cv::Mat rgb = astronaut_rgb();
    const FaceList m = detect_faces_sync(detectors_, rgb, DetectionMethod::MediaPipe);
    const FaceList c = detect_faces_sync(detectors_, rgb, DetectionMethod::OpenCvHaar);
    const FaceList h = detect_faces_sync(detectors_, rgb, DetectionMethod::Hybrid);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_GT(_box_iou(m[0], {88, 41, 136, 89}), 0.6) << m[0].x1 << "," << m[0].y1 << "," << m[0].x2 << "," << m[0].y2;
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(h, merge_faces(m, c, 0.4));
    // A name that is no method stops at the edge: the pipeline only takes the enum.
    EXPECT_FALSE(detection_method_from_id("dlib"));

    // No fallback between detectors: a method without a usable detector is an error, never
    // "no face".
    DetectorSet cascades_only = detectors_;
    cascades_only.face_detector.reset();
    EXPECT_EQ(error_kind_of([&] { detect_faces_sync(cascades_only, rgb, DetectionMethod::MediaPipe); }),
              ErrorKind::Unsupported);
    EXPECT_EQ(error_kind_of([&] { detect_faces_sync({}, rgb, DetectionMethod::Hybrid); }), ErrorKind::Unsupported);
    EXPECT_EQ(error_kind_of([&] { detect_faces_sync({}, rgb, DetectionMethod::OpenCvHaar); }), ErrorKind::Unsupported);
    DetectorSet empty_cascades;
    empty_cascades.face_cascade = std::make_shared<cv::CascadeClassifier>();
    empty_cascades.profile_cascade = std::make_shared<cv::CascadeClassifier>();
    try {
        detect_faces_sync(empty_cascades, rgb, DetectionMethod::Hybrid);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Unsupported);
        EXPECT_STREQ(e.what(), "Yüz algılama modeli yüklenemedi.");
    }
    // An empty cascade beside a working one is skipped, not used.
    DetectorSet one_empty = cascades_only;
    one_empty.profile_cascade = std::make_shared<cv::CascadeClassifier>();
    CoutCapture capture;
    EXPECT_FALSE(detect_faces_sync(one_empty, rgb, DetectionMethod::OpenCvHaar).empty());
    EXPECT_EQ(capture.text(), "");
}

// One row per method: its identifier, its enum value and the detectors it runs. Each row runs
// with sets holding one detector alone and with sets lacking each detector in turn: a set with
// none of the method's detectors is an error, any other set detects; only the tiled method
// reports progress. A method added to the enum, renamed or rewired without its row fails here.
TEST_F(Pipeline, EachMethodIdRunsItsDetectors) {
    enum Detector { Network, Frontal, Profile, kDetectors };
    struct Row {
        const char* id;
        DetectionMethod method;
        std::array<bool, kDetectors> uses;
        bool tiles;
    };
    const Row rows[] = {
        {"hybrid", DetectionMethod::Hybrid, {true, true, true}, false},
        {"mediapipe", DetectionMethod::MediaPipe, {true, false, false}, false},
        {"opencv_haar", DetectionMethod::OpenCvHaar, {false, true, true}, false},
        {"thorough", DetectionMethod::Thorough, {true, false, false}, true},
    };
    ASSERT_EQ(std::size(rows), detection_methods().size()) << "a method without its row";
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(detection_methods()[i].method, rows[i].method) << rows[i].id;
        EXPECT_EQ(detection_methods()[i].id, rows[i].id);
        EXPECT_EQ(detection_method_from_id(rows[i].id), rows[i].method) << rows[i].id;
        EXPECT_EQ(detection_method_id(rows[i].method), rows[i].id);
    }
    for (const char* unknown : {"", "Hybrid", "opencv", "haar", "dlib"})
        EXPECT_FALSE(detection_method_from_id(unknown)) << unknown;

    const auto with = [](std::array<bool, kDetectors> kept) {
        DetectorSet set;
        if (kept[Network]) set.face_detector = detectors_.face_detector;
        if (kept[Frontal]) set.face_cascade = detectors_.face_cascade;
        if (kept[Profile]) set.profile_cascade = detectors_.profile_cascade;
        return set;
    };
    cv::Mat rgb;
    cv::resize(astronaut_rgb(), rgb, {128, 128}, 0, 0, cv::INTER_AREA);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        for (int d = 0; d < kDetectors; ++d) {
            std::array<bool, kDetectors> alone{}, lacking{true, true, true};
            alone[d] = true;
            lacking[d] = false;
            for (const auto& kept : {alone, lacking}) {
                bool usable = false;
                for (int k = 0; k < kDetectors; ++k) usable = usable || (kept[k] && row.uses[k]);
                SCOPED_TRACE("detector " + std::to_string(d) + (kept == alone ? " alone" : " lacking"));
                if (usable) EXPECT_NO_THROW(detect_faces_sync(with(kept), rgb, row.method));
                else
                    EXPECT_EQ(error_kind_of([&] { detect_faces_sync(with(kept), rgb, row.method); }),
                              ErrorKind::Unsupported);
            }
        }
        bool progressed = false;
        detect_faces_sync(detectors_, rgb, row.method, {}, [&](const Progress&) { progressed = true; });
        EXPECT_EQ(progressed, row.tiles);
    }
}

TEST_F(Pipeline, AFailingDetectorKeepsTheOthersFaces) {
    // Four channels: the network refuses them, the cascades' grey conversion takes them.
    cv::Mat rgba;
    cv::cvtColor(astronaut_rgb(), rgba, cv::COLOR_RGB2RGBA);
    const FaceList cascades = detect_faces_sync(detectors_, astronaut_rgb(), DetectionMethod::OpenCvHaar);
    ASSERT_FALSE(cascades.empty());
    CoutCapture capture;
    const FaceList hybrid = detect_faces_sync(detectors_, rgba, DetectionMethod::Hybrid);
    EXPECT_EQ(hybrid, merge_faces({}, cascades, 0.4));
    EXPECT_EQ(capture.text(), "Algılama hatası: BlazeFace needs an 8-bit RGB image\n");
    // When every detector the method has fails, the photo was not looked at: an error.
    EXPECT_EQ(error_kind_of([&] { detect_faces_sync(detectors_, rgba, DetectionMethod::MediaPipe); }),
              ErrorKind::Internal);
}

TEST_F(Pipeline, LargePhotoIsDetectedOnAReducedCopy) {
    cv::Mat big;
    cv::resize(astronaut_rgb(), big, cv::Size(2048, 2048), 0, 0, cv::INTER_CUBIC);
    const FaceList m = detect_faces_sync(detectors_, big, DetectionMethod::MediaPipe);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_GT(_box_iou(m[0], {88 * 8, 41 * 8, 136 * 8, 89 * 8}), 0.6);
}

// OpenCV's cascades search a photo's scales in parallel and hand their boxes back in the order
// the threads finished; the hybrid merge keeps the first of two overlapping boxes, so that order
// decided which box a face got. Each cascade's boxes come out top to bottom, then left to right,
// and every run of a method gives the same list. Four faces, so that the threads have work to share.
TEST_F(Pipeline, EveryRunGivesTheSameBoxesInTheSameOrder) {
    cv::Mat group;
    cv::repeat(astronaut_rgb(), 2, 2, group);
    const auto by_position = [](const FaceBox& a, const FaceBox& b) {
        return std::tie(a.y1, a.x1, a.y2, a.x2) < std::tie(b.y1, b.x1, b.y2, b.x2);
    };
    struct Case {
        const char* name;
        DetectorSet set;
        DetectionMethod method;
        std::size_t at_least;  // faces the run must find
    };
    DetectorSet frontal, profile;
    frontal.face_cascade = detectors_.face_cascade;
    profile.profile_cascade = detectors_.profile_cascade;
    const Case cases[] = {
        {"frontal", frontal, DetectionMethod::OpenCvHaar, 4},
        {"profile", profile, DetectionMethod::OpenCvHaar, 0},  // frontal faces: few or none
        {"hybrid", detectors_, DetectionMethod::Hybrid, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FaceList first = detect_faces_sync(c.set, group, c.method);
        EXPECT_GE(first.size(), c.at_least);
        // One cascade alone: its whole list is in position order.
        if (c.method == DetectionMethod::OpenCvHaar) {
            EXPECT_TRUE(std::is_sorted(first.begin(), first.end(), by_position));
        }
        for (int run = 0; run < 3; ++run) EXPECT_EQ(detect_faces_sync(c.set, group, c.method), first) << "run " << run;
    }
}

TEST_F(Pipeline, ConcurrentCallersGetTheSameAnswers) {
    const cv::Mat rgb = astronaut_rgb();
    const FaceList expected = detect_faces_sync(detectors_, rgb, DetectionMethod::Hybrid);
    std::vector<FaceList> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&r, &rgb] { r = detect_faces_sync(detectors_, rgb, DetectionMethod::Hybrid); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, expected);
}

}  // namespace
}  // namespace gizlova
