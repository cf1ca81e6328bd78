#include "imaging/image_io.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/color_profile.h"
#include "imaging/gif_writer.h"
#include "imaging/jpeg_check.h"
#include "imaging/jpeg_lossless.h"
#include "imaging/orientation.h"

namespace gizlova {

namespace {

// "<reason>: '<path>'", the form every file error takes. Built step by step: g++ 12 warns
// (-Wrestrict, a false positive) on the chained operator+ form.
ImageError path_error(const std::string& reason, const std::string& path) {
    std::string message = reason;
    message += ": '";
    message += path;
    message += "'";
    return ImageError(message);
}

using Bytes = std::vector<unsigned char>;

std::uint32_t be16(const Bytes& b, size_t i) { return (std::uint32_t(b[i]) << 8) | b[i + 1]; }
std::uint32_t be32(const Bytes& b, size_t i) { return (be16(b, i) << 16) | be16(b, i + 2); }
std::uint32_t le16(const Bytes& b, size_t i) { return std::uint32_t(b[i]) | (std::uint32_t(b[i + 1]) << 8); }
std::uint32_t le24(const Bytes& b, size_t i) { return le16(b, i) | (std::uint32_t(b[i + 2]) << 16); }
std::uint32_t le32(const Bytes& b, size_t i) { return le16(b, i) | (le16(b, i + 2) << 16); }

bool starts_with(const Bytes& b, const char* magic, size_t at = 0) {
    const size_t n = std::strlen(magic);
    return b.size() >= at + n && std::memcmp(b.data() + at, magic, n) == 0;
}

bool is_png(const Bytes& b) { return starts_with(b, "\x89PNG\r\n\x1a\n"); }
bool is_jpeg(const Bytes& b) { return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }
bool is_gif(const Bytes& b) { return starts_with(b, "GIF87a") || starts_with(b, "GIF89a"); }
bool is_bmp(const Bytes& b) { return starts_with(b, "BM"); }
bool is_webp(const Bytes& b) { return starts_with(b, "RIFF") && starts_with(b, "WEBP", 8); }
bool is_tiff(const Bytes& b) { return starts_with(b, "II*\0") || starts_with(b, "MM\0*"); }

const ImageError truncated() { return ImageError("image file is truncated"); }

struct JpegLayout {
    std::int64_t width = -1, height = -1;
    // The stream ends in entropy-coded data: at best only the end-of-image marker is missing.
    bool ends_in_scan = false;
};

// Walks the marker structure of a JPEG stream. Throws when the stream ends anywhere but in scan
// data or lacks a frame header: the decoder would otherwise fill the missing part with grey
// and report success.
JpegLayout check_jpeg(const Bytes& b) {
    std::int64_t width = -1, height = -1;
    size_t i = 2;
    const size_t n = b.size();
    bool in_scan = false;
    bool ends_in_scan = false;
    while (true) {
        if (in_scan) {
            // Entropy-coded data: skip to the next marker that is neither stuffing nor a restart.
            while (true) {
                const void* hit = std::memchr(b.data() + i, 0xFF, n - i);
                if (!hit || size_t(static_cast<const unsigned char*>(hit) - b.data()) + 1 >= n) {
                    ends_in_scan = true;
                    break;
                }
                i = static_cast<const unsigned char*>(hit) - b.data();
                const unsigned char m = b[i + 1];
                if (m == 0x00 || m == 0xFF || (m >= 0xD0 && m <= 0xD7)) {
                    i += (m == 0xFF) ? 1 : 2;
                    continue;
                }
                break;
            }
            if (ends_in_scan) break;
            in_scan = false;
        }
        if (i + 1 >= n) throw truncated();
        if (b[i] != 0xFF) throw ImageError("damaged JPEG file: bad marker");
        unsigned char marker = b[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (marker == 0xD9) break;  // end of image
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            i += 2;
            continue;
        }
        if (i + 3 >= n) throw truncated();
        const size_t length = be16(b, i + 2);
        if (length < 2) throw ImageError("damaged JPEG file: bad segment length");
        if (i + 2 + length > n) throw truncated();
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof && length >= 7 && width < 0) {
            height = be16(b, i + 5);
            width = be16(b, i + 7);
        }
        i += 2 + length;
        if (marker == 0xDA) in_scan = true;
    }
    if (width < 0) throw ImageError("damaged JPEG file: no frame header");
    return {width, height, ends_in_scan};
}

// Walks a GIF's blocks up to the end of its first image's data (the frame that is loaded).
// Throws when the file ends before that: the reader would return the frame half filled.
void check_gif_first_frame(const Bytes& b) {
    size_t i = 13;
    if (b.size() < i) throw truncated();
    if (b[10] & 0x80) i += 3 * (size_t(2) << (b[10] & 7));
    const auto skip_sub_blocks = [&](size_t j) {
        while (j < b.size() && b[j] != 0) j += size_t(b[j]) + 1;
        if (j >= b.size()) throw truncated();
        return j + 1;
    };
    while (i < b.size()) {
        if (b[i] == 0x21) {  // extension: label, then sub-blocks
            i = skip_sub_blocks(i + 2);
        } else if (b[i] == 0x2C) {  // the first image: descriptor, local table, code size, data
            if (i + 10 > b.size()) throw truncated();
            size_t j = i + 10;
            if (b[i + 9] & 0x80) j += 3 * (size_t(2) << (b[i + 9] & 7));
            skip_sub_blocks(j + 1);
            return;
        } else if (b[i] == 0x3B) {
            throw ImageError("damaged GIF file: no image");
        } else {
            throw ImageError("damaged GIF file: unknown block");
        }
    }
    throw truncated();
}

std::pair<std::int64_t, std::int64_t> probe_tiff(const Bytes& b) {
    const bool le = b[0] == 'I';
    auto u16 = [&](size_t i) { return le ? le16(b, i) : be16(b, i); };
    auto u32 = [&](size_t i) { return le ? le32(b, i) : be32(b, i); };
    if (b.size() < 8) throw truncated();
    const size_t ifd = u32(4);
    if (ifd + 2 > b.size()) throw truncated();
    const size_t count = u16(ifd);
    std::int64_t width = -1, height = -1;
    for (size_t k = 0; k < count; ++k) {
        const size_t e = ifd + 2 + 12 * k;
        if (e + 12 > b.size()) throw truncated();
        const std::uint32_t tag = u16(e), type = u16(e + 2);
        const std::int64_t value = type == 3 ? u16(e + 8) : type == 4 ? u32(e + 8) : -1;
        if (tag == 256) width = value;
        if (tag == 257) height = value;
    }
    return {width, height};
}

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

// reduction: 2, 4 or 8 decodes a JPEG at that fraction of its size (libjpeg's scaled decoding,
// colour only); 1 decodes anything whole.
std::optional<DecodedImage> decode_with_opencv(const Bytes& bytes, int reduction = 1) {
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
    out.rgba = raw.channels() == 4 && (!is_png(bytes) || (bytes.size() > 25 && bytes[25] == 6));
    // Stored as the camera read it; the orientation tag says how it stands upright.
    out.pixels = apply_orientation(out.pixels, photo_orientation(bytes));
    return out;
}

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
        throw ImageError("image size exceeds the limit of 250 megapixels");
    }
    QImage image = reader.read();
    if (image.isNull()) throw ImageError("cannot decode image: " + reader.errorString().toStdString());
    DecodedImage out;
    const bool gif = is_gif(bytes);
    if (image.hasAlphaChannel()) {
        image = image.convertToFormat(QImage::Format_RGBA8888);
        out.pixels = cv::Mat(image.height(), image.width(), CV_8UC4, image.bits(), size_t(image.bytesPerLine())).clone();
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
        out.pixels = cv::Mat(image.height(), image.width(), CV_8UC3, image.bits(), size_t(image.bytesPerLine())).clone();
    }
    return out;
}

