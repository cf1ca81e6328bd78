#pragma once

// BlazeFace's network run directly, without OpenCV's DNN module, for the many tiles of the
// thorough detection: one square input at a time, or a region of several overlapping tiles
// sharing the layers, activations channels-last as in the model, buffers made once and reused.
// It agrees with the OpenCV network to float rounding (the sums run in another order), and with
// itself to the bit on every kernel set; the single-pass detection keeps OpenCV's network.

#include <cstddef>
#include <memory>
#include <vector>

#include "common/large_buffer.h"
#include "detection/blazeface/blazeface_kernels.h"
#include "detection/blazeface/tflite_model.h"

namespace gizlova::blazeface {

// The compiled steps and weights, shared by every runner of one model.
struct DirectProgram;
struct Step;
struct Geometry;
struct RegionCut;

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

    // The input, input_size() x input_size() x 3 floats in row, column, channel order; filled by
    // the caller.
    float* input();
    int input_size() const;
    void run();
    // After run: num_anchors x 16 box regressors and num_anchors score logits.
    const float* boxes() const;
    const float* scores() const;
    KernelSet kernel_set() const { return set_; }

    // Overlapping tiles share work: the network's layers up to a cut run once over a region
    // holding several tiles, and each tile runs the rest from its part of their maps. That part
    // differs from the tile's own run only near the tile's edges that lie inside the region,
    // where the tile alone sees zero padding and the region the picture.
    // The region's input, H x W x 3 floats to be filled, for tiles at offsets that are, like H
    // and W, multiples of alignment; the deepest cut whose stride divides alignment is taken.
    // Null when no cut fits (run the tiles on their own then).
    float* region_input(int H, int W, int alignment);
    // Runs the layers before the cut over the region filled in.
    void run_region();
    // The tile at input pixel (x, y) of the region: the rest of the network; the outputs as
    // after run().
    void run_tile_in_region(int x, int y);
    // Gives back the region buffers (tens of megabytes for a large region).
    void release_region();

private:
    void execute(const Step& s, const Geometry& g, float* const* slots, float* scratch, const float* zeros);
    static Geometry region_geometry(const Step& s, int H, int W);
    bool plan_region(const RegionCut& cut, int H, int W);

    std::shared_ptr<const DirectProgram> program_;
    std::vector<std::vector<float>> slots_;
    std::vector<float> scratch_;
    std::vector<float> zeros_;
    std::vector<float*> tile_data_;  // slots_'s buffers
    std::vector<LargeBuffer> region_slots_;
    std::vector<float*> region_data_;
    std::vector<float> region_scratch_, region_zeros_;
    std::vector<Geometry> region_plan_;  // the sizes each step before the cut runs at
    int region_w_ = 0;
    const RegionCut* cut_ = nullptr;
    KernelSet set_ = KernelSet::Plain;
};

}  // namespace gizlova::blazeface
