/*
 * Implements three OpenCV DNN layers as plain float loops over NCHW blobs and registers them with
 * OpenCV's layer factory. OpenCV asks a layer for its output shape through getMemoryShapes,
 * allocates the blobs and then calls forward, which the common base turns into one run call. The
 * two steps must agree, since run takes the output height and width from the blob it is given and
 * indexes the input accordingly. Kernel and stride come from the layer parameters, weights and
 * bias from the layer's blobs.
 */
#include "detection/blazeface/blazeface_layers.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <opencv2/dnn.hpp>
#include <opencv2/dnn/all_layers.hpp>

namespace gizlova::blazeface {

namespace {

// The layers below replace OpenCV 4.6 layers that are slow on this network's small maps. They
// share the unpacking of OpenCV's arguments and, where there is one, the window geometry.
class OwnLayer : public cv::dnn::Layer {
public:
    explicit OwnLayer(const cv::dnn::LayerParams& params) : cv::dnn::Layer(params) {
        kh_ = params.get<int>("kernel_h", 1);
        kw_ = params.get<int>("kernel_w", 1);
        sh_ = params.get<int>("stride_h", 1);
        sw_ = params.get<int>("stride_w", 1);
    }

    void forward(cv::InputArrayOfArrays inputs_arr, cv::OutputArrayOfArrays outputs_arr,
                 cv::OutputArrayOfArrays) override {
        // The matrices are headers over blobs OpenCV has already allocated, so writing through y
        // in run fills the network's own output. As members, the two vectors keep their storage
        // from one pass to the next.
        inputs_arr.getMatVector(inputs_);
        outputs_arr.getMatVector(outputs_);
        run(inputs_, outputs_.at(0));
    }

protected:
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

