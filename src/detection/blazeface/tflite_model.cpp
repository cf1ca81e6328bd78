/*
 * Reads a TFLite model, a flatbuffer, into plain structures that own copies of their data, and
 * throws on malformed input. Reader checks ranges in the raw bytes, and Table finds fields through
 * a table's vtable. parse_model fixes the order: operator codes, tensors, buffers, the match
 * between the last two, and then operators, whose checks rely on tensors and buffers already found
 * consistent. Indices, sizes and option values are bounded here because the network builder relies
 * on those bounds. The Model methods later turn single buffers into numbers on demand.
 */
#include "detection/blazeface/tflite_model.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include <opencv2/core.hpp>

namespace gizlova::tflite {

static_assert(std::endian::native == std::endian::little, "the flatbuffer reader assumes a little-endian host");

namespace {

// Largest model file accepted; BlazeFace is about 230 kB.
constexpr std::size_t kMaxModelBytes = 256u << 20;
// Table counts far beyond any small vision model (BlazeFace: about 200 tensors, 100 operators).
constexpr std::size_t kMaxTensors = 1u << 16;
constexpr std::size_t kMaxOperators = 1u << 16;
constexpr std::size_t kMaxOpcodes = 1u << 10;
constexpr std::size_t kMaxOperatorArity = 64;

// The empty second argument is where read_model_bytes passes the path; the parser sees only bytes.
[[noreturn]] void fail(const std::string& what) {
    throw Error(ErrorKind::BadInput, {}, "invalid TFLite model: " + what);
}

// Keeps a bare pointer to the file's bytes, which must outlive it and the tables made from it. A
// Table in turn points to its Reader.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    void check(std::size_t pos, std::size_t len) const {
        // Subtracting avoids an overflow in pos + len, and comparing pos first keeps the
        // subtraction from wrapping. With size 100 and pos 98, a length of 4 fails because 4 > 2.
        // A position equal to the size passes with length 0.
        if (pos > size_ || len > size_ - pos) fail("offset out of range");
    }

    template <class T>
    T read(std::size_t pos) const {
        check(pos, sizeof(T));
        T v;
        // Copied, not cast, because a position taken from the file need not be aligned for T.
        std::memcpy(&v, data_ + pos, sizeof(T));
        return v;
    }

    // Follows a uint32 offset stored at pos.
    std::size_t deref(std::size_t pos) const {
        // Offsets count from the place where they are stored: 24 read at position 100 leads to
        // 124. Only the target's position is checked here; what lies there is checked when it is
        // read.
        const std::size_t target = pos + read<std::uint32_t>(pos);
        check(target, 0);
        return target;
    }

