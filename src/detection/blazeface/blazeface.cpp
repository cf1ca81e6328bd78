#include "detection/blazeface/blazeface.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "common/error.h"
#include "detection/blazeface/blazeface_direct.h"
#include "detection/blazeface/blazeface_net.h"
#include "detection/blazeface/tflite_model.h"
#include "imaging/face_box.h"

namespace gizlova {

namespace {

using blazeface::kNumCoords;
using blazeface::unsupported;

constexpr int kNumKeypoints = 6;
constexpr float kScoreClip = 100.0f;

// Centre of a grid cell as a fraction of the input side. It carries no size because the anchors
// are of fixed size 1, so decoded widths and heights need no anchor factor.
struct Anchor {
    float x = 0.0f;
    float y = 0.0f;
};

// SSD anchors of the short-range model: strides 8, 16, 16, 16 on the input, fixed size 1,
// one aspect ratio plus one interpolated anchor per layer, grouped by equal stride.
std::vector<Anchor> make_anchors(int input_size) {
    const int strides[] = {8, 16, 16, 16};
    const int num_layers = 4;
    std::vector<Anchor> anchors;
    for (int layer = 0; layer < num_layers;) {
        int last = layer;
        while (last < num_layers && strides[last] == strides[layer]) ++last;
        const int per_cell = 2 * (last - layer);
        const int fm = static_cast<int>(std::ceil(1.0f * input_size / strides[layer]));
        for (int y = 0; y < fm; ++y) {
            for (int x = 0; x < fm; ++x) {
                const float xc = (x + 0.5f) * 1.0f / fm;
                const float yc = (y + 0.5f) * 1.0f / fm;
                for (int k = 0; k < per_cell; ++k) anchors.push_back({xc, yc});
            }
        }
        layer = last;
    }
    return anchors;
}

// A detection relative to the input tensor, as MediaPipe stores it (the far corner is the
// near one plus MediaPipe's width and height, in float as its runtime adds them).
struct RelDetection {
    Box<float> box;
    float score;
    std::array<float, 2 * kNumKeypoints> kp;
};

// MediaPipe's rectangle overlap: boxes that only touch intersect with area 0.
float iou(const RelDetection& a, const RelDetection& b) { return box_iou(a.box, b.box); }

// float -> int as C++ truncates, kept in range so that no value is undefined.
int truncate_to_int(float v) {
    // A NaN would pass through clamp unchanged, and casting it to int is undefined.
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::clamp(v, -2.0e9f, 2.0e9f));
}

int to_pixels(float relative, int limit) {
    int v = truncate_to_int(relative * static_cast<float>(limit));
    v = std::min(v, limit);
    return v < 0 ? 0 : v;
}

}  // namespace

struct BlazeFaceDetector::Impl {
    std::shared_ptr<const tflite::Model> model;
    std::string model_sha256;
    cv::dnn::Net net;
    std::vector<cv::String> output_names;
    std::vector<Anchor> anchors;
    int input_size = 0;  // side of the model's square input
    float box_scale = 0.0f;  // the regressors' unit: MediaPipe divides them by the input side
    // The same network run without OpenCV, for tiles; null when the model is beyond it.
    std::shared_ptr<const blazeface::DirectProgram> program;
    std::unique_ptr<blazeface::DirectNet> direct;  // made on the first tiles
    std::string direct_fallback;  // why the tiles run on OpenCV's network; empty when they do not
    blazeface::KernelSet kernel_set = blazeface::best_kernel_set();
    float min_score = static_cast<float>(kSinglePassMinScore);
    float candidate_score = 1.0f;  // above any score: no candidates
    float min_suppression = 0.3f;

    // Buffers reused by every call.
    cv::Mat warped;
    cv::Mat blob;
    std::array<float, 256> to_input{};  // byte value -> network input value
    std::vector<cv::Mat> outputs;
    std::vector<RelDetection> candidates, kept, weak;
    // Pairs of an index into candidates and that candidate's score.
    std::vector<std::pair<int, float>> order, remained, group;

