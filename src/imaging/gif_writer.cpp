/*
 * Turns an RGB picture into the bytes of a one-frame GIF held in memory. The picture gains an
 * opaque alpha channel, libimagequant picks a palette and maps each pixel to an index into it, and
 * giflib compresses the index rows, handing its output to a callback that appends to a vector. The
 * libraries' objects sit in owning pointers declared in order of dependence, so they are released
 * in reverse. Failures leave as PhotoFault.
 */
#include "imaging/gif_writer.h"

#include <memory>

#include <gif_lib.h>
#include <libimagequant.h>
#include <opencv2/imgproc.hpp>

#include "imaging/image_io.h"
#include "imaging/photo_fault.h"

namespace gizlova {

namespace {

// One deleter overloaded by pointer type, so Owned picks the matching library call at compile
// time.
struct LiqDeleter {
    void operator()(liq_attr* p) const { liq_attr_destroy(p); }
    void operator()(liq_image* p) const { liq_image_destroy(p); }
    void operator()(liq_result* p) const { liq_result_destroy(p); }
    void operator()(ColorMapObject* p) const { GifFreeMapObject(p); }
};
template <class T>
using Owned = std::unique_ptr<T, LiqDeleter>;

// giflib's write callback: UserData is the vector given to EGifOpen, and returning length reports
// that everything was written.
int append_bytes(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<std::vector<unsigned char>*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

PhotoFault cannot_encode(const std::string& why) {
    return PhotoFault(ErrorKind::Internal, kPlainCannotEncode, "could not encode the image as .gif: " + why);
}

// GifErrorString gives null for a code it does not know, and a std::string must not be built from
// null.
[[noreturn]] void gif_failure(int code) {
    const char* text = GifErrorString(code);
    throw cannot_encode(text ? text : "unknown giflib error");
}

}  // namespace

std::vector<unsigned char> encode_gif(const cv::Mat& rgb) {
    if (rgb.empty() || rgb.type() != CV_8UC3) throw PhotoFault(ErrorKind::Internal, "", "no RGB image to write");
    // GIF stores each side in 16 bits.
    if (rgb.cols > 65535 || rgb.rows > 65535)
        throw PhotoFault(ErrorKind::Unsupported, kPlainTooLarge,
                         "image too large for GIF (at most 65535 pixels a side)");

    // libimagequant reads these pixels in place, so rgba must outlive image. A freshly made Mat
    // has no gaps between rows, as the call expects.
    cv::Mat rgba;
    cv::cvtColor(rgb, rgba, cv::COLOR_RGB2RGBA);
    const Owned<liq_attr> attr(liq_attr_create());
    if (!attr) throw cannot_encode("out of memory");
    liq_set_speed(attr.get(), 6);
    const Owned<liq_image> image(liq_image_create_rgba(attr.get(), rgba.data, rgba.cols, rgba.rows, 0));
    if (!image) throw cannot_encode("out of memory");
    liq_result* raw_result = nullptr;
    if (liq_image_quantize(image.get(), attr.get(), &raw_result) != LIQ_OK || !raw_result)
        throw cannot_encode("colour quantisation failed");
    const Owned<liq_result> result(raw_result);
    liq_set_dithering_level(result.get(), 1.0f);
    // Also without gaps, so total() is the exact size of the buffer in bytes.
    cv::Mat indices(rgb.rows, rgb.cols, CV_8UC1);
    if (liq_write_remapped_image(result.get(), image.get(), indices.data, indices.total()) != LIQ_OK)
        throw cannot_encode("colour quantisation failed");
    const liq_palette* palette = liq_get_palette(result.get());

    // giflib wants a power-of-two table; the unused entries stay black.
    const int used = static_cast<int>(palette->count);
    // Starts at 1 because the smallest table has two entries: 1 colour gives 2 entries, 100
    // colours give 7 bits and 128 entries, 256 give 8 bits.
    int bits = 1;
    while ((1 << bits) < used) ++bits;
    const Owned<ColorMapObject> map(GifMakeMapObject(1 << bits, nullptr));
    if (!map) throw cannot_encode("out of memory");
    for (int i = 0; i < (1 << bits); ++i) {
        const liq_color c = i < used ? palette->entries[i] : liq_color{0, 0, 0, 255};
        map->Colors[i] = GifColorType{c.r, c.g, c.b};
    }

    std::vector<unsigned char> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, append_bytes, &error);
    if (!gif) gif_failure(error);
    bool ok = EGifPutScreenDesc(gif, rgb.cols, rgb.rows, bits, 0, map.get()) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, rgb.cols, rgb.rows, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < rgb.rows; ++y) ok = EGifPutLine(gif, indices.ptr<GifPixelType>(y), rgb.cols) == GIF_OK;
    // Read before EGifCloseFile, which frees gif. The first failure is the one reported, even if
    // closing fails too.
    const int failure = ok ? 0 : gif->Error;
    if (EGifCloseFile(gif, &error) != GIF_OK && ok) gif_failure(error);
    if (!ok) gif_failure(failure);
    return out;
}

}  // namespace gizlova
