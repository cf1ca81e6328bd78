// BlazeFace's kernel sets (plain, AVX2, AVX-512) against each other: the fused multiply-add of
// the plain set on the values where a naive one rounds differently, the network's raw outputs on
// the same tiles and blocks, and the thorough scan's faces on the hand-checked photos. Each set
// the processor has is run; the others are reported as not tested.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <random>

#include <QDir>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include "detection/blazeface/blazeface.h"
#include "detection/blazeface/blazeface_direct.h"
#include "detection/blazeface/blazeface_kernels.h"
#include "detection/blazeface/tflite_model.h"
#include "detection/thorough.h"
#include "support/app_fixture.h"
#include "support/sanitizers.h"
#include "support/test_portrait.h"

namespace gizlova {
namespace {

using blazeface::KernelSet;

constexpr int kSide = 128;
constexpr int kAnchors = 896;
const std::string kModel = GIZLOVA_SOURCE_DIR "/resources/blaze_face_short_range.tflite";

constexpr KernelSet kSets[] = {KernelSet::Plain, KernelSet::Avx2, KernelSet::Avx512};

const char* name(KernelSet set) {
    switch (set) {
        case KernelSet::Plain: return "plain";
        case KernelSet::Avx2: return "AVX2";
        case KernelSet::Avx512: return "AVX-512";
    }
    return "?";
}

// The sets this processor runs; the others are named on the console.
std::vector<KernelSet> runnable_sets() {
    std::vector<KernelSet> sets;
    for (KernelSet set : kSets) {
        if (set <= blazeface::best_kernel_set()) sets.push_back(set);
        else std::cout << "no " << name(set) << " on this processor: not tested\n";
    }
    return sets;
}

std::uint32_t bits_of(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// a * b + c through a set's gemm: one pixel, one input, one output.
float gemm_fma(KernelSet set, float a, float b, float c) {
    const int pad = blazeface::kLanePad;
    std::vector<float> x(pad, 0.0f), w(pad, 0.0f), bias(pad, 0.0f), out(pad, 0.0f);
    x[0] = a, w[0] = b, bias[0] = c;
    blazeface::kernels(set).gemm(x.data(), 1, 1, 1, w.data(), pad, bias.data(), 1, out.data(), 1, nullptr, 0, false);
    return out[0];
}

TEST(KernelSets, FuseTheMultiplyAddAsStdFma) {
    struct Case {
        const char* what;
        float a, b, c;
        bool rounds_twice;  // a product in double rounded to float, then summed, gives another float
    };
    const float u = std::ldexp(1.0f, -23);  // a float's last bit at 1
    const Case cases[] = {
        // Exactly halfway in double, a little under halfway in truth: std::fma rounds down, a
        // double sum rounded to float rounds to even (up).
        {"halfway in double", 1 + u, (1 - u) * std::ldexp(1.0f, -24), 1 + u, true},
        {"halfway, negative", -(1 + u), (1 - u) * std::ldexp(1.0f, -24), -(1 + u), true},
        {"halfway, scaled", 1 + u, (1 - u) * std::ldexp(1.0f, -54), std::ldexp(1 + u, -30), true},
        // The same above halfway from an even neighbour.
        {"halfway from even", 1 + u, (1 - u) * std::ldexp(1.0f, -24), 1.0f, false},
        {"subnormal result", std::ldexp(1.0f, -70), std::ldexp(1.5f, -70), -std::ldexp(1.0f, -139), false},
        // Halfway between two subnormals, where the halfway points lie on other bits.
        {"subnormal, halfway", std::ldexp(1 + u, -75), std::ldexp(1 - u, -75),
         std::ldexp(1.0f, -127) + std::ldexp(1.0f, -149), true},
        {"cancelling", 1 + u, 1 - u, -1.0f, false},
        {"zero signs", -0.0f, 1.0f, 0.0f, false},
        {"ordinary", 0.3f, -1.7f, 2.25f, false},
    };
    const std::vector<KernelSet> sets = runnable_sets();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const float want = std::fma(c.a, c.b, c.c);
        const float naive = static_cast<float>(static_cast<double>(c.a) * c.b + c.c);
        if (c.rounds_twice) {
            EXPECT_NE(bits_of(naive), bits_of(want)) << "not a case of double rounding";
        }
        for (KernelSet set : sets) EXPECT_EQ(bits_of(gemm_fma(set, c.a, c.b, c.c)), bits_of(want)) << name(set);
    }
    // Values over the network's range of magnitudes, and products that cancel the sum.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> mantissa(-2.0f, 2.0f);
    std::uniform_int_distribution<int> exponent(-30, 12);
    int off = 0;
    for (int i = 0; i < 20000; ++i) {
        const float a = std::ldexp(mantissa(rng), exponent(rng)), b = std::ldexp(mantissa(rng), exponent(rng));
        const float c = i % 2 ? -a * b * (1 + mantissa(rng) * 1e-6f) : std::ldexp(mantissa(rng), exponent(rng));
        const std::uint32_t want = bits_of(std::fma(a, b, c));
        for (KernelSet set : sets) off += bits_of(gemm_fma(set, a, b, c)) != want;
    }
    EXPECT_EQ(off, 0);
}

// The hand-checked photos as RGB, or none without ../shared.
std::vector<std::pair<std::string, cv::Mat>> shared_photos() {
    std::vector<std::pair<std::string, cv::Mat>> photos;
    const std::string folder = testing::shared_path("faces");
    if (folder.empty()) return photos;
    for (const QString& file :
         QDir(QString::fromStdString(folder)).entryList({"*.jpg", "*.png"}, QDir::Files, QDir::Name)) {
        const cv::Mat bgr = cv::imread(folder + "/" + file.toStdString(), cv::IMREAD_COLOR);
        if (bgr.empty()) continue;
        cv::Mat rgb;
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        photos.emplace_back(file.toStdString(), rgb);
    }
    return photos;
}

// A picture as the network's input, channels-last, values in [-1, 1].
void to_input(const cv::Mat& rgb, float* in) {
    cv::Mat values(rgb.size(), CV_32FC3, in);
    rgb.convertTo(values, CV_32F, 2.0 / 255.0, -1.0);
}

bool same_bits(const float* a, const float* b, std::size_t n) { return std::memcmp(a, b, n * sizeof(float)) == 0; }

// Each hand-checked photo (or the portrait without ../shared) shrunk to 256 x 256: its four tiles alone, and
// the same four as one block sharing the layers; every set gives the plain set's bits.
// A convolution row read in place gives the window copy's sums to the bit: rows at the map's
// top and bottom, columns at its edges, odd sizes and strides, outputs not a multiple of a vector.
TEST(KernelSets, ReadTheConvolutionWindowsInPlaceAsCopied) {
    struct Case {
        int H, W, C, k, s, pad, O;
    };
    const Case cases[] = {
        {128, 128, 3, 5, 2, 1, 24},  // the model's first layer
        {13, 11, 3, 5, 2, 2, 24},  // padding on both sides, odd sizes
        {9, 17, 5, 3, 1, 1, 20},  // stride 1, channels and outputs off the vector width
        {6, 6, 3, 5, 1, 0, 40},  // no padding: every window inside
        {4, 20, 2, 5, 3, 2, 7},  // fewer rows than a window needs inside
    };
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (KernelSet set : runnable_sets()) {
        const blazeface::Kernels& k = blazeface::kernels(set);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name(set)) + " " + std::to_string(c.H) + "x" + std::to_string(c.W) + "x" +
                         std::to_string(c.C) + " k" + std::to_string(c.k) + " s" + std::to_string(c.s));
            const int OH = (c.H + 2 * c.pad - c.k) / c.s + 1, OW = (c.W + 2 * c.pad - c.k) / c.s + 1;
            const int K = c.k * c.k * c.C;
            const int opad = (c.O + blazeface::kLanePad - 1) / blazeface::kLanePad * blazeface::kLanePad;
            std::vector<float> in(static_cast<std::size_t>(c.H * c.W * c.C + blazeface::kLanePad));
            std::vector<float> w(static_cast<std::size_t>(K * opad), 0.0f), bias(static_cast<std::size_t>(opad), 0.0f);
            for (float& f : in) f = value(rng);
            for (int i = 0; i < K; ++i)
                for (int o = 0; o < c.O; ++o) w[static_cast<std::size_t>(i * opad + o)] = value(rng);
            for (int o = 0; o < c.O; ++o) bias[static_cast<std::size_t>(o)] = value(rng);
            const std::size_t row = static_cast<std::size_t>(OW * c.O);
            std::vector<float> col(static_cast<std::size_t>(OW * K + blazeface::kLanePad));
            std::vector<float> copied(row + blazeface::kLanePad), in_place(row + blazeface::kLanePad);
            for (int oy = 0; oy < OH; ++oy) {
                k.im2col_row(in.data(), c.H, c.W, c.C, c.k, c.k, c.s, c.s, c.pad, c.pad, oy, OW, col.data());
                k.gemm(col.data(), K, OW, K, w.data(), opad, bias.data(), c.O, copied.data(), c.O, nullptr, 0, true);
                k.conv_row(in.data(), c.H, c.W, c.C, c.k, c.k, c.s, c.s, c.pad, c.pad, oy, OW, w.data(), opad,
                           bias.data(), c.O, in_place.data(), true, col.data());
                for (std::size_t i = 0; i < row; ++i)
                    ASSERT_EQ(bits_of(copied[i]), bits_of(in_place[i])) << "row " << oy << " value " << i;
            }
        }
    }
}

