/*
 * Translates a parsed TFLite model into an OpenCV network, one operator at a time in file order.
 * For a computed tensor the builder records the layer that produces it and the model's NHWC shape;
 * an operator looks its inputs up there, adds its layers and records its output through produce,
 * so an input that has not been produced yet is refused. Float constants take another path: they
 * are converted while building and become layer blobs. Tensor indices are used without bounds
 * checks, because parse_model has already checked them. A model that cannot be expressed ends in
 * unsupported, which throws.
 */
#include "detection/blazeface/blazeface_net.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

#include "common/error.h"
#include "detection/blazeface/blazeface_layers.h"

namespace gizlova::blazeface {

void unsupported(const std::string& what) { throw Error(ErrorKind::Unsupported, {}, "unsupported model: " + what); }

int model_input_size(const tflite::Model& model) {
    if (model.inputs.size() != 1) unsupported("expected one input");
    const tflite::Tensor& input = model.tensors[model.inputs[0]];
    const std::vector<int>& s = input.shape;
    if (input.type != tflite::FLOAT32 || s.size() != 4 || s[0] != 1 || s[1] != s[2] || s[1] <= 0 || s[3] != 3)
        unsupported("input must be float32 [1,S,S,3]");
    return s[1];
}

namespace {

// An activation of the network under construction. Rank-4 values are NCHW blobs in OpenCV
// (NHWC in the model); values of other ranks keep the model's row-major layout.
struct Value {
    int layer = -1;
    std::vector<int> shape;  // the model's shape (NHWC for rank 4)
    // When > 0: the layer's output has only this many channels, and the value is that output
    // padded with zero channels up to shape[3] (left to the residual sum that consumes it).
    int real_channels = 0;
};

// Meant for a single build call, as the network, values and constants gather state while operators
// are added. It holds a reference to the model, which must outlive it. values_ is sized once in
// the constructor, so references handed out by value are not moved when later outputs are
// recorded.
class NetBuilder {
public:
    explicit NetBuilder(const tflite::Model& m) : m_(m), values_(m.tensors.size()), uses_(m.readers()) {}

