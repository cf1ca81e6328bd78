/*
 * Turns a TFLite face model into an OpenCV DNN network and runs it on RGB images, giving face
 * boxes in pixels and keypoints as fractions of the image. The constructor reads the model,
 * registers the custom layers, lets NetBuilder translate the operators one by one and makes a
 * trial pass. detect then letterboxes the image, runs the network, decodes its raw rows against
 * the anchors, merges overlapping candidates and projects them back. Row i of both outputs belongs
 * to anchor i, so the anchor order must match the model's. detect overwrites buffers held in Impl,
 * so calls on one detector must not overlap.
 */
#include "detection/blazeface.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include <opencv2/dnn.hpp>
#include <opencv2/dnn/all_layers.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/tflite_model.h"

namespace gizlova {

namespace {

using tflite::ModelError;

constexpr int kInputSize = 128;
// Values per anchor in the box output: centre x and y, width, height, then x and y of each
// keypoint, so 4 + 2 * 6 = 16.
constexpr int kNumCoords = 16;
constexpr int kNumKeypoints = 6;
// Raw box and keypoint values are in pixels of the 128-wide input; dividing by this makes them
// fractions of its side, the unit the anchors use.
constexpr float kBoxScale = 128.0f;
constexpr float kScoreClip = 100.0f;

// Being noreturn, it can end a switch or a function that returns a value, as in pad_mode and
// activation, without a dummy return.
[[noreturn]] void unsupported(const std::string& what) { throw ModelError("unsupported model: " + what); }

// Centre of a grid cell as a fraction of the input's side. No size is stored because decoding uses
// only the centre: box sizes come straight from the network.
struct Anchor {
    float x = 0.0f;
    float y = 0.0f;
};

// SSD anchors of the short-range model: strides 8, 16, 16, 16 on a 128 input, fixed size 1,
// one aspect ratio plus one interpolated anchor per layer, grouped by equal stride.
std::vector<Anchor> make_anchors() {
    const int strides[] = {8, 16, 16, 16};
    const int num_layers = 4;
    std::vector<Anchor> anchors;
    for (int layer = 0; layer < num_layers;) {
        // Neighbouring layers of equal stride share one grid. Layer 0 stands alone, with 2 anchors
        // per cell; layers 1 to 3 form one group, with 2 * 3 = 6 per cell.
        int last = layer;
        while (last < num_layers && strides[last] == strides[layer]) ++last;
        const int per_cell = 2 * (last - layer);
        // 128 / 8 gives a 16 x 16 grid and 128 / 16 an 8 x 8 one, so the total is 16 * 16 * 2 + 8
        // * 8 * 6 = 512 + 384 = 896 anchors.
        const int fm = static_cast<int>(std::ceil(1.0f * kInputSize / strides[layer]));
        for (int y = 0; y < fm; ++y) {
            for (int x = 0; x < fm; ++x) {
                // The half cell moves the point to the middle of its cell: x = 0 on the 16-wide
                // grid gives 0.5 / 16 = 0.03125.
                const float xc = (x + 0.5f) * 1.0f / fm;
                const float yc = (y + 0.5f) * 1.0f / fm;
                // The anchors of one cell are identical; they exist so that each output row has
                // its own entry. Rows run by cell from left to right, then top to bottom, and
                // changing this nesting would pair rows with wrong centres.
                for (int k = 0; k < per_cell; ++k) anchors.push_back({xc, yc});
            }
        }
        layer = last;
    }
    return anchors;
}

// The layers below replace OpenCV 4.6 layers that are slow on this network's small maps. They
// share the unpacking of OpenCV's arguments and, where there is one, the window geometry.
class OwnLayer : public cv::dnn::Layer {
public:
    // The defaults of 1 let a layer without a window, such as the residual sum, use the same
    // constructor with no kernel or stride set.
    explicit OwnLayer(const cv::dnn::LayerParams& params) : cv::dnn::Layer(params) {
        kh_ = params.get<int>("kernel_h", 1);
        kw_ = params.get<int>("kernel_w", 1);
        sh_ = params.get<int>("stride_h", 1);
        sw_ = params.get<int>("stride_w", 1);
    }

    void forward(cv::InputArrayOfArrays inputs_arr, cv::OutputArrayOfArrays outputs_arr,
                 cv::OutputArrayOfArrays) override {
        // The Mats obtained here are headers over OpenCV's own blobs, so what run writes into y
        // lands directly in the network's output. Keeping the vectors as members saves allocating
        // them on every pass.
        inputs_arr.getMatVector(inputs_);
        outputs_arr.getMatVector(outputs_);
        run(inputs_, outputs_.at(0));
    }

protected:
    // Inputs and y are float NCHW blobs. y already has the shape that getMemoryShapes reported, so
    // an implementation fills it and must not reallocate it.
    virtual void run(const std::vector<cv::Mat>& inputs, cv::Mat& y) = 0;

    int kh_ = 1, kw_ = 1, sh_ = 1, sw_ = 1;

private:
    std::vector<cv::Mat> inputs_, outputs_;
};

// Depthwise convolution with SAME padding. OpenCV 4.6 runs these through a generic path that
// is slow on the small, many-channel maps of this network; a plain per-channel loop over a
// zero-bordered copy of each plane is several times faster. Its rounding may differ from
// OpenCV's in the last bits only.
class DepthwiseLayer final : public OwnLayer {
public:
    using OwnLayer::OwnLayer;

