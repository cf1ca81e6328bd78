/*
 * Encodes an RGB picture to JPEG in memory through libjpeg, with the sampling, scan and restart
 * layout the caller picks. libjpeg fixes the order of the steps: describe the input, set defaults,
 * override them, start, write rows, finish.
 */
#include "support/jpeg_fixture.h"

#include <cstdlib>

#include <jpeglib.h>

namespace gizlova::testing {

std::vector<unsigned char> encode_test_jpeg(const cv::Mat& rgb, const JpegLayoutChoice& layout) {
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);  // the inputs are well formed: an error ends the test program
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(rgb.cols);
    info.image_height = JDIMENSION(rgb.rows);
    info.input_components = layout.grey ? 1 : 3;
    info.in_color_space = layout.grey ? JCS_GRAYSCALE : JCS_RGB;
    // Needs the input colour space set above and resets the other parameters, so every override
    // must follow it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, layout.quality, TRUE);
    if (!layout.grey) {
        // Only the luma is changed; the chroma components keep their default factors of 1.
        info.comp_info[0].h_samp_factor = layout.h_samp;
        info.comp_info[0].v_samp_factor = layout.v_samp;
    }
    if (layout.progressive) jpeg_simple_progression(&info);
    info.restart_in_rows = layout.restart_rows;
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(std::size_t(rgb.cols) * 3);
    // jpeg_write_scanlines advances next_scanline, which ends the loop.
    while (info.next_scanline < info.image_height) {
        const unsigned char* p = rgb.ptr<unsigned char>(int(info.next_scanline));
        if (layout.grey)
            for (int x = 0; x < rgb.cols; ++x) row[std::size_t(x)] = p[3 * x + 1];
        else std::copy(p, p + 3 * rgb.cols, row.begin());
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // out and size are final only after jpeg_finish_compress, as the buffer may be replaced while
    // it grows. Destroying the compressor does not free it, hence the free below.
    std::vector<unsigned char> bytes(out, out + size);
    std::free(out);
    return bytes;
}

}  // namespace gizlova::testing