// Closes a file descriptor when the read ends, however it ends.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// What a file's first bytes announce, read before the rest of the file.
struct HeaderSize {
    enum { Known, NeedMore, Unknown } state = Unknown;
    std::int64_t width = -1, height = -1;
};

// Width and height from the first n bytes of a photo, as probe_photo_size reads them from the
// whole file; NeedMore when a JPEG's frame header lies beyond them. Anything it cannot read is
// Unknown and left to the full check.
HeaderSize header_size(const unsigned char* b, size_t n) {
    const auto u16be = [&](size_t i) { return std::int64_t((std::uint32_t(b[i]) << 8) | b[i + 1]); };
    const auto u16le = [&](size_t i) { return std::int64_t(b[i] | (std::uint32_t(b[i + 1]) << 8)); };
    const auto u32le = [&](size_t i) { return std::uint32_t(u16le(i) | (u16le(i + 2) << 16)); };
    const auto magic = [&](const char* text, size_t at) {
        const size_t length = std::strlen(text);
        return n >= at + length && std::memcmp(b + at, text, length) == 0;
    };
    const auto known = [](std::int64_t w, std::int64_t h) { return HeaderSize{HeaderSize::Known, w, h}; };
    if (magic("\x89PNG\r\n\x1a\n", 0) && magic("IHDR", 12) && n >= 24) {
        return known((u16be(16) << 16) | u16be(18), (u16be(20) << 16) | u16be(22));
    }
    if ((magic("GIF87a", 0) || magic("GIF89a", 0)) && n >= 10) return known(u16le(6), u16le(8));
    if (magic("BM", 0) && n >= 26) {
        if (u32le(14) == 12) return known(u16le(18), u16le(20));
        return known(std::abs(std::int64_t(std::int32_t(u32le(18)))), std::abs(std::int64_t(std::int32_t(u32le(22)))));
    }
    if (magic("RIFF", 0) && magic("WEBP", 8) && n >= 30) {
        if (magic("VP8X", 12)) return known(1 + (u32le(24) & 0xFFFFFF), 1 + (u32le(27) & 0xFFFFFF));
        if (magic("VP8 ", 12)) return known(u16le(26) & 0x3FFF, u16le(28) & 0x3FFF);
        if (magic("VP8L", 12)) return known(1 + (u32le(21) & 0x3FFF), 1 + ((u32le(21) >> 14) & 0x3FFF));
        return {};
    }
    if (n < 3 || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF) return {};
    // JPEG: the segments up to the first frame header, as check_jpeg walks them.
    for (size_t i = 2;;) {
        if (i + 1 >= n) return {HeaderSize::NeedMore};
        if (b[i] != 0xFF) return {};
        const unsigned char marker = b[i + 1];
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            i += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return {};
        if (i + 3 >= n) return {HeaderSize::NeedMore};
        const size_t length = size_t(u16be(i + 2));
        if (length < 2) return {};
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof && length >= 7) {
            if (i + 9 > n) return {HeaderSize::NeedMore};
            return known(u16be(i + 7), u16be(i + 5));
        }
        i += 2 + length;
    }
}