    static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) {
        return cv::makePtr<DepthwiseLayer>(params);
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int, std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override {
        const cv::dnn::MatShape& in = inputs.at(0);
        // SAME padding makes each side the input divided by the stride, rounded up: 15 with stride
        // 2 gives (15 + 1) / 2 = 8. The false returned below tells OpenCV not to let the output
        // share the input's memory.
        outputs.assign(1, cv::dnn::MatShape{in[0], in[1], (in[2] + sh_ - 1) / sh_, (in[3] + sw_ - 1) / sw_});
        return false;
    }

protected:
    // Copies one channel at a time into the middle of a zeroed plane and convolves from there, so
    // the inner loops need no border tests.
    void run(const std::vector<cv::Mat>& inputs, cv::Mat& y) override {
        const cv::Mat& x = inputs.at(0);
        const int N = x.size[0], C = x.size[1], H = x.size[2], W = x.size[3];
        const int OH = y.size[2], OW = y.size[3];
        // Half of the missing rows go above, and an odd one goes below, as TFLite does. With H =
        // 16, kernel 5 and stride 2, OH is 8 and 7 * 2 + 5 - 16 = 3 rows are missing: 1 above, 2
        // below.
        const int top = std::max((OH - 1) * sh_ + kh_ - H, 0) / 2;
        const int left = std::max((OW - 1) * sw_ + kw_ - W, 0) / 2;
        // Rows and columns wide enough for every tap, zero outside the plane.
        const int PH = std::max((OH - 1) * sh_ + kh_, H), PW = std::max((OW - 1) * sw_ + kw_, W);
        // Zeroed once per pass, not per channel: each channel overwrites the same H x W interior,
        // so the border around it stays zero.
        padded_.assign(static_cast<std::size_t>(PH) * PW, 0.0f);
        const float* weights = blobs[0].ptr<float>();
        const float* bias = blobs[1].ptr<float>();
        for (int n = 0; n < N; ++n) {
            for (int c = 0; c < C; ++c) {
                const float* src = x.ptr<float>(n, c);
                float* dst = y.ptr<float>(n, c);
                for (int r = 0; r < H; ++r)
                    std::copy(src + r * W, src + (r + 1) * W, padded_.data() + (r + top) * PW + left);
                // The builder stores the filter as [channels, 1, kh, kw], so each channel's kernel
                // is one contiguous run.
                const float* w = weights + c * kh_ * kw_;
                // The horizontal stride is a template argument here, so the compiler knows the
                // step between taps. Vertical stride only moves row pointers and stays a normal
                // argument. Every other kernel or stride takes the general loop.
                if (kh_ == 3 && kw_ == 3 && sw_ == 1) plane3x3<1>(padded_.data(), PW, sh_, w, bias[c], dst, OH, OW);
                else if (kh_ == 3 && kw_ == 3 && sw_ == 2) plane3x3<2>(padded_.data(), PW, sh_, w, bias[c], dst, OH, OW);
                else plane(padded_.data(), PW, w, bias[c], dst, OH, OW);
            }
        }
    }

private:
    // Every tap of one output in registers, so the compiler vectorises across the row.
    template <int SX>
    static void plane3x3(const float* pad, int PW, int sh, const float* w, float b, float* dst, int OH, int OW) {
        const float w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3], w4 = w[4], w5 = w[5], w6 = w[6], w7 = w[7], w8 = w[8];
        for (int oy = 0; oy < OH; ++oy) {
            // Three neighbouring rows of the padded plane. The last output row starts at (OH - 1)
            // * sh, and PH leaves room for the two rows that follow it.
            const float* r0 = pad + oy * sh * PW;
            const float* r1 = r0 + PW;
            const float* r2 = r1 + PW;
            float* out = dst + oy * OW;
            for (int ox = 0; ox < OW; ++ox) {
                float v = b;
                v += w0 * r0[SX * ox];
                v += w1 * r0[SX * ox + 1];
                v += w2 * r0[SX * ox + 2];
                v += w3 * r1[SX * ox];
                v += w4 * r1[SX * ox + 1];
                v += w5 * r1[SX * ox + 2];
                v += w6 * r2[SX * ox];
                v += w7 * r2[SX * ox + 1];
                v += w8 * r2[SX * ox + 2];
                out[ox] = v;
            }
        }
    }

    // General form of plane3x3 for any kernel and stride. It also starts from the bias and adds
    // the taps row by row, so the order of the float additions is the same.
    void plane(const float* pad, int PW, const float* w, float b, float* dst, int OH, int OW) const {
        for (int oy = 0; oy < OH; ++oy) {
            float* out = dst + oy * OW;
            for (int ox = 0; ox < OW; ++ox) {
                float v = b;
                for (int ky = 0; ky < kh_; ++ky) {
                    const float* row = pad + (oy * sh_ + ky) * PW + ox * sw_;
                    for (int kx = 0; kx < kw_; ++kx) v += w[ky * kw_ + kx] * row[kx];
                }
                out[ox] = v;
            }
        }
    }

    // Scratch plane kept between passes to avoid reallocating. It makes run unfit for concurrent
    // calls on one layer object.
    std::vector<float> padded_;
};

// Residual sum, the shortcut possibly narrower (its missing channels are zeros), with the
// ReLU that follows it fused in. OpenCV's Eltwise spends far longer than the memory traffic
// needs on these small maps.
class ResidualAddLayer final : public OwnLayer {
public:
    using OwnLayer::OwnLayer;

    static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) {
        return cv::makePtr<ResidualAddLayer>(params);
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int, std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override {
        // The output takes the shape of input 0, so that input must be the full-width one. The
        // builder's ADD case swaps its operands to guarantee this.
        outputs.assign(1, inputs.at(0));
        return false;
    }

    bool setActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer) override {
        // OpenCV offers the following activation here while it fuses layers, and true means this
        // layer takes over its work. A leaky ReLU, a ReLU6 or a second activation is refused and
        // then runs as a layer of its own.
        const auto relu = layer.dynamicCast<cv::dnn::ReLULayer>();
        if (relu.empty() || relu->negativeSlope != 0.0f || relu_) return false;
        relu_ = true;
        return true;
    }

protected:
    void run(const std::vector<cv::Mat>& inputs, cv::Mat& y) override {
        const cv::Mat& a = inputs.at(0);
        const cv::Mat& b = inputs.at(1);
        // The product of the dimensions from index 2 on, which is H * W, the number of values in
        // one channel.
        const std::size_t plane = a.total(2);
        // Channels lie one after another in NCHW, so those present in both inputs form one prefix.
        // With 48 channels in a and 32 in b, the first 32 planes are summed and the last 16 come
        // from a alone.
        const std::size_t shared = static_cast<std::size_t>(std::min(a.size[1], b.size[1])) * plane;
        const std::size_t total = static_cast<std::size_t>(a.size[1]) * plane;
        for (int n = 0; n < a.size[0]; ++n) {
            const float* pa = a.ptr<float>(n);
            const float* pb = b.ptr<float>(n);
            float* out = y.ptr<float>(n);
            if (relu_) {
                for (std::size_t i = 0; i < shared; ++i) out[i] = std::max(pa[i] + pb[i], 0.0f);
                // Adding a zero channel changes nothing, but the fused ReLU must still clear the
                // negative values of a.
                for (std::size_t i = shared; i < total; ++i) out[i] = std::max(pa[i], 0.0f);
            } else {
                for (std::size_t i = 0; i < shared; ++i) out[i] = pa[i] + pb[i];
                std::copy(pa + shared, pa + total, out + shared);
            }
        }
    }

private:
    bool relu_ = false;
};

// Max pooling without padding. OpenCV's pooling layer takes several times longer than
// this plain loop on these maps.
class MaxPoolLayer final : public OwnLayer {
public:
    using OwnLayer::OwnLayer;

