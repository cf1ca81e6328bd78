// BlazeFace on OpenCV against the boxes MediaPipe's own runtime returned for the same images,
// and the model reader against damaged files.

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <fstream>
#include <map>
#include <sstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/blazeface/blazeface.h"
#include "detection/blazeface/tflite_model.h"
#include "detection/pipeline.h"
#include "support/app_fixture.h"
#include "support/tflite_locator.h"

namespace gizlova {
namespace {

std::string model_path() { return std::string(GIZLOVA_SOURCE_DIR "/resources/blaze_face_short_range.tflite"); }

// An unreadable file gives an empty vector, not an error, so each test that calls this asserts on
// the size before it edits or cuts the bytes.
std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Box {
    int x, y, w, h;
};

// Overlap area divided by joint area, 0 to 1. The clamps to 0 stop two boxes that are apart on
// both axes from multiplying two negative sides into a positive area. A 100x100 box shifted by 5
// pixels gives 9500/10500 = 0.905 and passes the 0.9 used below; shifted by 6 it gives 9400/10600
// = 0.887 and does not. Two empty boxes give 0 instead of a division by zero.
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
        // The rfind call with position 0 matches only at the start of the line, so it drops the
        // column header and keeps a photo whose name merely contains that text.
        if (line.empty() || line[0] == '#' || line.rfind("file,", 0) == 0) continue;
        std::stringstream ss(line);
        std::string file, field;
        std::getline(ss, file, ',');
        std::vector<int> v;
        // Empty fields are skipped and columns after the fourth number are ignored. A row such as
        // "a.jpg,,,," therefore leaves v empty.
        while (std::getline(ss, field, ',') && v.size() < 4)
            if (!field.empty()) v.push_back(std::stoi(field));
        // Indexing the map creates the entry even when the row has no box. Without that, a photo
        // with no face would never be run and a false detection on it would go uncounted. Several
        // rows with one name add to the same list.
        auto& boxes = out[file];
        if (v.size() == 4) boxes.push_back({v[0], v[1], v[2], v[3]});
    }
    return out;
}

// Totals summed over all folders compared. matched and exact count reference boxes, while extra
// counts the detector's own boxes, so matched and extra need not add up to ours.
struct Comparison {
    int reference = 0, matched = 0, exact = 0, ours = 0, extra = 0;
};