// The most bytes a JPEG or BMP of that many pixels can need, at the same 8 bytes a pixel plus
// headers that kMaxPhotoFileBytes allows the largest photo. Animations and multi-page files
// (GIF, WebP, PNG, TIFF) hold many pictures of that size and are not bounded this way.
bool larger_than_its_pixels_need(const unsigned char* b, size_t n, std::uint64_t file_size, const HeaderSize& header) {
    const bool single_picture = (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) || (n >= 2 && b[0] == 'B' && b[1] == 'M');
    return single_picture && header.width > 0 && header.height > 0 &&
           file_size > std::uint64_t(header.width) * std::uint64_t(header.height) * 8 + (64u << 20);
}

// Opens path for reading when it is a regular file of at most max_bytes (checked before anything
// is read); too_large names the refusal. The descriptor and the file's size.
std::pair<int, std::uint64_t> open_regular_file(const std::string& path, std::uint64_t max_bytes,
                                                 const std::string& too_large) {
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever. Only regular
    // files are read, so the flag changes nothing for the reads themselves.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw path_error(std::strerror(errno), path);
    FdCloser closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw path_error(std::strerror(errno), path);
    if (S_ISDIR(st.st_mode)) throw path_error(std::strerror(EISDIR), path);
    if (!S_ISREG(st.st_mode)) throw path_error("not a regular file", path);
    if (st.st_size < 0 || std::uint64_t(st.st_size) > max_bytes)
        throw path_error(too_large + " (" + std::to_string(st.st_size) + " bytes)", path);
    closer.fd = -1;
    return {fd, std::uint64_t(st.st_size)};
}