    static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) { return cv::makePtr<MaxPoolLayer>(params); }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int, std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override {
        const cv::dnn::MatShape& in = inputs.at(0);
        // Counts only windows that fit entirely: 16 with kernel 2 and stride 2 gives (16 - 2) / 2
        // + 1 = 8. The builder refuses pools that would need padding, so nothing is lost at the
        // edges.
        outputs.assign(1, cv::dnn::MatShape{in[0], in[1], (in[2] - kh_) / sh_ + 1, (in[3] - kw_) / sw_ + 1});
        return false;
    }

protected:
    void run(const std::vector<cv::Mat>& inputs, cv::Mat& y) override {
        const cv::Mat& x = inputs.at(0);
        const int W = x.size[3], OH = y.size[2], OW = y.size[3];
        for (int n = 0; n < x.size[0]; ++n) {
            for (int c = 0; c < x.size[1]; ++c) {
                const float* src = x.ptr<float>(n, c);
                float* dst = y.ptr<float>(n, c);
                // The 2 x 2, stride 2 case reads two rows side by side with no inner loops; other
                // windows use the general loop below.
                if (kh_ == 2 && kw_ == 2 && sh_ == 2 && sw_ == 2) {
                    for (int oy = 0; oy < OH; ++oy) {
                        const float* r0 = src + 2 * oy * W;
                        const float* r1 = r0 + W;
                        float* out = dst + oy * OW;
                        for (int ox = 0; ox < OW; ++ox)
                            out[ox] = std::max(std::max(r0[2 * ox], r0[2 * ox + 1]), std::max(r1[2 * ox], r1[2 * ox + 1]));
                    }
                    continue;
                }
                for (int oy = 0; oy < OH; ++oy) {
                    for (int ox = 0; ox < OW; ++ox) {
                        const float* p = src + oy * sh_ * W + ox * sw_;
                        // Starting from the window's first value, not from zero, keeps the result
                        // right when the whole window is negative.
                        float v = p[0];
                        for (int ky = 0; ky < kh_; ++ky)
                            for (int kx = 0; kx < kw_; ++kx) v = std::max(v, p[ky * W + kx]);
                        dst[oy * OW + ox] = v;
                    }
                }
            }
        }
    }

};

// These names link two places: register_layers puts the classes into OpenCV's factory under them,
// and NetBuilder asks for layers by them.
constexpr const char* kDepthwiseType = "GizlovaDepthwise";
constexpr const char* kResidualAddType = "GizlovaResidualAdd";
constexpr const char* kMaxPoolType = "GizlovaMaxPool";

void register_layers() {
    // OpenCV's layer factory is shared by the whole process, so the types are registered once,
    // however many detectors are made and on whichever threads. This must happen before a network
    // creates layers of these types.
    static std::once_flag once;
    std::call_once(once, [] {
        cv::dnn::LayerFactory::registerLayer(kDepthwiseType, DepthwiseLayer::create);
        cv::dnn::LayerFactory::registerLayer(kResidualAddType, ResidualAddLayer::create);
        cv::dnn::LayerFactory::registerLayer(kMaxPoolType, MaxPoolLayer::create);
    });
}

// An activation of the network under construction. Rank-4 values are NCHW blobs in OpenCV
// (NHWC in the model); values of other ranks keep the model's row-major layout.
struct Value {
    // Id of the OpenCV layer whose output 0 holds the value. Id 0 is the network's input, so -1
    // marks a value with no layer.
    int layer = -1;
    std::vector<int> shape;  // the model's shape (NHWC for rank 4)
    // When > 0: the layer's output has only this many channels, and the value is that output
    // padded with zero channels up to shape[3] (left to the residual sum that consumes it).
    int real_channels = 0;
};

// Translates the model's operators in one pass. A tensor becomes either a computed Value in
// values_ or folded constants in consts_, and operators find their inputs there by tensor index.
// Whatever it cannot reproduce ends in a ModelError, not in an approximation. It keeps a reference
// to the model, which must outlive it, and adds layers to a single net_, so one builder serves one
// build.
class NetBuilder {
public:
    explicit NetBuilder(const tflite::Model& m) : m_(m), values_(m.tensors.size()), uses_(m.tensors.size()) {
        // Consumers are gathered before any layer is made, because the PAD case must know who will
        // read its result. Negative indices are skipped: they stand for optional inputs left out.
        for (const tflite::Operator& op : m_.operators)
            for (int t : op.inputs)
                if (t >= 0) uses_[t].push_back(op.opcode);
        for (int t : m_.outputs) uses_[t].push_back(-1);
    }

    cv::dnn::Net build(std::vector<cv::String>& output_names, int num_anchors) {
        if (m_.inputs.size() != 1) unsupported("expected one input");
        const int in = m_.inputs[0];
        const auto& s = m_.tensors[in].shape;
        // The decoder and the anchors are fixed to this input size, so another model size is
        // refused here and not misread later.
        if (m_.tensors[in].type != tflite::FLOAT32 || s != std::vector<int>{1, kInputSize, kInputSize, 3})
            unsupported("input must be float32 [1,128,128,3]");
        net_.setInputsNames({"input"});
        // OpenCV's input layer always has id 0. Recording it as a computed value lets the first
        // operator find its input like any other.
        values_[in] = Value{0, s};

        // Operators must come in execution order: one that reads a tensor not yet produced is
        // refused by value().
        for (std::size_t i = 0; i < m_.operators.size(); ++i) add_operator(static_cast<int>(i), m_.operators[i]);

        // Outputs: box regressors [1,N,16] and score logits [1,N,1], in either order.
        cv::String boxes, scores;
        // The two outputs are told apart by shape alone, 16 values per anchor against 1. The names
        // are returned boxes first, and the constructor and detect rely on that order.
        for (int t : m_.outputs) {
            const Value& v = value(t);
            if (v.shape == std::vector<int>{1, num_anchors, kNumCoords}) boxes = name_of(v.layer);
            else if (v.shape == std::vector<int>{1, num_anchors, 1}) scores = name_of(v.layer);
        }
        if (boxes.empty() || scores.empty()) unsupported("outputs are not 896 boxes and 896 scores");
        output_names = {boxes, scores};
        return net_;
    }

private:
    // The usual way to read a computed input. Padded tensors are refused because their layer
    // delivers fewer channels than the shape says; only the ADD case, which reads values_
    // directly, can handle that.
    const Value& value(int t) const {
        if (t < 0 || !values_[t].has_value()) unsupported("operator input is not computed by the network");
        if (values_[t]->real_channels > 0) unsupported("padded tensor used outside a sum");
        return *values_[t];
    }

    // For operators that read the shape as H, W and C. The batch must be 1.
    const Value& value4(int t) const {
        const Value& v = value(t);
        if (v.shape.size() != 4 || v.shape[0] != 1) unsupported("expected a [1,H,W,C] tensor");
        return v;
    }