    void build();
    void resize_blob(int batch);
    void fill_blob(int index, const cv::Mat& square);
    void run();
    void check_direct();
    void decode(const float* raw, const float* logits);
    void decode(int index, int batch);
    void suppress();
    // Moves the candidates scoring below min_score into weak, keeping the others' order.
    void split_weak();
    // The kept detections, suppressed, in tile pixels.
    void collect(std::vector<TileDetection>& faces);
    // An 8-bit RGB picture as the direct network's input, rows x cols x 3 floats.
    void to_direct_input(const cv::Mat& rgb, float* in) const;
};

void BlazeFaceDetector::Impl::build() {
    input_size = blazeface::model_input_size(*model);
    box_scale = static_cast<float>(input_size);
    anchors = make_anchors(input_size);
    try {
        net = blazeface::build_network(*model, output_names, static_cast<int>(anchors.size()));
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);

        resize_blob(1);
        warped.create(input_size, input_size, CV_8UC3);
        // The table holds exactly what OpenCV's conversion gives for each byte value.
        cv::Mat bytes(1, 256, CV_8U);
        for (int v = 0; v < 256; ++v) bytes.at<std::uint8_t>(v) = static_cast<std::uint8_t>(v);
        cv::Mat table(1, 256, CV_32F, to_input.data());
        const float scale = (1.0f - (-1.0f)) / (255.0f - 0.0f);
        const float offset = -1.0f - 0.0f * scale;
        bytes.convertTo(table, CV_32F, scale, offset);

        // One pass at load: it checks that OpenCV accepts the network and takes the
        // one-off set-up cost away from the first photo.
        blob.setTo(0);
        run();
        const std::size_t n = anchors.size();
        if (outputs.size() != 2 || outputs[0].total() != n * kNumCoords || outputs[1].total() != n ||
            outputs[0].type() != CV_32F || outputs[1].type() != CV_32F)
            unsupported("the network's outputs have unexpected sizes");
        // On every processor, even where OpenCV's own vector code would be faster than the
        // plain kernels: those give the vector kernels' outputs to the bit, so a photo gets the
        // same faces wherever it is scanned.
        if (!program && direct_fallback.empty()) {
            program = blazeface::DirectNet::compile(*model, static_cast<int>(n));
            if (program) check_direct();
            else direct_fallback = "the model holds a layer or a shape the direct network does not run";
        }
    } catch (const cv::Exception& e) {
        throw Error(ErrorKind::Unsupported, {}, std::string("the network could not be built: ") + e.what());
    }
}

void BlazeFaceDetector::Impl::resize_blob(int batch) {
    if (!blob.empty() && blob.size[0] == batch) return;
    const int sz[] = {batch, 3, input_size, input_size};
    blob.create(4, sz, CV_32F);
}

// Scaled to [-1, 1] and split into the blob's planes in one pass.
void BlazeFaceDetector::Impl::fill_blob(int index, const cv::Mat& square) {
    float* planes[3] = {blob.ptr<float>(index, 0), blob.ptr<float>(index, 1), blob.ptr<float>(index, 2)};
    for (int y = 0; y < input_size; ++y) {
        const std::uint8_t* px = square.ptr<std::uint8_t>(y);
        const int row = y * input_size;
        for (int x = 0; x < input_size; ++x, px += 3) {
            planes[0][row + x] = to_input[px[0]];
            planes[1][row + x] = to_input[px[1]];
            planes[2][row + x] = to_input[px[2]];
        }
    }
}

