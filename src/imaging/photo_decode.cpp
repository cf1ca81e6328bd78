#include "imaging/photo_decode.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <new>
#include <optional>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/color_profile.h"
#include "imaging/jpeg_check.h"
#include "imaging/orientation.h"
#include "imaging/photo_fault.h"
#include "imaging/photo_format.h"

namespace gizlova {

namespace {

using Bytes = std::vector<unsigned char>;

// What the GIF's first frame uses as its transparent colour, if any.
std::optional<cv::Vec3b> gif_transparent_color(const Bytes& b) {
    if (b.size() < 13) return std::nullopt;
    size_t i = 13;
    std::optional<int> transparent_index;
    size_t global_table = 0;
    int global_entries = 0;
    if (b[10] & 0x80) {
        global_entries = 1 << ((b[10] & 7) + 1);
        global_table = i;
        i += 3 * size_t(global_entries);
    }
    while (i < b.size()) {
        if (b[i] == 0x21) {  // extension
            if (i + 2 >= b.size()) return std::nullopt;
            const unsigned char label = b[i + 1];
            size_t j = i + 2;
            if (label == 0xF9 && j + 4 < b.size() && b[j] == 4) {
                if (b[j + 1] & 1) transparent_index = b[j + 4];
                else transparent_index.reset();
            }
            while (j < b.size() && b[j] != 0) j += size_t(b[j]) + 1;
            i = j + 1;
        } else if (b[i] == 0x2C) {  // the first image
            if (!transparent_index || i + 10 > b.size()) return std::nullopt;
            size_t table = global_table;
            int entries = global_entries;
            if (b[i + 9] & 0x80) {
                table = i + 10;
                entries = 1 << ((b[i + 9] & 7) + 1);
            }
            if (*transparent_index >= entries) return std::nullopt;
            const size_t at = table + 3 * size_t(*transparent_index);
            if (table == 0 || at + 3 > b.size()) return std::nullopt;
            return cv::Vec3b(b[at], b[at + 1], b[at + 2]);
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// BGR to RGB in place: a converted copy would hold the photo twice while it is made.
void swap_red_and_blue(cv::Mat& bgr) {
    for (int y = 0; y < bgr.rows; ++y) {
        unsigned char* p = bgr.ptr<unsigned char>(y);
        for (unsigned char* end = p + 3 * std::size_t(bgr.cols); p != end; p += 3) std::swap(p[0], p[2]);
    }
}

}  // namespace

std::optional<DecodedImage> decode_with_opencv(const Bytes& bytes, int reduction) {
    // IMREAD_UNCHANGED keeps alpha and bit depth; both leave the orientation tag to us.
    const int flags = reduction == 2   ? cv::IMREAD_REDUCED_COLOR_2 | cv::IMREAD_IGNORE_ORIENTATION
                      : reduction == 4 ? cv::IMREAD_REDUCED_COLOR_4 | cv::IMREAD_IGNORE_ORIENTATION
                      : reduction == 8 ? cv::IMREAD_REDUCED_COLOR_8 | cv::IMREAD_IGNORE_ORIENTATION
                                       : cv::IMREAD_UNCHANGED;
    cv::Mat raw;
    try {
        raw = cv::imdecode(cv::Mat(1, int(bytes.size()), CV_8UC1, const_cast<unsigned char*>(bytes.data())), flags);
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
    if (raw.empty()) return std::nullopt;
    DecodedImage out;
    switch (raw.channels()) {
        case 3:
            if (raw.type() == CV_8UC3) {
                swap_red_and_blue(raw);
                out.pixels = raw;
            } else {
                cv::cvtColor(raw, out.pixels, cv::COLOR_BGR2RGB);
            }
            break;
        case 4: cv::cvtColor(raw, out.pixels, cv::COLOR_BGRA2RGBA); break;
        default: out.pixels = raw; break;
    }
    // A PNG palette or grey+alpha file also comes out with four channels; only a true RGBA
    // file (colour type 6) carries per-pixel opacity to composite.
    out.rgba =
        raw.channels() == 4 && (photo_format(bytes) != PhotoFormat::Png || (bytes.size() > 25 && bytes[25] == 6));
    // Stored as the camera read it; the orientation tag says how it stands upright.
    out.pixels = apply_orientation(out.pixels, photo_orientation(bytes));
    return out;
}

namespace {

std::optional<DecodedImage> decode_with_qt(const Bytes& bytes) {
    // Qt's readers refuse images over 128 MB by default (33 MP in 32-bit pixels); photos are held
    // to the pixel limit instead, at up to 8 bytes a pixel (64-bit formats). Process-wide, set once.
    static const bool allocation_limit_set = [] {
        QImageReader::setAllocationLimit(int((std::uint64_t(kMaxPhotoPixels) * 8 + (1u << 20) - 1) >> 20));
        return true;
    }();
    (void)allocation_limit_set;
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);  // the orientation the file notes
    if (!reader.canRead()) return std::nullopt;
    const QSize announced = reader.size();
    if (announced.isValid() && announced.width() > kMaxPhotoPixels / std::max(1, announced.height())) {
        throw PhotoFault(ErrorKind::BadInput, kPlainTooManyPixels, "image size exceeds the limit of 250 megapixels");
    }
    QImage image = reader.read();
    if (image.isNull())
        throw PhotoFault(ErrorKind::BadInput, "resim çözülemedi",
                         "cannot decode image: " + reader.errorString().toStdString());
    DecodedImage out;
    const bool gif = photo_format(bytes) == PhotoFormat::Gif;
    if (image.hasAlphaChannel()) {
        image = image.convertToFormat(QImage::Format_RGBA8888);
        out.pixels =
            cv::Mat(image.height(), image.width(), CV_8UC4, image.bits(), size_t(image.bytesPerLine())).clone();
        out.rgba = !gif;
        if (gif) {
            // The transparent index keeps its own palette colour, as a plain conversion does.
            if (auto colour = gif_transparent_color(bytes)) {
                out.pixels.forEach<cv::Vec4b>([&](cv::Vec4b& p, const int*) {
                    if (p[3] == 0) p = cv::Vec4b((*colour)[0], (*colour)[1], (*colour)[2], 0);
                });
            }
        }
    } else {
        image = image.convertToFormat(QImage::Format_RGB888);
        out.pixels =
            cv::Mat(image.height(), image.width(), CV_8UC3, image.bits(), size_t(image.bytesPerLine())).clone();
    }
    return out;
}

// decode_photo, a JPEG at 1/reduction of its size.
DecodedImage decode_photo_reduced(const Bytes& bytes, int reduction) {
    if (bytes.empty())
        throw PhotoFault(ErrorKind::BadInput, "dosya boş", "cannot identify image file: the file is empty");
    if (bytes.size() > kMaxPhotoFileBytes)
        throw PhotoFault(ErrorKind::BadInput, kPlainTooLarge, "file too large for a photo");
    const PhotoFormat format = photo_format(bytes);
    const PhotoHeader header = walk_photo_header(bytes.data(), bytes.size(), true);
    const std::int64_t width = header.width, height = header.height;
    if (width == 0 || height == 0) throw damaged_file("damaged image file: zero width or height");
    // Each side fits 32 bits, so the product cannot overflow; compared by division all the same.
    if (width > 0 && height > 0 && width > kMaxPhotoPixels / height) {
        throw PhotoFault(ErrorKind::BadInput, kPlainTooManyPixels,
                         "image size (" + std::to_string(width) + "x" + std::to_string(height) +
                             ") exceeds the limit of 250 megapixels");
    }
    if (format == PhotoFormat::Jpeg) {
        // Cameras and cut transfers often leave off only the end-of-image marker: accepted when
        // the scan data itself is complete, refused when it stops inside the scan.
        const bool without_end = header.ends_in_scan;
        Bytes completed;
        if (without_end) {
            completed.reserve(bytes.size() + 2);
            completed = bytes;
            completed.insert(completed.end(), {0xFF, 0xD9});
        }
        const Bytes& stream = without_end ? completed : bytes;
        // A stream may end in its marker and still be cut short or damaged inside: the decoder
        // would fill the rest with grey rows and report success. Its own warnings say so.
        const JpegDataCheck data = check_jpeg_data(stream.data(), stream.size());
        if (without_end && data.damage == JpegDataCheck::Damage::EndsEarly) throw truncated_file();
        if (data.damage != JpegDataCheck::Damage::None) throw damaged_file("damaged JPEG file (" + data.message + ")");
        if (auto decoded = decode_with_opencv(stream, reduction)) return std::move(*decoded);
        throw damaged_file("damaged or truncated image file");
    }
    if (auto decoded = decode_with_opencv(bytes)) return std::move(*decoded);
    // PNG, JPEG and BMP that OpenCV could not decode are damaged; a second decoder would only
    // return a half-filled picture. Animated WEBP and some TIFF variants go to Qt's readers.
    if (format == PhotoFormat::Png || format == PhotoFormat::Bmp) throw damaged_file("damaged or truncated image file");
    if (auto decoded = decode_with_qt(bytes)) return std::move(*decoded);
    if (format == PhotoFormat::WebP || format == PhotoFormat::Tiff)
        throw damaged_file("damaged or truncated image file");
    throw PhotoFault(ErrorKind::Unsupported, kPlainNotAnImage, "cannot identify image file");
}

}  // namespace

std::pair<std::int64_t, std::int64_t> probe_photo_size(const Bytes& bytes) {
    const PhotoHeader header = walk_photo_header(bytes.data(), bytes.size(), true);
    return {header.width, header.height};
}

DecodedImage decode_photo(const Bytes& bytes) { return decode_photo_reduced(bytes, 1); }

cv::Mat _normalize_to_rgb(const DecodedImage& image) {
    cv::Mat src = image.pixels;
    if (src.empty()) throw PhotoFault(ErrorKind::Internal, "", "empty image");
    if (src.depth() == CV_16U) {
        src.convertTo(src, CV_8U, 1.0 / 257.0);
    } else if (src.depth() == CV_32F || src.depth() == CV_64F) {
        src.convertTo(src, CV_8U, 255.0);
    } else if (src.depth() != CV_8U) {
        src.convertTo(src, CV_8U);
    }
    cv::Mat rgb;
    switch (src.channels()) {
        case 1: cv::cvtColor(src, rgb, cv::COLOR_GRAY2RGB); break;
        case 2: {
            cv::Mat grey;
            cv::extractChannel(src, grey, 0);
            cv::cvtColor(grey, rgb, cv::COLOR_GRAY2RGB);
            break;
        }
        case 3: rgb = src.isContinuous() ? src : src.clone(); break;
        case 4:
            if (!image.rgba) {
                cv::cvtColor(src, rgb, cv::COLOR_RGBA2RGB);
                break;
            }
            rgb.create(src.rows, src.cols, CV_8UC3);
            for (int y = 0; y < src.rows; ++y) {
                const unsigned char* in = src.ptr<unsigned char>(y);
                unsigned char* out = rgb.ptr<unsigned char>(y);
                for (int x = 0; x < src.cols; ++x, in += 4, out += 3) {
                    // Paste over white through the alpha mask, rounded as x / 255.
                    const unsigned a = in[3], keep = 255 - a;
                    for (int c = 0; c < 3; ++c) {
                        const unsigned t = 255 * keep + in[c] * a + 128;
                        out[c] = static_cast<unsigned char>(((t >> 8) + t) >> 8);
                    }
                }
            }
            break;
        default:
            throw PhotoFault(ErrorKind::Unsupported, "",
                             "unsupported number of channels: " + std::to_string(src.channels()));
    }
    return rgb;
}

cv::Mat decode_photo_rgb_reduced(const Bytes& bytes, int reduction) {
    try {
        cv::Mat rgb = _normalize_to_rgb(decode_photo_reduced(bytes, reduction));
        // A photo in another colour space than sRGB would show, be examined and be written with
        // shifted colours: its pixels become sRGB here, and its profile is not written.
        if (const Bytes icc = embedded_icc_profile(bytes); !icc.empty()) {
            convert_to_srgb(rgb, icc);
        }
        return rgb;
    } catch (const cv::Exception& e) {
        throw PhotoFault(ErrorKind::BadInput, "", e.what());
    } catch (const std::bad_alloc&) {
        throw PhotoFault(ErrorKind::Internal, kPlainNoMemory, "not enough memory to decode the image");
    }
}

cv::Mat decode_photo_rgb(const Bytes& bytes) { return decode_photo_rgb_reduced(bytes, 1); }

}  // namespace gizlova