    // Looks first among the tensors folded by DEQUANTIZE, then in the model's own data, so
    // convolutions need not know how their weights were stored.
    std::vector<float> constant(int t) const {
        if (t < 0) unsupported("missing constant input");
        if (auto it = consts_.find(t); it != consts_.end()) return it->second;
        return m_.constant_floats(t);
    }

    cv::String name_of(int layer) const { return names_.at(layer); }

    int add_layer(const std::string& name, const std::string& type, cv::dnn::LayerParams& lp,
                  const std::vector<int>& inputs) {
        lp.name = name;
        lp.type = type;
        const int id = net_.addLayer(name, type, lp);
        // The position in inputs becomes the layer's input number. That order matters to the
        // residual sum, whose first input must be the wide one, and to concatenation, where it
        // sets the order of the data.
        for (std::size_t k = 0; k < inputs.size(); ++k) net_.connect(inputs[k], 0, id, static_cast<int>(k));
        names_[id] = name;
        return id;
    }

    // Checks the computed shape against the model's declared one and records the value.
    void produce(const tflite::Operator& op, int layer, std::vector<int> shape) {
        if (op.outputs.size() != 1) unsupported("expected one output per operator");
        const int t = op.outputs[0];
        const auto& declared = m_.tensors[t].shape;
        // A tensor without a declared shape takes the computed one. Otherwise the two must agree,
        // which catches a wrong translation at the operator that caused it.
        if (!declared.empty() && declared != shape) unsupported("shape mismatch at tensor '" + m_.tensors[t].name + "'");
        // out_size returns 0 when a window does not fit its input, and this is where such an
        // operator is refused.
        for (int d : shape)
            if (d <= 0) unsupported("empty tensor at '" + m_.tensors[t].name + "'");
        values_[t] = Value{layer, std::move(shape)};
    }

    // Returns the id of the layer that holds the operator's final result: the given one when
    // nothing is fused, otherwise the activation appended after it. Callers must pass this id to
    // produce, or the activation would be skipped.
    int activation(int layer, int act, const std::string& name) {
        cv::dnn::LayerParams lp;
        switch (act) {
            case tflite::ACT_NONE:
                return layer;
            case tflite::ACT_RELU:
                return add_layer(name + "_relu", "ReLU", lp, {layer});
            case tflite::ACT_RELU6:
                lp.set("min_value", 0.0f);
                lp.set("max_value", 6.0f);
                return add_layer(name + "_relu6", "ReLU6", lp, {layer});
            default:
                unsupported("fused activation " + std::to_string(act));
        }
    }

    static int out_size(int in, int k, int stride, int dil, int padding) {
        if (stride <= 0 || dil <= 0 || k <= 0) unsupported("bad stride, dilation or kernel");
        // SAME depends on the stride only: 15 with stride 2 gives 8. VALID uses the dilated span:
        // kernel 3 with dilation 2 covers 5 cells, so 16 with stride 1 gives 12.
        if (padding == tflite::SAME) return (in + stride - 1) / stride;
        const int span = (k - 1) * dil + 1;
        return in >= span ? (in - span) / stride + 1 : 0;
    }

    static std::string pad_mode(int padding) {
        if (padding == tflite::SAME) return "SAME";
        if (padding == tflite::VALID) return "VALID";
        unsupported("padding " + std::to_string(padding));
    }

    void add_conv(int index, const tflite::Operator& op, bool depthwise) {
        if (op.inputs.size() < 2) unsupported("convolution without filter");
        const Value& x = value4(op.inputs[0]);
        const int C = x.shape[3];
        const auto& fshape = m_.tensors[op.inputs[1]].shape;
        if (fshape.size() != 4) unsupported("convolution filter must be rank 4");
        const int kh = fshape[1], kw = fshape[2];
        int O = 0, group = 1;
        std::vector<float> f = constant(op.inputs[1]);
        cv::Mat weights;
        if (!depthwise) {
            O = fshape[0];
            if (fshape[3] != C) unsupported("convolution filter does not match its input channels");
            const int sz[] = {O, C, kh, kw};
            weights.create(4, sz, CV_32F);
            // Moves the input channel from the innermost position to just after the output
            // channel. With C = 2 and a 3 x 3 kernel, the weight for o = 1, y = 0, xk = 2, i = 1
            // goes from index 23 to index 29.
            float* w = weights.ptr<float>();
            for (int o = 0; o < O; ++o)
                for (int y = 0; y < kh; ++y)
                    for (int xk = 0; xk < kw; ++xk)
                        for (int i = 0; i < C; ++i)
                            w[((o * C + i) * kh + y) * kw + xk] = f[((o * kh + y) * kw + xk) * C + i];
        } else {
            O = fshape[3];
            const int mult = op.depth_multiplier > 0 ? op.depth_multiplier : 1;
            if (fshape[0] != 1 || O != C * mult) unsupported("depthwise filter does not match its input channels");
            // One group per input channel makes OpenCV's convolution depthwise. With a multiplier
            // above 1, each group yields that many outputs.
            group = C;
            const int sz[] = {O, 1, kh, kw};
            weights.create(4, sz, CV_32F);
            // The stored weights interleave the channels at every tap; here each channel's kernel
            // becomes contiguous, which DepthwiseLayer relies on.
            float* w = weights.ptr<float>();
            for (int o = 0; o < O; ++o)
                for (int y = 0; y < kh; ++y)
                    for (int xk = 0; xk < kw; ++xk) w[(o * kh + y) * kw + xk] = f[(y * kw + xk) * O + o];
        }
        // A missing bias becomes zeros, so bias_term can stay true and DepthwiseLayer can read
        // blobs[1] without a test.
        cv::Mat bias = cv::Mat::zeros(1, O, CV_32F);
        if (op.inputs.size() > 2 && op.inputs[2] >= 0) {
            const std::vector<float> b = constant(op.inputs[2]);
            if (static_cast<int>(b.size()) != O) unsupported("bias does not match the filter");
            std::copy(b.begin(), b.end(), bias.ptr<float>());
        }
        const int oh = out_size(x.shape[1], kh, op.stride_h, op.dilation_h, op.padding);
        const int ow = out_size(x.shape[2], kw, op.stride_w, op.dilation_w, op.padding);

        // One parameter set serves both kinds of layer. DepthwiseLayer reads only the kernel and
        // stride, so the choice below admits it only for SAME padding without dilation; it also
        // needs one output per input channel, since it pairs them one to one.
        cv::dnn::LayerParams lp;
        lp.set("kernel_h", kh);
        lp.set("kernel_w", kw);
        lp.set("stride_h", op.stride_h);
        lp.set("stride_w", op.stride_w);
        lp.set("dilation_h", op.dilation_h);
        lp.set("dilation_w", op.dilation_w);
        lp.set("pad_mode", pad_mode(op.padding));
        lp.set("num_output", O);
        lp.set("group", group);
        lp.set("bias_term", true);
        lp.blobs = {weights, bias};
        const std::string name = "op" + std::to_string(index);
        // OpenCV's kernel is the faster one on the large early maps.
        const bool own = depthwise && O == C && x.shape[1] <= 16 && x.shape[2] <= 16 && op.dilation_h == 1 && op.dilation_w == 1 && op.padding == tflite::SAME;
        int id = add_layer(name, own ? kDepthwiseType : "Convolution", lp, {x.layer});
        id = activation(id, op.activation, name);
        produce(op, id, {1, oh, ow, O});
    }