// ASSERT_FALSE needs a function that returns void, and it leaves only this function: after an
// unreadable photo the rest of the folder is skipped and the caller goes on with the counts so
// far.
void compare_folder(BlazeFaceDetector& detector, const std::string& folder, Comparison& c) {
    for (const auto& [file, expected] : read_reference(folder + "/mediapipe_boxes.csv")) {
        const cv::Mat bgr = cv::imread(folder + "/" + file, cv::IMREAD_COLOR);
        ASSERT_FALSE(bgr.empty()) << file;
        cv::Mat rgb;
        // OpenCV decodes to BGR, but the detector takes RGB; without the swap red and blue would
        // reach the network exchanged.
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        std::vector<Box> got;
        for (const FaceDetection& f : detector.detect(rgb))
            got.push_back({f.box.x1, f.box.y1, f.box.width(), f.box.height()});
        c.reference += static_cast<int>(expected.size());
        c.ours += static_cast<int>(got.size());
        for (const Box& e : expected) {
            bool hit = false, same = false;
            for (const Box& g : got) {
                // Boxes are not paired off one to one: a detected box may serve as the hit for two
                // overlapping reference boxes.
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
    // Keeps the ratios below from passing on an empty reference, where 0 >= 0 holds. At the
    // smallest accepted count, 61, the limits are 60.39 and 1.22: all 61 must match and one extra
    // box is allowed.
    ASSERT_GT(c.reference, 60);
    EXPECT_GE(c.matched, 0.99 * c.reference) << c.matched << " of " << c.reference << " matched";
    EXPECT_LE(c.extra, 0.02 * c.reference) << c.extra << " extra boxes";
    RecordProperty("exact", c.exact);
}

class DamagedModel : public testing::TempDirTest {
protected:
    // Loading must either succeed or throw Error; anything else (a crash, another
    // exception type) fails the test. A detector that loads must still run.
    void expect_clean(const std::vector<std::uint8_t>& bytes, const std::string& label) {
        const std::string file = path("model.tflite").toStdString();
        {
            // The inner block closes the stream, so all bytes are on disk before the detector
            // opens the file. Truncation matters because every call in a test reuses the same
            // name.
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        try {
            BlazeFaceDetector detector(file);
            // Loading alone would not exercise the damaged weights, so a small image, 60 wide and
            // 40 high, is run through the network as well.
            detector.detect(cv::Mat(40, 60, CV_8UC3, cv::Scalar(90, 120, 200)));
        } catch (const Error& e) {
            EXPECT_GT(std::string(e.what()).size(), 10u) << label;
        } catch (const std::exception& e) {
            ADD_FAILURE() << label << ": unexpected " << e.what();
        }
    }
};

TEST_F(DamagedModel, AModelOtherThanTheShippedOneIsNamedOnTheConsole) {
    const std::vector<std::uint8_t> good = read_bytes(model_path());
    ASSERT_GT(good.size(), 100000u);
    // One weight in the middle of the file changed: the shapes all fit, so the model loads and
    // runs, with other results.
    std::vector<std::uint8_t> edited = good;
    // XOR with a non-zero mask always changes the byte, whatever it held, and keeps the file's
    // length.
    edited[good.size() / 2] ^= 0x10;
    const struct {
        const char* name;
        const std::vector<std::uint8_t>& bytes;
        bool shipped;
    } cases[] = {{"shipped", good, true}, {"edited weight", edited, false}};
    for (const auto& c : cases) {
        // Each case gets its own folder because the loader asks for the model by a fixed file
        // name.
        const std::string dir = path(c.name).toStdString();
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir)));
        const std::string file = dir + "/blaze_face_short_range.tflite";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the next line reads it.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        EXPECT_EQ(BlazeFaceDetector(file).model_sha256() == BlazeFaceDetector::kShippedModelSha256, c.shipped)
            << c.name;

        ::testing::internal::CaptureStdout();
        const DetectorSet set = load_detection_models(true, [&](const std::string& name) { return dir + "/" + name; });
        const std::string console = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(set.face_detector) << c.name;  // another model is allowed
        // A clone must report the same hash as the detector it came from.
        EXPECT_EQ(set.face_detector->clone()->model_sha256(), set.face_detector->model_sha256());
        const std::string warning = "Uyarı: model dosyası programla gelenden farklı (SHA-256 " +
                                    set.face_detector->model_sha256() + "), sonuçlar değişebilir: " + file + "\n";
        EXPECT_EQ(console.find(warning) != std::string::npos, !c.shipped) << c.name << ":\n" << console;
        EXPECT_NE(console.find("MediaPipe yüz algılama hazır."), std::string::npos) << c.name;
    }
}

TEST_F(DamagedModel, MissingOrForeignFilesThrowReadableErrors) {
    EXPECT_THROW(BlazeFaceDetector(path("absent.tflite").toStdString()), Error);
    // In turn: nothing at all, the identifier without the offset that precedes it, a root offset
    // of 0, a root offset of 0x7fffffff (little-endian) in a 12-byte file, and a longer file with
    // no valid header.
    const std::vector<std::vector<std::uint8_t>> foreign = {
        {},
        {'T', 'F', 'L', '3'},
        {0, 0, 0, 0, 'T', 'F', 'L', '3'},
        {0xff, 0xff, 0xff, 0x7f, 'T', 'F', 'L', '3', 0, 0, 0, 0},
        std::vector<std::uint8_t>(1000, 'x'),
    };
    for (const auto& bytes : foreign) {
        const std::string file = path("foreign.tflite").toStdString();
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // The braces are needed: with parentheses the statement would declare a new variable
        // called file instead of loading the model.
        EXPECT_THROW(BlazeFaceDetector{file}, Error) << bytes.size() << " bytes";
    }
}

TEST_F(DamagedModel, TruncatedCopiesNeverCrash) {
    const std::vector<std::uint8_t> good = read_bytes(model_path());
    // Also keeps every length below within the file: the subtraction of 4096 cannot wrap around
    // and no write reads past the buffer.
    ASSERT_GT(good.size(), 200000u);
    for (std::size_t len : {std::size_t{7}, std::size_t{64}, std::size_t{1000}, good.size() / 3, good.size() / 2,
                            good.size() - 4096, good.size() - 1}) {
        // The lambda writes the cut copy and returns its path, closing the stream before the
        // constructor opens the file.
        EXPECT_THROW(BlazeFaceDetector detector([&] {
                         const std::string file = path("cut.tflite").toStdString();
                         std::ofstream(file, std::ios::binary)
                             .write(reinterpret_cast<const char*>(good.data()), static_cast<std::streamsize>(len));
                         return file;
                     }()),
                     Error)
            << len << " bytes";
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
        // The remainder by 3 picks the region: 0 the whole file, 1 the first 512 bytes, 2 the last
        // 24000. Trial 5 gives remainder 2 and 1 + 5 % 4 = 2 flips, both in the tail. The upper
        // bound of uniform is exclusive, so pos stays below n.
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
    // Byte 2 of the little-endian offset carries bits 16 to 23, so this flip moves the root by
    // 0x400000, or 4 MiB.
    bytes[2] ^= 0x40;
    expect_clean(bytes, "root offset");
}

// Edits that pass every offset check but carry indices or sizes the network builder would
// misuse: each is refused by the reader with Error, before anything large is allocated.
TEST_F(DamagedModel, EditedIndicesAndSizesAreRefused) {
    const std::vector<std::uint8_t> good = read_bytes(model_path());
    ASSERT_FALSE(good.empty());
    // Positions are looked up once in the intact file and reused for every copy, which works
    // because the edits change values in place and move nothing.
    const testing::TfliteLocator model(good);
    // Shows that the untouched model parses, so a later throw is due to the edit.
    ASSERT_NO_THROW(tflite::parse_model(good));

    // Operators by the kind of their options: 1 convolution, 2 depthwise, 5 pool, 17 reshape.
    const auto first_op = [&](int kind) -> std::size_t {
        // Returns 0 when nothing fits. That cannot be a real operator, since the file begins with
        // its root offset.
        for (std::size_t i = 0; i < model.op_count(); ++i)
            if (model.options_kind(model.op(i)) == kind && model.options(model.op(i))) return model.op(i);
        return 0;
    };
    const auto option = [&](int kind, int slot) -> std::size_t {
        const std::size_t op = first_op(kind);
        return op ? model.field(model.options(op), slot) : 0;
    };
    // The largest constant tensor (the one whose shape change would ask for the most memory).
    std::size_t big = 0, big_first_dim = 0;
    for (std::size_t i = 0; i < model.tensor_count(); ++i) {
        const std::size_t t = model.tensor(i);
        // A tensor without a stored shape has no first side to read.
        if (model.vector_size(t, 0) == 0) continue;
        const std::size_t d0 = model.vector_item(t, 0, 0);
        // Buffer 0 is TFLite's marker for a tensor without constant data. The ranking compares the
        // first side only, so a 96x1x1x48 shape would win over 1x3x3x88.
        if (model.field(t, 2) && model.u32(model.field(t, 2)) != 0 &&
            static_cast<std::size_t>(model.i32(d0)) > big_first_dim) {
            big = t;
            big_first_dim = model.i32(d0);
        }
    }
    ASSERT_NE(big, 0u);
    const auto tensors = static_cast<std::int32_t>(model.tensor_count());
    std::size_t coded = 0;  // an operator that stores its code index (0 is left out)
    // Stops at the first operator that stores the field; if none does, coded stays 0 and the
    // position check in the loop below reports it.
    for (std::size_t i = 0; i < model.op_count() && !coded; ++i) coded = model.field(model.op(i), 0);
    constexpr std::int32_t kHuge = 0x7fffffff;

    // Each row overwrites one 32-bit value at pos. The tensor count is the smallest index past the
    // end, and 1 << 30 still fits a signed 32-bit integer.
    const struct {
        const char* label;
        std::size_t pos;
        std::int32_t value;
    } edits[] = {
        {"operator input -1", model.vector_item(model.op(0), 1, 0), -1},
        {"operator input past the end", model.vector_item(model.op(1), 1, 0), tensors},
        {"operator output -1", model.vector_item(model.op(0), 2, 0), -1},
        {"model output -2", model.vector_item(model.subgraph(), 2, 0), -2},
        {"operator code index", coded, kHuge},
        {"buffer index", model.field(big, 2), kHuge},
        {"2^30-element tensor", model.vector_item(big, 0, 0), 1 << 30},
        {"one side of 2^17", model.vector_item(big, 0, 0), 1 << 17},
        {"negative side", model.vector_item(big, 0, 0), -5},
        {"convolution stride", option(1, 1), kHuge},
        {"depthwise stride", option(2, 2), kHuge},
        {"depth multiplier", option(2, 3), kHuge},
        {"pool filter", option(5, 3), kHuge},
        {"pool stride", option(5, 2), kHuge - 1},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.label);
        // Position 0 means the field is absent; writing there would damage the root offset and the
        // throw would prove nothing about the field.
        ASSERT_NE(e.pos, 0u) << "the model has no such field";
        std::vector<std::uint8_t> bytes = good;
        testing::put_i32(bytes, e.pos, e.value);
        EXPECT_THROW(tflite::parse_model(bytes), Error);
        const std::string file = path("edited.tflite").toStdString();
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // The same bytes must also be refused when loaded from disk through the detector, not just
        // by the parser.
        EXPECT_THROW(BlazeFaceDetector{file}, Error);
    }

    // Reshape targets come from the options or from a constant shape tensor.
    if (const std::size_t reshape = first_op(17); reshape && model.vector_size(model.options(reshape), 0) > 0) {
        // -1 is not among the refused values because TFLite uses it in a reshape for the side to
        // be worked out from the others.
        for (const std::int32_t v : {kHuge, 0, -2, 1 << 17}) {
            std::vector<std::uint8_t> bytes = good;
            testing::put_i32(bytes, model.vector_item(model.options(reshape), 0, 0), v);
            EXPECT_THROW(tflite::parse_model(bytes), Error) << "reshape to " << v;
        }
    }
}

// A FIFO or a device in place of the model never blocks the loading.
TEST_F(DamagedModel, OnlyRegularFilesAreRead) {
    const std::string fifo = path("pipe.tflite").toStdString();
    // Nothing opens this pipe for writing, so a plain blocking open for reading would hang the
    // test here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(tflite::read_model_file(fifo), Error);
    // This device never reaches an end of file, so a reader that read until the end would not
    // return.
    EXPECT_THROW(tflite::read_model_file("/dev/zero"), Error);
}

}  // namespace
}  // namespace gizlova
