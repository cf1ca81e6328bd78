#include "imaging/image_io.h"

#include <QFileInfo>
#include <QString>
#include <algorithm>

#include "imaging/bounded_read.h"
#include "imaging/orientation.h"
#include "imaging/photo_decode.h"
#include "imaging/photo_fault.h"
#include "imaging/photo_format.h"

namespace gizlova {

namespace {

using Bytes = std::vector<unsigned char>;

// Runs f; an Error comes out as "{what}: {path} ({plain words}: {the libraries' or the system's
// reason})", of the same kind, so every caller (the batch's lines, the window's dialogs) names
// the file once.
template <class F>
auto naming_the_file(const char* what, const std::string& path, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const Error& e) {
        std::string message = what;
        message += ": ";
        message += path;
        message += " (";
        if (const std::string plain = plain_words(e); !plain.empty()) {
            message += plain;
            message += ": ";
        }
        message += reason_of(e);
        message += ")";
        throw Error(e.kind(), path, message, e.system_code());
    }
}

constexpr const char* kReadFailed = "Fotoğraf okunamadı";

}  // namespace

cv::Mat decode_photo_rgb(const Bytes& bytes, const std::string& path) {
    return naming_the_file(kReadFailed, path, [&] { return decode_photo_rgb(bytes); });
}

std::vector<unsigned char> read_photo_file(const std::string& path) {
    return naming_the_file(kReadFailed, path, [&] { return read_photo_bytes(path); });
}

cv::Mat read_photo_rgb(const std::string& path) {
    return naming_the_file(kReadFailed, path, [&] { return decode_photo_rgb(read_photo_bytes(path)); });
}

ReducedPhoto read_photo_rgb_reduced(const std::string& path, int min_side) {
    return naming_the_file(kReadFailed, path, [&] {
        const Bytes bytes = read_photo_bytes(path);
        int reduction = 1;
        cv::Size full;
        if (photo_format(bytes) == PhotoFormat::Jpeg) {
            // A damaged header reads whole, and the decode below reports it as a whole read does.
            std::pair<std::int64_t, std::int64_t> size{-1, -1};
            try {
                size = probe_photo_size(bytes);
            } catch (const Error&) {}
            const std::int64_t longer = std::max(size.first, size.second);
            if (size.first > 0 && size.second > 0) {
                // libjpeg rounds a reduced side up.
                for (int k : {8, 4, 2})
                    if ((longer + k - 1) / k >= min_side) {
                        reduction = k;
                        break;
                    }
                const bool turned = photo_orientation(bytes) >= 5;  // 5 to 8 swap the sides
                full =
                    turned ? cv::Size(int(size.second), int(size.first)) : cv::Size(int(size.first), int(size.second));
            }
        }
        ReducedPhoto photo;
        photo.rgb = decode_photo_rgb_reduced(bytes, reduction);
        photo.full_size = reduction > 1 ? full : photo.rgb.size();
        return photo;
    });
}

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

}  // namespace gizlova