    void add_operator(int index, const tflite::Operator& op) {
        const std::string name = "op" + std::to_string(index);
        if (op.inputs.empty()) unsupported("operator without inputs");
        switch (op.opcode) {
            case tflite::DEQUANTIZE: {
                if (op.outputs.size() != 1) unsupported("dequantize with several outputs");
                // Only stored constants can be folded here. The operator adds no layer: its floats
                // go to consts_, where constant() finds them for a later convolution.
                if (values_[op.inputs[0]]) unsupported("dequantize of a computed tensor");
                std::vector<float> data = m_.constant_floats(op.inputs[0]);
                if (data.size() != m_.element_count(op.outputs[0])) unsupported("dequantize changes the size");
                consts_[op.outputs[0]] = std::move(data);
                return;
            }
            case tflite::CONV_2D:
                return add_conv(index, op, false);
            case tflite::DEPTHWISE_CONV_2D:
                return add_conv(index, op, true);
            case tflite::ADD: {
                if (op.inputs.size() != 2 || op.inputs[0] < 0 || op.inputs[1] < 0 || !values_[op.inputs[0]] ||
                    !values_[op.inputs[1]])
                    unsupported("add needs two computed inputs");
                // Copies, because the two may be swapped below. They come from values_ directly,
                // since value() would refuse a padded shortcut.
                Value a = *values_[op.inputs[0]];
                Value b = *values_[op.inputs[1]];
                if (a.shape != b.shape) unsupported("add of different shapes");
                // Addition does not depend on order, so the padded operand is moved to b and a
                // keeps the full width that ResidualAddLayer needs as its first input.
                if (a.real_channels > 0) std::swap(a, b);
                if (a.real_channels > 0) unsupported("add of two padded tensors");
                // A zero-padded shortcut is added to the first channels only, without a padding pass.
                cv::dnn::LayerParams lp;
                int id = add_layer(name, kResidualAddType, lp, {a.layer, b.layer});
                // A ReLU appended here is what ResidualAddLayer::setActivation can absorb when
                // OpenCV fuses the network.
                id = activation(id, op.activation, name);
                return produce(op, id, a.shape);
            }
            case tflite::RELU: {
                // ReLU works on each value alone, so any rank and either layout will do.
                const Value& x = value(op.inputs[0]);
                cv::dnn::LayerParams lp;
                return produce(op, add_layer(name, "ReLU", lp, {x.layer}), x.shape);
            }
            case tflite::PAD: {
                if (op.inputs.size() < 2) unsupported("pad without paddings");
                const Value& x = value4(op.inputs[0]);
                const std::vector<std::int32_t> p = m_.constant_ints(op.inputs[1]);
                if (p.size() != 8) unsupported("pad needs [4,2] paddings");
                for (int v : p)
                    if (v < 0 || v > 4096) unsupported("pad amount out of range");
                // NHWC rows to NCHW order.
                const int nchw_axis[] = {0, 3, 1, 2};
                // pads follows OpenCV's axis order while shape stays in the model's. Paddings
                // {0,0, 1,2, 3,4, 0,5} for N, H, W, C become {0,0, 0,5, 1,2, 3,4}, and H, W and C
                // grow by 3, 7 and 5.
                std::vector<int> pads(8);
                std::vector<int> shape = x.shape;
                for (int d = 0; d < 4; ++d) {
                    pads[2 * d] = p[2 * nchw_axis[d]];
                    pads[2 * d + 1] = p[2 * nchw_axis[d] + 1];
                    shape[d] += p[2 * d] + p[2 * d + 1];
                }
                // Zero channels appended to a residual shortcut: the sum takes care of them.
                const bool channels_only = p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0 && p[4] == 0 &&
                                           p[5] == 0 && p[6] == 0 && p[7] > 0;
                // The shortcut is taken only when a single ADD is the sole reader. A second
                // reader, or use as a model output (recorded as -1), needs the real zeros and gets
                // a Padding layer.
                if (channels_only && uses_[op.outputs.at(0)] == std::vector<int>{tflite::ADD}) {
                    produce(op, x.layer, shape);
                    // Set after produce, which stores a fresh Value with real_channels at 0.
                    // Padding 32 channels by 16 leaves shape[3] at 48 and real_channels at 32,
                    // while the layer is still that of the unpadded input.
                    values_[op.outputs[0]]->real_channels = x.shape[3];
                    return;
                }
                cv::dnn::LayerParams lp;
                lp.set("paddings", cv::dnn::DictValue::arrayInt(pads.data(), 8));
                lp.set("value", 0.0f);
                lp.set("type", "constant");
                return produce(op, add_layer(name, "Padding", lp, {x.layer}), shape);
            }
            case tflite::MAX_POOL_2D: {
                const Value& x = value4(op.inputs[0]);
                const int oh = out_size(x.shape[1], op.filter_h, op.stride_h, 1, op.padding);
                const int ow = out_size(x.shape[2], op.filter_w, op.stride_w, 1, op.padding);
                // OpenCV ignores padded cells like TFLite only when none are needed.
                if (op.padding == tflite::SAME &&
                    ((oh - 1) * op.stride_h + op.filter_h != x.shape[1] || (ow - 1) * op.stride_w + op.filter_w != x.shape[2]))
                    unsupported("max pool that needs padding");
                cv::dnn::LayerParams lp;
                lp.set("pool", "max");
                lp.set("kernel_h", op.filter_h);
                lp.set("kernel_w", op.filter_w);
                lp.set("stride_h", op.stride_h);
                lp.set("stride_w", op.stride_w);
                // No padding is left to apply: SAME was accepted only where the windows cover the
                // input exactly.
                lp.set("pad_mode", "VALID");
                int id = add_layer(name, kMaxPoolType, lp, {x.layer});
                id = activation(id, op.activation, name);
                return produce(op, id, {1, oh, ow, x.shape[3]});
            }
            case tflite::RESHAPE: {
                const Value& x = value(op.inputs[0]);
                // The target shape is sought in three places, in this order: the operator's own
                // options, a constant second input, and the declared shape of the output.
                std::vector<int> shape = op.new_shape;
                if (shape.empty() && op.inputs.size() > 1 && op.inputs[1] >= 0) {
                    const auto v = m_.constant_ints(op.inputs[1]);
                    shape.assign(v.begin(), v.end());
                }
                if (shape.empty() && op.outputs.size() == 1) shape = m_.tensors[op.outputs[0]].shape;
                long long total = 1, known = 1;
                int unknown = -1;
                for (int v : x.shape) total *= v;
                for (std::size_t d = 0; d < shape.size(); ++d) {
                    // One -1 may stand for the size that remains. An [1,8,8,96] input holds 6144
                    // values, so [1,-1,16] resolves to 6144 / 16 = 384 rows. A second -1 falls
                    // through to the bad-shape test.
                    if (shape[d] == -1 && unknown < 0) unknown = static_cast<int>(d);
                    else if (shape[d] <= 0) unsupported("reshape to a bad shape");
                    else known *= shape[d];
                }
                if (unknown >= 0 && known > 0 && total % known == 0) shape[unknown] = static_cast<int>(total / known);
                // This also catches a -1 that could not be resolved: it makes the product
                // negative, which never equals the total.
                long long check = 1;
                for (int v : shape) check *= v;
                if (shape.empty() || check != total) unsupported("reshape changes the element count");
                int src = x.layer;
                if (x.shape.size() == 4) {
                    // Back to the model's NHWC order before the data is reinterpreted.
                    cv::dnn::LayerParams pp;
                    // Output axis d takes input axis order[d], so channels become innermost.
                    // Without this, the 16 values of one anchor would lie spread over 16 separate
                    // planes and not side by side in a row.
                    const int order[] = {0, 2, 3, 1};
                    pp.set("order", cv::dnn::DictValue::arrayInt(order, 4));
                    src = add_layer(name + "_nhwc", "Permute", pp, {x.layer});
                }
                // Rank-4 values are taken to be NCHW everywhere else in the builder, and a
                // reshape's result is in the model's order, so rank 4 is refused.
                if (shape.size() == 4) unsupported("reshape to rank 4");
                cv::dnn::LayerParams lp;
                lp.set("dim", cv::dnn::DictValue::arrayInt(shape.data(), static_cast<int>(shape.size())));
                return produce(op, add_layer(name, "Reshape", lp, {src}), shape);
            }
            case tflite::CONCATENATION: {
                std::vector<int> inputs;
                std::vector<int> shape = value(op.inputs[0]).shape;
                const int rank = static_cast<int>(shape.size());
                // A negative axis counts from the end: -2 with rank 3 means axis 1.
                int axis = op.axis < 0 ? op.axis + rank : op.axis;
                if (axis < 0 || axis >= rank) unsupported("concatenation axis out of range");
                // The joined axis restarts at 0 and sums the inputs' sizes, for example 512 + 384
                // = 896, while the other axes keep the first input's sizes to compare against.
                shape[axis] = 0;
                for (int t : op.inputs) {
                    const Value& v = value(t);
                    if (static_cast<int>(v.shape.size()) != rank) unsupported("concatenation of different ranks");
                    for (int d = 0; d < rank; ++d)
                        if (d != axis && v.shape[d] != shape[d]) unsupported("concatenation of different shapes");
                    shape[axis] += v.shape[axis];
                    inputs.push_back(v.layer);
                }
                constexpr int nhwc_to_nchw[] = {0, 2, 3, 1};
                // Rank-4 data is stored as NCHW, so the model's channel axis 3 becomes axis 1.
                // Other ranks keep the model's layout and its axis.
                const int cv_axis = rank == 4 ? nhwc_to_nchw[axis] : axis;
                cv::dnn::LayerParams lp;
                lp.set("axis", cv_axis);
                int id = add_layer(name, "Concat", lp, inputs);
                id = activation(id, op.activation, name);
                return produce(op, id, shape);
            }
            default:
                unsupported("operator code " + std::to_string(op.opcode));
        }
    }

