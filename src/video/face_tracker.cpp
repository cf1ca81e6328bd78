#include "video/face_tracker.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <opencv2/imgproc.hpp>

namespace gizlova {

namespace {

// A held or carried-back box grows with the time since its detection, since the constant
// velocity is only an estimate: by 40 % of its size per second, at most 30 %.
double uncertainty_growth(double seconds) { return 1.0 + std::min(0.3, 0.4 * std::abs(seconds)); }

// The camera's shift and the faces' likeness are measured on the frame scaled to this width.
constexpr double kSmallWidth = 320;
// A phase correlation peak weaker than this (a cut, a featureless or blurred frame) says
// nothing about the camera's shift.
constexpr double kMinShiftResponse = 0.03;
// Fewer small pixels than this of a face inside the frame are too few to compare.
constexpr int kMinLookArea = 36;

// A whole coordinate clamped to [low, high] before it becomes an int (NaN gives low).
int to_pixel(double v, int low, int high) {
    if (!(v > low)) return low;
    return v >= high ? high : int(v);
}

}  // namespace

FaceTracker::FaceTracker(const TrackerSettings& settings, int width, int height)
    : settings_(settings), width_(width), height_(height) {}

Box<double> FaceTracker::predict(const Track& t, double time) const {
    const double dt = time - t.last_detected;
    const cv::Point2d cam = camera_ - t.camera;
    double vx1 = t.vx1, vy1 = t.vy1, vx2 = t.vx2, vy2 = t.vy2;
    if (cut_by_edge(t.box)) {
        // The detector sees less of a face the further out it is, so a cut face's boxes shrink
        // with the part inside: it is moved as a whole instead.
        if (vx2 < vx1) vx1 = vx2 = (vx1 + vx2) / 2;
        if (vy2 < vy1) vy1 = vy2 = (vy1 + vy2) / 2;
    }
    const Box<double> moved{t.box.x1 + cam.x, t.box.y1 + cam.y, t.box.x2 + cam.x, t.box.y2 + cam.y};
    Box<double> b{moved.x1 + vx1 * dt, moved.y1 + vy1 * dt, moved.x2 + vx2 * dt, moved.y2 + vy2 * dt};
    if (b.x2 - b.x1 >= 1 && b.y2 - b.y1 >= 1) return b;
    // A cut face whose box shrinks to nothing has left the frame: an empty box outside it. Any
    // other shrinking estimate keeps the last box rather than turn it inside out.
    if (cut_by_edge(t.box)) return {-1.0, -1.0, -1.0, -1.0};
    return moved;
}

Box<double> FaceTracker::visible(const Box<double>& b) const {
    return {std::max(b.x1, 0.0), std::max(b.y1, 0.0), std::min(b.x2, double(width_)), std::min(b.y2, double(height_))};
}

double FaceTracker::inside_share(const Box<double>& b) const {
    const Box<double> in = visible(b);
    const double area = b.width() * b.height();
    return area > 0 ? std::max(0.0, in.width()) * std::max(0.0, in.height()) / area : 0.0;
}

bool FaceTracker::at_edge(const Box<double>& b) const {
    return b.x1 <= 0 || b.y1 <= 0 || b.x2 >= width_ || b.y2 >= height_;
}

bool FaceTracker::cut_by_edge(const Box<double>& b) const {
    const Box<double> v = visible(b);
    return v.x2 > v.x1 && v.y2 > v.y1 && at_edge(b);
}

Box<double> FaceTracker::completed(Box<double> b) const {
    const bool cut_x = b.x1 <= 0 || b.x2 >= width_, cut_y = b.y1 <= 0 || b.y2 >= height_;
    if (cut_x == cut_y) return b;  // not cut, or cut in a corner: nothing to go by
    // Face boxes are about as tall as wide.
    if (cut_x) {
        const double w = std::max(b.x2 - b.x1, b.y2 - b.y1);
        if (b.x1 <= 0) b.x1 = std::min(b.x1, b.x2 - w);
        else b.x2 = std::max(b.x2, b.x1 + w);
    } else {
        const double h = std::max(b.y2 - b.y1, b.x2 - b.x1);
        if (b.y1 <= 0) b.y1 = std::min(b.y1, b.y2 - h);
        else b.y2 = std::max(b.y2, b.y1 + h);
    }
    return b;
}

namespace {

// One axis of across_edge. Cut on this axis: the side inside the frame the more inward of the
// found and the predicted, the extent the predicted. Not cut: the found centre, the larger of
// the two extents (the mirrored whole of a small part comes out smaller than the face).
void keep_extent(double& found1, double& found2, double predicted1, double predicted2, double limit) {
    const double extent = predicted2 - predicted1;
    const bool low = found1 <= 0, high = found2 >= limit;
    if (low && high) {
        found1 = std::min(found1, predicted1);
        found2 = std::max(found2, predicted2);
    } else if (low) {
        found2 = std::max(found2, predicted2);
        found1 = found2 - extent;
    } else if (high) {
        found1 = std::min(found1, predicted1);
        found2 = found1 + extent;
    } else if (found2 - found1 < extent) {
        const double centre = (found1 + found2) / 2;
        found1 = centre - extent / 2;
        found2 = centre + extent / 2;
    }
}

}  // namespace

Box<double> FaceTracker::across_edge(Box<double> found, const Box<double>& predicted) const {
    if (!at_edge(found) || predicted.x2 - predicted.x1 < 1 || predicted.y2 - predicted.y1 < 1) return found;
    keep_extent(found.x1, found.x2, predicted.x1, predicted.x2, width_);
    keep_extent(found.y1, found.y2, predicted.y1, predicted.y2, height_);
    return found;
}

std::optional<FaceBox> FaceTracker::to_face_box(const Box<double>& b) const {
    // Outwards to whole pixels. Past the frame's edge a box keeps up to a frame's size beyond
    // it, so the margin follows the whole face, not the part inside.
    const FaceBox f{to_pixel(std::floor(b.x1), -width_, width_), to_pixel(std::floor(b.y1), -height_, height_),
                    to_pixel(std::ceil(b.x2), 0, 2 * width_), to_pixel(std::ceil(b.y2), 0, 2 * height_)};
    if (std::min(f.x2, width_) <= std::max(f.x1, 0) || std::min(f.y2, height_) <= std::max(f.y1, 0))
        return std::nullopt;
    return f;
}

void FaceTracker::see(const cv::Mat& rgb) {
    Small now;
    now.scale = std::min(1.0, kSmallWidth / std::max(1, rgb.cols));
    cv::Mat grey, small;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    cv::resize(grey, small, cv::Size(), now.scale, now.scale, cv::INTER_AREA);
    small.convertTo(now.grey, CV_32F, 1.0 / 255);
    if (!small_.grey.empty() && small_.grey.size() == now.grey.size() && now.grey.cols > 1 && now.grey.rows > 1) {
        if (window_.size() != now.grey.size()) cv::createHanningWindow(window_, now.grey.size(), CV_32F);
        // OpenCV applies the window to its inputs in place: it is given copies.
        double response = 0;
        const cv::Point2d shift = cv::phaseCorrelate(small_.grey.clone(), now.grey.clone(), window_, &response);
        if (response > kMinShiftResponse && std::isfinite(shift.x) && std::isfinite(shift.y))
            camera_ += shift / now.scale;
    }
    small_ = std::move(now);
}

cv::Rect FaceTracker::small_rect(const Box<double>& b) const {
    const double s = small_.scale;
    const cv::Rect r(cv::Point(to_pixel(std::floor(b.x1 * s), -small_.grey.cols, 2 * small_.grey.cols),
                               to_pixel(std::floor(b.y1 * s), -small_.grey.rows, 2 * small_.grey.rows)),
                     cv::Point(to_pixel(std::ceil(b.x2 * s), -small_.grey.cols, 2 * small_.grey.cols),
                               to_pixel(std::ceil(b.y2 * s), -small_.grey.rows, 2 * small_.grey.rows)));
    return r & cv::Rect(0, 0, small_.grey.cols, small_.grey.rows);
}

void FaceTracker::remember_look(Track& t) {
    t.unlike = 0;
    t.look.release();
    if (small_.grey.empty()) return;
    t.look_at = small_rect(t.box);
    if (t.look_at.area() >= kMinLookArea) t.look = small_.grey(t.look_at).clone();
}

std::optional<double> FaceTracker::likeness(const Track& t, const Box<double>& b) const {
    if (t.look.empty() || small_.grey.empty()) return std::nullopt;
    // The remembered face moved and scaled as the box did since (a zoom changes its size).
    const double s = small_.scale;
    const double sx = (b.x2 - b.x1) / std::max(1e-6, t.box.x2 - t.box.x1);
    const double sy = (b.y2 - b.y1) / std::max(1e-6, t.box.y2 - t.box.y1);
    const double x = b.x1 * s + (t.look_at.x - t.box.x1 * s) * sx, y = b.y1 * s + (t.look_at.y - t.box.y1 * s) * sy;
    const cv::Rect moved(int(std::lround(x)), int(std::lround(y)), int(std::lround(t.look_at.width * sx)),
                         int(std::lround(t.look_at.height * sy)));
    const cv::Rect seen = moved & cv::Rect(0, 0, small_.grey.cols, small_.grey.rows);
    if (seen.area() < kMinLookArea || moved.width > 4 * small_.grey.cols || moved.height > 4 * small_.grey.rows)
        return std::nullopt;
    cv::Mat look;
    cv::resize(t.look, look, moved.size(), 0, 0, cv::INTER_LINEAR);
    const cv::Mat now = small_.grey(seen), then = look(seen - moved.tl());
    cv::Scalar mean_now, sd_now, mean_then, sd_then;
    cv::meanStdDev(now, mean_now, sd_now);
    cv::meanStdDev(then, mean_then, sd_then);
    if (!(sd_then[0] > 1e-3)) return std::nullopt;  // a featureless patch: nothing to go by
    if (!(sd_now[0] > 1e-3)) return 0.0;
    const cv::Mat a = now - mean_now[0], c = then - mean_then[0];
    return a.dot(c) / double(a.total()) / (sd_now[0] * sd_then[0]);
}

double FaceTracker::hold_for(const Track& t, bool at_edge) const {
    const int confirm = std::max(1, settings_.confirm_hits);
    if (!at_edge) return settings_.hold_seconds;
    if (!t.sized && t.hits < settings_.edge_only_hits && t.first_inside < 0.7) return settings_.hold_seconds;
    const double hold = settings_.hold_seconds * settings_.edge_hold;
    return t.hits < confirm ? std::max(settings_.hold_seconds, hold * t.hits / confirm) : hold;
}

void FaceTracker::count(Track& t, std::int64_t frame, bool detected) {
    TrackSummary& s = summaries_[t.summary];
    // A carried-back box is counted after the track's birth but for an earlier frame, so
    // first_frame may still move down.
    s.first_frame = std::min(s.first_frame, frame);
    s.last_frame = std::max(s.last_frame, frame);
    ++(detected ? s.frames_detected : s.frames_held);
}

namespace {

Box<double> grown(Box<double> b, double factor) {
    const double cx = (b.x1 + b.x2) / 2, cy = (b.y1 + b.y2) / 2;
    const double hw = (b.x2 - b.x1) / 2 * factor, hh = (b.y2 - b.y1) / 2 * factor;
    return {cx - hw, cy - hh, cx + hw, cy + hh};
}

}  // namespace

void FaceTracker::push(double time, const FaceList* detections, const cv::Mat* rgb) {
    if (rgb && !rgb->empty() && rgb->type() == CV_8UC3) see(*rgb);
    time = std::max(time, last_time_);
    last_time_ = time;
    const std::int64_t frame = next_index_++;
    TrackedFrame out{frame, time, {}};

    const std::vector<int> alive = std::move(alive_);
    alive_.clear();
    std::vector<Box<double>> predicted;
    for (int i : alive) predicted.push_back(predict(tracks_[i], time));

    std::vector<bool> matched_track(alive.size(), false);
    if (detections) {
        // Greedy association, best overlap first.
        std::vector<std::tuple<double, int, int>> pairs;
        for (int a = 0; a < int(alive.size()); ++a)
            for (int d = 0; d < int(detections->size()); ++d) {
                const FaceBox& f = (*detections)[d];
                // Compared by their parts inside the frame: a cut face's box reaches past the
                // edge only as far as the detector guessed.
                const double o = box_iou(visible(predicted[a]), visible(f.as<double>()));
                if (o > settings_.min_iou) pairs.emplace_back(o, a, d);
            }
        std::sort(pairs.begin(), pairs.end(),
                  [](const auto& l, const auto& r) { return std::get<0>(l) > std::get<0>(r); });
        std::vector<bool> matched_detection(detections->size(), false);
        for (const auto& [o, a, d] : pairs) {
            if (matched_track[a] || matched_detection[d]) continue;
            matched_track[a] = matched_detection[d] = true;
            Track& t = tracks_[alive[a]];
            const FaceBox& f = (*detections)[d];
            const Box<double> found = f.as<double>();
            const Box<double> now = t.sized ? across_edge(found, predicted[a]) : completed(found);
            if (!at_edge(found)) t.sized = true;
            const double dt = time - t.last_detected;
            if (dt > 0) {
                // Relative to the scene: the camera's shift since the last detection taken out.
                const cv::Point2d cam = camera_ - t.camera;
                const double k = t.hits > 1 ? 0.5 : 1.0;  // the first pair of detections sets the velocity
                t.vx1 += k * ((now.x1 - t.box.x1 - cam.x) / dt - t.vx1);
                t.vy1 += k * ((now.y1 - t.box.y1 - cam.y) / dt - t.vy1);
                t.vx2 += k * ((now.x2 - t.box.x2 - cam.x) / dt - t.vx2);
                t.vy2 += k * ((now.y2 - t.box.y2 - cam.y) / dt - t.vy2);
            }
            t.box = now;
            t.camera = camera_;
            t.last_detected = time;
            ++t.hits;
            remember_look(t);
            count(t, frame, true);
            if (const auto b = to_face_box(now)) out.boxes.push_back({summaries_[t.summary].id, *b, true});
        }
        for (int d = 0; d < int(detections->size()); ++d) {
            if (matched_detection[d]) continue;
            const FaceBox& f = (*detections)[d];
            Track t;
            t.summary = int(summaries_.size());
            t.box = t.first_box = completed(f.as<double>());
            t.first_inside = inside_share(f.as<double>());
            t.last_detected = t.first_time = time;
            t.hits = 1;
            t.sized = !at_edge(t.box);
            t.camera = t.first_camera = camera_;
            remember_look(t);
            summaries_.push_back({int(summaries_.size()) + 1, frame, frame, 0, 0});
            tracks_.push_back(t);
            alive_.push_back(int(tracks_.size()) - 1);
            count(tracks_.back(), frame, true);
            if (const auto b = to_face_box(t.box)) out.boxes.push_back({summaries_.back().id, *b, true});
        }
    }
    // Tracks without a detection in this frame: held while their hold lasts, and a face cut by
    // the frame's edge, where the detector is weakest, while part of it is inside, up to
    // edge_hold times as long (tracks found fewer than confirm_hits times: a share of that; a
    // track only ever found across the edge, and rarely: no longer than elsewhere).
    // Given the frame, the hold of a box clear of the edges also ends once it has not looked
    // like the face for two frames in a row: the face left, or the track slid off it. At the
    // edge the part inside changes as the face leaves, and faces there are found least: only
    // the bounded hold ends it.
    for (int a = 0; a < int(alive.size()); ++a) {
        Track& t = tracks_[alive[a]];
        if (matched_track[a]) {
            alive_.push_back(alive[a]);
            continue;
        }
        const double since = time - t.last_detected;
        if (since > hold_for(t, cut_by_edge(predicted[a])) + 1e-9) continue;
        if (rgb) {
            if (!cut_by_edge(predicted[a]))
                if (const auto like = likeness(t, predicted[a]))
                    t.unlike = *like < settings_.min_likeness ? t.unlike + 1 : 0;
            if (t.unlike >= 2) continue;
        }
        alive_.push_back(alive[a]);
        const auto held = to_face_box(grown(predicted[a], uncertainty_growth(since)));
        if (!held) continue;  // predicted out of the frame: nothing to cover
        count(t, frame, false);
        out.boxes.push_back({summaries_[t.summary].id, *held, false});
    }
    pending_.push_back(std::move(out));
    pending_camera_.push_back(camera_);
}

std::optional<TrackedFrame> FaceTracker::pop(bool flush) {
    if (pending_.empty()) return std::nullopt;
    TrackedFrame& front = pending_.front();
    if (!flush && last_time_ - front.time <= settings_.lookahead_seconds + 1e-9 && settings_.lookahead_seconds > 0)
        return std::nullopt;
    TrackedFrame done = std::move(front);
    pending_.pop_front();
    const cv::Point2d camera = pending_camera_.front();
    pending_camera_.pop_front();
    // Tracks first found a little later are carried back onto this frame, moving with their
    // velocity as now estimated and with the camera.
    for (auto it = tracks_.rbegin(); it != tracks_.rend(); ++it) {
        if (it->first_time <= done.time) break;
        const double ahead = it->first_time - done.time;
        if (ahead > settings_.lookahead_seconds + 1e-9) continue;
        const cv::Point2d cam = it->first_camera - camera;
        const Box<double> f{it->first_box.x1 - cam.x, it->first_box.y1 - cam.y, it->first_box.x2 - cam.x,
                            it->first_box.y2 - cam.y};
        const Box<double> back{f.x1 - it->vx1 * ahead, f.y1 - it->vy1 * ahead, f.x2 - it->vx2 * ahead,
                               f.y2 - it->vy2 * ahead};
        const Box<double> use = (back.x2 - back.x1 < 1 || back.y2 - back.y1 < 1) ? f : back;
        const auto carried = to_face_box(grown(use, uncertainty_growth(ahead)));
        if (!carried) continue;  // not yet in the frame
        count(*it, done.index, false);
        done.boxes.push_back({summaries_[it->summary].id, *carried, false});
    }
    return done;
}

}  // namespace gizlova