// The direct network is kept only if it gives OpenCV's outputs on a varied input.
void BlazeFaceDetector::Impl::check_direct() {
    blazeface::DirectNet probe(program, kernel_set);
    float* in = probe.input();
    float* planes[3] = {blob.ptr<float>(0, 0), blob.ptr<float>(0, 1), blob.ptr<float>(0, 2)};
    for (int i = 0; i < input_size * input_size; ++i) {
        for (int c = 0; c < 3; ++c) {
            const int v = (i * 7 + (i / input_size) * 13 + c * 85) % 256;
            in[3 * i + c] = planes[c][i] = to_input[v];
        }
    }
    run();
    probe.run();
    const float* got[2] = {probe.boxes(), probe.scores()};
    for (int k = 0; k < 2; ++k) {
        const float* want = outputs[k].ptr<float>();
        for (std::size_t i = 0; i < outputs[k].total(); ++i) {
            if (!(std::abs(got[k][i] - want[i]) <= 1e-3f * std::max(1.0f, std::abs(want[i])))) {
                program.reset();
                direct_fallback = std::string("the direct network's ") + (k == 0 ? "boxes" : "scores") +
                                  " differ from OpenCV's (value " + std::to_string(i) + ": " +
                                  std::to_string(got[k][i]) + " against " + std::to_string(want[i]) + ")";
                return;
            }
        }
    }
}

void BlazeFaceDetector::Impl::run() {
    net.setInput(blob);
    net.forward(outputs, output_names);
}

// Decodes batch item index of OpenCV's outputs.
void BlazeFaceDetector::Impl::decode(int index, int batch) {
    const int n = static_cast<int>(anchors.size());
    if (outputs[0].total() != static_cast<std::size_t>(batch) * n * kNumCoords ||
        outputs[1].total() != static_cast<std::size_t>(batch) * n)
        throw Error(ErrorKind::Internal, {}, "BlazeFace: the network's outputs do not match the batch");
    decode(outputs[0].ptr<float>() + static_cast<std::size_t>(index) * n * kNumCoords,
           outputs[1].ptr<float>() + static_cast<std::size_t>(index) * n);
}

// Decodes one input's outputs and keeps the anchors that pass the score threshold.
void BlazeFaceDetector::Impl::decode(const float* raw, const float* logits) {
    candidates.clear();
    const int n = static_cast<int>(anchors.size());
    for (int i = 0; i < n; ++i) {
        float c = logits[i];
        c = c < -kScoreClip ? -kScoreClip : c;
        c = c > kScoreClip ? kScoreClip : c;
        const float score = 1.0f / (1.0f + std::exp(-c));
        if (!(score >= min_score) && !(score >= candidate_score)) continue;
        const float* r = raw + i * kNumCoords;
        const Anchor& a = anchors[i];
        const float xc = r[0] / box_scale * 1.0f + a.x;
        const float yc = r[1] / box_scale * 1.0f + a.y;
        const float w = r[2] / box_scale * 1.0f;
        const float h = r[3] / box_scale * 1.0f;
        const float ymin = yc - h / 2.0f, xmin = xc - w / 2.0f, ymax = yc + h / 2.0f, xmax = xc + w / 2.0f;
        const float width = xmax - xmin, height = ymax - ymin;
        if (width < 0 || height < 0 || std::isnan(width) || std::isnan(height)) continue;
        RelDetection det{{xmin, ymin, xmin + width, ymin + height}, score, {}};
        for (int k = 0; k < kNumKeypoints; ++k) {
            det.kp[2 * k] = r[4 + 2 * k] / box_scale * 1.0f + a.x;
            det.kp[2 * k + 1] = r[5 + 2 * k] / box_scale * 1.0f + a.y;
        }
        candidates.push_back(det);
    }
}

void BlazeFaceDetector::Impl::split_weak() {
    weak.clear();
    const auto strong_end = std::stable_partition(candidates.begin(), candidates.end(),
                                                  [&](const RelDetection& c) { return c.score >= min_score; });
    weak.assign(strong_end, candidates.end());
    candidates.erase(strong_end, candidates.end());
}

