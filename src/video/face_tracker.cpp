/*
 * Turns the faces found per frame into numbered tracks and a list of boxes to cover in each frame.
 * push predicts the live tracks, pairs them with the detections, starts tracks for the unpaired
 * faces, holds the unpaired tracks and queues the frame. pop releases one queued frame at a time,
 * oldest first, after adding boxes for tracks born shortly after it. Both work on the same track
 * list, so the velocities used for carrying back are those known when pop runs. After the last
 * push, pop with flush empties the queue.
 */
#include "video/face_tracker.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace gizlova {

namespace {

// A held or carried-back box grows with the time since its detection, since the constant
// velocity is only an estimate: by 40 % of its size per second, at most 30 %.
double uncertainty_growth(double seconds) { return 1.0 + std::min(0.3, 0.4 * std::abs(seconds)); }

template <class B>
double iou(const B& a, const B& b) {
    const double w = std::min(a.x2, b.x2) - std::max(a.x1, b.x1);
    const double h = std::min(a.y2, b.y2) - std::max(a.y1, b.y1);
    // Two negative extents would multiply to a positive area, so this test must come before the
    // product.
    if (w <= 0 || h <= 0) return 0.0;
    const double inter = w * h;
    const double uni = (a.x2 - a.x1) * (a.y2 - a.y1) + (b.x2 - b.x1) * (b.y2 - b.y1) - inter;
    // Boxes (0, 0)-(10, 10) and (5, 0)-(15, 10) share 50 of a union of 150, which gives 0.33.
    return uni > 0 ? inter / uni : 0.0;
}

}  // namespace

FaceTracker::FaceTracker(const TrackerSettings& settings, int width, int height)
    : settings_(settings), width_(width), height_(height) {}

// Moves each edge with its own velocity, so the estimate can grow or shrink as well as shift. It
// starts from the last detection, not from the previous estimate: x1 = 100 at 40 pixels per second
// is 120 half a second later.
FaceTracker::BoxD FaceTracker::predict(const Track& t, double time) const {
    const double dt = time - t.last_detected;
    BoxD b{t.box.x1 + t.vx1 * dt, t.box.y1 + t.vy1 * dt, t.box.x2 + t.vx2 * dt, t.box.y2 + t.vy2 * dt};
    if (b.x2 - b.x1 < 1 || b.y2 - b.y1 < 1) b = t.box;  // a shrinking estimate never turns the box inside out
    return b;
}

FaceBox FaceTracker::to_face_box(const BoxD& b) const {
    // Outwards to whole pixels, clipped to the frame.
    return {std::clamp(int(std::floor(b.x1)), 0, width_), std::clamp(int(std::floor(b.y1)), 0, height_),
            std::clamp(int(std::ceil(b.x2)), 0, width_), std::clamp(int(std::ceil(b.y2)), 0, height_)};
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

// Scales about the centre: half a second after a detection the factor is 1.2, and a box 100 wide
// gains 10 on either side.
FaceTracker::BoxD grown(FaceTracker::BoxD b, double factor) {
    const double cx = (b.x1 + b.x2) / 2, cy = (b.y1 + b.y2) / 2;
    const double hw = (b.x2 - b.x1) / 2 * factor, hh = (b.y2 - b.y1) / 2 * factor;
    return {cx - hw, cy - hh, cx + hw, cy + hh};
}

}  // namespace