    // Does no check: callers pass the start of a Vec, whose extent vector has checked, or 0 with a
    // count of 0 for an absent one.
    const std::uint8_t* at(std::size_t pos) const { return data_ + pos; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

struct Vec {
    std::size_t start = 0;  // first element
    std::size_t count = 0;
};

class Table {
public:
    Table(const Reader& r, std::size_t pos) : r_(&r), pos_(pos) {
        // A table starts with the signed distance back to its vtable: at position 100, a value of
        // 20 leads to 80 and -16 to 116, hence the signed arithmetic. The vtable opens with its
        // own size and the table's, in bytes.
        const auto soffset = static_cast<std::int64_t>(r.read<std::int32_t>(pos));
        const std::int64_t vt = static_cast<std::int64_t>(pos) - soffset;
        if (vt < 0) fail("vtable out of range");
        vtable_ = static_cast<std::size_t>(vt);
        vsize_ = r.read<std::uint16_t>(vtable_);
        tsize_ = r.read<std::uint16_t>(vtable_ + 2);
        if (vsize_ < 4 || vsize_ % 2 != 0) fail("malformed vtable");
        // Both extents are checked once here, so field only has to compare against vsize_ and
        // tsize_.
        r.check(vtable_, vsize_);
        r.check(pos_, tsize_);
    }

    // Position of a field, or 0 when absent.
    std::size_t field(int slot, std::size_t width) const {
        // Entries of two bytes follow the two sizes, so slot 3 is at 4 + 2 * 3 = 10. A vtable that
        // ends before the entry, or an entry of 0, means the field was not written. The result 0
        // is free to mean absent, as a present field lies behind its table's start.
        const std::size_t entry = 4 + 2 * static_cast<std::size_t>(slot);
        if (entry + 2 > vsize_) return 0;
        const std::uint16_t off = r_->read<std::uint16_t>(vtable_ + entry);
        if (off == 0) return 0;
        if (off + width > tsize_) fail("field outside its table");
        return pos_ + off;
    }

    template <class T>
    T scalar(int slot, T def) const {
        // Flatbuffer writers leave out fields that equal their default, so def has to be the
        // default of the schema.
        const std::size_t f = field(slot, sizeof(T));
        return f ? r_->read<T>(f) : def;
    }

    bool has(int slot) const { return field(slot, 4) != 0; }

    Table table(int slot) const {
        const std::size_t f = field(slot, 4);
        if (!f) fail("missing table");
        return Table(*r_, r_->deref(f));
    }

    Vec vector(int slot, std::size_t elem_size) const {
        const std::size_t f = field(slot, 4);
        if (!f) return {};
        const std::size_t v = r_->deref(f);
        const std::size_t count = r_->read<std::uint32_t>(v);
        // Dividing first keeps count * elem_size from wrapping and then passing the range check.
        // Once checked, count is bounded by the file's size, so ints can allocate that many
        // elements.
        if (count > std::numeric_limits<std::size_t>::max() / elem_size) fail("vector too long");
        r_->check(v + 4, count * elem_size);
        return {v + 4, count};
    }

    Table table_at(const Vec& vec, std::size_t i) const {
        // An element is itself an offset from its own position. i must be below vec.count, and vec
        // must have been read with an element size of 4.
        const std::size_t p = vec.start + 4 * i;
        return Table(*r_, r_->deref(p));
    }

    std::vector<int> ints(int slot) const {
        const Vec v = vector(slot, 4);
        std::vector<int> out(v.count);
        for (std::size_t i = 0; i < v.count; ++i) out[i] = r_->read<std::int32_t>(v.start + 4 * i);
        return out;
    }

    std::string string(int slot) const {
        const Vec v = vector(slot, 1);
        return std::string(reinterpret_cast<const char*>(r_->at(v.start)), v.count);
    }

private:
    const Reader* r_;
    std::size_t pos_;
    std::size_t vtable_ = 0;
    std::uint16_t vsize_ = 0;
    std::uint16_t tsize_ = 0;
};

// A reshape target: at most kMaxRank sides, each positive and at most kMaxDim, or -1 (once)
// for the side to infer; the known sides' product within kMaxElements.
void check_reshape_target(const std::vector<int>& shape) {
    if (shape.size() > static_cast<std::size_t>(kMaxRank)) fail("reshape target of too high a rank");
    std::size_t known = 1;
    int inferred = 0;
    for (int d : shape) {
        if (d == -1) {
            if (++inferred > 1) fail("reshape target with two unknown sides");
            continue;
        }
        if (d <= 0 || d > kMaxDim) fail("reshape target side out of range");
        known *= static_cast<std::size_t>(d);
        // Tested after each factor, so the product is still within the limit when the next side
        // multiplies it.
        if (known > kMaxElements) fail("reshape target too large");
    }
}

// Option tables by union tag.
enum OptionsTag : int {
    OPT_CONV2D = 1,
    OPT_DEPTHWISE = 2,
    OPT_POOL2D = 5,
    OPT_CONCATENATION = 10,
    OPT_ADD = 11,
    OPT_RESHAPE = 17,
};

void read_options(const Table& op, Operator& out) {
    const int tag = op.scalar<std::uint8_t>(3, 0);
    // Without an option table the operator keeps the defaults of its struct.
    if (tag == 0 || !op.has(4)) return;
    const Table o = op.table(4);
    switch (tag) {
        case OPT_CONV2D:
            out.padding = o.scalar<std::int8_t>(0, SAME);
            out.stride_w = o.scalar<std::int32_t>(1, 0);
            out.stride_h = o.scalar<std::int32_t>(2, 0);
            out.activation = o.scalar<std::int8_t>(3, ACT_NONE);
            out.dilation_w = o.scalar<std::int32_t>(4, 1);
            out.dilation_h = o.scalar<std::int32_t>(5, 1);
            break;
        case OPT_DEPTHWISE:
            out.padding = o.scalar<std::int8_t>(0, SAME);
            out.stride_w = o.scalar<std::int32_t>(1, 0);
            out.stride_h = o.scalar<std::int32_t>(2, 0);
            // The multiplier takes slot 3 here, so the activation and the dilations sit one slot
            // later than in a plain convolution.
            out.depth_multiplier = o.scalar<std::int32_t>(3, 0);
            out.activation = o.scalar<std::int8_t>(4, ACT_NONE);
            out.dilation_w = o.scalar<std::int32_t>(5, 1);
            out.dilation_h = o.scalar<std::int32_t>(6, 1);
            break;
        case OPT_POOL2D:
            out.padding = o.scalar<std::int8_t>(0, SAME);
            out.stride_w = o.scalar<std::int32_t>(1, 0);
            out.stride_h = o.scalar<std::int32_t>(2, 0);
            out.filter_w = o.scalar<std::int32_t>(3, 0);
            out.filter_h = o.scalar<std::int32_t>(4, 0);
            out.activation = o.scalar<std::int8_t>(5, ACT_NONE);
            break;
        case OPT_CONCATENATION:
            out.axis = o.scalar<std::int32_t>(0, 0);
            out.activation = o.scalar<std::int8_t>(1, ACT_NONE);
            break;
        case OPT_ADD: out.activation = o.scalar<std::int8_t>(0, ACT_NONE); break;
        case OPT_RESHAPE: out.new_shape = o.ints(0); break;
        default: break;
    }
    // Window sizes are multiplied and added by whoever builds the network: keep them small
    // enough that no such sum can overflow.
    for (const int v : {out.stride_w, out.stride_h, out.dilation_w, out.dilation_h, out.depth_multiplier, out.filter_w,
                        out.filter_h}) {
        // Zero passes, as it is what an absent stride or filter size reads as; the network
        // builder's out_size refuses it when the operator needs the value.
        if (v < 0 || v > kMaxWindow) fail("operator option out of range");
    }
    // A coarse bound only; add_concatenation compares the axis with the real rank.
    if (out.axis < -kMaxRank || out.axis > kMaxRank) fail("operator axis out of range");
    if (!out.new_shape.empty()) check_reshape_target(out.new_shape);
}

// A tensor index in an operator's argument list. Only the optional slots of the operators
// the network builder knows may be omitted (-1): a convolution's bias, a reshape's shape.
bool may_omit(int opcode, std::size_t slot) {
    return ((opcode == CONV_2D || opcode == DEPTHWISE_CONV_2D) && slot == 2) || (opcode == RESHAPE && slot == 1);
}

// Returns 0 for a type it does not know, which check_tensor_data refuses when the tensor has data.
std::size_t type_size(int type) {
    switch (type) {
        case FLOAT32:
        case INT32: return 4;
        case FLOAT16: return 2;
        case UINT8:
        case INT8: return 1;
        case INT64: return 8;
        default: return 0;
    }
}

}  // namespace

// Checks the shape while multiplying it: [1,16,16,2] gives 512, a shape without sides gives 1, and
// a zero side gives 0. The limit is tested after each side, before the next one can enlarge the
// product.
std::size_t Model::element_count(int tensor) const {
    if (tensor < 0 || static_cast<std::size_t>(tensor) >= tensors.size()) fail("tensor index out of range");
    const std::vector<int>& shape = tensors[tensor].shape;
    if (shape.size() > static_cast<std::size_t>(kMaxRank)) fail("bad tensor shape");
    std::size_t n = 1;
    for (int d : shape) {
        if (d < 0 || d > kMaxDim) fail("bad tensor shape");
        n *= static_cast<std::size_t>(d);
        if (n > kMaxElements) fail("tensor too large");
    }
    return n;
}

std::vector<float> Model::constant_floats(int tensor) const {
    const std::size_t n = element_count(tensor);
    const Tensor& t = tensors[tensor];
    // Buffer 0 stands for "no constant data" in TFLite, so it is refused even if the list has an
    // entry there.
    if (t.buffer == 0 || t.buffer >= buffers.size()) fail("tensor '" + t.name + "' has no constant data");
    const std::vector<std::uint8_t>& data = buffers[t.buffer];
    // Sizes are compared before anything is allocated.
    if ((t.type == FLOAT32 && data.size() != n * 4) || (t.type == FLOAT16 && data.size() != n * 2))
        fail("tensor '" + t.name + "' does not match its buffer");
    if (t.type != FLOAT32 && t.type != FLOAT16) fail("tensor '" + t.name + "' is not a float constant");
    std::vector<float> out(n);
    if (t.type == FLOAT32) {
        if (n) std::memcpy(out.data(), data.data(), n * 4);
    } else {
        if (n) {
            // Copied first: buffers are not always aligned for 16-bit reads.
            cv::Mat half(1, static_cast<int>(n), CV_16F);
            std::memcpy(half.data, data.data(), n * 2);
            // full is a header over out's memory. Its size and type already fit, so convertTo
            // writes there instead of allocating; otherwise out would keep its zeros.
            cv::Mat full(1, static_cast<int>(n), CV_32F, out.data());
            half.convertTo(full, CV_32F);
        }
    }
    return out;
}

std::vector<std::int32_t> Model::constant_ints(int tensor) const {
    const std::size_t n = element_count(tensor);
    const Tensor& t = tensors[tensor];
    if (t.type != INT32 || t.buffer == 0 || t.buffer >= buffers.size())
        fail("tensor '" + t.name + "' has no int32 data");
    const std::vector<std::uint8_t>& data = buffers[t.buffer];
    if (data.size() != n * 4) fail("tensor '" + t.name + "' does not match its buffer");
    std::vector<std::int32_t> out(n);
    if (n) std::memcpy(out.data(), data.data(), n * 4);
    return out;
}

namespace {

// Tables may share their vectors, so the copies are bounded by the file's size in total,
// not each by itself: a small file cannot make the reader allocate much.
class CopyBudget {
public:
    explicit CopyBudget(std::size_t file_size) : left_(file_size) {}
    void take(std::size_t n) {
        // Must be called before the copy it accounts for. One budget serves names and buffers
        // together: in a file of 1000 bytes, 300 bytes of names leave 700 for buffer data.
        if (n > left_) fail("tables share more data than the file holds");
        left_ -= n;
    }

private:
    std::size_t left_;
};

void check_index(const Model& m, int t) {
    if (t < 0 || static_cast<std::size_t>(t) >= m.tensors.size()) fail("tensor index out of range");
}

// The builtin code of each operator-code entry, -1 for a custom operator (not supported).
std::vector<int> read_opcodes(const Table& root) {
    std::vector<int> opcodes;
    const Vec codes = root.vector(1, 4);
    if (codes.count > kMaxOpcodes) fail("too many operator codes");
    for (std::size_t i = 0; i < codes.count; ++i) {
        // The larger slot wins: a code of 150 does not fit the signed byte, so the wide slot
        // decides, while in an old file the wide slot is absent and reads as 0.
        const Table c = root.table_at(codes, i);
        // Old files write only the narrow slot; newer ones both.
        const int code = std::max<int>(c.scalar<std::int8_t>(0, 0), c.scalar<std::int32_t>(3, 0));
        // A custom operator keeps its place in the list, because operators refer to their code by
        // position.
        opcodes.push_back(c.has(1) ? -1 : code);
    }
    return opcodes;
}

// The subgraph's tensors, inputs and outputs.
void read_tensors(const Table& sg, CopyBudget& budget, Model& m) {
    const Vec tensors = sg.vector(0, 4);
    if (tensors.count > kMaxTensors) fail("too many tensors");
    m.tensors.reserve(tensors.count);
    for (std::size_t i = 0; i < tensors.count; ++i) {
        const Table t = sg.table_at(tensors, i);
        Tensor tensor;
        // The rank is tested on the count alone, before ints copies the sides.
        if (t.vector(0, 4).count > static_cast<std::size_t>(kMaxRank)) fail("tensor of too high a rank");
        tensor.shape = t.ints(0);
        tensor.type = t.scalar<std::int8_t>(1, FLOAT32);
        tensor.buffer = t.scalar<std::uint32_t>(2, 0);
        budget.take(t.vector(3, 1).count);
        tensor.name = t.string(3);
        m.tensors.push_back(std::move(tensor));
    }
    // Called for its checks only: it throws on a side out of range or too many elements, so
    // check_tensor_data can multiply the sides again without testing.
    for (std::size_t i = 0; i < m.tensors.size(); ++i) m.element_count(static_cast<int>(i));
    for (const Vec& io : {sg.vector(1, 4), sg.vector(2, 4)})
        if (io.count > kMaxOperatorArity) fail("too many model inputs or outputs");
    m.inputs = sg.ints(1);
    m.outputs = sg.ints(2);
}

void read_buffers(const Reader& r, const Table& root, CopyBudget& budget, Model& m) {
    const Vec buffers = root.vector(4, 4);
    if (buffers.count > kMaxTensors + 1) fail("too many buffers");
    m.buffers.reserve(buffers.count);
    for (std::size_t i = 0; i < buffers.count; ++i) {
        const Table b = root.table_at(buffers, i);
        const Vec data = b.vector(0, 1);
        budget.take(data.count);
        // A table without data still adds an empty buffer, so that the buffer numbers in the
        // tensors keep matching positions in this list.
        m.buffers.emplace_back(r.at(data.start), r.at(data.start) + data.count);
    }
}

// The model's inputs and outputs are tensors, and every tensor's constant data, where it has
// some, is exactly its shape's size.
void check_tensor_data(const Model& m) {
    for (int t : m.inputs) check_index(m, t);
    for (int t : m.outputs) check_index(m, t);
    for (const Tensor& t : m.tensors) {
        // Buffer 0 passes even when the list is empty, since it is not looked up.
        if (t.buffer >= m.buffers.size() && t.buffer != 0) fail("buffer index out of range");
        if (t.buffer == 0 || m.buffers[t.buffer].empty()) continue;
        const std::size_t unit = type_size(t.type);
        if (unit == 0) fail("tensor '" + t.name + "' of an unknown type has data");
        std::size_t n = 1;
        for (int d : t.shape) n *= static_cast<std::size_t>(d);
        if (m.buffers[t.buffer].size() != n * unit) fail("tensor '" + t.name + "' does not match its buffer");
    }
}

Operator read_operator(const Table& o, const std::vector<int>& opcodes, const Model& m) {
    Operator op;
    const std::uint32_t index = o.scalar<std::uint32_t>(0, 0);
    if (index >= opcodes.size()) fail("operator code index out of range");
    op.opcode = opcodes[index];
    if (o.vector(1, 4).count > kMaxOperatorArity || o.vector(2, 4).count > kMaxOperatorArity)
        fail("operator with too many arguments");
    op.inputs = o.ints(1);
    op.outputs = o.ints(2);
    // An omitted argument (-1) passes only where may_omit allows it and otherwise fails as an
    // index. The builder can therefore use a first input or a filter as an index directly.
    for (std::size_t k = 0; k < op.inputs.size(); ++k)
        if (op.inputs[k] != -1 || !may_omit(op.opcode, k)) check_index(m, op.inputs[k]);
    for (int t : op.outputs) {
        check_index(m, t);
        // Computed tensors are checked against their declared shape, which bounds every size
        // the network builder derives from them.
        if (m.tensors[t].shape.empty()) fail("operator output '" + m.tensors[t].name + "' has no shape");
    }
    read_options(o, op);
    // A target stored in a constant tensor gets the same check as one from the options. The buffer
    // lookup is in range because check_tensor_data has already run.
    if (op.opcode == RESHAPE && op.inputs.size() > 1 && op.inputs[1] >= 0) {
        const Tensor& target = m.tensors[op.inputs[1]];
        if (target.type == INT32 && target.buffer != 0 && !m.buffers[target.buffer].empty())
            check_reshape_target(m.constant_ints(op.inputs[1]));
    }
    return op;
}

}  // namespace

Model parse_model(const std::vector<std::uint8_t>& bytes) {
    // The first four bytes hold the offset of the root table, the next four the file identifier.
    if (bytes.size() < 8 || std::memcmp(bytes.data() + 4, "TFL3", 4) != 0) fail("not a TFLite file");
    const Reader r(bytes.data(), bytes.size());
    const Table root(r, r.deref(0));

    Model m;
    const std::vector<int> opcodes = read_opcodes(root);
    const Vec subgraphs = root.vector(2, 4);
    if (subgraphs.count < 1) fail("no subgraph");
    // Only the first subgraph is read; others are ignored.
    const Table sg = root.table_at(subgraphs, 0);

    CopyBudget budget(bytes.size());
    read_tensors(sg, budget, m);
    read_buffers(r, root, budget, m);
    check_tensor_data(m);

    const Vec ops = sg.vector(3, 4);
    if (ops.count > kMaxOperators) fail("too many operators");
    m.operators.reserve(ops.count);
    for (std::size_t i = 0; i < ops.count; ++i) m.operators.push_back(read_operator(sg.table_at(ops, i), opcodes, m));
    return m;
}

// Lists the opcodes that read a tensor, once per use, so a tensor added to itself shows two ADDs.
// Omitted inputs are dropped, and a model output adds -1. add_pad relies on this to find a
// shortcut read by a single sum.
std::vector<std::vector<int>> Model::readers() const {
    std::vector<std::vector<int>> uses(tensors.size());
    const auto add = [&](int t, int code) {
        if (t >= 0 && t < static_cast<int>(uses.size())) uses[t].push_back(code);
    };
    for (const Operator& op : operators)
        for (int t : op.inputs) add(t, op.opcode);
    for (int t : outputs) add(t, -1);
    return uses;
}

std::vector<std::uint8_t> read_model_bytes(const std::string& path) {
    // Only a regular file: a FIFO or a device would block the read or never end.
    std::error_code ec;
    // A path that does not exist passes this test and fails at opening, so it is reported as Io
    // and not as BadInput.
    if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec))
        throw Error(ErrorKind::BadInput, path, "not a regular file: " + path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error(ErrorKind::Io, path, "cannot open model file: " + path);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg returns -1 on failure. The limit is tested before the vector is allocated.
    if (size < 0 || static_cast<std::size_t>(size) > kMaxModelBytes)
        throw Error(ErrorKind::BadInput, path, "unusable model file size: " + path);
    in.seekg(0, std::ios::beg);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size))
        throw Error(ErrorKind::Io, path, "cannot read model file: " + path);
    return bytes;
}

Model read_model_file(const std::string& path) { return parse_model(read_model_bytes(path)); }

}  // namespace gizlova::tflite