    const tflite::Model& m_;
    cv::dnn::Net net_;
    // Indexed by tensor. An entry stays empty until an operator produces that tensor, so constants
    // never have one.
    std::vector<std::optional<Value>> values_;
    std::vector<std::vector<int>> uses_;  // opcodes of each tensor's consumers (-1: model output)
    std::map<int, std::vector<float>> consts_;
    std::map<int, cv::String> names_{{0, "input"}};
};

// A detection relative to the 128 x 128 tensor, as MediaPipe stores it.
struct RelDetection {
    // The box and the x, y keypoint pairs are fractions of the tensor's side. They may fall
    // outside 0 to 1 when a face reaches past the edge.
    float xmin, ymin, width, height;
    float score;
    std::array<float, 2 * kNumKeypoints> kp;
};

// MediaPipe's rectangle overlap: boxes that only touch intersect with area 0.
float iou(const RelDetection& a, const RelDetection& b) {
    // Intersection over union. Two 0.2 x 0.2 boxes shifted by 0.1 in x share 0.02 of a union of
    // 0.06, which gives about 0.33.
    const float ax1 = a.xmin, ay1 = a.ymin, ax2 = a.xmin + a.width, ay2 = a.ymin + a.height;
    const float bx1 = b.xmin, by1 = b.ymin, bx2 = b.xmin + b.width, by2 = b.ymin + b.height;
    if (ax1 > ax2 || ay1 > ay2 || bx1 > bx2 || by1 > by2) return 0.0f;
    if (bx2 < ax1 || ax2 < bx1 || by2 < ay1 || ay2 < by1) return 0.0f;
    const float ix1 = std::max(ax1, bx1), iy1 = std::max(ay1, by1);
    const float ix2 = std::min(ax2, bx2), iy2 = std::min(ay2, by2);
    const float inter = (ix1 > ix2 || iy1 > iy2) ? 0.0f : (ix2 - ix1) * (iy2 - iy1);
    const float norm = (ax2 - ax1) * (ay2 - ay1) + (bx2 - bx1) * (by2 - by1) - inter;
    // A box without area scores 0 even against itself. detect depends on this when it tests for an
    // empty group.
    return norm > 0.0f ? inter / norm : 0.0f;
}

// float -> int as C++ truncates, kept in range so that no value is undefined.
int truncate_to_int(float v) {
    // clamp would pass NaN through, and casting it to int is undefined, so it is handled first.
    // The bounds of two billion fit in an int.
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::clamp(v, -2.0e9f, 2.0e9f));
}