Bytes read_all(const std::string& path) {
    // A file larger than any photo the pixel limit lets through is refused unread.
    const auto [fd, size] = open_regular_file(path, kMaxPhotoFileBytes, "file too large for a photo");
    const FdCloser closer{fd};
    Bytes bytes;
    size_t done = 0;
    bool at_end = false;
    // Reads on until upto bytes are in (or the file ends), the buffer grown to match.
    const auto read_up_to = [&](size_t upto) {
        if (bytes.size() < upto) bytes.resize(upto);
        while (done < upto) {
            const ssize_t n = ::read(fd, bytes.data() + done, upto - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw path_error(std::strerror(errno), path);
            }
            if (n == 0) {
                at_end = true;
                return;
            }
            done += size_t(n);
        }
    };
    // The header first, in growing steps: a photo the pixel limit refuses, or a file far larger
    // than its pixels could need, is refused before its body is read (a sparse file may announce
    // gigabytes of nothing).
    const size_t file_size = static_cast<size_t>(size);
    for (size_t head = 65536;; head *= 2) {
        read_up_to(std::min(head, file_size));
        const HeaderSize header = header_size(bytes.data(), done);
        if (header.state == HeaderSize::Known) {
            if (header.width > 0 && header.height > 0 && header.width > kMaxPhotoPixels / header.height) {
                throw path_error("image size (" + std::to_string(header.width) + "x" + std::to_string(header.height) +
                                     ") exceeds the limit of 250 megapixels",
                                 path);
            }
            if (larger_than_its_pixels_need(bytes.data(), done, file_size, header)) {
                throw path_error("file too large for a photo of " + std::to_string(header.width) + "x" +
                                     std::to_string(header.height) + " (" + std::to_string(file_size) + " bytes)",
                                 path);
            }
        }
        if (header.state != HeaderSize::NeedMore || at_end || done >= file_size) break;
    }
    while (!at_end) {
        read_up_to(std::max(file_size, done));
        if (at_end) break;
        // The file may have grown since fstat; read on in steps, within the same limit.
        if (done >= kMaxPhotoFileBytes) {
            unsigned char probe;
            const ssize_t more = ::read(fd, &probe, 1);
            if (more > 0) throw path_error("file too large for a photo", path);
            if (more == 0) break;
            if (errno == EINTR) continue;
            throw path_error(std::strerror(errno), path);
        }
        read_up_to(std::min<size_t>(kMaxPhotoFileBytes, done + 65536));
    }
    bytes.resize(done);
    return bytes;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

}  // namespace

