// JPEG from JPEG, the photo's blocks kept outside the faces against the whole photo encoded anew
// at quality 95: file size, PSNR outside the faces (against the photo as read) and time, over
// the hand-checked JPEG photos of ../shared/faces with their hand-checked faces treated
// (Gaussian, the defaults), each also enlarged to 12 megapixels and stored at quality 90 as a
// phone would.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/detection_scoring.h"
#include "imaging/anonymise.h"
#include "imaging/image_io.h"
#include "imaging/margin.h"

namespace {

using namespace gizlova;
using Bytes = std::vector<unsigned char>;

// One test photo. The pixels are decoded from exactly these file bytes, and the boxes are in the
// same pixel coordinates, so the three must change together.
struct Photo {
    Bytes file;
    cv::Mat rgb;
    FaceList faces;
};

std::vector<Photo> photos(bool enlarged) {
    std::vector<Photo> out;
    const auto refs = read_reference_boxes(std::string(GIZLOVA_SHARED_DIR) + "/faces/boxes.csv");
    for (const auto& [file, boxes] : refs) {
        if (!file.ends_with(".jpg")) continue;
        Photo p;
        p.file = read_photo_file(std::string(GIZLOVA_SHARED_DIR) + "/faces/" + file);
        p.faces = boxes;
        if (enlarged) {
            cv::Mat rgb = decode_photo_rgb(p.file), big, bgr;
            // One factor for both sides brings the area to 12 million pixels: 1920 x 1080 gives k
            // of about 2.406 and a picture of 4619 x 2598. A larger photo would be shrunk.
            const double k = std::sqrt(12e6 / double(rgb.total()));
            cv::resize(rgb, big, cv::Size(), k, k, cv::INTER_CUBIC);
            cv::cvtColor(big, bgr, cv::COLOR_RGB2BGR);
            cv::imencode(".jpg", bgr, p.file, {cv::IMWRITE_JPEG_QUALITY, 90});
            // The boxes follow by the same factor, cut to whole pixels: 100 becomes 240 at k =
            // 2.406.
            for (FaceBox& b : p.faces) b = {int(b.x1 * k), int(b.y1 * k), int(b.x2 * k), int(b.y2 * k)};
        }
        // Decoded after any enlarging, so the loss of the stored JPEG is already in the reference
        // and the PSNR counts only what the second encoding adds.
        p.rgb = decode_photo_rgb(p.file);
        out.push_back(std::move(p));
    }
    return out;
}

void BM_JpegFromJpeg(benchmark::State& state, bool keep_blocks, bool enlarged) {
    const std::vector<Photo> set = photos(enlarged);
    double input_bytes = 0, output_bytes = 0, squared = 0, pixels = 0, seconds = 0;
    for (auto _ : state) {
        // Cleared on each pass, so the counters describe one pass over the set, however many
        // iterations run.
        input_bytes = output_bytes = squared = pixels = seconds = 0;
        for (const Photo& p : set) {
            cv::Mat result = p.rgb.clone();
            const AnonymiseSettings settings;
            anonymise_faces(result, p.faces, settings);
            // Only the encoding is clocked here. The benchmark's own time also covers the
            // treatment, decoding and comparison, so compare encode_ms_per_photo instead.
            const auto start = std::chrono::steady_clock::now();
            const Bytes out = encode_photo_rgb(result, ".jpg", keep_blocks ? &p.file : nullptr);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            input_bytes += double(p.file.size());
            output_bytes += double(out.size());
            // Outside every grown face, against the photo as read.
            cv::Mat outside(p.rgb.size(), CV_8U, cv::Scalar(1));
            for (const FaceBox& f : p.faces) {
                // Grown by the margin the treatment was given, so that the blurred pixels are
                // masked out and don't count as encoding loss.
                const FaceBox r = _expand_face_box(f, settings.margin, p.rgb.cols, p.rgb.rows);
                outside(cv::Rect(r.x1, r.y1, r.width(), r.height())).setTo(0);
            }
            cv::Mat back = decode_photo_rgb(out), diff;
            cv::absdiff(back, p.rgb, diff);
            // Squares need the wider type: a difference of 20 gives 400, which 8 bits would cut to
            // 255.
            diff.convertTo(diff, CV_32F);
            cv::multiply(diff, diff, diff);
            const double count = cv::countNonZero(outside);
            const cv::Scalar m = cv::mean(diff, outside);
            // The mean times the pixel count restores the sum, so larger photos weigh more.
            // Channel means of 1, 2 and 3 over 1000 pixels add 6000 to 3000 samples, an error of
            // 2.
            squared += (m[0] + m[1] + m[2]) * count;
            pixels += 3 * count;
        }
    }
    const double mse = squared / pixels;
    state.counters["photos"] = double(set.size());
    state.counters["input_MB"] = input_bytes / 1e6;
    state.counters["output_MB"] = output_bytes / 1e6;
    // An error of 2 gives about 45.1 dB. The 99 stands in where the pixels are identical and the
    // formula would divide by zero.
    state.counters["psnr_outside_dB"] = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
    state.counters["encode_ms_per_photo"] = 1000 * seconds / double(set.size());
}

// The captures form pairs over the same photos, kept blocks against whole encoding, first at the
// stored size and then at 12 megapixels.
BENCHMARK_CAPTURE(BM_JpegFromJpeg, keep_blocks, true, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JpegFromJpeg, whole_q95, false, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JpegFromJpeg, keep_blocks_12mp, true, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JpegFromJpeg, whole_q95_12mp, false, true)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
