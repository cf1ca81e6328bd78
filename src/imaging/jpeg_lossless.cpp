/*
 * Re-encodes an edited JPEG so that MCUs with unchanged pixels keep their stored coefficients, and
 * separately reads a JPEG's coefficients out. For an edit, transcode loads the source's quantised
 * coefficients, compares result with reference MCU by MCU, turns the stored blocks upright,
 * overwrites those of changed MCUs with freshly encoded ones and writes the stream. The pieces
 * share a Job owned by the caller. libjpeg errors jump back to the setjmp at the top of transcode
 * or read_coefficients, which then return false, and the public functions answer nullopt.
 */
#include "imaging/jpeg_lossless.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace gizlova {

namespace {

using Bytes = std::vector<unsigned char>;

struct ErrorManager {
    // Must stay the first member: libjpeg only knows a pointer to base, and on_error casts that
    // pointer back to the whole struct.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return. The message is dropped, since callers learn
// only that the work failed.
[[noreturn]] void on_error(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1); }
// Warnings (a stream the reader already accepted) say nothing here: the console stays quiet.
void on_message(j_common_ptr, int) {}

// How the stored blocks are turned upright: transposed first, then mirrored in the upright frame.
struct Transform {
    bool transpose = false, flip_x = false, flip_y = false;
};

// Maps the EXIF orientation to a transform. For 6, a quarter turn clockwise, the picture is
// transposed and then mirrored left to right; 1 and unknown values leave it as stored.
Transform transform_of(int orientation) {
    switch (orientation) {
        case 2: return {false, true, false};
        case 3: return {false, true, true};
        case 4: return {false, false, true};
        case 5: return {true, false, false};
        case 6: return {true, true, false};
        case 7: return {true, true, true};
        case 8: return {true, false, true};
        default: return {};
    }
}

// One component's layout in the written (upright) picture.
struct Layout {
    int h = 1, v = 1;  // sampling factors
    // With 2x2 chroma subsampling these are 2 for Cb and Cr and 1 for Y.
    int factor_x = 1, factor_y = 1;  // pixels a sample covers
    int blocks_x = 0, blocks_y = 0;  // blocks holding picture
};

// Everything with a destructor lives here, outside the frame that setjmp guards: a longjmp out of
// libjpeg then skips no destructor.
struct Job {
    const cv::Mat* result = nullptr;
    const cv::Mat* reference = nullptr;
    const Bytes* source = nullptr;
    Transform transform;
    std::vector<Layout> layouts;
    int mcu_w = 8, mcu_h = 8, mcus_x = 0, mcus_y = 0;
    std::vector<unsigned char> changed;  // per MCU of the upright picture, row after row
    // Indexed by table number, then by coefficient in row order. Filled after any transposition,
    // so the steps match the upright blocks.
    std::array<std::array<std::uint16_t, 64>, NUM_QUANT_TBLS> quant{};
    // Allocated by libjpeg with malloc, hence released with free and not delete.
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
};

// Marks the MCUs whose pixels differ between result and reference. False when a grey source
// would have to hold coloured pixels.
bool mark_changed(Job& job, bool grey) {
    const cv::Mat& a = *job.result;
    const cv::Mat& b = *job.reference;
    // Rounded up so that a partial MCU at the edge counts: 100 columns in MCUs of 16 give 7, the
    // last covering columns 96 to 99.
    job.mcus_x = (a.cols + job.mcu_w - 1) / job.mcu_w;
    job.mcus_y = (a.rows + job.mcu_h - 1) / job.mcu_h;
    job.changed.assign(std::size_t(job.mcus_x) * std::size_t(job.mcus_y), 0);
    for (int y = 0; y < a.rows; ++y) {
        const unsigned char* pa = a.ptr<unsigned char>(y);
        const unsigned char* pb = b.ptr<unsigned char>(y);
        unsigned char* row = job.changed.data() + std::size_t(y / job.mcu_h) * std::size_t(job.mcus_x);
        for (int mx = 0; mx < job.mcus_x; ++mx) {
            const int x0 = mx * job.mcu_w, x1 = std::min(a.cols, x0 + job.mcu_w);
            // One differing row is enough, so an MCU already marked is not compared again.
            if (row[mx] || std::memcmp(pa + 3 * x0, pb + 3 * x0, 3 * std::size_t(x1 - x0)) == 0) continue;
            row[mx] = 1;
        }
    }
    // A grey JPEG has no chroma to hold colour. Only changed MCUs are checked, as the others keep
    // their stored coefficients whatever their pixels are.
    if (!grey) return true;
    for (int y = 0; y < a.rows; ++y) {
        const unsigned char* p = a.ptr<unsigned char>(y);
        const unsigned char* row = job.changed.data() + std::size_t(y / job.mcu_h) * std::size_t(job.mcus_x);
        for (int x = 0; x < a.cols; ++x, p += 3)
            if (row[x / job.mcu_w] && (p[0] != p[1] || p[1] != p[2])) return false;
    }
    return true;
}

// The JFIF colour transform of one pixel, component c (0 Y, 1 Cb, 2 Cr).
float ycc(const unsigned char* p, int c) {
    const float r = p[0], g = p[1], b = p[2];
    switch (c) {
        case 0: return 0.299f * r + 0.587f * g + 0.114f * b;
        case 1: return -0.168736f * r - 0.331264f * g + 0.5f * b + 128.0f;
        default: return 0.5f * r - 0.418688f * g - 0.081312f * b + 128.0f;
    }
}

// Block (bx, by) of component c encoded from the result's pixels: the samples averaged over the
// pixels each covers (edges repeated past the picture, as libjpeg pads), the DCT, quantised.
void encode_block(const Job& job, int c, int bx, int by, const std::array<std::uint16_t, 64>& quant, JCOEF* out) {
    // Sample i of block bx starts at pixel (bx * 8 + i) * factor_x. With a factor of 2, block 1
    // averages columns 16 to 31, and std::min repeats the last column or row for positions beyond
    // the picture.
    const cv::Mat& rgb = *job.result;
    const Layout& l = job.layouts[std::size_t(c)];
    float samples[64], dct[64];
    for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 8; ++i) {
            float sum = 0;
            for (int dy = 0; dy < l.factor_y; ++dy) {
                const int y = std::min(rgb.rows - 1, (by * 8 + j) * l.factor_y + dy);
                const unsigned char* row = rgb.ptr<unsigned char>(y);
                for (int dx = 0; dx < l.factor_x; ++dx) {
                    const int x = std::min(rgb.cols - 1, (bx * 8 + i) * l.factor_x + dx);
                    sum += ycc(row + 3 * x, c);
                }
            }
            // JPEG transforms samples centred on zero, so 0 to 255 becomes -128 to 127. The
            // average stays unrounded until quantisation.
            samples[8 * j + i] = sum / float(l.factor_x * l.factor_y) - 128.0f;
        }
    }
    // OpenCV's orthonormal 8 x 8 DCT is JPEG's forward DCT.
    const cv::Mat in(8, 8, CV_32F, samples);
    // Wraps the local array. Its size and type already fit, so cv::dct writes into dct instead of
    // allocating.
    cv::Mat coefficients(8, 8, CV_32F, dct);
    cv::dct(in, coefficients);
    for (int k = 0; k < 64; ++k) {
        // At least 1, so a zero step cannot divide. For a flat white luma block the samples are
        // 127 and the DC value is 8 * 127 = 1016; a step of 2 stores 508.
        const float q = std::max<float>(1.0f, float(quant[std::size_t(k)]));
        // Baseline Huffman coding holds DC values of 11 bits and AC values of 10.
        const long limit = k == 0 ? 2047L : 1023L;
        out[k] = JCOEF(std::clamp(std::lround(dct[k] / q), -limit, limit));
    }
}

