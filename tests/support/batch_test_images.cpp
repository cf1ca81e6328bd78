/*
 * Makes single-colour photos, reads pictures back as RGB and extracts JPEG quantisation tables.
 * Comparing a file's tables with those of a reference encoded at a known quality shows which
 * quality the file was saved with. Both sides go through the same segment walk, so their bytes
 * line up.
 */
#include "support/batch_test_images.h"

#include <QDir>
#include <QFile>
#include <algorithm>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace gizlova::testing {

namespace {

std::vector<unsigned char> quant_tables_of(const std::vector<unsigned char>& jpeg) {
    std::vector<unsigned char> tables;
    std::size_t pos = 2;  // after the start-of-image marker
    // Each step needs four readable bytes: 0xFF, the marker and a two-byte length.
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const unsigned char marker = jpeg[pos + 1];
        // The length is big-endian and counts its own two bytes but not the marker. For 0x00 0x43
        // it is 67, so 65 bytes of tables are copied from pos + 4 and pos advances by 69.
        const std::size_t length = (std::size_t(jpeg[pos + 2]) << 8) | jpeg[pos + 3];
        if (marker == 0xDA) break;  // start of scan: no tables follow
        if (marker == 0xDB && pos + 2 + length <= jpeg.size()) {
            tables.insert(tables.end(), jpeg.begin() + pos + 4, jpeg.begin() + pos + 2 + length);
        }
        pos += 2 + length;
    }
    return tables;
}

}  // namespace

void write_test_photo(const QString& path, int width, int height, cv::Vec3b rgb) {
    // OpenCV writes pixels as BGR, so the channels are swapped: red (255, 0, 0) becomes Scalar(0,
    // 0, 255).
    cv::Mat bgr(height, width, CV_8UC3, cv::Scalar(rgb[2], rgb[1], rgb[0]));
    cv::imwrite(path.toStdString(), bgr, {cv::IMWRITE_JPEG_QUALITY, 100});
}

cv::Mat read_test_photo(const QString& path, bool keep_alpha) {
    const cv::Mat raw = cv::imread(path.toStdString(), keep_alpha ? cv::IMREAD_UNCHANGED : cv::IMREAD_COLOR);
    cv::Mat out;
    // cvtColor throws on an empty matrix, so an unreadable file returns an empty result here.
    if (raw.empty()) return out;
    // The channel count decides, not keep_alpha: a colour picture stored without alpha still comes
    // back with three channels.
    cv::cvtColor(raw, out, raw.channels() == 4 ? cv::COLOR_BGRA2RGBA : cv::COLOR_BGR2RGB);
    return out;
}

std::vector<unsigned char> jpeg_quant_tables(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    return quant_tables_of(std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

std::vector<unsigned char> reference_quant_tables(int quality) {
    std::vector<unsigned char> jpeg;
    // The tables depend on the quality and not on the pixels, so a tiny flat picture is enough.
    cv::imencode(".jpg", cv::Mat(16, 16, CV_8UC3, cv::Scalar(1, 2, 3)), jpeg, {cv::IMWRITE_JPEG_QUALITY, quality});
    return quant_tables_of(jpeg);
}

std::vector<std::string> files_in(const QString& folder) {
    std::vector<std::string> names;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) names.push_back(name.toStdString());
    // Sorts by byte value, so "B.jpg" comes before "a.jpg" whatever order QDir used.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace gizlova::testing
