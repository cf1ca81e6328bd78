#include "video/video_job.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <future>
#include <optional>
#include <filesystem>

#include <unistd.h>

#include "imaging/margin.h"
#include "video/edge_detection.h"

namespace gizlova {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    const fs::path ca = fs::weakly_canonical(a, ec), cb = fs::weakly_canonical(b, ec);
    return !ec && ca == cb;
}

}  // namespace

void check_video_paths(const std::string& input, const std::string& output) {
    std::error_code ec;
    if (!fs::exists(input, ec)) throw VideoPathError("video bulunamadı: " + input);
    if (!fs::is_regular_file(input, ec)) throw VideoPathError("video düz bir dosya değil: " + input);
    if (output.empty()) throw VideoPathError("çıktı dosyası verilmedi (-o ÇIKTI.mp4)");
    if (same_file(input, output)) throw VideoPathError("çıktı girdiyle aynı dosya: " + output);
    if (fs::is_directory(output, ec)) throw VideoPathError("çıktı bir klasör: " + output);
    const std::string ext = lower(fs::path(output).extension().string());
    if (ext != ".mp4" && ext != ".mkv" && ext != ".m4v" && ext != ".mov")
        throw VideoPathError("çıktı adı .mp4 ya da .mkv ile bitmeli: " + output);
    fs::path folder = fs::path(output).parent_path();
    if (folder.empty()) folder = ".";
    if (!fs::is_directory(folder, ec)) throw VideoPathError("çıktı klasörü yok: " + folder.string());
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        throw VideoPathError("çıktı klasörüne yazılamıyor: " + folder.string() + ": " + std::strerror(errno));
}

int auto_detect_every(double frame_rate) {
    return std::max(1, int(std::lround(frame_rate * kAutoDetectSeconds)));
}

VideoJobResult run_video_job(const std::string& input, const std::string& output, const VideoJobSettings& settings,
                             const VideoDetectFn& detect, const std::atomic<bool>& cancel,
                             const VideoJobEvents& events) {
    check_video_paths(input, output);
    const auto started = std::chrono::steady_clock::now();
    VideoJobResult result;
    VideoReport& report = result.report;
    report.input = input;
    report.output = output;

    VideoReader reader(input);
    const VideoInfo& info = reader.info();
    VideoWriter writer(output, reader, VideoWriterSettings{settings.crf});
    report.width = writer.width();
    report.height = writer.height();
    report.rotation = info.rotation;
    report.frame_rate = info.frame_rate;
    report.video_codec = info.codec;
    report.audio_streams_copied = info.audio_codecs;
    const double time_unit = double(info.time_base_num) / info.time_base_den;

    FaceTracker tracker(settings.tracking, info.width, info.height);
    // Frames waiting for the look-ahead to settle their boxes.
    struct Waiting {
        cv::Mat rgb;
        std::int64_t pts;
    };
    std::deque<Waiting> waiting;
    std::int64_t first_pts = 0, last_pts = 0;
    const int every = settings.detect_every > 0 ? settings.detect_every : auto_detect_every(info.frame_rate);
    report.detect_every = every;

    const auto write_ready = [&](bool flush) {
        while (auto ready = tracker.pop(flush)) {
            Waiting frame = std::move(waiting.front());
            waiting.pop_front();
            FaceList boxes;
            for (const TrackedBox& b : ready->boxes)
                if (b.box.x2 > b.box.x1 && b.box.y2 > b.box.y1) boxes.push_back(b.box);
            report.max_faces_in_frame = std::max(report.max_faces_in_frame, int(boxes.size()));
            if (!boxes.empty()) ++report.frames_with_faces;
            if (events.frame_regions) {
                FaceList regions;
                for (const FaceBox& b : boxes)
                    regions.push_back(_expand_face_box(b, settings.anonymise.margin, frame.rgb.cols, frame.rgb.rows));
                events.frame_regions(ready->index, regions);
            }
            anonymise_faces(frame.rgb, boxes, settings.anonymise);
            writer.write_frame(frame.rgb, frame.pts);
            ++report.frames_written;
            if (events.progress) {
                VideoProgress p;
                p.frames_done = report.frames_written;
                p.frames_total = std::max(info.frame_count, std::max(report.frames_read, p.frames_done));
                p.elapsed_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                p.frames_per_second = p.elapsed_seconds > 0 ? p.frames_done / p.elapsed_seconds : 0.0;
                if (info.frame_count > 0 && p.frames_per_second > 0)
                    p.seconds_left = std::max<double>(0, info.frame_count - p.frames_done) / p.frames_per_second;
                events.progress(p);
            }
        }
    };

    cv::Mat rgb;
    std::int64_t pts = 0;
    const auto copy_audio = [&](const CopiedPacket& packet) {
        writer.write_audio(packet);
        ++report.audio_packets_copied;
    };
    // Detection runs on a worker, one frame at a time, while the frames before it are
    // anonymised and encoded here; frames wait in order until their detection is known.
    struct Undetermined {
        cv::Mat rgb;
        std::int64_t pts = 0;
        double time = 0.0;
        std::optional<std::future<FaceList>> faces;  // none: a frame between detections
    };
    std::deque<Undetermined> undetermined;
    const auto settle = [&](bool block) {
        while (!undetermined.empty()) {
            Undetermined& u = undetermined.front();
            if (u.faces) {
                if (!block && u.faces->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
                FaceList faces;
                try {
                    faces = u.faces->get();
                } catch (const std::exception& e) {
                    throw VideoError(std::string("yüz algılama başarısız: ") + e.what());
                }
                ++report.frames_detected;
                tracker.push(u.time, &faces, &u.rgb);
            } else {
                tracker.push(u.time, nullptr, &u.rgb);
            }
            waiting.push_back({std::move(u.rgb), u.pts});
            undetermined.pop_front();
            write_ready(false);
        }
    };
    for (;;) {
        if (cancel.load()) {
            result.outcome = VideoOutcome::Cancelled;
            break;
        }
        if (!reader.read(rgb, pts, copy_audio)) break;
        if (report.frames_read == 0) first_pts = pts;
        last_pts = pts;
        Undetermined u{rgb, pts, double(pts - first_pts) * time_unit, std::nullopt};
        if (report.frames_read % every == 0) {
            settle(true);  // one detection in flight: the previous one is finished first
            u.faces = std::async(std::launch::async, [&detect, frame = rgb] { return detect_with_mirrored_border(detect, frame); });
        }
        ++report.frames_read;
        undetermined.push_back(std::move(u));
        rgb = cv::Mat();  // the next frame gets its own buffer
        settle(false);
    }
    if (result.outcome == VideoOutcome::Cancelled) {
        for (Undetermined& u : undetermined)
            if (u.faces) u.faces->wait();  // the worker still reads its frame
        report.damaged_packets = reader.damaged_packets();
        return result;  // the writer removes its file
    }
    settle(true);
    report.damaged_packets = reader.damaged_packets();
    if (report.frames_read == 0) throw VideoError("videoda okunabilen kare yok");
    // A file that ends well before the frames its header announces was cut short.
    if (info.frame_count > 0 && report.frames_read + report.damaged_packets < info.frame_count * 9 / 10)
        throw VideoError("video eksik, dosya kesilmiş olabilir: " + std::to_string(report.frames_read) + " / " +
                         std::to_string(info.frame_count) + " kare okunabildi");
    write_ready(true);
    writer.finish();
    report.tracks = tracker.tracks();
    report.duration_seconds = double(last_pts - first_pts) * time_unit +
                              (info.frame_rate > 0 ? 1.0 / info.frame_rate : 0.0);
    report.processing_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

}  // namespace gizlova
