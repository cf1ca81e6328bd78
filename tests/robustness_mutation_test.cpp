// Mutated copies of small valid files (a fixed seed, so every run tries the same ones): the
// photo decoder and the model reader either accept a copy or refuse it with their own error,
// and never crash. Meant for the sanitizer build as much as for the plain one.

#include <gtest/gtest.h>
#include <cstdio>
#include <fstream>
#include <random>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/blazeface/blazeface.h"
#include "detection/blazeface/tflite_model.h"
#include "imaging/image_io.h"

namespace gizlova {
namespace {

using Bytes = std::vector<unsigned char>;

// One random change: flipped bits, overwritten bytes, a cut, an inserted or a repeated run.
Bytes mutate(const Bytes& good, std::mt19937& rng, std::size_t lo, std::size_t hi) {
    Bytes b = good;
    const auto pos = [&] { return std::uniform_int_distribution<std::size_t>(lo, hi - 1)(rng); };
    const int kind = std::uniform_int_distribution<int>(0, 5)(rng);
    switch (kind) {
        case 0:  // a few flipped bits
            for (int k = 0, n = 1 + int(rng() % 4); k < n; ++k)
                b[pos()] ^= static_cast<unsigned char>(1u << (rng() % 8));
            break;
        case 1:  // bytes that mean "large" or "nothing" in most headers
            for (int k = 0, n = 1 + int(rng() % 3); k < n; ++k) b[pos()] = (rng() & 1) ? 0xFF : 0x00;
            break;
        case 2:  // random bytes
            for (int k = 0, n = 1 + int(rng() % 8); k < n; ++k) b[pos()] = static_cast<unsigned char>(rng());
            break;
        case 3:  // cut short
            b.resize(pos());
            break;
        case 4: {  // random bytes inserted
            const std::size_t at = pos();
            Bytes noise(1 + rng() % 16);
            for (auto& c : noise) c = static_cast<unsigned char>(rng());
            b.insert(b.begin() + long(at), noise.begin(), noise.end());
            break;
        }
        default: {  // a run repeated
            const std::size_t at = pos();
            const std::size_t len = std::min<std::size_t>(1 + rng() % 64, b.size() - at);
            const Bytes run(b.begin() + long(at), b.begin() + long(at + len));
            b.insert(b.begin() + long(at), run.begin(), run.end());
            break;
        }
    }
    return b;
}

Bytes encode(const std::string& ext, const cv::Mat& bgr, const std::vector<int>& params = {}) {
    Bytes out;
    EXPECT_TRUE(cv::imencode(ext, bgr, out, params));
    return out;
}

TEST(Mutation, PhotoDecoderNeverCrashes) {
    // A small picture with edges and a gradient, so every format has real structure to damage.
    cv::Mat bgr(24, 32, CV_8UC3);
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x) bgr.at<cv::Vec3b>(y, x) = {uchar(8 * x), uchar(10 * y), uchar(x * y % 256)};
    cv::circle(bgr, {16, 12}, 7, cv::Scalar(255, 255, 255), -1);
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);

    std::vector<std::pair<std::string, Bytes>> fixtures = {
        {"jpeg", encode(".jpg", bgr)},
        // The stream layouts libjpeg's own check walks: restart markers, several scans.
        {"jpeg with restarts", encode(".jpg", bgr, {cv::IMWRITE_JPEG_RST_INTERVAL, 1})},
        {"progressive jpeg", encode(".jpg", bgr, {cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
        {"png", encode(".png", bgr)},
        {"bmp", encode(".bmp", bgr)},
        {"gif", encode_photo_rgb(rgb, ".gif")},
    };
    if (cv::haveImageWriter(".webp")) fixtures.emplace_back("webp", encode(".webp", bgr));

    std::mt19937 rng(20261214);
    const std::string file = ::testing::TempDir() + "mutated_photo_" + std::to_string(::getpid());
    int accepted = 0, refused = 0;
    for (const auto& [name, good] : fixtures) {
        ASSERT_NO_THROW(decode_photo_rgb(good)) << name;
        for (int trial = 0; trial < 80; ++trial) {
            // Half the changes go to the headers, where the sizes and offsets are.
            const std::size_t hi = trial % 2 ? good.size() : std::min<std::size_t>(good.size(), 128);
            const Bytes bytes = mutate(good, rng, 0, hi);
            // Every fourth copy goes through a file, so the size read from the header before the
            // body sees damaged headers too.
            const bool from_file = trial % 4 == 3;
            if (from_file)
                std::ofstream(file, std::ios::binary)
                    .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
            try {
                const cv::Mat out = from_file ? read_photo_rgb(file) : decode_photo_rgb(bytes);
                EXPECT_EQ(out.type(), CV_8UC3) << name << " trial " << trial;
                ++accepted;
            } catch (const Error&) {
                ++refused;
            } catch (const std::exception& e) {
                ADD_FAILURE() << name << " trial " << trial << ": unexpected " << e.what();
            }
        }
    }
    std::remove(file.c_str());
    RecordProperty("accepted", accepted);
    RecordProperty("refused", refused);
    EXPECT_GT(refused, 0);
}

TEST(Mutation, ModelReaderNeverCrashes) {
    std::ifstream in(std::string(GIZLOVA_SOURCE_DIR "/resources/blaze_face_short_range.tflite"), std::ios::binary);
    const std::vector<std::uint8_t> good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(good.size(), 100000u);
    // The tables (offsets, counts, shapes, operators) sit in the first few hundred bytes and
    // the last 24 kB; the weights in between are left alone.
    std::mt19937 rng(7);
    const std::string file = ::testing::TempDir() + "/mutated_model.tflite";
    for (int trial = 0; trial < 120; ++trial) {
        const bool head = trial % 2 == 0;
        const Bytes bytes = mutate(good, rng, head ? 0 : good.size() - 24000, head ? 512 : good.size());
        const std::vector<std::uint8_t> model(bytes.begin(), bytes.end());
        try {
            tflite::parse_model(model);
        } catch (const Error&) {
            continue;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "trial " << trial << ": unexpected " << e.what();
            continue;
        }
        // Parsed: the network built from it loads or refuses cleanly, and a loaded one runs.
        if (trial % 4 > 1) continue;
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(model.data()), static_cast<std::streamsize>(model.size()));
        try {
            BlazeFaceDetector detector(file);
            detector.detect(cv::Mat(40, 60, CV_8UC3, cv::Scalar(90, 120, 200)));
        } catch (const Error&) {
        } catch (const std::exception& e) {
            ADD_FAILURE() << "trial " << trial << ": unexpected " << e.what();
        }
    }
}

}  // namespace
}  // namespace gizlova
