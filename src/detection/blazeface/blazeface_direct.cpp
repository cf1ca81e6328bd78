#include "detection/blazeface/blazeface_direct.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "detection/blazeface/blazeface_kernels.h"
#include "detection/blazeface/blazeface_net.h"

namespace gizlova::blazeface {

namespace {

// Far above BlazeFace's largest map (64 x 64 x 28) and weights (96 x 96): a model asking for
// more is left to OpenCV.
constexpr std::size_t kMaxValue = std::size_t{1} << 22;
// Reads past the end of a map by the vector kernels.
constexpr std::size_t kSlack = kLanePad;

int lane_pad(int n) { return (n + kLanePad - 1) / kLanePad * kLanePad; }

struct Refused {};
[[noreturn]] void refuse() { throw Refused{}; }

}  // namespace

struct Step {
    enum Kind { Conv, Depthwise, Add, Relu, MaxPool, Concat } kind = Conv;
    int in = -1, out = -1;  // values while compiling, slots afterwards
    int tensor = -1;  // while compiling: the one tensor the output is (-2: several)
    std::vector<int> parts;  // Concat: its inputs in order, and their sizes
    std::vector<std::size_t> part_sizes;
    std::size_t count = 0;  // Relu: elements
    int H = 0, W = 0, C = 0, OH = 0, OW = 0, O = 0;
    int kh = 1, kw = 1, sh = 1, sw = 1, pt = 0, pl = 0;
    // Add, and a pointwise Conv with the sum that follows it folded in: the second input and its
    // channels (fewer when its missing channels are zeros).
    int res = -1;
    int cb = 0;
    bool relu = false;
    int opad = 0;
    std::vector<float> w, b;  // weights [taps * C][opad] (Conv) or [taps][opad] (Depthwise)
    bool pointwise() const { return kh == 1 && kw == 1 && sh == 1 && sw == 1; }
};

// The sizes a step runs at: its own in a tile run, a region's when tiles share it.
struct Geometry {
    int H = 0, W = 0, OH = 0, OW = 0, pt = 0, pl = 0;
    std::size_t count = 0;
    static Geometry of(const Step& s) { return {s.H, s.W, s.OH, s.OW, s.pt, s.pl, s.count}; }
};

// A map the steps after a cut read: its slot and its size in a tile run, and the input pixels
// per map pixel.
struct CutMap {
    int slot = -1;
    int H = 0, W = 0, C = 0, stride = 1;
};

struct RegionCut {
    int steps = 0;  // steps run over the region
    int stride = 1;  // tile offsets and region sides must be multiples of this
    std::vector<CutMap> maps;
};

struct DirectProgram {
    std::vector<Step> steps;
    std::vector<std::size_t> values;  // element count of each value, while compiling
    std::size_t slot_size = 0;
    int slots = 0;
    std::size_t scratch = 0;
    std::size_t zeros = 0;
    int input_slot = 0, boxes_slot = 0, scores_slot = 0;
    int input_size = 0;  // side of the square input
    // Places where the steps can be cut so that a region wider than one input runs the steps
    // before the cut once for all its tiles, shallowest first.
    std::vector<RegionCut> cuts;
};

namespace {

// A tensor of the model as computed: the value holding it (reshapes share their input's), its
// shape, and for a zero-padded shortcut the channels actually stored.
struct Val {
    int value = -1;
    std::vector<int> shape;
    int real_channels = 0;
};

class Compiler {
public:
    explicit Compiler(const tflite::Model& m) : m_(m), vals_(m.tensors.size()), uses_(m.readers()) {}