    static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) { return cv::makePtr<DepthwiseLayer>(params); }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int, std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override {
        const cv::dnn::MatShape& in = inputs.at(0);
        // SAME output is the input size divided by the stride, rounded up, whatever the kernel: 16
        // rows at stride 2 give (16 + 1) / 2 = 8.
        outputs.assign(1, cv::dnn::MatShape{in[0], in[1], (in[2] + sh_ - 1) / sh_, (in[3] + sw_ - 1) / sw_});
        return false;
    }

protected:
    void run(const std::vector<cv::Mat>& inputs, cv::Mat& y) override {
        const cv::Mat& x = inputs.at(0);
        const int N = x.size[0], C = x.size[1], H = x.size[2], W = x.size[3];
        const int OH = y.size[2], OW = y.size[3];
        // The padding is what the windows reach beyond the input, with the smaller half put first.
        // For H = 16, kernel 3 and stride 2 it is 7 * 2 + 3 - 16 = 1, so top = 0 and the zero row
        // lies at the bottom; at stride 1 it is 2 and top = 1.
        const int top = std::max((OH - 1) * sh_ + kh_ - H, 0) / 2;
        const int left = std::max((OW - 1) * sw_ + kw_ - W, 0) / 2;
        // Rows and columns wide enough for every tap, zero outside the plane.
        const int PH = std::max((OH - 1) * sh_ + kh_, H), PW = std::max((OW - 1) * sw_ + kw_, W);
        // Zeroed once per pass: the planes copied in below all overwrite the same H x W area, so
        // the border stays zero from channel to channel. The buffer is a member, so one layer
        // object must not run two passes at the same time.
        padded_.assign(static_cast<std::size_t>(PH) * PW, 0.0f);
        const float* weights = blobs[0].ptr<float>();
        const float* bias = blobs[1].ptr<float>();
        for (int n = 0; n < N; ++n) {
            for (int c = 0; c < C; ++c) {
                const float* src = x.ptr<float>(n, c);
                float* dst = y.ptr<float>(n, c);
                for (int r = 0; r < H; ++r)
                    std::copy(src + r * W, src + (r + 1) * W, padded_.data() + (r + top) * PW + left);
                // One kernel per channel, laid out as [C,1,kh,kw] by add_conv, which picks this
                // layer only when there are as many outputs as inputs.
                const float* w = weights + c * kh_ * kw_;
                // The column stride is a template argument so that it is a constant in the inner
                // loop; the row stride only moves the start of each row.
                if (kh_ == 3 && kw_ == 3 && sw_ == 1) plane3x3<1>(padded_.data(), PW, sh_, w, bias[c], dst, OH, OW);
                else if (kh_ == 3 && kw_ == 3 && sw_ == 2)
                    plane3x3<2>(padded_.data(), PW, sh_, w, bias[c], dst, OH, OW);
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
        outputs.assign(1, inputs.at(0));
        return false;
    }

    bool setActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer) override {
        const auto relu = layer.dynamicCast<cv::dnn::ReLULayer>();
        // Takes over a plain ReLU only; a leaky one, another activation or a second ReLU is
        // refused. Returning true tells OpenCV to skip the separate layer, so run must do the
        // clamping from then on.
        if (relu.empty() || relu->negativeSlope != 0.0f || relu_) return false;
        relu_ = true;
        return true;
    }

protected:
    void run(const std::vector<cv::Mat>& inputs, cv::Mat& y) override {
        const cv::Mat& a = inputs.at(0);
        const cv::Mat& b = inputs.at(1);
        const std::size_t plane = a.total(2);
        // Channels are consecutive planes in NCHW, so a narrower shortcut matches the front of the
        // wide input. With 48 and 32 channels of 8 x 8, shared = 2048 and total = 3072. The output
        // has the shape of input 0, so the full-width tensor must come first; add_residual_sum
        // orders them that way.
        const std::size_t shared = static_cast<std::size_t>(std::min(a.size[1], b.size[1])) * plane;
        const std::size_t total = static_cast<std::size_t>(a.size[1]) * plane;
        for (int n = 0; n < a.size[0]; ++n) {
            const float* pa = a.ptr<float>(n);
            const float* pb = b.ptr<float>(n);
            float* out = y.ptr<float>(n);
            if (relu_) {
                for (std::size_t i = 0; i < shared; ++i) out[i] = std::max(pa[i] + pb[i], 0.0f);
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
        // Counts whole windows: 16 rows with kernel 2 and stride 2 give (16 - 2) / 2 + 1 = 8.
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
                // With window and stride fixed, an output is four reads without inner loops. Other
                // sizes take the general loop below, which follows the same rule.
                if (kh_ == 2 && kw_ == 2 && sh_ == 2 && sw_ == 2) {
                    for (int oy = 0; oy < OH; ++oy) {
                        const float* r0 = src + 2 * oy * W;
                        const float* r1 = r0 + W;
                        float* out = dst + oy * OW;
                        for (int ox = 0; ox < OW; ++ox)
                            out[ox] =
                                std::max(std::max(r0[2 * ox], r0[2 * ox + 1]), std::max(r1[2 * ox], r1[2 * ox + 1]));
                    }
                    continue;
                }
                for (int oy = 0; oy < OH; ++oy) {
                    for (int ox = 0; ox < OW; ++ox) {
                        const float* p = src + oy * sh_ * W + ox * sw_;
                        // Starting from the window's first element, not from zero, keeps the
                        // result right when all its values are negative.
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

}  // namespace

// build_network calls this before it adds any layer, so that OpenCV can find the constructors by
// their type names.
void register_layers() {
    static std::once_flag once;
    std::call_once(once, [] {
        cv::dnn::LayerFactory::registerLayer(kDepthwiseType, DepthwiseLayer::create);
        cv::dnn::LayerFactory::registerLayer(kResidualAddType, ResidualAddLayer::create);
        cv::dnn::LayerFactory::registerLayer(kMaxPoolType, MaxPoolLayer::create);
    });
}

}  // namespace gizlova::blazeface
