// BlazeFace on OpenCV against the boxes MediaPipe's own runtime returned for the same images,
// and the model reader against damaged files.

#include <QFile>
#include <fstream>
#include <map>
#include <sstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/blazeface.h"
#include "detection/tflite_model.h"
#include "support/app_fixture.h"

namespace gizlova {
namespace {

std::string model_path() { return std::string(GIZLOVA_SOURCE_DIR) + "/resources/blaze_face_short_range.tflite"; }

std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Box {
    int x, y, w, h;
};

double iou(const Box& a, const Box& b) {
    const int ix = std::max(0, std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x));
    const int iy = std::max(0, std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y));
    const double inter = double(ix) * iy;
    const double uni = double(a.w) * a.h + double(b.w) * b.h - inter;
    return uni > 0 ? inter / uni : 0.0;
}

// file -> MediaPipe's boxes (an image with no face has an empty list).
std::map<std::string, std::vector<Box>> read_reference(const std::string& csv) {
    std::map<std::string, std::vector<Box>> out;
    std::ifstream in(csv);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line.rfind("file,", 0) == 0) continue;
        std::stringstream ss(line);
        std::string file, field;
        std::getline(ss, file, ',');
        std::vector<int> v;
        while (std::getline(ss, field, ',') && v.size() < 4)
            if (!field.empty()) v.push_back(std::stoi(field));
        auto& boxes = out[file];
        if (v.size() == 4) boxes.push_back({v[0], v[1], v[2], v[3]});
    }
    return out;
}

struct Comparison {
    int reference = 0, matched = 0, exact = 0, ours = 0, extra = 0;
};

void compare_folder(BlazeFaceDetector& detector, const std::string& folder, Comparison& c) {
    for (const auto& [file, expected] : read_reference(folder + "/mediapipe_boxes.csv")) {
        const cv::Mat bgr = cv::imread(folder + "/" + file, cv::IMREAD_COLOR);
        ASSERT_FALSE(bgr.empty()) << file;
        cv::Mat rgb;
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        std::vector<Box> got;
        for (const FaceDetection& f : detector.detect(rgb)) got.push_back({f.origin_x, f.origin_y, f.width, f.height});
        c.reference += static_cast<int>(expected.size());
        c.ours += static_cast<int>(got.size());
        for (const Box& e : expected) {
            bool hit = false, same = false;
            for (const Box& g : got) {
                hit = hit || iou(e, g) >= 0.9;
                same = same || (e.x == g.x && e.y == g.y && e.w == g.w && e.h == g.h);
            }
            c.matched += hit;
            c.exact += same;
            EXPECT_TRUE(same) << file << " MediaPipe box " << e.x << "," << e.y << "," << e.w << "," << e.h;
        }
        for (const Box& g : got) {
            bool hit = false;
            for (const Box& e : expected) hit = hit || iou(e, g) >= 0.9;
            c.extra += !hit;
            EXPECT_TRUE(hit) << file << " extra box " << g.x << "," << g.y << "," << g.w << "," << g.h;
        }
    }
}

TEST(BlazeFace, ReproducesMediaPipeBoxes) {
    GIZLOVA_REQUIRE_SHARED();
    BlazeFaceDetector detector(model_path());
    Comparison c;
    compare_folder(detector, testing::shared_path("mediapipe-check"), c);
    compare_folder(detector, testing::shared_path("faces"), c);
    ASSERT_GT(c.reference, 60);
    EXPECT_GE(c.matched, 0.99 * c.reference) << c.matched << " of " << c.reference << " matched";
    EXPECT_LE(c.extra, 0.02 * c.reference) << c.extra << " extra boxes";
    RecordProperty("exact", c.exact);
}

class DamagedModel : public testing::TempDirTest {
protected:
    // Loading must either succeed or throw ModelError; anything else (a crash, another
    // exception type) fails the test. A detector that loads must still run.
    void expect_clean(const std::vector<std::uint8_t>& bytes, const std::string& label) {
        const std::string file = path("model.tflite").toStdString();
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        try {
            BlazeFaceDetector detector(file);
            detector.detect(cv::Mat(40, 60, CV_8UC3, cv::Scalar(90, 120, 200)));
        } catch (const tflite::ModelError& e) {
            EXPECT_GT(std::string(e.what()).size(), 10u) << label;
        } catch (const std::exception& e) {
            ADD_FAILURE() << label << ": unexpected " << e.what();
        }
    }
};

TEST_F(DamagedModel, MissingOrForeignFilesThrowReadableErrors) {
    EXPECT_THROW(BlazeFaceDetector(path("absent.tflite").toStdString()), tflite::ModelError);
    const std::vector<std::vector<std::uint8_t>> foreign = {
        {},
        {'T', 'F', 'L', '3'},
        {0, 0, 0, 0, 'T', 'F', 'L', '3'},
        {0xff, 0xff, 0xff, 0x7f, 'T', 'F', 'L', '3', 0, 0, 0, 0},
        std::vector<std::uint8_t>(1000, 'x'),
    };
    for (const auto& bytes : foreign) {
        const std::string file = path("foreign.tflite").toStdString();
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        EXPECT_THROW(BlazeFaceDetector{file}, tflite::ModelError) << bytes.size() << " bytes";
    }
}

TEST_F(DamagedModel, TruncatedCopiesNeverCrash) {
    const std::vector<std::uint8_t> good = read_bytes(model_path());
    ASSERT_GT(good.size(), 200000u);
    for (std::size_t len : {std::size_t{7}, std::size_t{64}, std::size_t{1000}, good.size() / 3, good.size() / 2,
                            good.size() - 4096, good.size() - 1}) {
        EXPECT_THROW(BlazeFaceDetector detector([&] {
            const std::string file = path("cut.tflite").toStdString();
            std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(good.data()),
                                                        static_cast<std::streamsize>(len));
            return file;
        }()), tflite::ModelError) << len << " bytes";
    }
}

TEST_F(DamagedModel, BitFlippedCopiesNeverCrash) {
    const std::vector<std::uint8_t> good = read_bytes(model_path());
    ASSERT_FALSE(good.empty());
    // This file keeps its tables (offsets, counts, shapes, operator codes) in the first few
    // hundred bytes and the last 24 kB; the weights in between. Flips go to all three.
    cv::RNG rng(20240611);
    const int n = static_cast<int>(good.size());
    for (int trial = 0; trial < 150; ++trial) {
        std::vector<std::uint8_t> bytes = good;
        const int lo = trial % 3 == 2 ? n - 24000 : 0;
        const int hi = trial % 3 == 1 ? 512 : n;
        for (int k = 0; k < 1 + trial % 4; ++k) {
            const std::size_t pos = static_cast<std::size_t>(rng.uniform(lo, hi));
            bytes[pos] ^= static_cast<std::uint8_t>(1u << rng.uniform(0, 8));
        }
        expect_clean(bytes, "trial " + std::to_string(trial));
    }
    // The root offset itself.
    std::vector<std::uint8_t> bytes = good;
    bytes[2] ^= 0x40;
    expect_clean(bytes, "root offset");
}

}  // namespace
}  // namespace gizlova