    DirectProgram compile(int num_anchors) {
        if (m_.inputs.size() != 1) refuse();
        const int in = m_.inputs[0];
        if (in < 0 || in >= static_cast<int>(vals_.size())) refuse();
        const int side = model_input_size(m_);
        p_.input_size = side;
        vals_[in] = Val{new_value(std::size_t(side) * side * 3), m_.tensors[in].shape};
        const int input_value = vals_[in]->value;
        for (const tflite::Operator& op : m_.operators) add(op);

        int boxes = -1, scores = -1;
        for (int t : m_.outputs) {
            const Val& v = val(t);
            if (v.shape == std::vector<int>{1, num_anchors, kNumCoords}) boxes = v.value;
            else if (v.shape == std::vector<int>{1, num_anchors, 1}) scores = v.value;
        }
        if (boxes < 0 || scores < 0 || boxes == scores) refuse();
        find_cuts(input_value, boxes, scores);
        const std::vector<int> slot = assign_slots(input_value, boxes, scores);
        for (RegionCut& cut : p_.cuts)
            for (CutMap& m : cut.maps) m.slot = slot[m.slot];
        return std::move(p_);
    }

private:
    int new_value(std::size_t elements) {
        if (elements == 0 || elements > kMaxValue) refuse();
        p_.values.push_back(elements);
        return static_cast<int>(p_.values.size()) - 1;
    }

    const Val& val(int t) const {
        if (t < 0 || t >= static_cast<int>(vals_.size()) || !vals_[t] || vals_[t]->real_channels > 0) refuse();
        return *vals_[t];
    }

    const Val& map4(int t) const {
        const Val& v = val(t);
        if (v.shape.size() != 4 || v.shape[0] != 1) refuse();
        return v;
    }

    std::vector<float> constant(int t) const {
        if (t < 0 || t >= static_cast<int>(vals_.size())) refuse();
        if (auto it = consts_.find(t); it != consts_.end()) return it->second;
        return m_.constant_floats(t);
    }

    static int out_size(int in, int k, int stride, int padding) {
        if (stride <= 0 || k <= 0) refuse();
        if (padding == tflite::SAME) return (in + stride - 1) / stride;
        if (padding != tflite::VALID || in < k) refuse();
        return (in - k) / stride + 1;
    }

    static int pad_before(int in, int out, int k, int stride, int padding) {
        if (padding != tflite::SAME) return 0;
        return std::max((out - 1) * stride + k - in, 0) / 2;
    }

    static bool relu_of(int activation) {
        if (activation == tflite::ACT_NONE) return false;
        if (activation == tflite::ACT_RELU) return true;
        refuse();
    }

    void produce(const tflite::Operator& op, Val v) {
        if (op.outputs.size() != 1) refuse();
        const int t = op.outputs[0];
        if (t < 0 || t >= static_cast<int>(vals_.size()) || vals_[t] || consts_.count(t)) refuse();
        if (m_.tensors[t].shape != v.shape) refuse();
        if (!p_.steps.empty() && p_.steps.back().out == v.value) {
            Step& last = p_.steps.back();
            last.tensor = last.tensor == -1 ? t : -2;
        }
        vals_[t] = std::move(v);
    }

    // Output value of a new step producing this shape.
    int step_output(Step& s, const std::vector<int>& shape) {
        std::size_t n = 1;
        for (int d : shape) {
            if (d <= 0) refuse();
            n *= static_cast<std::size_t>(d);
            if (n > kMaxValue) refuse();
        }
        s.out = new_value(n);
        return s.out;
    }

