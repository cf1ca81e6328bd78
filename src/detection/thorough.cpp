#include "detection/thorough.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "common/error.h"
#include "common/large_buffer.h"
#include "common/workers.h"
#if GIZLOVA_WITH_MEDIAPIPE
#include "detection/blazeface/blazeface.h"
#endif
#include "imaging/face_box.h"

namespace gizlova {

namespace {

// Side of a tiled level's picture: the level, its black border, at least a tile, and black up
// to a multiple of kThoroughAlign so that the last tile starts on one too.
int padded_extent(int level_length, int pad, int tile) {
    const int length = std::max(level_length + 2 * pad, tile);
    return (length + kThoroughAlign - 1) / kThoroughAlign * kThoroughAlign;
}

// Largest step between tile starts: finer on the coarse levels, where a face is small in the
// tile and a cut through it costs more.
int max_step_for(int tile_side) { return tile_side <= 240 ? 96 : 64; }

#if GIZLOVA_WITH_MEDIAPIPE
// A coordinate clamped to [0, limit] before it becomes an int (NaN gives 0).
int to_pixel(float v, int limit) {
    if (!(v > 0.0f)) return 0;
    return v >= static_cast<float>(limit) ? limit : static_cast<int>(v);
}

// A block of a level's tiles, columns [c0, c1) by rows [r0, r1) of its grid, run together.
struct Job {
    int level = 0;
    int c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    int tiles() const { return (c1 - c0) * (r1 - r0); }
};

// How a tile pixel of a level maps back to the photo: photo = offset + tile pixel * scale.
struct Mapping {
    float ox = 0.0f, oy = 0.0f, sx = 1.0f, sy = 1.0f;
};
#endif

}  // namespace

std::vector<int> tile_starts(int length, int tile, int max_step, int align) {
    if (length <= tile || max_step <= 0) return {0};
    const int span = length - tile;
    // Counted in units of align when the span is a whole number of them.
    const int unit = align > 0 && max_step % align == 0 && span % align == 0 ? align : 1;
    const int units = span / unit, max_units = max_step / unit;
    const int steps = (units + max_units - 1) / max_units;
    std::vector<int> starts(static_cast<std::size_t>(steps) + 1);
    for (int i = 0; i <= steps; ++i)
        starts[i] = unit * static_cast<int>(std::lround(static_cast<double>(i) * units / steps));
    return starts;
}

std::vector<int> thorough_tile_sides(cv::Size photo) {
    std::vector<int> sides(kThoroughTileSides.begin(), kThoroughTileSides.end());
    const double largest_face = std::min(photo.width, photo.height);
    // 120 times a power of the square root of 2, to 10 px, as the fixed sides are.
    for (int k = static_cast<int>(sides.size()); sides.back() * kThoroughLargestFaceShare < largest_face; ++k)
        sides.push_back(10 * static_cast<int>(std::lround(12.0 * std::pow(2.0, k / 2.0))));
    return sides;
}

std::vector<PyramidLevel> thorough_plan(cv::Size photo, int input_size) {
    std::vector<PyramidLevel> plan;
    if (photo.width <= 0 || photo.height <= 0) return plan;
    const int last_fixed = static_cast<int>(kThoroughTileSides.size()) - 1;
    for (int side : thorough_tile_sides(photo)) {
        const double scale = static_cast<double>(input_size) / side;
        PyramidLevel level;
        level.tile_side = side;
        if (static_cast<int>(plan.size()) > last_fixed) level.source = last_fixed;
        level.size = cv::Size(std::max(1, static_cast<int>(std::lround(photo.width * scale))),
                              std::max(1, static_cast<int>(std::lround(photo.height * scale))));
        level.pad = kThoroughEdgePad;
        level.xs = tile_starts(padded_extent(level.size.width, level.pad, input_size), input_size, max_step_for(side),
                               kThoroughAlign);
        level.ys = tile_starts(padded_extent(level.size.height, level.pad, input_size), input_size, max_step_for(side),
                               kThoroughAlign);
        plan.push_back(std::move(level));
    }
    PyramidLevel whole;
    whole.size = photo;
    whole.xs = whole.ys = {0};
    plan.push_back(std::move(whole));
    return plan;
}

std::vector<FloatFace> merge_across_tiles(std::vector<FloatFace> boxes, float threshold) {
    // Ties broken by position so that the result does not depend on which thread found what.
    std::sort(boxes.begin(), boxes.end(), [](const FloatFace& a, const FloatFace& b) {
        if (a.score != b.score) return a.score > b.score;
        if (a.box.x1 != b.box.x1) return a.box.x1 < b.box.x1;
        if (a.box.y1 != b.box.y1) return a.box.y1 < b.box.y1;
        if (a.box.x2 != b.box.x2) return a.box.x2 < b.box.x2;
        return a.box.y2 < b.box.y2;
    });
    std::vector<FloatFace> leaders;
    std::vector<std::array<double, 5>> sums;  // weighted x1, y1, x2, y2 and the weight
    for (const FloatFace& b : boxes) {
        std::size_t k = 0;
        while (k < leaders.size() && !(box_iou(b.box, leaders[k].box) > threshold)) ++k;
        if (k == leaders.size()) {
            leaders.push_back(b);
            sums.push_back({});
        }
        auto& s = sums[k];
        s[0] += double(b.box.x1) * b.score;
        s[1] += double(b.box.y1) * b.score;
        s[2] += double(b.box.x2) * b.score;
        s[3] += double(b.box.y2) * b.score;
        s[4] += b.score;
    }
    std::vector<FloatFace> merged;
    for (std::size_t k = 0; k < leaders.size(); ++k) {
        const auto& s = sums[k];
        if (!(s[4] > 0.0)) {
            merged.push_back(leaders[k]);
            continue;
        }
        merged.push_back({{static_cast<float>(s[0] / s[4]), static_cast<float>(s[1] / s[4]),
                           static_cast<float>(s[2] / s[4]), static_cast<float>(s[3] / s[4])},
                          leaders[k].score});
    }
    return merged;
}

FloatFace grown_to_head(const FloatFace& face) {
    const Box<float>& b = face.box;
    const float h = b.y2 - b.y1;
    return {{b.x1, b.y1 - kHeadGrowthUp * h, b.x2, b.y2 + kHeadGrowthDown * h}, face.score};
}

FaceBox network_box(const FaceBox& head) {
    const double h = head.height() / (1.0 + kHeadGrowthUp + kHeadGrowthDown);
    return {head.x1, static_cast<int>(std::lround(head.y1 + kHeadGrowthUp * h)), head.x2,
            static_cast<int>(std::lround(head.y2 - kHeadGrowthDown * h))};
}

bool candidate_covers(const FaceBox& c, const FaceBox& f) {
    if (_box_iou(c, f) > kThoroughSuppression) return true;
    const long long iw = std::min(c.x2, f.x2) - std::max(c.x1, f.x1), ih = std::min(c.y2, f.y2) - std::max(c.y1, f.y1);
    if (iw <= 0 || ih <= 0) return false;
    const long long smaller =
        std::min(static_cast<long long>(c.width()) * c.height(), static_cast<long long>(f.width()) * f.height());
    return 2 * iw * ih > smaller;
}

#if GIZLOVA_WITH_MEDIAPIPE
struct ThoroughDetector::Impl {
    // One network per worker thread; [0] is made at construction and is the source of the others.
    std::vector<std::unique_ptr<BlazeFaceDetector>> nets;

