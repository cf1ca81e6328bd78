// The direct BlazeFace network the thorough tiles run on, against OpenCV's network built from the
// same model: raw outputs on varied inputs with both kernel sets, the faces of a tile, tiles
// sharing layers over a block, and the models it must leave to OpenCV.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include "common/large_buffer.h"
#include "detection/blazeface/blazeface.h"
#include "detection/blazeface/blazeface_direct.h"
#include "detection/blazeface/blazeface_kernels.h"
#include "detection/blazeface/blazeface_net.h"
#include "detection/blazeface/tflite_model.h"
#include "support/test_portrait.h"

namespace gizlova {
namespace {

using blazeface::DirectNet;

constexpr int kSide = 128;
constexpr int kAnchors = 896;

const tflite::Model& model() {
    static const tflite::Model m =
        tflite::read_model_file(std::string(GIZLOVA_SOURCE_DIR "/resources/blaze_face_short_range.tflite"));
    return m;
}

// Network inputs (channels-last, values in [-1, 1]) that reach every path: noise, a flat
// black picture (padding and biases alone), and the portrait.
std::vector<std::pair<std::string, cv::Mat>> inputs() {
    std::vector<std::pair<std::string, cv::Mat>> out;
    cv::Mat noise(kSide, kSide, CV_32FC3);
    cv::RNG rng(11);
    rng.fill(noise, cv::RNG::UNIFORM, -1.0, 1.0);
    out.emplace_back("noise", noise);
    out.emplace_back("black", cv::Mat(kSide, kSide, CV_32FC3, cv::Scalar::all(-1.0)));
    cv::Mat face;
    cv::resize(testing::astronaut_rgb(), face, cv::Size(kSide, kSide), 0, 0, cv::INTER_AREA);
    face.convertTo(face, CV_32F, 2.0 / 255.0, -1.0);
    out.emplace_back("portrait", face);
    return out;
}

TEST(DirectNet, GivesOpenCVsOutputsWithEveryKernelSet) {
    const auto program = DirectNet::compile(model(), kAnchors);
    ASSERT_TRUE(program);
    std::vector<cv::String> names;
    cv::dnn::Net net = blazeface::build_network(model(), names, kAnchors);
    using blazeface::KernelSet;
    const char* set_names[] = {"plain", "AVX2", "AVX-512"};
    for (KernelSet set : {KernelSet::Plain, KernelSet::Avx2, KernelSet::Avx512}) {
        if (set > blazeface::best_kernel_set()) {
            std::cout << "no " << set_names[int(set)] << " on this processor: not tested\n";
            continue;
        }
        DirectNet direct(program, set);
        EXPECT_EQ(direct.kernel_set(), set);
        for (const auto& [label, picture] : inputs()) {
            SCOPED_TRACE(label + " (" + set_names[int(set)] + ")");
            std::copy_n(picture.ptr<float>(), kSide * kSide * 3, direct.input());
            direct.run();
            net.setInput(cv::dnn::blobFromImage(picture));
            std::vector<cv::Mat> want;
            net.forward(want, names);
            ASSERT_EQ(want.size(), 2u);
            ASSERT_EQ(want[0].total(), std::size_t{kAnchors} * 16);
            ASSERT_EQ(want[1].total(), std::size_t{kAnchors});
            const float* got[2] = {direct.boxes(), direct.scores()};
            for (int k = 0; k < 2; ++k) {
                // Float rounding in another order: relative to the value, and on the black
                // picture, whose outputs run to thousands, to the largest value as well.
                const float* ref = want[k].ptr<float>();
                double largest = 0.0;
                for (std::size_t i = 0; i < want[k].total(); ++i) largest = std::max(largest, double(std::abs(ref[i])));
                int off = 0;
                for (std::size_t i = 0; i < want[k].total(); ++i)
                    if (!(std::abs(got[k][i] - ref[i]) <=
                          1e-4 * std::max(1.0, double(std::abs(ref[i]))) + 1e-6 * largest))
                        ++off;
                EXPECT_EQ(off, 0) << (k == 0 ? "boxes" : "score logits") << ", largest " << largest;
            }
        }
    }
}

// A 128 x 128 picture is its own letterbox, so the single pass (OpenCV's network) and a tile
// (the direct network) see the same input and must find the same faces.
TEST(DirectNet, TileFacesMatchTheSinglePass) {
    BlazeFaceDetector detector(std::string(GIZLOVA_SOURCE_DIR "/resources/blaze_face_short_range.tflite"));
    // The whole portrait, and a cut-out where the face fills the tile.
    for (const cv::Size size : {cv::Size(128, 128), cv::Size(200, 200)}) {
        cv::Mat tile;
        cv::resize(testing::astronaut_rgb(), tile, size, 0, 0, cv::INTER_AREA);
        tile = tile(cv::Rect(size.width - kSide, 0, kSide, kSide)).clone();
        SCOPED_TRACE(size.width);
        const std::vector<FaceDetection> single = detector.detect(tile);
        std::vector<std::vector<TileDetection>> tiles;
        detector.detect_tiles({tile, tile}, tiles);
        ASSERT_EQ(tiles.size(), 2u);
        ASSERT_EQ(tiles[0].size(), single.size());
        ASSERT_FALSE(single.empty());
        for (std::size_t i = 0; i < single.size(); ++i) {
            const TileDetection& t = tiles[0][i];
            EXPECT_NEAR(t.score, single[i].score, 1e-5);
            // The single pass reports truncated pixels, a corner off the picture at 0.
            EXPECT_NEAR(std::max(t.box.x1, 0.0f), single[i].box.x1, 1.0);
            EXPECT_NEAR(std::max(t.box.y1, 0.0f), single[i].box.y1, 1.0);
            EXPECT_NEAR(t.box.width(), single[i].box.width(), 1.0);
            EXPECT_NEAR(t.box.height(), single[i].box.height(), 1.0);
            EXPECT_EQ(tiles[1][i].score, t.score);
        }
    }
}

// A region that is exactly one tile runs as the tile does, whichever cut its alignment picks:
// each map the later layers read is cut out where the tile's own run makes it.
TEST(DirectNet, ARegionOfOneTileGivesTheTilesOwnOutputs) {
    const auto program = DirectNet::compile(model(), kAnchors);
    ASSERT_TRUE(program);
    DirectNet tile(program), region(program);
    const cv::Mat picture = inputs()[2].second;
    std::copy_n(picture.ptr<float>(), kSide * kSide * 3, tile.input());
    tile.run();
    EXPECT_EQ(region.region_input(kSide, kSide, 1), nullptr);  // no layer keeps every pixel
    for (int alignment : {2, 4, 8, 16, 128}) {
        SCOPED_TRACE(alignment);
        float* in = region.region_input(kSide, kSide, alignment);
        ASSERT_NE(in, nullptr);
        std::copy_n(picture.ptr<float>(), kSide * kSide * 3, in);
        region.run_region();
        region.run_tile_in_region(0, 0);
        const std::pair<const float*, const float*> outputs[] = {{tile.boxes(), region.boxes()},
                                                                 {tile.scores(), region.scores()}};
        for (const auto& [want, got] : outputs) {
            const std::size_t n = want == tile.boxes() ? std::size_t{kAnchors} * 16 : std::size_t{kAnchors};
            int off = 0;
            for (std::size_t i = 0; i < n; ++i)
                if (!(std::abs(got[i] - want[i]) <= 1e-4f * std::max(1.0f, std::abs(want[i])))) ++off;
            EXPECT_EQ(off, 0);
        }
    }
}

// Tiles run as one block share the network's layers: a face inside a tile is found as the
// tile alone finds it, wherever the tile lies in the block; offsets off the shared grid run each
// tile on its own, exactly.
TEST(DirectNet, TilesOfABlockFindTheirFacesAsAloneAndOddOffsetsRunAlone) {
    BlazeFaceDetector detector(std::string(GIZLOVA_SOURCE_DIR "/resources/blaze_face_short_range.tflite"));
    // The portrait's face (about 48 px) in a grey picture, inside the tile at (96, 64).
    cv::Mat block(256, 320, CV_8UC3, cv::Scalar(110, 120, 130));
    cv::Mat face;
    cv::resize(testing::astronaut_rgb(), face, cv::Size(128, 128), 0, 0, cv::INTER_AREA);
    face.copyTo(block(cv::Rect(96, 64, 128, 128)));
    const auto own = [&](const std::vector<cv::Point>& offsets) {
        std::vector<cv::Mat> tiles;
        for (const cv::Point& o : offsets) tiles.push_back(block(cv::Rect(o.x, o.y, kSide, kSide)).clone());
        std::vector<std::vector<TileDetection>> out;
        detector.detect_tiles(tiles, out);
        return out;
    };
    const std::vector<cv::Point> shared = {{0, 0}, {96, 64}, {192, 128}, {112, 32}};
    std::vector<std::vector<TileDetection>> got;
    detector.detect_tile_group(block, shared, got);
    const auto want = own(shared);
    ASSERT_EQ(got.size(), shared.size());
    ASSERT_FALSE(want[1].empty());
    for (std::size_t t : {std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE(t);
        ASSERT_FALSE(got[t].empty());
        EXPECT_NEAR(got[t][0].score, want[t][0].score, 0.05);
        EXPECT_NEAR(got[t][0].box.x1, want[t][0].box.x1, 2.0);
        EXPECT_NEAR(got[t][0].box.y1, want[t][0].box.y1, 2.0);
        EXPECT_NEAR(got[t][0].box.x2, want[t][0].box.x2, 2.0);
        EXPECT_NEAR(got[t][0].box.y2, want[t][0].box.y2, 2.0);
    }

    const std::vector<cv::Point> odd = {{0, 0}, {97, 64}};
    detector.detect_tile_group(block, odd, got);
    const auto alone = own(odd);
    ASSERT_EQ(got.size(), alone.size());
    for (std::size_t t = 0; t < odd.size(); ++t) {
        ASSERT_EQ(got[t].size(), alone[t].size());
        for (std::size_t i = 0; i < got[t].size(); ++i) EXPECT_EQ(got[t][i].score, alone[t][i].score);
    }
    EXPECT_THROW(detector.detect_tile_group(block, {{200, 0}}, got), std::out_of_range);
}

// The memory of a block's maps and of the level pictures: 2 MB aligned, every byte of it
// writable, kept when a smaller size is asked for, and handed on by a move.
TEST(LargeBuffer, AlignedWritableGrowsAndMoves) {
    constexpr std::size_t kTwoMb = std::size_t{2} << 20;
    LargeBuffer b;
    EXPECT_EQ(b.capacity(), 0u);
    for (const std::size_t bytes : {std::size_t{1}, 3 * kTwoMb / 2, 5 * kTwoMb + 7}) {
        SCOPED_TRACE(bytes);
        auto* p = static_cast<unsigned char*>(b.reserve(bytes));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kTwoMb, 0u);
        ASSERT_GE(b.capacity(), bytes);
        std::memset(p, 0x5a, b.capacity());
        EXPECT_EQ(p[b.capacity() - 1], 0x5a);
    }
    void* kept = b.reserve(1024);
    EXPECT_EQ(b.floats(1024), kept);
    LargeBuffer c = std::move(b);
    EXPECT_EQ(b.capacity(), 0u);
    EXPECT_EQ(c.reserve(16), kept);
    c.release();
    EXPECT_EQ(c.capacity(), 0u);
}

// A model holding something the direct network does not do is left to OpenCV: no program, no
// exception.
TEST(DirectNet, RefusesWhatItCannotRun) {
    const auto first_op = [](tflite::Model& m, int opcode) -> tflite::Operator& {
        for (tflite::Operator& op : m.operators)
            if (op.opcode == opcode) return op;
        throw std::logic_error("no such operator");
    };
    struct Case {
        const char* what;
        std::function<void(tflite::Model&)> edit;
    };
    const Case cases[] = {
        {"dilated convolution", [&](tflite::Model& m) { first_op(m, tflite::CONV_2D).dilation_h = 2; }},
        {"depth multiplier", [&](tflite::Model& m) { first_op(m, tflite::DEPTHWISE_CONV_2D).depth_multiplier = 2; }},
        {"ReLU6 activation", [&](tflite::Model& m) { first_op(m, tflite::CONV_2D).activation = tflite::ACT_RELU6; }},
        {"activation on a pool",
         [&](tflite::Model& m) { first_op(m, tflite::MAX_POOL_2D).activation = tflite::ACT_RELU; }},
        {"unknown operator", [&](tflite::Model& m) { first_op(m, tflite::RELU).opcode = 99; }},
        {"larger input",
         [](tflite::Model& m) {
             m.tensors[m.inputs[0]].shape = {1, 256, 256, 3};
         }},
        {"wrong anchor count",
         [](tflite::Model& m) {
             for (int t : m.outputs) m.tensors[t].shape[1] = 895;
         }},
        {"declared shape differs",
         [&](tflite::Model& m) { m.tensors[first_op(m, tflite::CONV_2D).outputs[0]].shape[3] += 1; }},
        {"no outputs", [](tflite::Model& m) { m.outputs.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tflite::Model m = model();
        c.edit(m);
        std::shared_ptr<const blazeface::DirectProgram> program;
        EXPECT_NO_THROW(program = DirectNet::compile(m, kAnchors));
        EXPECT_FALSE(program);
    }
    EXPECT_TRUE(DirectNet::compile(model(), kAnchors));
}

}  // namespace
}  // namespace gizlova