    void add_conv(const tflite::Operator& op, bool depthwise) {
        if (op.inputs.size() < 2 || op.dilation_h != 1 || op.dilation_w != 1) refuse();
        const Val& x = map4(op.inputs[0]);
        Step s;
        s.kind = depthwise ? Step::Depthwise : Step::Conv;
        s.in = x.value;
        s.H = x.shape[1], s.W = x.shape[2], s.C = x.shape[3];
        const auto& fs = m_.tensors.at(op.inputs[1]).shape;
        if (fs.size() != 4) refuse();
        s.kh = fs[1], s.kw = fs[2], s.sh = op.stride_h, s.sw = op.stride_w;
        s.O = depthwise ? fs[3] : fs[0];
        if (depthwise ? (fs[0] != 1 || op.depth_multiplier != 1 || s.O != s.C) : fs[3] != s.C) refuse();
        s.OH = out_size(s.H, s.kh, s.sh, op.padding);
        s.OW = out_size(s.W, s.kw, s.sw, op.padding);
        s.pt = pad_before(s.H, s.OH, s.kh, s.sh, op.padding);
        s.pl = pad_before(s.W, s.OW, s.kw, s.sw, op.padding);
        s.relu = relu_of(op.activation);
        s.opad = lane_pad(s.O);
        const std::size_t taps = static_cast<std::size_t>(s.kh) * s.kw;
        const std::size_t rows = depthwise ? taps : taps * s.C;
        if (rows * s.opad > kMaxValue) refuse();
        const std::vector<float> f = constant(op.inputs[1]);
        if (f.size() != taps * s.C * (depthwise ? 1 : s.O)) refuse();
        s.w.assign(rows * s.opad, 0.0f);
        if (depthwise) {
            for (std::size_t t = 0; t < taps; ++t)
                for (int c = 0; c < s.C; ++c) s.w[t * s.opad + c] = f[t * s.C + c];
        } else {
            // [O][taps][C] to [taps][C][O], outputs innermost for the vector kernels.
            for (int o = 0; o < s.O; ++o)
                for (std::size_t r = 0; r < rows; ++r) s.w[r * s.opad + o] = f[o * rows + r];
        }
        s.b.assign(s.opad, 0.0f);
        if (op.inputs.size() > 2 && op.inputs[2] >= 0) {
            const std::vector<float> b = constant(op.inputs[2]);
            if (b.size() != static_cast<std::size_t>(s.O)) refuse();
            std::copy(b.begin(), b.end(), s.b.begin());
        }
        const std::vector<int> shape{1, s.OH, s.OW, s.O};
        const int v = step_output(s, shape);
        if (s.kind == Step::Depthwise) p_.zeros = std::max(p_.zeros, static_cast<std::size_t>(s.W) * s.C + kSlack);
        if (s.kind == Step::Conv && !s.pointwise()) {
            const std::size_t need = static_cast<std::size_t>(s.OW) * rows;
            if (need > kMaxValue) refuse();
            p_.scratch = std::max(p_.scratch, need);
        }
        p_.steps.push_back(std::move(s));
        produce(op, Val{v, shape});
    }

    // One function per operator; each checks what it can take and records its output.
    void add(const tflite::Operator& op) {
        if (op.inputs.empty()) refuse();
        switch (op.opcode) {
            case tflite::DEQUANTIZE: return add_dequantize(op);
            case tflite::CONV_2D: return add_conv(op, false);
            case tflite::DEPTHWISE_CONV_2D: return add_conv(op, true);
            case tflite::ADD: return add_residual_sum(op);
            case tflite::RELU: return add_relu(op);
            case tflite::PAD: return add_pad(op);
            case tflite::MAX_POOL_2D: return add_max_pool(op);
            case tflite::RESHAPE: return add_reshape(op);
            case tflite::CONCATENATION: return add_concatenation(op);
            default: refuse();
        }
    }

    // A constant stored quantised becomes a float constant; no step.
    void add_dequantize(const tflite::Operator& op) {
        if (op.outputs.size() != 1 || op.inputs[0] < 0 || vals_.at(op.inputs[0])) refuse();
        std::vector<float> data = m_.constant_floats(op.inputs[0]);
        if (data.size() != m_.element_count(op.outputs[0])) refuse();
        consts_[op.outputs[0]] = std::move(data);
    }

