#include "video/box_carrier.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>

#include <opencv2/imgproc.hpp>

#include "video/video_codec.h"

namespace gizlova {

namespace {

constexpr int kMinSide = 8;  // a smaller box holds too little of the face to follow
constexpr double kMinDeviation = 2.0;  // grey levels: a flatter place is no face
constexpr std::size_t kMaxKeptBytes = std::size_t(512) << 20;
// Frames in a row without a good match before the face counts as lost; they are covered where
// it was expected.
constexpr int kMaxMisses = 2;

cv::Mat grey_of(const cv::Mat& frame) {
    if (frame.channels() == 1) return frame;
    cv::Mat grey;
    cv::cvtColor(frame, grey, cv::COLOR_RGB2GRAY);
    return grey;
}

// Grey and slightly smoothed: a frame smeared by the camera's motion still matches.
cv::Mat prepared(const cv::Mat& frame) {
    cv::Mat grey = grey_of(frame), smooth;
    cv::GaussianBlur(grey, smooth, cv::Size(0, 0), 1.0);
    return smooth;
}

struct Place {
    double x = 0, y = 0, scale = 1;  // top left corner, size relative to the drawn box
};

// The best match of the drawn face around where it is expected, and its score.
std::pair<double, Place> best_match(const cv::Mat& reference, const Place& expected, const cv::Mat& frame) {
    const cv::Rect whole(0, 0, frame.cols, frame.rows);
    double best = -2;
    Place found = expected;
    for (const double step : {1.0, 0.97, 1.03}) {
        const double scale = expected.scale * step;
        const cv::Size size(int(std::lround(reference.cols * scale)), int(std::lround(reference.rows * scale)));
        if (size.width < kMinSide || size.height < kMinSide) continue;
        const int pad_x = std::max(kMinSide, size.width / 2), pad_y = std::max(kMinSide, size.height / 2);
        const cv::Rect area = cv::Rect(int(std::lround(expected.x)) - pad_x, int(std::lround(expected.y)) - pad_y,
                                       size.width + 2 * pad_x, size.height + 2 * pad_y) &
                              whole;
        if (size.width > area.width || size.height > area.height) continue;
        cv::Mat scaled;
        if (step == 1.0 && expected.scale == 1.0) scaled = reference;
        else cv::resize(reference, scaled, size, 0, 0, cv::INTER_AREA);
        cv::Mat score;
        cv::matchTemplate(frame(area), scaled, score, cv::TM_CCOEFF_NORMED);
        double top = 0;
        cv::Point at;
        cv::minMaxLoc(score, nullptr, &top, nullptr, &at);
        if (top > best + 1e-6) {
            cv::Scalar mean, deviation;
            cv::meanStdDev(frame(cv::Rect(area.tl() + at, size)), mean, deviation);
            if (deviation[0] < kMinDeviation) continue;  // a flat place is no face
            best = top;
            found = {double(area.x + at.x), double(area.y + at.y), scale};
        }
    }
    return {best, found};
}

}  // namespace

std::vector<VideoTrackBox> carry_box(const std::vector<cv::Mat>& frames, std::size_t drawn, const FaceBox& box,
                                     double min_score, std::int64_t first_frame, bool forward, bool backward) {
    std::vector<VideoTrackBox> out;
    if (drawn >= frames.size()) return out;
    out.push_back({first_frame + std::int64_t(drawn), box, TrackBoxSource::Drawn});
    const cv::Mat start_frame = prepared(frames[drawn]);
    const cv::Rect start =
        cv::Rect(box.x1, box.y1, box.width(), box.height()) & cv::Rect(0, 0, start_frame.cols, start_frame.rows);
    if (start.width < kMinSide || start.height < kMinSide) return out;
    // The drawn face itself is the reference in every frame, so small errors do not add up.
    const cv::Mat reference = start_frame(start).clone();
    std::vector<VideoTrackBox> before;
    for (const int step : {1, -1}) {
        if (!(step > 0 ? forward : backward)) continue;
        Place at{double(start.x), double(start.y), 1.0};
        double vx = 0, vy = 0;  // pixels a frame, in the direction of travel
        int misses = 0;
        for (std::int64_t i = std::int64_t(drawn) + step; i >= 0 && i < std::int64_t(frames.size()); i += step) {
            const Place expected{at.x + vx, at.y + vy, at.scale};
            const auto [score, found] = best_match(reference, expected, prepared(frames[std::size_t(i)]));
            if (score >= min_score) {
                vx = 0.5 * vx + 0.5 * (found.x - at.x);
                vy = 0.5 * vy + 0.5 * (found.y - at.y);
                at = found;
                misses = 0;
            } else if (++misses > kMaxMisses) {
                break;
            } else {
                at = expected;  // a smeared or hidden frame: covered where the face is expected
            }
            const int x1 = int(std::floor(at.x)), y1 = int(std::floor(at.y));
            const FaceBox b{x1, y1, x1 + int(std::lround(start.width * at.scale)),
                            y1 + int(std::lround(start.height * at.scale))};
            if (b.x2 <= 0 || b.y2 <= 0 || b.x1 >= start_frame.cols || b.y1 >= start_frame.rows) break;
            (step > 0 ? out : before).push_back({first_frame + i, b, TrackBoxSource::Held});
        }
    }
    std::reverse(before.begin(), before.end());
    before.insert(before.end(), out.begin(), out.end());
    return before;
}

VideoTrack carry_drawn_box(const std::string& video, std::int64_t frame, const FaceBox& box,
                           const CarrySettings& settings, const CancelToken& cancel) {
    VideoReader reader(video);
    const VideoInfo& info = reader.info();
    const std::int64_t reach =
        std::max<std::int64_t>(1, std::llround(settings.max_seconds * (info.frame_rate > 0 ? info.frame_rate : 30)));
    // Grey frames, one byte a pixel; a large frame shortens the reach.
    const std::size_t frame_bytes = std::size_t(std::max(1, info.width)) * std::size_t(std::max(1, info.height));
    const std::int64_t keep_each_way = std::min<std::int64_t>(reach, std::int64_t(kMaxKeptBytes / frame_bytes / 2));
    const std::int64_t keep_before = settings.backward ? keep_each_way : 0;
    const std::int64_t keep_after = settings.forward ? keep_each_way : 0;
    std::deque<cv::Mat> kept;
    std::int64_t first = 0, index = 0;
    cv::Mat rgb;
    std::int64_t pts = 0;
    if (const std::int64_t start = frame - keep_before;
        settings.frames > 0 && start >= 64 && reader.learn_timestamps(settings.frames, cancel)) {
        if (!reader.read_frame(start, rgb, pts)) return {};
        kept.push_back(grey_of(rgb));
        first = start;
        index = start + 1;
    }
    while (index <= frame + keep_after && !cancel.cancelled() && reader.read(rgb, pts, [](const CopiedPacket&) {})) {
        if (index >= frame - keep_before) kept.push_back(grey_of(rgb));
        else first = index + 1;
        ++index;
    }
    VideoTrack track;
    if (cancel.cancelled() || frame < first || frame >= first + std::int64_t(kept.size())) return track;
    const std::vector<cv::Mat> frames(kept.begin(), kept.end());
    track.boxes = carry_box(frames, std::size_t(frame - first), box, settings.min_score, first, settings.forward,
                            settings.backward);
    return track;
}

}  // namespace gizlova