std::pair<std::int64_t, std::int64_t> probe_photo_size(const Bytes& b) {
    if (is_png(b)) {
        if (b.size() < 26 || !starts_with(b, "IHDR", 12)) throw truncated();
        return {be32(b, 16), be32(b, 20)};
    }
    if (is_jpeg(b)) {
        const JpegLayout jpeg = check_jpeg(b);
        return {jpeg.width, jpeg.height};
    }
    if (is_gif(b)) {
        if (b.size() < 10) throw truncated();
        check_gif_first_frame(b);
        return {le16(b, 6), le16(b, 8)};
    }
    if (is_bmp(b) && b.size() >= 18) {
        if (b.size() < 26) throw truncated();
        if (le32(b, 14) == 12) return {le16(b, 18), le16(b, 20)};
        const auto w = std::int64_t(std::int32_t(le32(b, 18)));
        const auto h = std::int64_t(std::int32_t(le32(b, 22)));
        return {std::abs(w), std::abs(h)};
    }
    if (is_webp(b)) {
        if (b.size() < 30) throw truncated();
        if (starts_with(b, "VP8X", 12)) return {1 + std::int64_t(le24(b, 24)), 1 + std::int64_t(le24(b, 27))};
        if (starts_with(b, "VP8 ", 12)) return {le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
        if (starts_with(b, "VP8L", 12)) {
            const std::uint32_t bits = le32(b, 21);
            return {1 + std::int64_t(bits & 0x3FFF), 1 + std::int64_t((bits >> 14) & 0x3FFF)};
        }
        return {-1, -1};
    }
    if (is_tiff(b)) return probe_tiff(b);
    return {-1, -1};
}

namespace {

// decode_photo, a JPEG at 1/reduction of its size.
DecodedImage decode_photo_reduced(const Bytes& bytes, int reduction) {
    if (bytes.empty()) throw ImageError("cannot identify image file: the file is empty");
    if (bytes.size() > kMaxPhotoFileBytes) throw ImageError("file too large for a photo");
    const auto [width, height] = probe_photo_size(bytes);
    if (width == 0 || height == 0) throw ImageError("damaged image file: zero width or height");
    // Each side fits 32 bits, so the product cannot overflow; compared by division all the same.
    if (width > 0 && height > 0 && width > kMaxPhotoPixels / height) {
        throw ImageError("image size (" + std::to_string(width) + "x" + std::to_string(height) +
                         ") exceeds the limit of 250 megapixels");
    }
    if (is_jpeg(bytes)) {
        // Cameras and cut transfers often leave off only the end-of-image marker: accepted when
        // the scan data itself is complete, refused when it stops inside the scan.
        const bool without_end = check_jpeg(bytes).ends_in_scan;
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
        if (without_end && data.damage == JpegDataCheck::Damage::EndsEarly) throw truncated();
        if (data.damage != JpegDataCheck::Damage::None) throw ImageError("damaged JPEG file (" + data.message + ")");
        if (auto decoded = decode_with_opencv(stream, reduction)) return std::move(*decoded);
        throw ImageError("damaged or truncated image file");
    }
    if (auto decoded = decode_with_opencv(bytes)) return std::move(*decoded);
    // PNG, JPEG and BMP that OpenCV could not decode are damaged; a second decoder would only
    // return a half-filled picture. Animated WEBP and some TIFF variants go to Qt's readers.
    const bool known = is_webp(bytes) || is_tiff(bytes);
    if (is_png(bytes) || is_jpeg(bytes) || is_bmp(bytes)) throw ImageError("damaged or truncated image file");
    if (auto decoded = decode_with_qt(bytes)) return std::move(*decoded);
    throw ImageError(known ? "damaged or truncated image file" : "cannot identify image file");
}

}  // namespace

DecodedImage decode_photo(const Bytes& bytes) { return decode_photo_reduced(bytes, 1); }

cv::Mat _normalize_to_rgb(const DecodedImage& image) {
    cv::Mat src = image.pixels;
    if (src.empty()) throw ImageError("empty image");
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
        default: throw ImageError("unsupported number of channels: " + std::to_string(src.channels()));
    }
    return rgb;
}

namespace {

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
        throw ImageError(e.what());
    } catch (const std::bad_alloc&) {
        throw ImageError("not enough memory to decode the image");
    }
}

}  // namespace

cv::Mat decode_photo_rgb(const Bytes& bytes) { return decode_photo_rgb_reduced(bytes, 1); }