int to_pixels(float relative, int limit) {
    // Truncates and does not round, then limits the result to 0..limit: 0.5 of 333 gives 166, 1.2
    // of 640 gives 640, and a negative value gives 0.
    int v = truncate_to_int(relative * static_cast<float>(limit));
    v = std::min(v, limit);
    return v < 0 ? 0 : v;
}

}  // namespace

struct BlazeFaceDetector::Impl {
    cv::dnn::Net net;
    std::vector<cv::String> output_names;
    std::vector<Anchor> anchors;
    float min_score;
    float min_suppression;

    // Buffers reused by every call.
    cv::Mat warped;
    cv::Mat blob;
    std::array<float, 256> to_input{};  // byte value -> network input value
    std::vector<cv::Mat> outputs;
    std::vector<RelDetection> candidates;
    // Pairs of candidate index and score. order lists what is still to be handled, strongest
    // first; each pass of the suppression splits it into group and remained.
    std::vector<std::pair<int, float>> order, remained, group;
};

BlazeFaceDetector::BlazeFaceDetector(const std::string& model_path, float min_detection_confidence,
                                     float min_suppression_threshold)
    : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.anchors = make_anchors();
    d.min_score = min_detection_confidence;
    d.min_suppression = min_suppression_threshold;
    // The anchors must exist before build, which checks the output shapes against their number,
    // and the model must live as long as the builder that refers to it.
    const tflite::Model model = tflite::read_model_file(model_path);
    try {
        register_layers();
        NetBuilder builder(model);
        d.net = builder.build(d.output_names, static_cast<int>(d.anchors.size()));
        d.net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        d.net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);

        const int sz[] = {1, 3, kInputSize, kInputSize};
        // Allocated once at its final size; detect writes straight into its planes on every call.
        d.blob.create(4, sz, CV_32F);
        d.warped.create(kInputSize, kInputSize, CV_8UC3);
        // The table holds exactly what OpenCV's conversion gives for each byte value.
        cv::Mat bytes(1, 256, CV_8U);
        for (int v = 0; v < 256; ++v) bytes.at<std::uint8_t>(v) = static_cast<std::uint8_t>(v);
        // The table is a header over to_input's memory. Its size and type already match what
        // convertTo produces, so the result is written in place into the array.
        cv::Mat table(1, 256, CV_32F, d.to_input.data());
        // Maps 0..255 linearly onto -1..1: the scale is 2 / 255, so 0 gives -1, 255 gives 1 and
        // 128 gives about 0.004.
        const float scale = (1.0f - (-1.0f)) / (255.0f - 0.0f);
        const float offset = -1.0f - 0.0f * scale;
        bytes.convertTo(table, CV_32F, scale, offset);

        // One pass at load: it checks that OpenCV accepts the network and takes the
        // one-off set-up cost away from the first photo.
        d.blob.setTo(0);
        d.net.setInput(d.blob);
        d.net.forward(d.outputs, d.output_names);
        const std::size_t n = d.anchors.size();
        // detect indexes both outputs by anchor without further tests, so their sizes, 896 * 16 =
        // 14336 and 896, and the float type are settled here.
        if (d.outputs.size() != 2 || d.outputs[0].total() != n * kNumCoords || d.outputs[1].total() != n ||
            d.outputs[0].type() != CV_32F || d.outputs[1].type() != CV_32F)
            unsupported("the network's outputs have unexpected sizes");
    } catch (const cv::Exception& e) {
        throw ModelError(std::string("the network could not be built: ") + e.what());
    }
}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
BlazeFaceDetector::~BlazeFaceDetector() = default;