    void add_residual_sum(const tflite::Operator& op) {
        if (op.inputs.size() != 2) refuse();
        for (int t : op.inputs)
            if (t < 0 || t >= static_cast<int>(vals_.size()) || !vals_[t]) refuse();
        Val a = *vals_[op.inputs[0]];
        Val b = *vals_[op.inputs[1]];
        if (a.real_channels > 0) std::swap(a, b);
        if (a.real_channels > 0 || a.shape != b.shape || a.shape.size() != 4 || a.shape[0] != 1) refuse();
        const int cb = b.real_channels > 0 ? b.real_channels : a.shape[3];
        // Folded into the pointwise convolution that made a when nothing else reads a.
        Step* last = p_.steps.empty() ? nullptr : &p_.steps.back();
        const int made = last ? last->tensor : -1;
        if (last && last->kind == Step::Conv && last->pointwise() && !last->relu && last->res < 0 &&
            (made == op.inputs[0] || made == op.inputs[1]) && op.inputs[0] != op.inputs[1] &&
            vals_[made]->real_channels == 0 && uses_[made] == std::vector<int>{tflite::ADD}) {
            const Val other = *vals_[made == op.inputs[0] ? op.inputs[1] : op.inputs[0]];
            if (other.value != last->out) {
                last->res = other.value;
                last->cb = other.real_channels > 0 ? other.real_channels : a.shape[3];
                last->relu = relu_of(op.activation);
                last->tensor = -1;
                return produce(op, Val{last->out, a.shape});
            }
        }
        Step s;
        s.kind = Step::Add;
        s.in = a.value, s.res = b.value;
        s.H = a.shape[1], s.W = a.shape[2], s.C = a.shape[3];
        s.cb = cb;
        s.relu = relu_of(op.activation);
        const int v = step_output(s, a.shape);
        p_.steps.push_back(std::move(s));
        return produce(op, Val{v, a.shape});
    }

    void add_relu(const tflite::Operator& op) {
        const Val x = val(op.inputs[0]);
        // Folded into the step that made its input when nothing else reads that.
        const Step* last = p_.steps.empty() ? nullptr : &p_.steps.back();
        const bool foldable =
            last && (last->kind == Step::Conv || last->kind == Step::Depthwise || last->kind == Step::Add);
        if (foldable && last->tensor == op.inputs[0] && !last->relu &&
            uses_[op.inputs[0]] == std::vector<int>{tflite::RELU}) {
            p_.steps.back().relu = true;
            p_.steps.back().tensor = -1;
            return produce(op, x);
        }
        Step s;
        s.kind = Step::Relu;
        s.in = x.value;
        s.count = p_.values[x.value];
        if (x.shape.size() == 4) s.H = x.shape[1], s.W = x.shape[2], s.C = x.shape[3];
        const int v = step_output(s, x.shape);
        p_.steps.push_back(std::move(s));
        return produce(op, Val{v, x.shape});
    }

    void add_pad(const tflite::Operator& op) {
        // Only zero channels appended to a residual shortcut: the sum reads the narrower map.
        if (op.inputs.size() < 2 || op.outputs.size() != 1) refuse();
        const Val& x = map4(op.inputs[0]);
        const std::vector<std::int32_t> p = m_.constant_ints(op.inputs[1]);
        if (p.size() != 8 || p[6] != 0 || p[7] <= 0 || p[7] > 4096) refuse();
        for (int i = 0; i < 6; ++i)
            if (p[i] != 0) refuse();
        if (uses_.at(op.outputs[0]) != std::vector<int>{tflite::ADD}) refuse();
        Val v = x;
        v.shape[3] += p[7];
        v.real_channels = x.shape[3];
        if (m_.tensors[op.outputs[0]].shape != v.shape || vals_[op.outputs[0]]) refuse();
        vals_[op.outputs[0]] = std::move(v);
    }

    void add_max_pool(const tflite::Operator& op) {
        const Val& x = map4(op.inputs[0]);
        if (op.activation != tflite::ACT_NONE) refuse();
        Step s;
        s.kind = Step::MaxPool;
        s.in = x.value;
        s.H = x.shape[1], s.W = x.shape[2], s.C = x.shape[3], s.O = s.C;
        s.kh = op.filter_h, s.kw = op.filter_w, s.sh = op.stride_h, s.sw = op.stride_w;
        s.OH = out_size(s.H, s.kh, s.sh, op.padding);
        s.OW = out_size(s.W, s.kw, s.sw, op.padding);
        // Windows that would reach padded cells are left to OpenCV.
        if ((s.OH - 1) * s.sh + s.kh > s.H || (s.OW - 1) * s.sw + s.kw > s.W) refuse();
        const std::vector<int> shape{1, s.OH, s.OW, s.C};
        const int v = step_output(s, shape);
        p_.steps.push_back(std::move(s));
        return produce(op, Val{v, shape});
    }