    cv::dnn::Net build(std::vector<cv::String>& output_names, int num_anchors) {
        model_input_size(m_);
        const int in = m_.inputs[0];
        const auto& s = m_.tensors[in].shape;
        net_.setInputsNames({"input"});
        // Layer 0 is the input layer an OpenCV network starts with, which is why names_ also
        // begins with it.
        values_[in] = Value{0, s};

        for (std::size_t i = 0; i < m_.operators.size(); ++i) add_operator(static_cast<int>(i), m_.operators[i]);

        // Outputs: box regressors [1,N,16] and score logits [1,N,1], in either order.
        cv::String boxes, scores;
        // Outputs are told apart by shape alone. With 896 anchors, [1,896,16] is the boxes and
        // [1,896,1] the scores; an output of another shape is ignored, though it too must have
        // been computed.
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
    const Value& value(int t) const {
        if (t < 0 || !values_[t].has_value()) unsupported("operator input is not computed by the network");
        // The layer behind a padded value yields fewer channels than the shape says, so another
        // layer connected to it would get the wrong size. add_residual_sum can take one because it
        // reads values_ directly.
        if (values_[t]->real_channels > 0) unsupported("padded tensor used outside a sum");
        return *values_[t];
    }

    const Value& value4(int t) const {
        const Value& v = value(t);
        if (v.shape.size() != 4 || v.shape[0] != 1) unsupported("expected a [1,H,W,C] tensor");
        return v;
    }

    std::vector<float> constant(int t) const {
        if (t < 0) unsupported("missing constant input");
        // Results of DEQUANTIZE are looked up first, since their data are stored in the file under
        // the operator's input tensor.
        if (auto it = consts_.find(t); it != consts_.end()) return it->second;
        return m_.constant_floats(t);
    }

    cv::String name_of(int layer) const { return names_.at(layer); }

    int add_layer(const std::string& name, const std::string& type, cv::dnn::LayerParams& lp,
                  const std::vector<int>& inputs) {
        lp.name = name;
        lp.type = type;
        const int id = net_.addLayer(name, type, lp);
        for (std::size_t k = 0; k < inputs.size(); ++k) net_.connect(inputs[k], 0, id, static_cast<int>(k));
        names_[id] = name;
        return id;
    }

    // Checks the computed shape against the model's declared one and records the value.
    void produce(const tflite::Operator& op, int layer, std::vector<int> shape) {
        if (op.outputs.size() != 1) unsupported("expected one output per operator");
        const int t = op.outputs[0];
        const auto& declared = m_.tensors[t].shape;
        if (!declared.empty() && declared != shape)
            unsupported("shape mismatch at tensor '" + m_.tensors[t].name + "'");
        // out_size returns 0 for a window that does not fit into its input, and this is where such
        // a result is refused.
        for (int d : shape)
            if (d <= 0) unsupported("empty tensor at '" + m_.tensors[t].name + "'");
        values_[t] = Value{layer, std::move(shape)};
    }

    // Returns the id of the layer that now holds the operator's result: the given one when there
    // is no activation, else the new one. Callers must pass this id on to produce, or later
    // operators would read the value from before the activation. A ReLU after a residual sum is
    // added as a layer too; ResidualAddLayer::setActivation can then absorb it.
    int activation(int layer, int act, const std::string& name) {
        cv::dnn::LayerParams lp;
        switch (act) {
            case tflite::ACT_NONE: return layer;
            case tflite::ACT_RELU: return add_layer(name + "_relu", "ReLU", lp, {layer});
            case tflite::ACT_RELU6:
                lp.set("min_value", 0.0f);
                lp.set("max_value", 6.0f);
                return add_layer(name + "_relu6", "ReLU6", lp, {layer});
            default: unsupported("fused activation " + std::to_string(act));
        }
    }

    // Output size along one axis. For in = 16, k = 3, stride 2 and dilation 1, SAME gives 17 / 2 =
    // 8 and VALID gives (16 - 3) / 2 + 1 = 7. A zero stride, which is how an absent option reads,
    // is refused before it can divide.
    static int out_size(int in, int k, int stride, int dil, int padding) {
        if (stride <= 0 || dil <= 0 || k <= 0) unsupported("bad stride, dilation or kernel");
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
        // constant returns as many values as the filter's shape has elements, or throws, so the
        // indices into f below stay in range.
        std::vector<float> f = constant(op.inputs[1]);
        cv::Mat weights;
        if (!depthwise) {
            O = fshape[0];
            if (fshape[3] != C) unsupported("convolution filter does not match its input channels");
            const int sz[] = {O, C, kh, kw};
            weights.create(4, sz, CV_32F);
            float* w = weights.ptr<float>();
            // TFLite stores [O,kh,kw,C], OpenCV wants [O,C,kh,kw]. With C = 3 and a 3 x 3 kernel,
            // the weight at o = 1, y = 0, xk = 1, i = 2 moves from f[32] to w[((1 * 3 + 2) * 3 +
            // 0) * 3 + 1] = w[46].
            for (int o = 0; o < O; ++o)
                for (int y = 0; y < kh; ++y)
                    for (int xk = 0; xk < kw; ++xk)
                        for (int i = 0; i < C; ++i)
                            w[((o * C + i) * kh + y) * kw + xk] = f[((o * kh + y) * kw + xk) * C + i];
        } else {
            O = fshape[3];
            // A multiplier left out of the file reads as 0 and counts as 1.
            const int mult = op.depth_multiplier > 0 ? op.depth_multiplier : 1;
            if (fshape[0] != 1 || O != C * mult) unsupported("depthwise filter does not match its input channels");
            group = C;
            const int sz[] = {O, 1, kh, kw};
            weights.create(4, sz, CV_32F);
            float* w = weights.ptr<float>();
            // The depthwise filter is [1,kh,kw,O] with the output channel running fastest, so a
            // kernel is gathered from every O-th value. With O = 4 and a 3 x 3 kernel, o = 3, y =
            // 1, xk = 2 moves from f[5 * 4 + 3] = f[23] to w[(3 * 3 + 1) * 3 + 2] = w[32].
            for (int o = 0; o < O; ++o)
                for (int y = 0; y < kh; ++y)
                    for (int xk = 0; xk < kw; ++xk) w[(o * kh + y) * kw + xk] = f[(y * kw + xk) * O + o];
        }
        // An operator without bias gets zeros, because bias_term is always set and DepthwiseLayer
        // reads blobs[1] without asking.
        cv::Mat bias = cv::Mat::zeros(1, O, CV_32F);
        if (op.inputs.size() > 2 && op.inputs[2] >= 0) {
            const std::vector<float> b = constant(op.inputs[2]);
            if (static_cast<int>(b.size()) != O) unsupported("bias does not match the filter");
            std::copy(b.begin(), b.end(), bias.ptr<float>());
        }
        const int oh = out_size(x.shape[1], kh, op.stride_h, op.dilation_h, op.padding);
        const int ow = out_size(x.shape[2], kw, op.stride_w, op.dilation_w, op.padding);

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
        const bool own = depthwise && O == C && x.shape[1] <= 16 && x.shape[2] <= 16 && op.dilation_h == 1 &&
                         op.dilation_w == 1 && op.padding == tflite::SAME;
        // DepthwiseLayer assumes one output per input channel, no dilation and SAME padding, so
        // the flag must keep testing for these. The limit of 16 concerns speed, not correctness.
        int id = add_layer(name, own ? kDepthwiseType : "Convolution", lp, {x.layer});
        id = activation(id, op.activation, name);
        produce(op, id, {1, oh, ow, O});
    }

    // One function per operator; each checks what it can take and records its output.
    void add_operator(int index, const tflite::Operator& op) {
        const std::string name = "op" + std::to_string(index);
        if (op.inputs.empty()) unsupported("operator without inputs");
        switch (op.opcode) {
            case tflite::DEQUANTIZE: return add_dequantize(op);
            case tflite::CONV_2D: return add_conv(index, op, false);
            case tflite::DEPTHWISE_CONV_2D: return add_conv(index, op, true);
            case tflite::ADD: return add_residual_sum(name, op);
            case tflite::RELU: return add_relu(name, op);
            case tflite::PAD: return add_pad(name, op);
            case tflite::MAX_POOL_2D: return add_max_pool(name, op);
            case tflite::RESHAPE: return add_reshape(name, op);
            case tflite::CONCATENATION: return add_concatenation(name, op);
            // Custom operators also end here, as read_opcodes gives them the code -1.
            default: unsupported("operator code " + std::to_string(op.opcode));
        }
    }

    // A constant stored quantised becomes a float constant; no layer.
    void add_dequantize(const tflite::Operator& op) {
        if (op.outputs.size() != 1) unsupported("dequantize with several outputs");
        // An entry in values_ means that a layer computes the input at run time, which a
        // conversion done once while building cannot follow.
        if (values_[op.inputs[0]]) unsupported("dequantize of a computed tensor");
        std::vector<float> data = m_.constant_floats(op.inputs[0]);
        if (data.size() != m_.element_count(op.outputs[0])) unsupported("dequantize changes the size");
        consts_[op.outputs[0]] = std::move(data);
    }

    // The residual sum.
    void add_residual_sum(const std::string& name, const tflite::Operator& op) {
        if (op.inputs.size() != 2 || op.inputs[0] < 0 || op.inputs[1] < 0 || !values_[op.inputs[0]] ||
            !values_[op.inputs[1]])
            unsupported("add needs two computed inputs");
        Value a = *values_[op.inputs[0]];
        Value b = *values_[op.inputs[1]];
        if (a.shape != b.shape) unsupported("add of different shapes");
        // Puts the padded value second, as ResidualAddLayer takes the output shape from input 0.
        // If a is still padded after the swap, both were, and neither has the full number of
        // channels.
        if (a.real_channels > 0) std::swap(a, b);
        if (a.real_channels > 0) unsupported("add of two padded tensors");
        // A zero-padded shortcut is added to the first channels only, without a padding pass.
        cv::dnn::LayerParams lp;
        int id = add_layer(name, kResidualAddType, lp, {a.layer, b.layer});
        id = activation(id, op.activation, name);
        produce(op, id, a.shape);
    }

    void add_relu(const std::string& name, const tflite::Operator& op) {
        const Value& x = value(op.inputs[0]);
        cv::dnn::LayerParams lp;
        produce(op, add_layer(name, "ReLU", lp, {x.layer}), x.shape);
    }

    void add_pad(const std::string& name, const tflite::Operator& op) {
        if (op.inputs.size() < 2) unsupported("pad without paddings");
        const Value& x = value4(op.inputs[0]);
        const std::vector<std::int32_t> p = m_.constant_ints(op.inputs[1]);
        if (p.size() != 8) unsupported("pad needs [4,2] paddings");
        for (int v : p)
            if (v < 0 || v > 4096) unsupported("pad amount out of range");
        // NHWC rows to NCHW order.
        const int nchw_axis[] = {0, 3, 1, 2};
        std::vector<int> pads(8);
        std::vector<int> shape = x.shape;
        // pads follows OpenCV's axis order while shape stays NHWC. Paddings {0,0, 1,2, 3,4, 0,5}
        // become pads {0,0, 0,5, 1,2, 3,4}, and a [1,8,8,3] input gets the shape [1,11,15,8].
        for (int d = 0; d < 4; ++d) {
            pads[2 * d] = p[2 * nchw_axis[d]];
            pads[2 * d + 1] = p[2 * nchw_axis[d] + 1];
            shape[d] += p[2 * d] + p[2 * d + 1];
        }
        // Zero channels appended to a residual shortcut: the sum takes care of them.
        const bool channels_only =
            p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0 && p[4] == 0 && p[5] == 0 && p[6] == 0 && p[7] > 0;
        // The padding can be left out only if a single ADD reads the result. A second reader or a
        // model output (-1) would see the narrow tensor; an ADD that takes it twice is listed
        // twice and fails the comparison too.
        if (channels_only && uses_[op.outputs.at(0)] == std::vector<int>{tflite::ADD}) {
            // No layer is added: the output points at the input's layer but carries the wider
            // shape. real_channels is set after produce, which stores a fresh Value.
            produce(op, x.layer, shape);
            values_[op.outputs[0]]->real_channels = x.shape[3];
            return;
        }
        cv::dnn::LayerParams lp;
        lp.set("paddings", cv::dnn::DictValue::arrayInt(pads.data(), 8));
        lp.set("value", 0.0f);
        lp.set("type", "constant");
        produce(op, add_layer(name, "Padding", lp, {x.layer}), shape);
    }

    void add_max_pool(const std::string& name, const tflite::Operator& op) {
        const Value& x = value4(op.inputs[0]);
        // With SAME, a 2 x 2 window and stride 2, 16 rows give 8 windows that cover 7 * 2 + 2 = 16
        // rows and pass the test below; 15 rows also give 8 windows, which cover 16, and are
        // refused.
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
        // Without padded cells SAME and VALID place the same windows, so one mode serves both.
        lp.set("pad_mode", "VALID");
        int id = add_layer(name, kMaxPoolType, lp, {x.layer});
        id = activation(id, op.activation, name);
        produce(op, id, {1, oh, ow, x.shape[3]});
    }

    void add_reshape(const std::string& name, const tflite::Operator& op) {
        const Value& x = value(op.inputs[0]);
        // The target comes from the operator's options, else from a constant second input, else
        // from the output's declared shape.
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
            if (shape[d] == -1 && unknown < 0) unknown = static_cast<int>(d);
            else if (shape[d] <= 0) unsupported("reshape to a bad shape");
            else known *= shape[d];
        }
        // The -1 side takes what is left: 512 values into [1,-1,16] give 512 / 16 = 32. If the
        // division is not even, the -1 stays, the product below turns negative and the comparison
        // with total refuses it.
        if (unknown >= 0 && known > 0 && total % known == 0) shape[unknown] = static_cast<int>(total / known);
        long long check = 1;
        for (int v : shape) check *= v;
        if (shape.empty() || check != total) unsupported("reshape changes the element count");
        int src = x.layer;
        if (x.shape.size() == 4) {
            // Back to the model's NHWC order before the data is reinterpreted.
            cv::dnn::LayerParams pp;
            const int order[] = {0, 2, 3, 1};
            pp.set("order", cv::dnn::DictValue::arrayInt(order, 4));
            // Without this step the data would be cut up plane by plane, and the channels of one
            // map position would end up far apart.
            src = add_layer(name + "_nhwc", "Permute", pp, {x.layer});
        }
        // The builder takes rank-4 values to be NCHW, but this output would be in NHWC order.
        if (shape.size() == 4) unsupported("reshape to rank 4");
        cv::dnn::LayerParams lp;
        if (shape.size() > 1 && shape[0] == 1 && x.shape[0] == 1) {
            // The batch axis is left alone, so a blob of several tiles runs in one pass.
            lp.set("axis", 1);
            lp.set("dim", cv::dnn::DictValue::arrayInt(shape.data() + 1, static_cast<int>(shape.size()) - 1));
        } else {
            lp.set("dim", cv::dnn::DictValue::arrayInt(shape.data(), static_cast<int>(shape.size())));
        }
        produce(op, add_layer(name, "Reshape", lp, {src}), shape);
    }