namespace {

// The reason in plain Turkish words for the libraries' and the system's English texts; empty
// when none fits (the English text is then shown alone).
std::string plain_reason(const std::string& reason) {
    const std::pair<std::string, const char*> table[] = {
        {"the file is empty", "dosya boş"},
        {"cannot identify", "dosya bir resim değil"},
        {"truncated", "dosya bozuk ya da eksik"},
        {"damaged", "dosya bozuk ya da eksik"},
        {"megapixels", "fotoğraf çok büyük"},
        {"too large", "dosya çok büyük"},
        {std::strerror(ENOENT), "dosya yok"},
        {std::strerror(EACCES), "izin yok"},
        {std::strerror(EISDIR), "bu bir klasör"},
        {"not a regular file", "sıradan bir dosya değil"},
        {std::strerror(ENOSPC), "diskte yer kalmadı"},
        {std::strerror(EFBIG), "dosya çok büyük"},
        {std::strerror(EROFS), "salt okunur bir yer"},
        {"not enough memory", "bellek yetmedi"},
        {"extension", "dosya uzantısı tanınmıyor"},
        {"cannot decode", "resim çözülemedi"},
        {"encode", "resim kodlanamadı"},
    };
    for (const auto& [needle, plain] : table)
        if (reason.find(needle) != std::string::npos) return plain;
    return {};
}

// Runs f; an ImageError comes out as "{what}: {path} ({plain reason}: {English reason})", so
// every caller (the batch's lines, the window's dialogs) names the file.
template <class F>
auto naming_the_file(const char* what, const std::string& path, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const ImageError& e) {
        std::string reason = e.what();
        // path_error's "...: '<path>'" would name the file twice.
        if (const std::string suffix = ": '" + path + "'"; reason.ends_with(suffix))
            reason.resize(reason.size() - suffix.size());
        std::string message = what;
        message += ": ";
        message += path;
        message += " (";
        if (const std::string plain = plain_reason(reason); !plain.empty()) {
            message += plain;
            message += ": ";
        }
        message += reason;
        message += ")";
        throw ImageError(message);
    }
}

constexpr const char* kReadFailed = "Fotoğraf okunamadı";

}  // namespace

cv::Mat decode_photo_rgb(const Bytes& bytes, const std::string& path) {
    return naming_the_file(kReadFailed, path, [&] { return decode_photo_rgb(bytes); });
}

std::vector<unsigned char> read_photo_file(const std::string& path) {
    return naming_the_file(kReadFailed, path, [&] { return read_all(path); });
}

cv::Mat read_photo_rgb(const std::string& path) {
    return naming_the_file(kReadFailed, path, [&] { return decode_photo_rgb(read_all(path)); });
}

ReducedPhoto read_photo_rgb_reduced(const std::string& path, int min_side) {
    return naming_the_file(kReadFailed, path, [&] {
        const Bytes bytes = read_all(path);
        int reduction = 1;
        cv::Size full;
        if (is_jpeg(bytes)) {
            // A damaged header reads whole, and the decode below reports it as a whole read does.
            std::pair<std::int64_t, std::int64_t> size{-1, -1};
            try {
                size = probe_photo_size(bytes);
            } catch (const ImageError&) {
            }
            const std::int64_t longer = std::max(size.first, size.second);
            if (size.first > 0 && size.second > 0) {
                // libjpeg rounds a reduced side up.
                for (int k : {8, 4, 2})
                    if ((longer + k - 1) / k >= min_side) {
                        reduction = k;
                        break;
                    }
                const bool turned = photo_orientation(bytes) >= 5;  // 5 to 8 swap the sides
                full = turned ? cv::Size(int(size.second), int(size.first)) : cv::Size(int(size.first), int(size.second));
            }
        }
        ReducedPhoto photo;
        photo.rgb = decode_photo_rgb_reduced(bytes, reduction);
        photo.full_size = reduction > 1 ? full : photo.rgb.size();
        return photo;
    });
}

