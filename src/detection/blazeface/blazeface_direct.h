#pragma once

// BlazeFace's network run directly, without OpenCV's DNN module, for the many tiles of the
// thorough detection: one 128 x 128 input at a time, activations channels-last as in the model,
// buffers made once and reused. It agrees with the OpenCV network to float rounding (the sums
// run in another order); the single-pass detection keeps OpenCV's network. The detector uses it
// only with AVX2 or AVX-512: its plain kernels are slower than OpenCV's own vector code.

#include <memory>
#include <vector>

#include "detection/blazeface/blazeface_kernels.h"
#include "detection/blazeface/tflite_model.h"

namespace gizlova::blazeface {

// The compiled steps and weights, shared by every runner of one model.
struct DirectProgram;

class DirectNet {
public:
    // The program for a model, or null when the model holds an operator or shape this runner
    // does not handle (the caller then keeps OpenCV's network). Never throws for a model.
    static std::shared_ptr<const DirectProgram> compile(const tflite::Model& model, int num_anchors);

    // A runner with its own buffers, on the given kernels (lowered to what the processor has).
    explicit DirectNet(std::shared_ptr<const DirectProgram> program, KernelSet set = best_kernel_set());
    ~DirectNet();
    DirectNet(const DirectNet&) = delete;
    DirectNet& operator=(const DirectNet&) = delete;

    // The input, 128 x 128 x 3 floats in row, column, channel order; filled by the caller.
    float* input();
    void run();
    // After run: num_anchors x 16 box regressors and num_anchors score logits.
    const float* boxes() const;
    const float* scores() const;
    KernelSet kernel_set() const { return set_; }

private:
    std::shared_ptr<const DirectProgram> program_;
    std::vector<std::vector<float>> slots_;
    std::vector<float> scratch_;
    std::vector<float> zeros_;
    KernelSet set_ = KernelSet::Plain;
};

}  // namespace gizlova::blazeface