    void add_reshape(const tflite::Operator& op) {
        // Channels-last maps are the model's own row-major layout: the value is shared.
        const Val x = val(op.inputs[0]);
        if (op.outputs.size() != 1) refuse();
        const std::vector<int>& shape = m_.tensors[op.outputs[0]].shape;
        std::size_t from = 1, to = 1;
        for (int d : x.shape) from *= static_cast<std::size_t>(d);
        for (int d : shape) {
            if (d <= 0) refuse();
            to *= static_cast<std::size_t>(d);
        }
        if (shape.empty() || from != to) refuse();
        return produce(op, Val{x.value, shape});
    }

    void add_concatenation(const tflite::Operator& op) {
        if (op.activation != tflite::ACT_NONE) refuse();
        std::vector<int> shape = val(op.inputs[0]).shape;
        const int rank = static_cast<int>(shape.size());
        const int axis = op.axis < 0 ? op.axis + rank : op.axis;
        if (axis < 0 || axis >= rank) refuse();
        // Only joins that append whole inputs one after another.
        for (int d = 0; d < axis; ++d)
            if (shape[d] != 1) refuse();
        Step s;
        s.kind = Step::Concat;
        shape[axis] = 0;
        for (int t : op.inputs) {
            const Val& v = val(t);
            if (static_cast<int>(v.shape.size()) != rank) refuse();
            for (int d = 0; d < rank; ++d)
                if (d != axis && v.shape[d] != shape[d]) refuse();
            shape[axis] += v.shape[axis];
            s.parts.push_back(v.value);
            s.part_sizes.push_back(p_.values[v.value]);
        }
        const int v = step_output(s, shape);
        p_.steps.push_back(std::move(s));
        return produce(op, Val{v, shape});
    }

    // Where a region of several tiles can run the steps for all of them at once. The leading
    // steps that work on any input size alike qualify: convolutions with odd windows and "same"
    // zero padding, sums, ReLUs and max pools over whole windows, on square maps. A cut after
    // such a step counts when the steps after it read none of the input and only maps of a
    // whole number of input pixels per map pixel; each tile then takes its part of those maps.
    // A map pixel depends on the input near it only, so a region's map holds every tile's, but
    // for the pixels near a tile's edges inside the region, where the tile alone would have
    // seen zero padding.
    void find_cuts(int input_value, int boxes, int scores) {
        const int n = static_cast<int>(p_.steps.size());
        struct Dims {
            int H = 0, W = 0, C = 0;
        };
        std::vector<std::optional<Dims>> dims(p_.values.size());
        const int side = p_.input_size;
        dims[input_value] = Dims{side, side, 3};
        std::vector<int> made_by(p_.values.size(), -1);
        int prefix = 0;
        for (; prefix < n; ++prefix) {
            const Step& s = p_.steps[prefix];
            if (s.in < 0 || !dims[s.in] || (s.res >= 0 && !dims[s.res])) break;
            const Dims d = *dims[s.in];
            Dims out = d;
            bool ok = true;
            switch (s.kind) {
                case Step::Conv:
                case Step::Depthwise:
                    ok = s.H == d.H && s.W == d.W && s.H == s.W && s.sh == s.sw &&
                         (s.pointwise() || (s.kh % 2 == 1 && s.kw % 2 == 1 && s.OH == (s.H + s.sh - 1) / s.sh &&
                                            s.OW == (s.W + s.sw - 1) / s.sw));
                    out = {s.OH, s.OW, s.O};
                    break;
                case Step::Add: ok = s.H == d.H && s.W == d.W; break;
                case Step::Relu:
                    ok = s.H == d.H && s.W == d.W && s.count == static_cast<std::size_t>(d.H) * d.W * d.C;
                    break;
                case Step::MaxPool:
                    ok = s.H == d.H && s.W == d.W && s.kh == s.sh && s.kw == s.sw && s.sh == s.sw && s.H % s.sh == 0 &&
                         s.W % s.sw == 0;
                    out = {s.OH, s.OW, s.C};
                    break;
                default: ok = false;
            }
            if (!ok || out.H <= 0 || side % out.H != 0 || out.H != out.W) break;
            dims[s.out] = out;
            made_by[s.out] = prefix;
        }
        for (int cut = 1; cut <= prefix; ++cut) {
            RegionCut rc;
            rc.steps = cut;
            std::vector<int> wanted;
            bool ok = true;
            for (int i = cut; i < n && ok; ++i) {
                const Step& s = p_.steps[i];
                std::vector<int> reads = s.parts;
                if (s.in >= 0) reads.push_back(s.in);
                if (s.res >= 0) reads.push_back(s.res);
                for (int v : reads) {
                    if (v == input_value) ok = false;
                    else if (made_by[v] >= 0 && made_by[v] < cut) wanted.push_back(v);
                }
            }
            for (int v : {boxes, scores})
                if (made_by[v] >= 0 && made_by[v] < cut) wanted.push_back(v);
            std::sort(wanted.begin(), wanted.end());
            wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
            if (!ok || wanted.empty()) continue;
            for (int v : wanted) {
                const Dims& d = *dims[v];
                const int stride = side / d.H;
                rc.maps.push_back({v, d.H, d.W, d.C, stride});  // the slot is filled in later
                rc.stride = std::max(rc.stride, stride);
            }
            p_.cuts.push_back(std::move(rc));
        }
    }