namespace {

// The JPEG source's coefficients kept wherever rgb still shows the source as read; nullopt when
// the source cannot be kept (encode_jpeg_keeping_untouched) or does not decode.
std::optional<Bytes> encode_keeping_source(const cv::Mat& rgb, const Bytes& source) {
    if (!is_jpeg(source)) return std::nullopt;
    // The kept blocks hold the source's own colours: only an sRGB (or untagged) source has the
    // colours the output shows without its profile.
    if (profile_needs_conversion(embedded_icc_profile(source))) return std::nullopt;
    // Decoded as the reader decodes it (the source was checked whole when it was read).
    cv::Mat reference;
    try {
        const std::optional<DecodedImage> decoded = decode_with_opencv(source);
        if (!decoded) return std::nullopt;
        reference = _normalize_to_rgb(*decoded);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return encode_jpeg_keeping_untouched(rgb, reference, source, photo_orientation(source));
}

}  // namespace

std::vector<unsigned char> encode_photo_rgb(const cv::Mat& rgb, const std::string& extension, const Bytes* source) {
    if (rgb.empty() || rgb.type() != CV_8UC3) throw ImageError("no RGB image to write");
    const std::string ext = lower(extension);
    if (ext.size() < 2 || ext[0] != '.') {
        throw ImageError("the file name has no extension, so the image format is unknown");
    }
    if (ext == ".gif") return encode_gif(rgb);
    if (source && (ext == ".jpg" || ext == ".jpeg")) {
        if (auto kept = encode_keeping_source(rgb, *source)) return std::move(*kept);
    }
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    std::vector<int> params;
    if (ext == ".jpg" || ext == ".jpeg") params = {cv::IMWRITE_JPEG_QUALITY, 95};
    Bytes out;
    bool encoder_found = true;
    try {
        if (!cv::imencode(ext, bgr, out, params)) throw ImageError("could not encode the image as " + ext);
        return out;
    } catch (const cv::Exception&) {
        encoder_found = false;
    }
    // Formats OpenCV does not write but Qt does (ICO, XPM...).
    const QByteArray format = QByteArray::fromStdString(ext.substr(1));
    if (!encoder_found && QImageWriter::supportedImageFormats().contains(format)) {
        const QImage image(rgb.data, rgb.cols, rgb.rows, int(rgb.step), QImage::Format_RGB888);
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        if (!writer.write(image)) throw ImageError(writer.errorString().toStdString());
        return Bytes(data.begin(), data.end());
    }
    throw ImageError("unknown file extension: " + extension);
}

TemporaryFile create_temporary_beside(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path target(path);
    std::string hidden_name = ".";  // step by step: g++ 12 warns (-Wrestrict) on "." + string
    hidden_name += target.filename().string();
    const std::string prefix =
        (target.parent_path() / hidden_name).string() + ".tmp-" + std::to_string(::getpid()) + "-";
    std::random_device random;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = prefix + std::to_string(counter++) + "-" + std::to_string(random() % 1000000);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) throw path_error(std::strerror(errno), path);
    }
    if (fd < 0) throw path_error(std::strerror(EEXIST), path);
    return {fd, temp};
}

namespace {

// Writes data into a file of create_temporary_beside, then renames it over path: a failure
// never destroys the existing file, several processes writing into one folder never share a temporary file, and a symlink
// at path is replaced itself rather than written through. keep_mode: the replaced file's
// permissions, or -1 for a new file's default.
void replace_file_atomically(const std::string& path, const Bytes& data, int keep_mode) {
    const TemporaryFile created = create_temporary_beside(path);
    const int fd = created.fd;
    const std::string& temp = created.path;
    const auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw path_error(std::strerror(err), path);
    };
    for (size_t done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(n < 0 ? errno : ENOSPC);
        done += size_t(n);
    }
    if (keep_mode >= 0 && ::fchmod(fd, mode_t(keep_mode)) != 0) fail(errno);
    if (::fdatasync(fd) != 0) fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw path_error(std::strerror(err), path);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw path_error(std::strerror(err), path);
    }
}

}  // namespace

Bytes write_photo_rgb(const cv::Mat& rgb, const std::string& path, const Bytes* source) {
    Bytes encoded;
    naming_the_file("Fotoğraf kaydedilemedi", path, [&] {
        // Encode first: nothing touches the disk unless there is something valid to write.
        const QString suffix = QFileInfo(QString::fromStdString(path)).suffix();
        encoded = encode_photo_rgb(rgb, suffix.isEmpty() ? std::string() : (QStringLiteral(".") + suffix).toStdString(),
                                   source);
        write_file_replacing(path, encoded);
    });
    return encoded;
}