// Source block coefficients turned with the transform into dst.
void turn_block(const JCOEF* src, const Transform& t, JCOEF* dst) {
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            // Row r holds vertical frequency r and column c horizontal frequency c, so transposing
            // the picture swaps the two indices. When both mirrors would negate a coefficient the
            // signs cancel, which is why the test below compares them with !=.
            JCOEF value = t.transpose ? src[8 * c + r] : src[8 * r + c];
            // Mirroring negates the odd frequencies along the mirrored direction.
            if ((t.flip_x && (c & 1)) != (t.flip_y && (r & 1))) value = JCOEF(-value);
            dst[8 * r + c] = value;
        }
    }
}

// Accepts 8-bit grey and YCbCr, the two forms that ycc and encode_block can produce. The sampling
// factors must divide the largest one, so that a sample covers a whole number of pixels; factors 3
// and 2 together are refused.
bool supported(const jpeg_decompress_struct& src) {
    if (src.data_precision != 8) return false;
    if (src.num_components == 1) return src.jpeg_color_space == JCS_GRAYSCALE;
    if (src.num_components != 3 || src.jpeg_color_space != JCS_YCbCr) return false;
    for (int c = 0; c < 3; ++c) {
        const jpeg_component_info& comp = src.comp_info[c];
        if (src.max_h_samp_factor % comp.h_samp_factor || src.max_v_samp_factor % comp.v_samp_factor) return false;
    }
    return true;
}