    // The level pictures of the current run, their memory and mappings, and per worker (kept
    // between runs) the tile offsets of a block, their faces and the boxes found.
    std::vector<cv::Mat> levels;
    std::vector<LargeBuffer> level_memory;
    std::vector<Mapping> maps;
    struct Worker {
        std::vector<cv::Point> offsets;
        std::vector<std::vector<TileDetection>> out;
        std::vector<FloatFace> found, weak;  // faces, and candidates below the face score
        std::vector<int> inferences;
        std::vector<double> seconds;
    };
    std::vector<Worker> workers;
    bool keep_buffers = false;
    int tile = 0;  // the networks' input side

    void ensure_workers(int count) {
        while (static_cast<int>(nets.size()) < count) nets.push_back(nets.front()->clone());
        workers.resize(nets.size());
    }

    // Sizes the level pictures for plan and lists every level's tiles in plan order.
    void prepare_levels(const std::vector<PyramidLevel>& plan, std::vector<Job>& jobs);
    // Makes level l's picture from rgb (or from the earlier level it is reduced from).
    void build_level(const cv::Mat& rgb, const std::vector<PyramidLevel>& plan, int l);
    // Runs the network over every block of tiles on up to 8 workers, each keeping the boxes it
    // found. The levels from `first_unbuilt` on are made by the first worker to start while the
    // others run the tiles of the levels before (their jobs come last); run_tiles needs rgb for them.
    void run_tiles(const cv::Mat& rgb, const std::vector<PyramidLevel>& plan, const std::vector<Job>& jobs,
                   int first_unbuilt, const CancelToken& cancel, const ProgressFn& progress);
    // How many tiles each level ran and how long they took, over all workers.
    void count_work(const std::vector<PyramidLevel>& plan, ThoroughStats& stats) const;
    // The workers' boxes (of Worker::found, or of Worker::weak) merged across tiles and grown to
    // the head, outward to whole pixels inside the photo.
    std::vector<ScoredFaceBox> merged_faces(cv::Size photo, std::vector<FloatFace> Worker::*boxes) const;
};

ThoroughDetector::ThoroughDetector(const BlazeFaceDetector& prototype) : impl_(std::make_unique<Impl>()) {
    impl_->nets.push_back(prototype.clone());
    impl_->tile = impl_->nets.front()->input_size();
    impl_->nets.front()->set_min_score(kThoroughMinScore);
    impl_->nets.front()->set_candidate_score(kThoroughCandidateScore);
}

ThoroughDetector::~ThoroughDetector() = default;

void ThoroughDetector::keep_buffers(bool keep) { impl_->keep_buffers = keep; }

void ThoroughDetector::Impl::prepare_levels(const std::vector<PyramidLevel>& plan, std::vector<Job>& jobs) {
    levels.resize(plan.size());
    level_memory.resize(plan.size());
    maps.assign(plan.size(), {});
    for (int l = 0; l < static_cast<int>(plan.size()); ++l) {
        const PyramidLevel& level = plan[l];
        const int cols = static_cast<int>(level.xs.size()), rows = static_cast<int>(level.ys.size());
        for (int r = 0; r < rows; r += kThoroughGroup)
            for (int c = 0; c < cols; c += kThoroughGroup)
                jobs.push_back({l, c, std::min(c + kThoroughGroup, cols), r, std::min(r + kThoroughGroup, rows)});
    }
}

void ThoroughDetector::Impl::build_level(const cv::Mat& rgb, const std::vector<PyramidLevel>& plan, int l) {
    const int side = tile;
    const int W = rgb.cols, H = rgb.rows;
    const int whole_level = static_cast<int>(plan.size()) - 1;
    // Each level picture is at least one tile in both directions (black beyond the level).
    const PyramidLevel& level = plan[l];
    cv::Mat& pic = levels[l];
    if (l == whole_level) {
        // The photo shrunk (by area, so no side limit of OpenCV's warps applies) into the
        // middle of one black tile, with a border of kThoroughWholePad of its longer side.
        const double scale = side / (std::max(W, H) * (1 + 2 * kThoroughWholePad));
        const cv::Size small(std::clamp(static_cast<int>(std::lround(W * scale)), 1, side),
                             std::clamp(static_cast<int>(std::lround(H * scale)), 1, side));
        const int ox = (side - small.width) / 2, oy = (side - small.height) / 2;
        pic.create(side, side, CV_8UC3);
        pic.setTo(cv::Scalar::all(0));
        cv::Mat inside = pic(cv::Rect(cv::Point(ox, oy), small));
        cv::resize(rgb, inside, small, 0, 0, cv::INTER_AREA);
        const float sx = static_cast<float>(W) / small.width, sy = static_cast<float>(H) / small.height;
        maps[l] = {-ox * sx, -oy * sy, sx, sy};
    } else {
        const int pad = level.pad;
        const cv::Size padded(padded_extent(level.size.width, pad, side), padded_extent(level.size.height, pad, side));
        pic = cv::Mat(padded, CV_8UC3, level_memory[l].reserve(static_cast<std::size_t>(padded.area()) * 3));
        // Black only around the level: the level itself is written by the resize below.
        const cv::Rect in_rect(cv::Point(pad, pad), level.size);
        pic(cv::Rect(0, 0, padded.width, in_rect.y)).setTo(cv::Scalar::all(0));
        pic(cv::Rect(0, in_rect.br().y, padded.width, padded.height - in_rect.br().y)).setTo(cv::Scalar::all(0));
        pic(cv::Rect(0, in_rect.y, in_rect.x, in_rect.height)).setTo(cv::Scalar::all(0));
        pic(cv::Rect(in_rect.br().x, in_rect.y, padded.width - in_rect.br().x, in_rect.height))
            .setTo(cv::Scalar::all(0));
        cv::Mat inside = pic(in_rect);
        // The photo, or the earlier level picture inside its border.
        cv::Mat source = rgb;
        if (level.source >= 0) {
            const PyramidLevel& from = plan[level.source];
            source = levels[level.source](cv::Rect(cv::Point(from.pad, from.pad), from.size));
        }
        // Averaging by area only where the level is less than half its source: above that
        // bilinear sampling aliases little, and OpenCV's area filter for such ratios costs
        // about ten times as much.
        const bool shrink_much = 2 * level.size.width < source.cols;
        cv::resize(source, inside, level.size, 0, 0, shrink_much ? cv::INTER_AREA : cv::INTER_LINEAR);
        const float sx = static_cast<float>(W) / level.size.width, sy = static_cast<float>(H) / level.size.height;
        maps[l] = {-pad * sx, -pad * sy, sx, sy};
    }
}

void ThoroughDetector::Impl::run_tiles(const cv::Mat& rgb, const std::vector<PyramidLevel>& plan,
                                       const std::vector<Job>& jobs, int first_unbuilt, const CancelToken& cancel,
                                       const ProgressFn& progress) {
    const int side = tile;
    const int total_jobs = static_cast<int>(jobs.size());
    int total = 0;
    for (const Job& j : jobs) total += j.tiles();

    // Each worker holds networks and their buffers (tens of megabytes): at most 8.
    const int num_workers = std::max(1, std::min({cv::getNumThreads(), 8, total_jobs}));
    ensure_workers(num_workers);
    for (Worker& w : workers) {
        w.found.clear();
        w.weak.clear();
        w.inferences.assign(plan.size(), 0);
        w.seconds.assign(plan.size(), 0.0);
    }

    std::atomic<int> next{0}, done{0};
    std::atomic<bool> failed{false};
    std::mutex report_mutex;
    int reported = -1;
    std::exception_ptr error;
    const auto stopped = [&] { return failed.load() || cancel.cancelled(); };
    // The levels still to make: the first worker to start makes them in order (OpenCV runs
    // their resizes inline on it), and publishes each; a worker whose next block lies on a
    // level not made yet waits for it.
    const int num_levels = static_cast<int>(plan.size());
    std::atomic<bool> builder_taken{first_unbuilt >= num_levels};
    std::atomic<int> built{first_unbuilt};
    std::mutex built_mutex;
    std::condition_variable built_changed;
    const auto publish = [&](int count) {
        {
            const std::lock_guard<std::mutex> lock(built_mutex);
            built.store(count);
        }
        built_changed.notify_all();
    };
    const auto build_rest = [&] {
        try {
            for (int l = first_unbuilt; l < num_levels && !stopped(); ++l) {
                build_level(rgb, plan, l);
                publish(l + 1);
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(report_mutex);
            if (!error) error = std::current_exception();
            failed = true;
        }
        publish(num_levels);  // stopped or failed: nobody waits for the rest
    };
    const auto wait_for_level = [&](int l) {
        if (built.load() > l) return;
        std::unique_lock<std::mutex> lock(built_mutex);
        built_changed.wait(lock, [&] { return built.load() > l; });
    };
    const auto report = [&](int n) {
        const int now = done.fetch_add(n) + n;
        if (!progress) return;
        const std::lock_guard<std::mutex> lock(report_mutex);
        const int percent = static_cast<int>(100LL * now / total);
        if (percent > reported && percent < 100) {
            reported = percent;
            progress(Progress{percent, 100});
        }
    };

    const auto work = [&](int index) {
        Worker& w = workers[index];
        BlazeFaceDetector& net = *nets[index];
        if (!builder_taken.exchange(true)) build_rest();
        try {
            while (!stopped()) {
                const int at = next.fetch_add(1);
                if (at >= total_jobs) break;
                const Job& j = jobs[at];
                wait_for_level(j.level);
                if (stopped()) break;
                const PyramidLevel& level = plan[j.level];
                const auto t0 = std::chrono::steady_clock::now();
                // The block's tiles as offsets in the picture they cover together.
                const int x0 = level.xs[j.c0], y0 = level.ys[j.r0];
                const cv::Rect block(x0, y0, level.xs[j.c1 - 1] + side - x0, level.ys[j.r1 - 1] + side - y0);
                w.offsets.clear();
                for (int r = j.r0; r < j.r1; ++r)
                    for (int c = j.c0; c < j.c1; ++c) w.offsets.push_back({level.xs[c] - x0, level.ys[r] - y0});
                net.detect_tile_group(levels[j.level](block), w.offsets, w.out);
                const Mapping& m = maps[j.level];
                for (std::size_t i = 0; i < w.offsets.size(); ++i) {
                    const float tx = static_cast<float>(x0 + w.offsets[i].x),
                                ty = static_cast<float>(y0 + w.offsets[i].y);
                    for (const TileDetection& t : w.out[i])
                        (t.score >= kThoroughMinScore ? w.found : w.weak)
                            .push_back({{m.ox + (tx + t.box.x1) * m.sx, m.oy + (ty + t.box.y1) * m.sy,
                                         m.ox + (tx + t.box.x2) * m.sx, m.oy + (ty + t.box.y2) * m.sy},
                                        t.score});
                }
                w.inferences[j.level] += j.tiles();
                w.seconds[j.level] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                report(j.tiles());
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(report_mutex);
            if (!error) error = std::current_exception();
            failed = true;
        }
    };
    // Any OpenCV loop inside a worker runs inline on it.
    parallel_for(num_workers, work, num_workers);
    if (error) std::rethrow_exception(error);
}

void ThoroughDetector::Impl::count_work(const std::vector<PyramidLevel>& plan, ThoroughStats& stats) const {
    stats.levels.assign(plan.size(), {});
    for (std::size_t l = 0; l < plan.size(); ++l) {
        stats.levels[l].tile_side = plan[l].tile_side;
        for (const Worker& w : workers) {
            if (w.inferences.empty()) continue;
            stats.levels[l].inferences += w.inferences[l];
            stats.levels[l].seconds += w.seconds[l];
        }
    }
}

std::vector<ScoredFaceBox> ThoroughDetector::Impl::merged_faces(cv::Size photo,
                                                                std::vector<FloatFace> Worker::*boxes) const {
    std::vector<FloatFace> all;
    for (const Worker& w : workers) all.insert(all.end(), (w.*boxes).begin(), (w.*boxes).end());
    std::vector<ScoredFaceBox> faces;
    for (const FloatFace& merged : merge_across_tiles(std::move(all))) {
        const FloatFace f = grown_to_head(merged);
        // Outward to whole pixels, so the box covers the whole face it was found on.
        const int x1 = to_pixel(std::floor(f.box.x1), photo.width), y1 = to_pixel(std::floor(f.box.y1), photo.height);
        const int x2 = to_pixel(std::ceil(f.box.x2), photo.width), y2 = to_pixel(std::ceil(f.box.y2), photo.height);
        if (x2 > x1 && y2 > y1) faces.push_back({{x1, y1, x2, y2}, f.score});
    }
    return faces;
}

std::vector<ScoredFaceBox> ThoroughDetector::detect(const cv::Mat& rgb, const CancelToken& cancel,
                                                    const ProgressFn& progress, ThoroughStats* stats,
                                                    std::vector<ScoredFaceBox>* candidates) {
    if (rgb.empty() || rgb.type() != CV_8UC3)
        throw Error(ErrorKind::BadInput, {}, "thorough detection needs an 8-bit RGB photo");
    Impl& d = *impl_;
    const std::vector<PyramidLevel> plan = thorough_plan(rgb.size(), d.tile);
    // The level pictures of a large photo take tens of megabytes: given back after each run,
    // unless kept for the next photo of a batch.
    struct Release {
        Impl& d;
        ~Release() {
            d.levels.clear();
            if (d.keep_buffers) return;
            d.level_memory.clear();
            for (auto& net : d.nets) net->release_tile_buffers();
        }
    } release{d};

    std::vector<Job> jobs;
    d.prepare_levels(plan, jobs);
    // The levels made from the photo first, on every core; the small ones made from them and the
    // whole photo's (whose resizes run on one thread, about a third of the pyramid's time) are
    // made by one worker while the others start on the tiles.
    int first_unbuilt = 0;
    while (first_unbuilt + 1 < static_cast<int>(plan.size()) && plan[first_unbuilt].source < 0) {
        if (cancel.cancelled()) return {};
        d.build_level(rgb, plan, first_unbuilt++);
    }
    if (cancel.cancelled()) return {};
    d.run_tiles(rgb, plan, jobs, first_unbuilt, cancel, progress);
    if (cancel.cancelled()) return {};
    if (stats) d.count_work(plan, *stats);
    std::vector<ScoredFaceBox> faces = d.merged_faces(rgb.size(), &Impl::Worker::found);
    if (candidates) {
        candidates->clear();
        for (const ScoredFaceBox& c : d.merged_faces(rgb.size(), &Impl::Worker::weak))
            if (std::none_of(faces.begin(), faces.end(),
                             [&](const ScoredFaceBox& f) { return candidate_covers(c.box, f.box); }))
                candidates->push_back(c);
        const std::size_t keep = std::max<std::size_t>(kThoroughMaxCandidates, faces.size());
        if (candidates->size() > keep) candidates->resize(keep);
    }
    if (progress) progress(Progress{100, 100});
    return faces;
}

#endif  // GIZLOVA_WITH_MEDIAPIPE

}  // namespace gizlova