    // Values to buffers: a value's buffer is free again after the last step that reads it, and
    // a sum or ReLU writes over its first input when nothing reads that afterwards.
    std::vector<int> assign_slots(int input_value, int boxes, int scores) {
        const int n_values = static_cast<int>(p_.values.size());
        const int n_steps = static_cast<int>(p_.steps.size());
        std::vector<int> last(n_values, -1);
        const auto reads = [](const Step& s) {
            std::vector<int> r = s.parts;
            if (s.in >= 0) r.push_back(s.in);
            if (s.res >= 0) r.push_back(s.res);
            return r;
        };
        for (int i = 0; i < n_steps; ++i) {
            last[p_.steps[i].out] = std::max(last[p_.steps[i].out], i);
            for (int v : reads(p_.steps[i])) last[v] = std::max(last[v], i);
        }
        last[boxes] = last[scores] = n_steps;
        std::vector<int> slot(n_values, -1), free;
        const auto take = [&] {
            if (!free.empty()) {
                const int s = free.back();
                free.pop_back();
                return s;
            }
            return p_.slots++;
        };
        slot[input_value] = take();
        for (int i = 0; i < n_steps; ++i) {
            Step& s = p_.steps[i];
            std::vector<int> r = reads(s);
            std::sort(r.begin(), r.end());
            r.erase(std::unique(r.begin(), r.end()), r.end());
            const bool in_place = (s.kind == Step::Add || s.kind == Step::Relu) && last[s.in] == i && s.in != s.res;
            slot[s.out] = in_place ? slot[s.in] : take();
            for (int v : r)
                if (last[v] == i && !(in_place && v == s.in)) free.push_back(slot[v]);
            if (last[s.out] == i) free.push_back(slot[s.out]);
        }
        for (std::size_t size : p_.values) p_.slot_size = std::max(p_.slot_size, size);
        p_.slot_size += kSlack;
        for (Step& s : p_.steps) {
            s.out = slot[s.out];
            if (s.in >= 0) s.in = slot[s.in];
            if (s.res >= 0) s.res = slot[s.res];
            for (int& v : s.parts) v = slot[v];
        }
        p_.input_slot = slot[input_value];
        p_.boxes_slot = slot[boxes];
        p_.scores_slot = slot[scores];
        p_.values.clear();
        return slot;
    }