// Only plain values in this frame: libjpeg's errors longjmp back to its setjmp.
bool transcode(jpeg_decompress_struct& src, jpeg_compress_struct& dst, ErrorManager& err, Job& job) {
    // A libjpeg error below lands here with a nonzero value. Locals changed since then are not
    // read again; what must survive is in the caller's frame.
    if (setjmp(err.jump)) return false;
    jpeg_mem_src(&src, job.source->data(), static_cast<unsigned long>(job.source->size()));
    jpeg_read_header(&src, TRUE);
    if (!supported(src)) return false;
    // Entropy-decodes the whole stream but does not dequantise or transform it, so copied blocks
    // lose nothing.
    jvirt_barray_ptr* src_arrays = jpeg_read_coefficients(&src);
    const Transform t = job.transform;
    const bool grey = src.num_components == 1;
    // Brings over size, colour space, sampling and quantisation tables. It must come before the
    // changes below, which it would overwrite.
    jpeg_copy_critical_parameters(&src, &dst);
    // Transposing exchanges the directions: a source sampled 2x1 has MCUs of 16x8 pixels, and 8x16
    // once upright. A grey picture's single component is coded one block per MCU whatever factors
    // it declares, so it counts as 1x1.
    const int max_h = grey ? 1 : (t.transpose ? src.max_v_samp_factor : src.max_h_samp_factor);
    const int max_v = grey ? 1 : (t.transpose ? src.max_h_samp_factor : src.max_v_samp_factor);
    if (t.transpose) {
        dst.image_width = src.image_height;
        dst.image_height = src.image_width;
        // A transposed coefficient is dequantised by the step at its new place.
        for (JQUANT_TBL* table : dst.quant_tbl_ptrs) {
            if (!table) continue;
            // Visits only the entries above the diagonal; going over the full square would swap
            // each pair back.
            for (int r = 0; r < 8; ++r)
                for (int c = r + 1; c < 8; ++c) std::swap(table->quantval[8 * r + c], table->quantval[8 * c + r]);
        }
    }
    const int width = int(dst.image_width), height = int(dst.image_height);
    // result must have the upright size, or pixels and blocks would not line up.
    if (job.result->cols != width || job.result->rows != height) return false;
    job.mcu_w = 8 * max_h;
    job.mcu_h = 8 * max_v;
    // A mirrored side must be whole MCUs, or its partial edge blocks would move inside.
    if ((t.flip_x && width % job.mcu_w) || (t.flip_y && height % job.mcu_h)) return false;
    job.layouts.resize(std::size_t(src.num_components));
    for (int c = 0; c < src.num_components; ++c) {
        jpeg_component_info& comp = dst.comp_info[c];
        const jpeg_component_info& from = src.comp_info[c];
        Layout& l = job.layouts[std::size_t(c)];
        l.h = grey ? 1 : (t.transpose ? from.v_samp_factor : from.h_samp_factor);
        l.v = grey ? 1 : (t.transpose ? from.h_samp_factor : from.v_samp_factor);
        comp.h_samp_factor = l.h;
        comp.v_samp_factor = l.v;
        l.factor_x = max_h / l.h;
        l.factor_y = max_v / l.v;
        // Blocks needed to cover the picture, rounded up. At a width of 100 with 2x2 subsampling,
        // luma has (200 + 15) / 16 = 13 and chroma (100 + 15) / 16 = 7.
        l.blocks_x = int((std::int64_t(width) * l.h + 8 * max_h - 1) / (8 * max_h));
        l.blocks_y = int((std::int64_t(height) * l.v + 8 * max_v - 1) / (8 * max_v));
        const int stored_x = t.transpose ? l.blocks_y : l.blocks_x, stored_y = t.transpose ? l.blocks_x : l.blocks_y;
        // The copy loop indexes the source arrays by these counts, so they must agree with what
        // libjpeg stored.
        if (int(from.width_in_blocks) != stored_x || int(from.height_in_blocks) != stored_y) return false;
        const JQUANT_TBL* table = dst.quant_tbl_ptrs[comp.quant_tbl_no];
        if (!table) return false;
        // Taken from dst, whose tables are already transposed, so re-encoded blocks use the very
        // steps the written file declares.
        for (int k = 0; k < 64; ++k) job.quant[std::size_t(comp.quant_tbl_no)][std::size_t(k)] = table->quantval[k];
    }
    if (!mark_changed(job, grey)) return false;

    auto* common = reinterpret_cast<j_common_ptr>(&dst);
    // Comes from libjpeg's image pool and goes away with dst, so a longjmp leaves nothing to
    // release here.
    auto* dst_arrays = static_cast<jvirt_barray_ptr*>(
        (*dst.mem->alloc_small)(common, JPOOL_IMAGE, sizeof(jvirt_barray_ptr) * std::size_t(src.num_components)));
    for (int c = 0; c < src.num_components; ++c) {
        const Layout& l = job.layouts[std::size_t(c)];
        // libjpeg writes whole rows of MCUs, so the arrays are padded to multiples of the sampling
        // factors: 13 luma blocks at factor 2 take 14. TRUE asks for zeroed memory, so padding
        // blocks are defined.
        const auto round_up = [](int n, int m) { return JDIMENSION((n + m - 1) / m * m); };
        dst_arrays[c] = (*dst.mem->request_virt_barray)(common, JPOOL_IMAGE, TRUE, round_up(l.blocks_x, l.h),
                                                        round_up(l.blocks_y, l.v), JDIMENSION(l.v));
    }
    (*dst.mem->realize_virt_arrays)(common);
    auto* src_common = reinterpret_cast<j_common_ptr>(&src);
    for (int c = 0; c < src.num_components; ++c) {
        const Layout& l = job.layouts[std::size_t(c)];
        for (int dy = 0; dy < l.blocks_y; ++dy) {
            JBLOCKROW out = (*dst.mem->access_virt_barray)(common, dst_arrays[c], JDIMENSION(dy), 1, TRUE)[0];
            // Works back from the upright block to the stored one, undoing the mirrors first and
            // the transposition second. With orientation 6 and 10 blocks across, upright block (0,
            // 0) gives ex = 9, ey = 0, and so comes from stored column 0, row 9: the bottom left
            // corner moves to the top left.
            const int ey = t.flip_y ? l.blocks_y - 1 - dy : dy;
            for (int dx = 0; dx < l.blocks_x; ++dx) {
                const int ex = t.flip_x ? l.blocks_x - 1 - dx : dx;
                const int sx = t.transpose ? ey : ex, sy = t.transpose ? ex : ey;
                JBLOCKROW in = (*src.mem->access_virt_barray)(src_common, src_arrays[c], JDIMENSION(sy), 1, FALSE)[0];
                turn_block(in[sx], t, out[dx]);
            }
        }
    }
    // Must follow the copy, which fills every block and would overwrite the new ones.
    for (int my = 0; my < job.mcus_y; ++my) {
        for (int mx = 0; mx < job.mcus_x; ++mx) {
            if (!job.changed[std::size_t(my) * std::size_t(job.mcus_x) + std::size_t(mx)]) continue;
            for (int c = 0; c < src.num_components; ++c) {
                const Layout& l = job.layouts[std::size_t(c)];
                const auto& quant = job.quant[std::size_t(dst.comp_info[c].quant_tbl_no)];
                // An MCU holds l.h by l.v blocks of each component: with l.v = 2, MCU row 3 owns
                // block rows 6 and 7. The minimum stops at the last block holding picture.
                for (int by = my * l.v; by < std::min(l.blocks_y, (my + 1) * l.v); ++by) {
                    JBLOCKROW out = (*dst.mem->access_virt_barray)(common, dst_arrays[c], JDIMENSION(by), 1, TRUE)[0];
                    for (int bx = mx * l.h; bx < std::min(l.blocks_x, (mx + 1) * l.h); ++bx)
                        encode_block(job, c, bx, by, quant, out[bx]);
                }
            }
        }
    }
    // Builds Huffman tables that fit these coefficients; this affects file size, not pixels.
    dst.optimize_coding = TRUE;
    // Keeps a progressive source progressive, though with libjpeg's standard scan script and not
    // the source's own.
    if (src.progressive_mode) jpeg_simple_progression(&dst);
    jpeg_mem_dest(&dst, &job.out, &job.out_size);
    // Only registers the arrays and starts the file. The blocks are coded in jpeg_finish_compress,
    // so the arrays must stay untouched until then.
    jpeg_write_coefficients(&dst, dst_arrays);
    jpeg_finish_compress(&dst);
    jpeg_finish_decompress(&src);
    return true;
}