    void add_concatenation(const std::string& name, const tflite::Operator& op) {
        std::vector<int> inputs;
        std::vector<int> shape = value(op.inputs[0]).shape;
        const int rank = static_cast<int>(shape.size());
        // A negative axis counts from the end: -1 at rank 3 is 2.
        int axis = op.axis < 0 ? op.axis + rank : op.axis;
        if (axis < 0 || axis >= rank) unsupported("concatenation axis out of range");
        // The sum starts at zero because the loop adds the first input as well. [1,512,16] and
        // [1,384,16] along axis 1 give [1,896,16].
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
        const int cv_axis = rank == 4 ? nhwc_to_nchw[axis] : axis;
        cv::dnn::LayerParams lp;
        lp.set("axis", cv_axis);
        int id = add_layer(name, "Concat", lp, inputs);
        id = activation(id, op.activation, name);
        produce(op, id, shape);
    }

    const tflite::Model& m_;
    cv::dnn::Net net_;
    std::vector<std::optional<Value>> values_;
    std::vector<std::vector<int>> uses_;  // opcodes of each tensor's consumers (-1: model output)
    std::map<int, std::vector<float>> consts_;
    std::map<int, cv::String> names_{{0, "input"}};
};

}  // namespace

// The weights are copied out of the model into matrices the network holds, so the model need not
// outlive the result.
cv::dnn::Net build_network(const tflite::Model& model, std::vector<cv::String>& output_names, int num_anchors) {
    register_layers();
    NetBuilder builder(model);
    return builder.build(output_names, num_anchors);
}

}  // namespace gizlova::blazeface
