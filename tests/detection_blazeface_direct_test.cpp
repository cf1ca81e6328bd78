// The direct BlazeFace network the thorough tiles run on, against OpenCV's network built from the
// same model: raw outputs on varied inputs with both kernel sets, the faces of a tile, and the
// models it must leave to OpenCV.

#include <cmath>
#include <functional>
#include <iostream>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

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
                    if (!(std::abs(got[k][i] - ref[i]) <= 1e-4 * std::max(1.0, double(std::abs(ref[i]))) + 1e-6 * largest))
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
            EXPECT_NEAR(std::max(t.x1, 0.0f), single[i].origin_x, 1.0);
            EXPECT_NEAR(std::max(t.y1, 0.0f), single[i].origin_y, 1.0);
            EXPECT_NEAR(t.x2 - t.x1, single[i].width, 1.0);
            EXPECT_NEAR(t.y2 - t.y1, single[i].height, 1.0);
            EXPECT_EQ(tiles[1][i].score, t.score);
        }
    }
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
        {"activation on a pool", [&](tflite::Model& m) { first_op(m, tflite::MAX_POOL_2D).activation = tflite::ACT_RELU; }},
        {"unknown operator", [&](tflite::Model& m) { first_op(m, tflite::RELU).opcode = 99; }},
        {"larger input", [](tflite::Model& m) { m.tensors[m.inputs[0]].shape = {1, 256, 256, 3}; }},
        {"wrong anchor count", [](tflite::Model& m) {
             for (int t : m.outputs) m.tensors[t].shape[1] = 895;
         }},
        {"declared shape differs", [&](tflite::Model& m) {
             m.tensors[first_op(m, tflite::CONV_2D).outputs[0]].shape[3] += 1;
         }},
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
