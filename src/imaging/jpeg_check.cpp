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
    JpegDataCheck::Damage damage = JpegDataCheck::Damage::None;
    char message[JMSG_LENGTH_MAX] = {};
    const unsigned char* data = nullptr;  // the stream, to look at skipped bytes
};

// Whether the count bytes libjpeg just skipped before a marker are zeros: the padding some
// cameras leave before the end-of-image marker. libjpeg's read position is at the marker then.
bool skipped_zeros(j_common_ptr info, const ErrorManager& err, int count) {
    const unsigned char* end = reinterpret_cast<j_decompress_ptr>(info)->src->next_input_byte;
    if (count <= 0 || end - err.data < count) return false;
    for (const unsigned char* p = end - count; p < end; ++p)
        if (*p != 0) return false;
    return true;
}

[[noreturn]] void on_error(j_common_ptr info) {
    auto* err = reinterpret_cast<ErrorManager*>(info->err);
    err->damage = JpegDataCheck::Damage::Corrupt;
    (*info->err->format_message)(info, err->message);
    std::longjmp(err->jump, 1);
}

void on_message(j_common_ptr info, int level) {
    auto* err = reinterpret_cast<ErrorManager*>(info->err);
    if (level >= 0 || err->damage != JpegDataCheck::Damage::None) return;
    using Damage = JpegDataCheck::Damage;
    switch (err->base.msg_code) {
        case JWRN_HIT_MARKER:
        case JWRN_JPEG_EOF: err->damage = Damage::EndsEarly; break;
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC: err->damage = Damage::Corrupt; break;
        case JWRN_EXTRANEOUS_DATA:
            // Data left over after a scan means the scan did not decode as written, except for
            // zero padding before the end of the image.
            if (err->base.msg_parm.i[1] != 0xD9 || !skipped_zeros(info, *err, err->base.msg_parm.i[0]))
                err->damage = Damage::Corrupt;
            break;
        default: return;
    }
    if (err->damage != Damage::None) (*info->err->format_message)(info, err->message);
}

// No C++ object with a destructor lives in this frame: longjmp leaves it from anywhere.
void decode_all(jpeg_decompress_struct& info, ErrorManager& err, const unsigned char* data, std::size_t size) {
    if (setjmp(err.jump)) return;
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    info.scale_num = 1;
    info.scale_denom = 8;
    info.dct_method = JDCT_IFAST;
    jpeg_start_decompress(&info);
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               info.output_width * info.output_components, 1);
    using Damage = JpegDataCheck::Damage;
    while (info.output_scanline < info.output_height && err.damage == Damage::None) jpeg_read_scanlines(&info, row, 1);
    // Finishing reads on to the end-of-image marker: what lies between the last scan and it.
    if (err.damage == Damage::None) jpeg_finish_decompress(&info);
}

}  // namespace

JpegDataCheck check_jpeg_data(const unsigned char* data, std::size_t size) {
    jpeg_decompress_struct info{};
    ErrorManager err;
    err.data = data;
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = on_error;
    err.base.emit_message = on_message;
    jpeg_create_decompress(&info);
    decode_all(info, err, data, size);
    jpeg_destroy_decompress(&info);
    return {err.damage, err.damage == JpegDataCheck::Damage::None ? std::string() : std::string(err.message)};
}

}  // namespace gizlova