void write_file_replacing(const std::string& path, const Bytes& data) {
    // The entry itself, not what a symlink points to.
    struct stat entry {};
    const bool exists = ::lstat(path.c_str(), &entry) == 0;
    if (exists && S_ISDIR(entry.st_mode)) throw path_error("Is a directory", path);
    const bool regular = exists && S_ISREG(entry.st_mode);
    if (regular && ::access(path.c_str(), W_OK) != 0) throw path_error("Permission denied", path);
    replace_file_atomically(path, data, regular ? int(entry.st_mode & 07777) : -1);
}

namespace {

// Where write_report_file sends its bytes: a descriptor to write through, or -1 to replace the
// entry at path. Throws for what it refuses.
enum class ReportTarget { Replace, OpenPath, Stdout, Stderr };

ReportTarget report_target(const std::string& path) {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0 || S_ISREG(entry.st_mode)) return ReportTarget::Replace;
    if (S_ISDIR(entry.st_mode)) throw path_error("Is a directory", path);
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0) {
        // A dangling link is replaced, as before any file was there.
        if (S_ISLNK(entry.st_mode)) return ReportTarget::Replace;
        throw path_error(std::strerror(errno), path);
    }
    if (S_ISCHR(target.st_mode) || S_ISFIFO(target.st_mode)) return ReportTarget::OpenPath;
    if (S_ISBLK(target.st_mode)) throw path_error("a block device, not a file a report may go to", path);
    if (S_ISSOCK(target.st_mode)) throw path_error("a socket, not a file a report may go to", path);
    if (S_ISDIR(target.st_mode)) throw path_error("Is a directory", path);
    // A link to the file a redirection opened ("> out.json", seen as /dev/stdout).
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat open_file {};
        if (::fstat(fd, &open_file) == 0 && open_file.st_dev == target.st_dev && open_file.st_ino == target.st_ino)
            return fd == STDOUT_FILENO ? ReportTarget::Stdout : ReportTarget::Stderr;
    }
    return ReportTarget::Replace;
}

void write_all(int fd, const Bytes& data, const std::string& path) {
    for (size_t done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw path_error(std::strerror(n < 0 ? errno : ENOSPC), path);
        done += size_t(n);
    }
}

}  // namespace

void write_report_file(const std::string& path, const Bytes& data) {
    switch (report_target(path)) {
        case ReportTarget::Replace: write_file_replacing(path, data); return;
        case ReportTarget::Stdout: write_all(STDOUT_FILENO, data, path); return;
        case ReportTarget::Stderr: write_all(STDERR_FILENO, data, path); return;
        case ReportTarget::OpenPath: break;
    }
    // No O_CREAT and no O_TRUNC: the device or FIFO is there and stays what it is.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw path_error(std::strerror(errno), path);
    const FdCloser closer{fd};
    struct stat st {};
    // Checked again on what was opened: the entry may have changed since it was looked at.
    if (::fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))
        throw path_error("not a device or FIFO any more", path);
    write_all(fd, data, path);
}

bool report_written_through(const std::string& path) {
    try {
        return report_target(path) != ReportTarget::Replace;
    } catch (const ImageError&) {
        return false;
    }
}

Bytes read_regular_file(const std::string& path, std::uint64_t max_bytes) {
    const auto [fd, size] = open_regular_file(path, max_bytes, "too large");
    const FdCloser closer{fd};
    Bytes bytes;
    // One byte past the limit is asked for, so a file that grows while read is caught too.
    const size_t cap = size_t(max_bytes) + 1;
    size_t done = 0;
    bytes.resize(std::min(cap, size_t(size) + 1));
    for (;;) {
        if (done == bytes.size()) {
            if (bytes.size() >= cap) throw path_error("too large (more than " + std::to_string(max_bytes) + " bytes)", path);
            bytes.resize(std::min(cap, bytes.size() * 2));
        }
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw path_error(std::strerror(errno), path);
        }
        if (n == 0) break;
        done += size_t(n);
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace gizlova