// Weighted non-max suppression of the candidates on the tensor-relative boxes, into kept.
void BlazeFaceDetector::Impl::suppress() {
    kept.clear();
    order.clear();
    for (int i = 0; i < static_cast<int>(candidates.size()); ++i) order.emplace_back(i, candidates[i].score);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

    while (!order.empty()) {
        const RelDetection& top = candidates[order.front().first];
        remained.clear();
        group.clear();
        for (const auto& entry : order) {
            if (iou(candidates[entry.first], top) > min_suppression) group.push_back(entry);
            else remained.push_back(entry);
        }
        RelDetection merged = top;
        if (!group.empty()) {
            float wx1 = 0.0f, wy1 = 0.0f, wx2 = 0.0f, wy2 = 0.0f, total = 0.0f;
            std::array<float, 2 * kNumKeypoints> kp{};
            for (const auto& entry : group) {
                const RelDetection& c = candidates[entry.first];
                total += entry.second;
                wx1 += c.box.x1 * entry.second;
                wy1 += c.box.y1 * entry.second;
                wx2 += c.box.x2 * entry.second;
                wy2 += c.box.y2 * entry.second;
                for (int k = 0; k < 2 * kNumKeypoints; ++k) kp[k] += c.kp[k] * entry.second;
            }
            // MediaPipe keeps the mean corner and the width to it; the far corner is their sum.
            merged.box.x1 = wx1 / total;
            merged.box.y1 = wy1 / total;
            merged.box.x2 = merged.box.x1 + ((wx2 / total) - merged.box.x1);
            merged.box.y2 = merged.box.y1 + ((wy2 / total) - merged.box.y1);
            for (int k = 0; k < 2 * kNumKeypoints; ++k) merged.kp[k] = kp[k] / total;
        }
        kept.push_back(merged);

        // An empty group means the top box is not even similar to itself; nothing more is trusted.
        if (remained.size() == order.size()) break;
        order.swap(remained);
    }
}

// Leaves an Impl without model or network; clone fills it in and builds it before handing it out.
BlazeFaceDetector::BlazeFaceDetector() : impl_(std::make_unique<Impl>()) {}

BlazeFaceDetector::BlazeFaceDetector(const std::string& model_path, float min_detection_confidence,
                                     float min_suppression_threshold)
    : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.min_score = min_detection_confidence;
    d.min_suppression = min_suppression_threshold;
    const std::vector<std::uint8_t> bytes = tflite::read_model_bytes(model_path);
    d.model_sha256 =
        QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())), QCryptographicHash::Sha256)
            .toHex()
            .toStdString();
    d.model = std::make_shared<const tflite::Model>(tflite::parse_model(bytes));
    d.build();
}

const std::string& BlazeFaceDetector::model_sha256() const { return impl_->model_sha256; }

int BlazeFaceDetector::input_size() const { return impl_->input_size; }

const std::string& BlazeFaceDetector::direct_fallback() const { return impl_->direct_fallback; }

// Defined here because destroying the unique_ptr needs the complete Impl.
BlazeFaceDetector::~BlazeFaceDetector() = default;

std::unique_ptr<BlazeFaceDetector> BlazeFaceDetector::clone() const {
    std::unique_ptr<BlazeFaceDetector> copy(new BlazeFaceDetector());
    copy->impl_->model = impl_->model;
    copy->impl_->model_sha256 = impl_->model_sha256;
    copy->impl_->program = impl_->program;
    copy->impl_->direct_fallback = impl_->direct_fallback;
    copy->impl_->min_score = impl_->min_score;
    copy->impl_->candidate_score = impl_->candidate_score;
    copy->impl_->min_suppression = impl_->min_suppression;
    copy->impl_->kernel_set = impl_->kernel_set;
    copy->impl_->build();
    return copy;
}

float BlazeFaceDetector::min_score() const { return impl_->min_score; }

// Takes effect with the next decode, without a rebuild. Clones made earlier keep their own value.
void BlazeFaceDetector::set_min_score(float min_score) { impl_->min_score = min_score; }

float BlazeFaceDetector::candidate_score() const { return impl_->candidate_score; }

void BlazeFaceDetector::set_candidate_score(float candidate_score) { impl_->candidate_score = candidate_score; }

blazeface::KernelSet BlazeFaceDetector::kernel_set() const { return impl_->kernel_set; }

void BlazeFaceDetector::set_kernel_set(blazeface::KernelSet set) {
    impl_->kernel_set = std::min(set, blazeface::best_kernel_set());
    impl_->direct.reset();
}