std::vector<FaceDetection> BlazeFaceDetector::detect(const cv::Mat& rgb) {
    // Only depth and channel count can be tested. The caller must supply the channels in R, G, B
    // order, since a BGR image would be accepted too.
    if (rgb.empty() || rgb.type() != CV_8UC3) throw std::invalid_argument("BlazeFace needs an 8-bit RGB image");
    Impl& d = *impl_;
    const int W = rgb.cols, H = rgb.rows;

    // Letterbox: the whole image, grown to a square around its centre, warped corner to corner.
    const float roi_w = static_cast<float>(W), roi_h = static_cast<float>(H);
    const float roi_aspect = roi_h / roi_w;
    float side_w, side_h;
    // The square's side is the longer edge. A 640 x 480 image gets a 640 x 640 square centred on
    // (320, 240), with 80 pixels outside the image above and below.
    if (1.0f > roi_aspect) {
        side_w = roi_w;
        side_h = roi_w;
    } else {
        side_w = roi_h;
        side_h = roi_h;
    }
    const float cx = 0.5f * roi_w, cy = 0.5f * roi_h;
    cv::Mat src_points;
    cv::boxPoints(cv::RotatedRect(cv::Point2f(cx, cy), cv::Size2f(side_w, side_h), 0.0f), src_points);
    const float t = static_cast<float>(kInputSize);
    // Corners in the order boxPoints returns them for angle 0: bottom left, top left, top right,
    // bottom right. Another order would rotate or mirror the picture the network sees.
    float dst_corners[8] = {0.0f, t, 0.0f, 0.0f, t, 0.0f, t, t};
    const cv::Mat dst_points(4, 2, CV_32F, dst_corners);
    const cv::Mat projection = cv::getPerspectiveTransform(src_points, dst_points);
    // Parts of the square outside the image become black, which the table below turns into -1.
    cv::warpPerspective(rgb, d.warped, projection, cv::Size(kInputSize, kInputSize), cv::INTER_LINEAR,
                        cv::BORDER_CONSTANT, cv::Scalar());
    // Scaled to [-1, 1] and split into the blob's planes in one pass.
    float* planes[3] = {d.blob.ptr<float>(0, 0), d.blob.ptr<float>(0, 1), d.blob.ptr<float>(0, 2)};
    // d.warped was allocated as one 128 x 128 block, so its rows have no gaps and one pointer can
    // walk all the pixels.
    const std::uint8_t* px = d.warped.ptr<std::uint8_t>();
    for (int i = 0; i < kInputSize * kInputSize; ++i, px += 3) {
        planes[0][i] = d.to_input[px[0]];
        planes[1][i] = d.to_input[px[1]];
        planes[2][i] = d.to_input[px[2]];
    }

    d.net.setInput(d.blob);
    d.net.forward(d.outputs, d.output_names);
    // The order is that of output_names, so 0 holds the boxes and 1 the scores.
    const float* raw = d.outputs[0].ptr<float>();
    const float* logits = d.outputs[1].ptr<float>();

    // Decode and keep the anchors that pass the score threshold.
    d.candidates.clear();
    const int n = static_cast<int>(d.anchors.size());
    for (int i = 0; i < n; ++i) {
        float c = logits[i];
        c = c < -kScoreClip ? -kScoreClip : c;
        c = c > kScoreClip ? kScoreClip : c;
        // The sigmoid turns a logit into a score between 0 and 1: 0 gives 0.5 and 2 gives about
        // 0.88.
        const float score = 1.0f / (1.0f + std::exp(-c));
        // Written as a negated >= so that a NaN score is dropped as well; score < min_score would
        // let it through.
        if (!(score >= d.min_score)) continue;
        const float* r = raw + i * kNumCoords;
        const Anchor& a = d.anchors[i];
        // The centre is an offset from the anchor, while width and height are absolute. With the
        // anchor at x = 0.53125, r[0] = -6.4 gives -0.05 + 0.53125 = 0.48125, and r[2] = 32 gives
        // a width of 0.25.
        const float xc = r[0] / kBoxScale * 1.0f + a.x;
        const float yc = r[1] / kBoxScale * 1.0f + a.y;
        const float w = r[2] / kBoxScale * 1.0f;
        const float h = r[3] / kBoxScale * 1.0f;
        const float ymin = yc - h / 2.0f, xmin = xc - w / 2.0f, ymax = yc + h / 2.0f, xmax = xc + w / 2.0f;
        RelDetection det{xmin, ymin, xmax - xmin, ymax - ymin, score, {}};
        // Boxes with a negative or undefined size are dropped here, before they can enter the
        // weighted averages.
        if (det.width < 0 || det.height < 0 || std::isnan(det.width) || std::isnan(det.height)) continue;
        for (int k = 0; k < kNumKeypoints; ++k) {
            // Keypoints follow the four box values as x, y pairs and are offset from the same
            // anchor centre.
            det.kp[2 * k] = r[4 + 2 * k] / kBoxScale * 1.0f + a.x;
            det.kp[2 * k + 1] = r[5 + 2 * k] / kBoxScale * 1.0f + a.y;
        }
        d.candidates.push_back(det);
    }

    // Weighted non-max suppression on the tensor-relative boxes.
    d.order.clear();
    for (int i = 0; i < static_cast<int>(d.candidates.size()); ++i) d.order.emplace_back(i, d.candidates[i].score);
    std::sort(d.order.begin(), d.order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

    // Projection back to the image (rotation 0), then to pixels.
    const float g = 1.0f / roi_w, hh = 1.0f / roi_h;
    // Scale and shift from the square to fractions of the image. For 640 x 480, x keeps scale 1
    // and shift 0, while y gets 640 / 480 = 1.333 and (240 - 320) / 480 = -0.167, so y = 0.125 in
    // the tensor is the image's top edge.
    const float m0 = side_w * g, m3 = (-0.5f * side_w + 0.5f * side_h * 0.0f + cx) * g;
    const float m5 = side_h * hh, m7 = (-0.5f * side_h - 0.5f * side_w * 0.0f + cy) * hh;

    std::vector<FaceDetection> faces;
    // Each pass takes the strongest remaining candidate, gathers all that overlap it enough,
    // merges them into one face and keeps the rest for the next pass. Overlap is measured against
    // that candidate, not against the merged box.
    while (!d.order.empty()) {
        const RelDetection& top = d.candidates[d.order.front().first];
        d.remained.clear();
        d.group.clear();
        for (const auto& entry : d.order) {
            if (iou(d.candidates[entry.first], top) > d.min_suppression) d.group.push_back(entry);
            else d.remained.push_back(entry);
        }
        RelDetection merged = top;
        if (!d.group.empty()) {
            // Averages the corners weighted by score and derives the size afterwards. Left edges
            // 0.10 with score 0.9 and 0.20 with score 0.6 give (0.09 + 0.12) / 1.5 = 0.14. The
            // merged face keeps the strongest score, not an average.
            float wx1 = 0.0f, wy1 = 0.0f, wx2 = 0.0f, wy2 = 0.0f, total = 0.0f;
            std::array<float, 2 * kNumKeypoints> kp{};
            for (const auto& entry : d.group) {
                const RelDetection& c = d.candidates[entry.first];
                total += entry.second;
                wx1 += c.xmin * entry.second;
                wy1 += c.ymin * entry.second;
                wx2 += (c.xmin + c.width) * entry.second;
                wy2 += (c.ymin + c.height) * entry.second;
                for (int k = 0; k < 2 * kNumKeypoints; ++k) kp[k] += c.kp[k] * entry.second;
            }
            merged.xmin = wx1 / total;
            merged.ymin = wy1 / total;
            merged.width = (wx2 / total) - merged.xmin;
            merged.height = (wy2 / total) - merged.ymin;
            for (int k = 0; k < 2 * kNumKeypoints; ++k) merged.kp[k] = kp[k] / total;
        }

        const float xs[4] = {merged.xmin, merged.xmin + merged.width, merged.xmin + merged.width, merged.xmin};
        const float ys[4] = {merged.ymin, merged.ymin, merged.ymin + merged.height, merged.ymin + merged.height};
        float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        // Projects the four corners and takes their extremes; the first corner sets the starting
        // values.
        for (int k = 0; k < 4; ++k) {
            const float px = xs[k] * m0 + ys[k] * -0.0f + m3;
            const float py = xs[k] * 0.0f + ys[k] * m5 + m7;
            x1 = k ? std::min(x1, px) : px;
            x2 = k ? std::max(x2, px) : px;
            y1 = k ? std::min(y1, py) : py;
            y2 = k ? std::max(y2, py) : py;
        }
        FaceDetection face;
        face.origin_x = to_pixels(x1, W);
        face.origin_y = to_pixels(y1, H);
        // The size is converted from the fractional difference, not from the two rounded edges, so
        // it can differ by a pixel from their distance.
        face.width = to_pixels(x2 - x1, W);
        face.height = to_pixels(y2 - y1, H);
        face.score = merged.score;
        for (int k = 0; k < kNumKeypoints; ++k)
            face.keypoints[k] = {merged.kp[2 * k] * m0 + m3, merged.kp[2 * k + 1] * m5 + m7};
        faces.push_back(face);

        // An empty group means the top box is not even similar to itself; nothing more is trusted.
        if (d.remained.size() == d.order.size()) break;
        // Drops the merged group. At least one entry has left by now, so the loop ends, and
        // remained keeps the sorted order, so the front is again the strongest. Faces therefore
        // come out by falling score, and the list is empty when no anchor passed the threshold.
        d.order.swap(d.remained);
    }
    return faces;
}

}  // namespace gizlova
