#include "imaging/image_io.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <algorithm>
#include <cctype>
#include <optional>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/color_profile.h"
#include "imaging/gif_writer.h"
#include "imaging/jpeg_lossless.h"
#include "imaging/orientation.h"
#include "imaging/photo_decode.h"
#include "imaging/photo_fault.h"
#include "imaging/photo_format.h"

namespace gizlova {

namespace {

using Bytes = std::vector<unsigned char>;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The JPEG source's coefficients kept wherever rgb still shows the source as read; nullopt when
// the source cannot be kept (encode_jpeg_keeping_untouched) or does not decode.
std::optional<Bytes> encode_keeping_source(const cv::Mat& rgb, const Bytes& source) {
    if (photo_format(source) != PhotoFormat::Jpeg) return std::nullopt;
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
    if (rgb.empty() || rgb.type() != CV_8UC3) throw PhotoFault(ErrorKind::Internal, "", "no RGB image to write");
    const std::string ext = lower(extension);
    if (ext.size() < 2 || ext[0] != '.') {
        throw PhotoFault(ErrorKind::Unsupported, kPlainNoExtension,
                         "the file name has no extension, so the image format is unknown");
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
        if (!cv::imencode(ext, bgr, out, params))
            throw PhotoFault(ErrorKind::Internal, kPlainCannotEncode, "could not encode the image as " + ext);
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
        if (!writer.write(image)) throw PhotoFault(ErrorKind::Io, "", writer.errorString().toStdString());
        return Bytes(data.begin(), data.end());
    }
    throw PhotoFault(ErrorKind::Unsupported, kPlainNoExtension, "unknown file extension: " + extension);
}

}  // namespace gizlova
