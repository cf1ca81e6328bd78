#include "video/box_carrier.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>

#include <opencv2/imgproc.hpp>

#include "video/video_codec.h"

namespace gizlova {

namespace {

constexpr int kMinSide = 8;             // a smaller box holds too little of the face to follow
constexpr double kMinDeviation = 2.0;   // grey levels: a flatter place is no face
constexpr std::size_t kMaxKeptBytes = std::size_t(512) << 20;

cv::Mat grey_of(const cv::Mat& frame) {
    if (frame.channels() == 1) return frame;
    cv::Mat grey;
    cv::cvtColor(frame, grey, cv::COLOR_RGB2GRAY);
    return grey;
}

// The box in the next frame, or none when the face is lost.
std::optional<cv::Rect> follow(const cv::Mat& from, const cv::Rect& box, const cv::Mat& to, double min_score) {
    const cv::Rect frame(0, 0, to.cols, to.rows);
    const cv::Mat templ = from(box);
    const int pad_x = std::max(kMinSide, box.width / 2), pad_y = std::max(kMinSide, box.height / 2);
    const cv::Rect area = cv::Rect(box.x - pad_x, box.y - pad_y, box.width + 2 * pad_x, box.height + 2 * pad_y) & frame;
    double best = -2;
    cv::Rect found;
    for (const double scale : {1.0, 0.95, 1.05}) {
        const cv::Size size(int(std::lround(box.width * scale)), int(std::lround(box.height * scale)));
        if (size.width < kMinSide || size.height < kMinSide || size.width > area.width || size.height > area.height)
            continue;
        cv::Mat scaled;
        if (scale == 1.0) scaled = templ;
        else cv::resize(templ, scaled, size, 0, 0, cv::INTER_AREA);
        cv::Mat score;
        cv::matchTemplate(to(area), scaled, score, cv::TM_CCOEFF_NORMED);
        double top = 0;
        cv::Point at;
        cv::minMaxLoc(score, nullptr, &top, nullptr, &at);
        if (top > best + 1e-6) {
            best = top;
            found = cv::Rect(area.x + at.x, area.y + at.y, size.width, size.height);
        }
    }
    if (best < min_score) return std::nullopt;
    cv::Scalar mean, deviation;
    cv::meanStdDev(to(found), mean, deviation);
    if (deviation[0] < kMinDeviation) return std::nullopt;
    return found;
}

}  // namespace

std::vector<VideoTrackBox> carry_box(const std::vector<cv::Mat>& frames, std::size_t drawn, const FaceBox& box,
                                     double min_score, std::int64_t first_frame) {
    std::vector<VideoTrackBox> out;
    if (drawn >= frames.size()) return out;
    out.push_back({first_frame + std::int64_t(drawn), box, TrackBoxSource::Drawn});
    const cv::Rect whole(0, 0, frames[drawn].cols, frames[drawn].rows);
    const cv::Rect start = cv::Rect(box.x1, box.y1, box.width(), box.height()) & whole;
    if (start.width < kMinSide || start.height < kMinSide) return out;
    std::vector<VideoTrackBox> before;
    for (const int step : {1, -1}) {
        cv::Rect at = start;
        cv::Mat from = grey_of(frames[drawn]);
        for (std::int64_t i = std::int64_t(drawn) + step; i >= 0 && i < std::int64_t(frames.size()); i += step) {
            cv::Mat to = grey_of(frames[std::size_t(i)]);
            const std::optional<cv::Rect> next = follow(from, at, to, min_score);
            if (!next) break;
            at = *next;
            from = to;
            (step > 0 ? out : before)
                .push_back({first_frame + i, {at.x, at.y, at.x + at.width, at.y + at.height}, TrackBoxSource::Held});
        }
    }
    std::reverse(before.begin(), before.end());
    before.insert(before.end(), out.begin(), out.end());
    return before;
}

VideoTrack carry_drawn_box(const std::string& video, std::int64_t frame, const FaceBox& box,
                           const CarrySettings& settings, const std::atomic<bool>& cancel) {
    VideoReader reader(video);
    const VideoInfo& info = reader.info();
    const std::int64_t reach =
        std::max<std::int64_t>(1, std::llround(settings.max_seconds * (info.frame_rate > 0 ? info.frame_rate : 30)));
    // Grey frames, one byte a pixel; a large frame shortens the reach.
    const std::size_t frame_bytes = std::size_t(std::max(1, info.width)) * std::size_t(std::max(1, info.height));
    const std::int64_t keep_each_way =
        std::min<std::int64_t>(reach, std::int64_t(kMaxKeptBytes / frame_bytes / 2));
    std::deque<cv::Mat> kept;
    std::int64_t first = 0, index = 0;
    cv::Mat rgb;
    std::int64_t pts = 0;
    while (index <= frame + keep_each_way && !cancel.load() && reader.read(rgb, pts, [](const CopiedPacket&) {})) {
        if (index >= frame - keep_each_way) kept.push_back(grey_of(rgb));
        else first = index + 1;
        ++index;
    }
    VideoTrack track;
    if (cancel.load() || frame < first || frame >= first + std::int64_t(kept.size())) return track;
    const std::vector<cv::Mat> frames(kept.begin(), kept.end());
    track.boxes = carry_box(frames, std::size_t(frame - first), box, settings.min_score, first);
    return track;
}

}  // namespace gizlova