TEST(KernelSets, GiveTheSameOutputsToTheBitOnTheSameTiles) {
    const auto program = blazeface::DirectNet::compile(tflite::read_model_file(kModel), kAnchors);
    ASSERT_TRUE(program);
    std::vector<std::pair<std::string, cv::Mat>> photos = shared_photos();
    if (photos.empty()) photos.emplace_back("portrait", testing::astronaut_rgb());
    // The sanitizer builds check the memory on a few; the plain build compares them all.
    if (testing_build::kSanitized && photos.size() > 4) photos.resize(4);
    const std::vector<KernelSet> sets = runnable_sets();
    std::vector<std::unique_ptr<blazeface::DirectNet>> nets;
    for (KernelSet set : sets) nets.push_back(std::make_unique<blazeface::DirectNet>(program, set));
    const cv::Point offsets[] = {{0, 0}, {128, 0}, {0, 128}, {128, 128}};
    const std::size_t box_floats = std::size_t{kAnchors} * 16;
    for (const auto& [file, rgb] : photos) {
        SCOPED_TRACE(file);
        cv::Mat block;
        cv::resize(rgb, block, cv::Size(2 * kSide, 2 * kSide), 0, 0, cv::INTER_AREA);
        std::vector<std::vector<float>> boxes(sets.size()), scores(sets.size());
        const auto keep = [&](std::size_t s) {
            const blazeface::DirectNet& net = *nets[s];
            boxes[s].insert(boxes[s].end(), net.boxes(), net.boxes() + box_floats);
            scores[s].insert(scores[s].end(), net.scores(), net.scores() + kAnchors);
        };
        for (std::size_t s = 0; s < sets.size(); ++s) {
            blazeface::DirectNet& net = *nets[s];
            for (const cv::Point& o : offsets) {
                to_input(block(cv::Rect(o.x, o.y, kSide, kSide)).clone(), net.input());
                net.run();
                keep(s);
            }
            float* in = net.region_input(block.rows, block.cols, 16);
            ASSERT_NE(in, nullptr);
            to_input(block, in);
            net.run_region();
            for (const cv::Point& o : offsets) {
                net.run_tile_in_region(o.x, o.y);
                keep(s);
            }
        }
        for (std::size_t s = 1; s < sets.size(); ++s) {
            EXPECT_TRUE(same_bits(boxes[s].data(), boxes[0].data(), boxes[0].size())) << name(sets[s]) << " boxes";
            EXPECT_TRUE(same_bits(scores[s].data(), scores[0].data(), scores[0].size())) << name(sets[s]) << " scores";
        }
    }
}