// Pointers only: the vectors they lead to belong to read_jpeg_coefficients, outside the frame a
// longjmp leaves.
struct ReadJob {
    const Bytes* jpeg = nullptr;
    JpegCoefficients* into = nullptr;
};

// Needs the component info that jpeg_read_coefficients has completed. Steps read 0 when the
// component has no table, and room is made for 64 values per block.
void size_component(JpegCoefficients::Component& comp, const jpeg_component_info& info) {
    comp.h_samp = info.h_samp_factor;
    comp.v_samp = info.v_samp_factor;
    comp.width_in_blocks = int(info.width_in_blocks);
    comp.height_in_blocks = int(info.height_in_blocks);
    for (int k = 0; k < 64; ++k) comp.quant[std::size_t(k)] = info.quant_table ? info.quant_table->quantval[k] : 0;
    comp.coefficients.resize(64 * std::size_t(comp.width_in_blocks) * std::size_t(comp.height_in_blocks));
}

bool read_coefficients(jpeg_decompress_struct& src, ErrorManager& err, ReadJob& job) {
    if (setjmp(err.jump)) return false;
    jpeg_mem_src(&src, job.jpeg->data(), static_cast<unsigned long>(job.jpeg->size()));
    jpeg_read_header(&src, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&src);
    // Size as stored; no orientation is applied here.
    job.into->width = int(src.image_width);
    job.into->height = int(src.image_height);
    job.into->progressive = src.progressive_mode;
    job.into->components.resize(std::size_t(src.num_components));
    auto* common = reinterpret_cast<j_common_ptr>(&src);
    for (int c = 0; c < src.num_components; ++c) {
        JpegCoefficients::Component& comp = job.into->components[std::size_t(c)];
        size_component(comp, src.comp_info[c]);
        for (int by = 0; by < comp.height_in_blocks; ++by) {
            JBLOCKROW row = (*src.mem->access_virt_barray)(common, arrays[c], JDIMENSION(by), 1, FALSE)[0];
            // Copied one block row at a time because libjpeg's rows may be padded beyond
            // width_in_blocks. The result is packed: block (bx, by) starts at 64 * (by *
            // width_in_blocks + bx).
            std::memcpy(comp.coefficients.data() + 64 * std::size_t(by) * std::size_t(comp.width_in_blocks), row,
                        sizeof(JBLOCK) * std::size_t(comp.width_in_blocks));
        }
    }
    jpeg_finish_decompress(&src);
    return true;
}

