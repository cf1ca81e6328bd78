#include "imaging/jpeg_check.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

namespace gizlova {

namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    bool ran_out = false;
};

[[noreturn]] void on_error(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1); }

void on_message(j_common_ptr info, int level) {
    auto* err = reinterpret_cast<ErrorManager*>(info->err);
    // Warnings (level -1) that say the data ended before the scan did.
    if (level < 0 && (err->base.msg_code == JWRN_HIT_MARKER || err->base.msg_code == JWRN_JPEG_EOF)) err->ran_out = true;
}

// No C++ object with a destructor lives in this frame: longjmp leaves it from anywhere.
bool decode_all(jpeg_decompress_struct& info, ErrorManager& err, const unsigned char* data, std::size_t size) {
    if (setjmp(err.jump)) return false;
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
    info.scale_num = 1;
    info.scale_denom = 8;
    info.dct_method = JDCT_IFAST;
    if (!jpeg_start_decompress(&info)) return false;
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               info.output_width * info.output_components, 1);
    while (info.output_scanline < info.output_height && !err.ran_out) jpeg_read_scanlines(&info, row, 1);
    if (!err.ran_out) jpeg_finish_decompress(&info);
    return !err.ran_out;
}

}  // namespace

bool jpeg_scan_data_complete(const unsigned char* data, std::size_t size) {
    jpeg_decompress_struct info{};
    ErrorManager err;
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = on_error;
    err.base.emit_message = on_message;
    jpeg_create_decompress(&info);
    const bool complete = decode_all(info, err, data, size);
    jpeg_destroy_decompress(&info);
    return complete;
}

}  // namespace gizlova