// The thorough scan of every hand-checked photo finds the same faces, boxes and scores alike,
// whichever kernels its tiles run on.
TEST(KernelSets, FindTheSameFacesOnTheHandCheckedPhotos) {
    GIZLOVA_PLAIN_SUITE_ONLY("a thorough scan of every hand-checked photo per kernel set");
    GIZLOVA_REQUIRE_SHARED();
    const std::vector<std::pair<std::string, cv::Mat>> photos = shared_photos();
    ASSERT_GE(photos.size(), 10u);
    BlazeFaceDetector prototype(kModel);
    const std::vector<KernelSet> sets = runnable_sets();
    std::vector<std::vector<std::vector<ScoredFaceBox>>> found(sets.size());
    for (std::size_t s = 0; s < sets.size(); ++s) {
        prototype.set_kernel_set(sets[s]);
        ASSERT_EQ(prototype.kernel_set(), sets[s]);
        ThoroughDetector thorough(prototype);
        for (const auto& photo : photos) found[s].push_back(thorough.detect(photo.second));
    }
    int faces = 0;
    for (std::size_t p = 0; p < photos.size(); ++p) {
        SCOPED_TRACE(photos[p].first);
        faces += static_cast<int>(found[0][p].size());
        for (std::size_t s = 1; s < sets.size(); ++s) {
            SCOPED_TRACE(name(sets[s]));
            const std::vector<ScoredFaceBox>& want = found[0][p];
            const std::vector<ScoredFaceBox>& got = found[s][p];
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(got[i].box.x1, want[i].box.x1);
                EXPECT_EQ(got[i].box.y1, want[i].box.y1);
                EXPECT_EQ(got[i].box.x2, want[i].box.x2);
                EXPECT_EQ(got[i].box.y2, want[i].box.y2);
                EXPECT_EQ(bits_of(got[i].score), bits_of(want[i].score));
            }
        }
    }
    EXPECT_GT(faces, 50);
}

}  // namespace
}  // namespace gizlova
