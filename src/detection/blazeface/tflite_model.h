#pragma once

// A small reader for TFLite model files (the flatbuffer layout of schema version 3), enough to
// rebuild a float convolutional network. Every offset is bounds-checked: a damaged, truncated or
// foreign file throws gizlova::Error and never reads outside the bytes it was given.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"

namespace gizlova::tflite {

// Bounds on what a model may declare; far beyond BlazeFace (128 x 128 input, at most 896 x 16
// outputs) and small enough that products and sums of them never overflow an int.
inline constexpr int kMaxRank = 8;
inline constexpr int kMaxDim = 1 << 16;  // any one side of a tensor
inline constexpr std::size_t kMaxElements = std::size_t{1} << 26;  // elements of one tensor
inline constexpr int kMaxWindow = 1 << 10;  // strides, dilations, pool sizes, depth multiplier

enum TensorType : int { FLOAT32 = 0, FLOAT16 = 1, INT32 = 2, UINT8 = 3, INT64 = 4, INT8 = 9 };

enum BuiltinOp : int {
    ADD = 0,
    CONCATENATION = 2,
    CONV_2D = 3,
    DEPTHWISE_CONV_2D = 4,
    DEQUANTIZE = 6,
    MAX_POOL_2D = 17,
    RELU = 19,
    RESHAPE = 22,
    PAD = 34,
};

enum Padding : int { SAME = 0, VALID = 1 };
enum Activation : int { ACT_NONE = 0, ACT_RELU = 1, ACT_RELU_N1_TO_1 = 2, ACT_RELU6 = 3 };

struct Tensor {
    std::vector<int> shape;
    int type = FLOAT32;
    std::uint32_t buffer = 0;  // 0: no constant data
    std::string name;
};

// The options of the operator kinds the reader understands, defaults where absent.
struct Operator {
    int opcode = -1;  // BuiltinOp
    std::vector<int> inputs;
    std::vector<int> outputs;
    int padding = SAME;
    int stride_w = 1;
    int stride_h = 1;
    int dilation_w = 1;
    int dilation_h = 1;
    int depth_multiplier = 1;
    int filter_w = 0;
    int filter_h = 0;
    int activation = ACT_NONE;
    int axis = 0;
    std::vector<int> new_shape;
};

struct Model {
    std::vector<Tensor> tensors;
    std::vector<std::vector<std::uint8_t>> buffers;
    std::vector<Operator> operators;  // in execution order
    std::vector<int> inputs;
    std::vector<int> outputs;

    // Constant data of a tensor as float32 (FLOAT32 or FLOAT16 buffers); throws when absent.
    std::vector<float> constant_floats(int tensor) const;
    // Constant data of an INT32 tensor; throws when absent.
    std::vector<std::int32_t> constant_ints(int tensor) const;
    // Element count of a tensor's shape; throws on negative or oversized dimensions.
    std::size_t element_count(int tensor) const;
    // Per tensor, the operator codes of the operators reading it, in execution order; -1 marks
    // a model output. The network builders fold a layer into the next by looking at these.
    std::vector<std::vector<int>> readers() const;
};

// Parses the first subgraph of a model held in memory. Everything the network builder indexes
// or multiplies is checked here: tensor, buffer and operator-code indices (-1 only in a
// convolution's bias and a reshape's shape slot), shapes within the bounds above, constant data
// exactly the size of its shape, operator options and reshape targets within range, and a
// declared shape on every operator output.
Model parse_model(const std::vector<std::uint8_t>& bytes);
// A model file's bytes: a regular file of at most kMaxModelBytes. Throws Error: ErrorKind::Io
// when the file cannot be read, BadInput for a size no model has (and, from parse_model, for
// a damaged or foreign file).
std::vector<std::uint8_t> read_model_bytes(const std::string& path);
// Reads and parses a model file.
Model read_model_file(const std::string& path);

}  // namespace gizlova::tflite