// The whole image, grown to a square around its centre, warped corner to corner.
void BlazeFaceDetector::letterbox(const cv::Mat& rgb, cv::Mat& square, int side) {
    if (rgb.empty() || rgb.type() != CV_8UC3)
        throw Error(ErrorKind::BadInput, {}, "BlazeFace needs an 8-bit RGB image");
    const int W = rgb.cols, H = rgb.rows;
    const float roi_w = static_cast<float>(W), roi_h = static_cast<float>(H);
    const float roi_aspect = roi_h / roi_w;
    float side_w, side_h;
    if (1.0f > roi_aspect) {
        side_w = roi_w;
        side_h = roi_w;
    } else {
        side_w = roi_h;
        side_h = roi_h;
    }
    const float cx = 0.5f * roi_w, cy = 0.5f * roi_h;
    cv::Mat src_points;
    cv::boxPoints(cv::RotatedRect(cv::Point2f(cx, cy), cv::Size2f(side_w, side_h), 0.0f), src_points);
    const float t = static_cast<float>(side);
    float dst_corners[8] = {0.0f, t, 0.0f, 0.0f, t, 0.0f, t, t};
    const cv::Mat dst_points(4, 2, CV_32F, dst_corners);
    const cv::Mat projection = cv::getPerspectiveTransform(src_points, dst_points);
    cv::warpPerspective(rgb, square, projection, cv::Size(side, side), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                        cv::Scalar());
}

std::vector<FaceDetection> BlazeFaceDetector::detect(const cv::Mat& rgb) {
    if (rgb.empty() || rgb.type() != CV_8UC3)
        throw Error(ErrorKind::BadInput, {}, "BlazeFace needs an 8-bit RGB image");
    Impl& d = *impl_;
    const int W = rgb.cols, H = rgb.rows;

    letterbox(rgb, d.warped, d.input_size);
    const float roi_w = static_cast<float>(W), roi_h = static_cast<float>(H);
    const float side_w = std::max(roi_w, roi_h), side_h = side_w;
    const float cx = 0.5f * roi_w, cy = 0.5f * roi_h;
    d.resize_blob(1);
    d.fill_blob(0, d.warped);
    d.run();
    d.decode(0, 1);
    d.split_weak();  // a whole image gives faces only
    d.suppress();

    // Projection back to the image (rotation 0), then to pixels.
    const float g = 1.0f / roi_w, hh = 1.0f / roi_h;
    const float m0 = side_w * g, m3 = (-0.5f * side_w + 0.5f * side_h * 0.0f + cx) * g;
    const float m5 = side_h * hh, m7 = (-0.5f * side_h - 0.5f * side_w * 0.0f + cy) * hh;

    std::vector<FaceDetection> faces;
    for (const RelDetection& merged : d.kept) {
        const Box<float>& b = merged.box;
        const float xs[4] = {b.x1, b.x2, b.x2, b.x1};
        const float ys[4] = {b.y1, b.y1, b.y2, b.y2};
        float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        for (int k = 0; k < 4; ++k) {
            const float px = xs[k] * m0 + ys[k] * -0.0f + m3;
            const float py = xs[k] * 0.0f + ys[k] * m5 + m7;
            x1 = k ? std::min(x1, px) : px;
            x2 = k ? std::max(x2, px) : px;
            y1 = k ? std::min(y1, py) : py;
            y2 = k ? std::max(y2, py) : py;
        }
        FaceDetection face;
        const int origin_x = to_pixels(x1, W), origin_y = to_pixels(y1, H);
        face.box = {origin_x, origin_y, origin_x + to_pixels(x2 - x1, W), origin_y + to_pixels(y2 - y1, H)};
        face.score = merged.score;
        for (int k = 0; k < kNumKeypoints; ++k)
            face.keypoints[k] = {merged.kp[2 * k] * m0 + m3, merged.kp[2 * k + 1] * m5 + m7};
        faces.push_back(face);
    }
    return faces;
}