// Call it before jpeg_create_*, which preserves the err pointer. jpeg_std_error fills in every
// handler, so the two replacements have to come after it.
void set_up_errors(ErrorManager& err, jpeg_error_mgr*& slot) {
    slot = jpeg_std_error(&err.base);
    err.base.error_exit = on_error;
    err.base.emit_message = on_message;
}

}  // namespace

// Gives the quantised coefficients of each component as stored, or nullopt when libjpeg reports an
// error or memory runs out. The partly filled result is then discarded.
std::optional<JpegCoefficients> read_jpeg_coefficients(const Bytes& jpeg) {
    JpegCoefficients coefficients;
    ReadJob job{&jpeg, &coefficients};
    jpeg_decompress_struct src{};
    ErrorManager err;
    set_up_errors(err, src.err);
    jpeg_create_decompress(&src);
    bool ok = false;
    try {
        ok = read_coefficients(src, err, job);
    } catch (const std::exception&) {
        ok = false;
    }
    jpeg_destroy_decompress(&src);
    if (!ok) return std::nullopt;
    return coefficients;
}

// Gives nullopt when the source's blocks cannot be reused: the pictures differ in size or are not
// 8-bit with 3 channels, the source's format or layout is not handled, a mirrored side is not
// whole MCUs, or colour was added to a grey source. orientation must be the one that turned the
// source into reference, or kept blocks would land in the wrong place.
std::optional<Bytes> encode_jpeg_keeping_untouched(const cv::Mat& result, const cv::Mat& reference, const Bytes& source,
                                                   int orientation) {
    if (result.empty() || result.type() != CV_8UC3 || reference.type() != CV_8UC3 || reference.size() != result.size())
        return std::nullopt;
    Job job;
    job.result = &result;
    job.reference = &reference;
    job.source = &source;
    job.transform = transform_of(orientation);
    jpeg_decompress_struct src{};
    jpeg_compress_struct dst{};
    // One error manager for both: whichever fails, the work stops where transcode set its jump.
    ErrorManager err;
    set_up_errors(err, src.err);
    dst.err = src.err;
    jpeg_create_decompress(&src);
    jpeg_create_compress(&dst);
    bool ok = false;
    try {
        ok = transcode(src, dst, err, job);
    } catch (const std::exception&) {  // out of memory for the change map: encoded whole instead
        ok = false;
    }
    jpeg_destroy_compress(&dst);
    jpeg_destroy_decompress(&src);
    std::optional<Bytes> out;
    // job.out may be set although the work failed later, so ok decides whether the bytes form a
    // finished file.
    if (ok && job.out) out = Bytes(job.out, job.out + job.out_size);
    std::free(job.out);
    return out;
}

}  // namespace gizlova