    const tflite::Model& m_;
    std::vector<std::optional<Val>> vals_;
    std::vector<std::vector<int>> uses_;  // opcodes of each tensor's readers (-1: model output)
    std::map<int, std::vector<float>> consts_;
    DirectProgram p_;
};

}  // namespace

std::shared_ptr<const DirectProgram> DirectNet::compile(const tflite::Model& model, int num_anchors) {
    try {
        return std::make_shared<const DirectProgram>(Compiler(model).compile(num_anchors));
    } catch (const Refused&) {
    } catch (const Error&) {
    } catch (const std::out_of_range&) {}
    return nullptr;
}

DirectNet::DirectNet(std::shared_ptr<const DirectProgram> program, KernelSet set)
    : program_(std::move(program)), set_(std::min(set, best_kernel_set())) {
    slots_.assign(program_->slots, std::vector<float>(program_->slot_size, 0.0f));
    for (std::vector<float>& slot : slots_) tile_data_.push_back(slot.data());
    scratch_.assign(program_->scratch, 0.0f);
    zeros_.assign(program_->zeros, 0.0f);
}

DirectNet::~DirectNet() = default;

float* DirectNet::input() { return slots_[program_->input_slot].data(); }
int DirectNet::input_size() const { return program_->input_size; }
const float* DirectNet::boxes() const { return slots_[program_->boxes_slot].data(); }
const float* DirectNet::scores() const { return slots_[program_->scores_slot].data(); }

void DirectNet::run() {
    for (const Step& s : program_->steps)
        execute(s, Geometry::of(s), tile_data_.data(), scratch_.data(), zeros_.data());
}

float* DirectNet::region_input(int H, int W, int alignment) {
    cut_ = nullptr;
    if (H <= 0 || W <= 0 || alignment <= 0) return nullptr;
    // The deepest cut that fits shares the most.
    for (auto c = program_->cuts.rbegin(); c != program_->cuts.rend() && !cut_; ++c)
        if (alignment % c->stride == 0 && H % c->stride == 0 && W % c->stride == 0 && plan_region(*c, H, W)) cut_ = &*c;
    if (!cut_) return nullptr;
    region_w_ = W;
    return region_data_[program_->input_slot];
}

// The sizes each step of the cut runs at over an H x W region, and the buffers for them; false
// when a convolution would pad the region otherwise than a tile, so that a tile's part of the
// region's maps would not line up with the tile's own.
bool DirectNet::plan_region(const RegionCut& cut, int H, int W) {
    std::vector<std::pair<int, int>> size(slots_.size());
    std::vector<std::size_t> need(slots_.size(), 0);
    std::size_t scratch = 0, zeros = 0;
    size[program_->input_slot] = {H, W};
    need[program_->input_slot] = static_cast<std::size_t>(H) * W * 3;
    region_plan_.clear();
    for (int i = 0; i < cut.steps; ++i) {
        const Step& s = program_->steps[i];
        const Geometry g = region_geometry(s, size[s.in].first, size[s.in].second);
        if (g.pt != s.pt || g.pl != s.pl) return false;
        size[s.out] = {g.OH, g.OW};
        const int channels = s.kind == Step::Conv || s.kind == Step::Depthwise ? s.O : s.C;
        need[s.out] = std::max(need[s.out], static_cast<std::size_t>(g.OH) * g.OW * channels);
        if (s.kind == Step::Conv && !s.pointwise())
            scratch = std::max(scratch, static_cast<std::size_t>(g.OW) * s.kh * s.kw * s.C);
        if (s.kind == Step::Depthwise) zeros = std::max(zeros, static_cast<std::size_t>(g.W) * s.C);
        region_plan_.push_back(g);
    }
    // Buffers only grow; a region is written in full before it is read.
    region_slots_.resize(slots_.size());
    region_data_.assign(slots_.size(), nullptr);
    for (std::size_t i = 0; i < slots_.size(); ++i)
        if (need[i] > 0) region_data_[i] = region_slots_[i].floats(need[i] + kSlack);
    if (region_scratch_.size() < scratch + kSlack) region_scratch_.resize(scratch + kSlack);
    if (region_zeros_.size() < zeros + 2 * kSlack) region_zeros_.assign(zeros + 2 * kSlack, 0.0f);
    return true;
}

Geometry DirectNet::region_geometry(const Step& s, int H, int W) {
    Geometry g = Geometry::of(s);
    g.H = H, g.W = W, g.OH = H, g.OW = W;
    if (s.kind == Step::Conv || s.kind == Step::Depthwise) {
        // "Same" padding for this size, as the model asks for any input.
        g.OH = (H + s.sh - 1) / s.sh, g.OW = (W + s.sw - 1) / s.sw;
        g.pt = std::max((g.OH - 1) * s.sh + s.kh - H, 0) / 2;
        g.pl = std::max((g.OW - 1) * s.sw + s.kw - W, 0) / 2;
    } else if (s.kind == Step::MaxPool) {
        g.OH = H / s.sh, g.OW = W / s.sw;
    } else if (s.kind == Step::Relu) {
        g.count = s.count / (static_cast<std::size_t>(s.H) * s.W) * H * W;
    }
    return g;
}

void DirectNet::run_region() {
    for (int i = 0; i < cut_->steps; ++i)
        execute(program_->steps[i], region_plan_[i], region_data_.data(), region_scratch_.data(), region_zeros_.data());
}

void DirectNet::run_tile_in_region(int x, int y) {
    for (const CutMap& m : cut_->maps) {
        const std::size_t C = static_cast<std::size_t>(m.C);
        const std::size_t map_width = static_cast<std::size_t>(region_w_ / m.stride);
        const float* src = region_data_[m.slot];
        float* dst = slots_[m.slot].data();
        const std::size_t x0 = static_cast<std::size_t>(x / m.stride), y0 = static_cast<std::size_t>(y / m.stride);
        for (int r = 0; r < m.H; ++r) std::copy_n(src + ((y0 + r) * map_width + x0) * C, m.W * C, dst + r * m.W * C);
    }
    const auto& steps = program_->steps;
    for (std::size_t i = static_cast<std::size_t>(cut_->steps); i < steps.size(); ++i)
        execute(steps[i], Geometry::of(steps[i]), tile_data_.data(), scratch_.data(), zeros_.data());
}

void DirectNet::release_region() {
    cut_ = nullptr;
    region_slots_.clear();
    region_data_.clear();
    region_plan_.clear();
    region_scratch_ = {};
    region_zeros_ = {};
}

void DirectNet::execute(const Step& s, const Geometry& g, float* const* slots, float* scratch, const float* zeros) {
    const Kernels& k = kernels(set_);
    float* out = slots[s.out];
    const float* in = s.in >= 0 ? slots[s.in] : nullptr;
    switch (s.kind) {
        case Step::Conv:
            if (s.pointwise()) {
                k.gemm(in, s.C, g.H * g.W, s.C, s.w.data(), s.opad, s.b.data(), s.O, out, s.O,
                       s.res >= 0 ? slots[s.res] : nullptr, s.cb, s.relu);
                break;
            }
            for (int oy = 0; oy < g.OH; ++oy)
                k.conv_row(in, g.H, g.W, s.C, s.kh, s.kw, s.sh, s.sw, g.pt, g.pl, oy, g.OW, s.w.data(), s.opad,
                           s.b.data(), s.O, out + static_cast<std::size_t>(oy) * g.OW * s.O, s.relu, scratch);
            break;
        case Step::Depthwise:
            k.depthwise(in, g.H, g.W, s.C, s.w.data(), s.b.data(), s.opad, s.kh, s.kw, s.sh, s.sw, g.pt, g.pl, out,
                        g.OH, g.OW, zeros, s.relu);
            break;
        case Step::Add: k.residual_add(in, slots[s.res], out, g.H * g.W, s.C, s.cb, s.relu); break;
        case Step::Relu: {
            for (std::size_t i = 0; i < g.count; ++i) out[i] = std::max(in[i], 0.0f);
            break;
        }
        case Step::MaxPool: k.max_pool(in, g.W, s.C, s.kh, s.kw, s.sh, s.sw, out, g.OH, g.OW); break;
        case Step::Concat: {
            // parts hold slots; their sizes were checked when compiling.
            float* dst = out;
            for (std::size_t i = 0; i < s.parts.size(); ++i) {
                const std::size_t n = s.part_sizes[i];
                std::copy_n(slots[s.parts[i]], n, dst);
                dst += n;
            }
            break;
        }
    }
}

}  // namespace gizlova::blazeface