// Writes rows x cols x 3 floats without gaps, so the buffer must have been obtained for that size.
void BlazeFaceDetector::Impl::to_direct_input(const cv::Mat& rgb, float* in) const {
    // Channels-last as the bytes come: one table look-up per value.
    for (int y = 0; y < rgb.rows; ++y) {
        const std::uint8_t* px = rgb.ptr<std::uint8_t>(y);
        for (int x = 0; x < 3 * rgb.cols; ++x) *in++ = to_input[px[x]];
    }
}

void BlazeFaceDetector::Impl::collect(std::vector<TileDetection>& faces) {
    // The faces are suppressed among themselves alone: a candidate never shifts a face's box.
    split_weak();
    faces.clear();
    const float side = static_cast<float>(input_size);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            if (weak.empty()) break;
            candidates.swap(weak);
        }
        suppress();
        for (const RelDetection& r : kept)
            faces.push_back({{r.box.x1 * side, r.box.y1 * side, r.box.x2 * side, r.box.y2 * side}, r.score});
    }
}

void BlazeFaceDetector::detect_tiles(const std::vector<cv::Mat>& tiles, std::vector<std::vector<TileDetection>>& out) {
    Impl& d = *impl_;
    for (const cv::Mat& tile : tiles)
        if (tile.type() != CV_8UC3 || tile.rows != d.input_size || tile.cols != d.input_size)
            throw Error(ErrorKind::Internal, {}, "BlazeFace tiles must be 8-bit RGB, of the network's input size");
    const int batch = static_cast<int>(tiles.size());
    out.resize(tiles.size());
    if (batch == 0) return;
    if (d.program) {
        if (!d.direct) d.direct = std::make_unique<blazeface::DirectNet>(d.program, d.kernel_set);
        for (int i = 0; i < batch; ++i) {
            d.to_direct_input(tiles[i], d.direct->input());
            d.direct->run();
            d.decode(d.direct->boxes(), d.direct->scores());
            d.collect(out[i]);
        }
        return;
    }
    d.resize_blob(batch);
    for (int i = 0; i < batch; ++i) d.fill_blob(i, tiles[i]);
    d.run();
    for (int i = 0; i < batch; ++i) {
        d.decode(i, batch);
        d.collect(out[i]);
    }
}

void BlazeFaceDetector::detect_tile_group(const cv::Mat& region, const std::vector<cv::Point>& offsets,
                                          std::vector<std::vector<TileDetection>>& out) {
    if (region.type() != CV_8UC3) throw Error(ErrorKind::Internal, {}, "a BlazeFace region must be 8-bit RGB");
    Impl& d = *impl_;
    const int side = d.input_size;
    for (const cv::Point& o : offsets)
        if (o.x < 0 || o.y < 0 || o.x + side > region.cols || o.y + side > region.rows)
            throw std::out_of_range("a BlazeFace tile reaches outside its region");
    if (d.program && !d.direct) d.direct = std::make_unique<blazeface::DirectNet>(d.program, d.kernel_set);
    // What the offsets and the region's sides are all multiples of, up to a tile's side.
    int alignment = std::gcd(std::gcd(region.cols, region.rows), side);
    for (const cv::Point& o : offsets) alignment = std::gcd(alignment, std::gcd(o.x, o.y));
    float* in = d.direct && offsets.size() > 1 ? d.direct->region_input(region.rows, region.cols, alignment) : nullptr;
    if (!in) {
        std::vector<cv::Mat> tiles;
        for (const cv::Point& o : offsets) tiles.push_back(region(cv::Rect(o.x, o.y, side, side)));
        detect_tiles(tiles, out);
        return;
    }
    d.to_direct_input(region, in);
    d.direct->run_region();
    out.resize(offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        d.direct->run_tile_in_region(offsets[i].x, offsets[i].y);
        d.decode(d.direct->boxes(), d.direct->scores());
        d.collect(out[i]);
    }
}

// Drops only the region's buffers; the direct network stays for later tiles. Does nothing if no
// tile has needed it yet.
void BlazeFaceDetector::release_tile_buffers() {
    if (impl_->direct) impl_->direct->release_region();
}

}  // namespace gizlova