void FaceTracker::push(double time, const FaceList* detections) {
    // A time that runs backwards is raised to the last one, so the time differences below are
    // never negative.
    time = std::max(time, last_time_);
    last_time_ = time;
    const std::int64_t frame = next_index_++;
    TrackedFrame out{frame, time, {}};

    // alive_ is rebuilt below, and a track not put back is no longer followed. Its entries in
    // tracks_ and summaries_ stay, which keeps the stored indices valid.
    const std::vector<int> alive = std::move(alive_);
    alive_.clear();
    std::vector<BoxD> predicted;
    for (int i : alive) predicted.push_back(predict(tracks_[i], time));

    std::vector<bool> matched_track(alive.size(), false);
    // A null list skips the pairing and leaves each live track to the hold step, just as an empty
    // list does.
    if (detections) {
        // Greedy association, best overlap first.
        std::vector<std::tuple<double, int, int>> pairs;
        for (int a = 0; a < int(alive.size()); ++a)
            for (int d = 0; d < int(detections->size()); ++d) {
                const FaceBox& f = (*detections)[d];
                const double o = iou(predicted[a], BoxD{double(f.x1), double(f.y1), double(f.x2), double(f.y2)});
                if (o > settings_.min_iou) pairs.emplace_back(o, a, d);
            }
        std::sort(pairs.begin(), pairs.end(), [](const auto& l, const auto& r) { return std::get<0>(l) > std::get<0>(r); });
        std::vector<bool> matched_detection(detections->size(), false);
        for (const auto& [o, a, d] : pairs) {
            // A track or a detection can occur in several pairs; a stronger pair has already
            // claimed it.
            if (matched_track[a] || matched_detection[d]) continue;
            matched_track[a] = matched_detection[d] = true;
            Track& t = tracks_[alive[a]];
            const FaceBox& f = (*detections)[d];
            const BoxD now{double(f.x1), double(f.y1), double(f.x2), double(f.y2)};
            const double dt = time - t.last_detected;
            // Two frames with equal times would divide by zero; the box is then replaced and the
            // velocity kept.
            if (dt > 0) {
                // hits still excludes this detection. Later measurements count half: a stored 40
                // and a measured 60 give 50.
                const double k = t.hits > 1 ? 0.5 : 1.0;  // the first pair of detections sets the velocity
                t.vx1 += k * ((now.x1 - t.box.x1) / dt - t.vx1);
                t.vy1 += k * ((now.y1 - t.box.y1) / dt - t.vy1);
                t.vx2 += k * ((now.x2 - t.box.x2) / dt - t.vx2);
                t.vy2 += k * ((now.y2 - t.box.y2) / dt - t.vy2);
            }
            t.box = now;
            t.last_detected = time;
            ++t.hits;
            count(t, frame, true);
            out.boxes.push_back({summaries_[t.summary].id, f, true});
        }
        for (int d = 0; d < int(detections->size()); ++d) {
            if (matched_detection[d]) continue;
            const FaceBox& f = (*detections)[d];
            Track t;
            t.summary = int(summaries_.size());
            t.box = t.first_box = {double(f.x1), double(f.y1), double(f.x2), double(f.y2)};
            t.last_detected = t.first_time = time;
            t.hits = 1;
            // The id is one above the summary's index, and the frame counts start at 0 because
            // count adds this first frame.
            summaries_.push_back({int(summaries_.size()) + 1, frame, frame, 0, 0});
            tracks_.push_back(t);
            alive_.push_back(int(tracks_.size()) - 1);
            count(tracks_.back(), frame, true);
            out.boxes.push_back({summaries_.back().id, f, true});
        }
    }
    // Tracks without a detection in this frame: held while their hold lasts.
    for (int a = 0; a < int(alive.size()); ++a) {
        Track& t = tracks_[alive[a]];
        if (matched_track[a]) {
            alive_.push_back(alive[a]);
            continue;
        }
        const double since = time - t.last_detected;
        // The small tolerance keeps a frame that lies exactly at the hold limit despite rounding.
        // Past the limit the track ends, and the same face found later gets a new id.
        if (since > settings_.hold_seconds + 1e-9) {
            continue;
        }
        alive_.push_back(alive[a]);
        count(t, frame, false);
        out.boxes.push_back({summaries_[t.summary].id, to_face_box(grown(predicted[a], uncertainty_growth(since))), false});
    }
    pending_.push_back(std::move(out));
}

std::optional<TrackedFrame> FaceTracker::pop(bool flush) {
    if (pending_.empty()) return std::nullopt;
    TrackedFrame& front = pending_.front();
    // With a look-ahead of 0.25, a frame at 1.0 s waits until a frame later than 1.25 s has been
    // pushed. With 0 nothing waits.
    if (!flush && last_time_ - front.time <= settings_.lookahead_seconds + 1e-9 && settings_.lookahead_seconds > 0)
        return std::nullopt;
    TrackedFrame done = std::move(front);
    pending_.pop_front();
    // Tracks first found a little later are carried back onto this frame, moving with their
    // velocity as now estimated.
    for (auto it = tracks_.rbegin(); it != tracks_.rend(); ++it) {
        // Tracks are stored in order of birth, so going backwards, the first one born no later
        // than this frame ends the search.
        if (it->first_time <= done.time) break;
        const double ahead = it->first_time - done.time;
        // Not a break: the tracks still to come were born no later than this one and may lie
        // within the look-ahead.
        if (ahead > settings_.lookahead_seconds + 1e-9) continue;
        const BoxD& f = it->first_box;
        // A track born at x1 = 100 and moving at 40 pixels per second is put at 96 for a frame 0.1
        // s earlier. With a single detection the velocity is 0 and the box stays put.
        const BoxD back{f.x1 - it->vx1 * ahead, f.y1 - it->vy1 * ahead, f.x2 - it->vx2 * ahead, f.y2 - it->vy2 * ahead};
        const BoxD use = (back.x2 - back.x1 < 1 || back.y2 - back.y1 < 1) ? f : back;
        count(*it, done.index, false);
        done.boxes.push_back({summaries_[it->summary].id, to_face_box(grown(use, uncertainty_growth(ahead))), false});
    }
    return done;
}

}  // namespace gizlova
