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
#include "video/track_treatment.h"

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

// The spans settled against the clip; a wrong one is refused as a wrong argument.
void check_audio_spans(const VideoInfo& info, bool audio, std::vector<AudioSpan>& spans) {
    if (spans.empty()) return;
    const std::string option = audio_treat_option(spans.front().treat);
    if (!audio) throw VideoPathError("--no-audio ile " + option + " birlikte verilemez");
    if (info.audio_streams.empty()) throw VideoPathError("videoda ses yok: " + option + " uygulanamaz");
    if (const std::string error = settle_audio_spans(spans, info.duration); !error.empty()) throw VideoPathError(error);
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
    if (!(frame_rate > 0) || frame_rate > kMaxBelievedFrameRate) frame_rate = 30;
    return std::clamp(int(std::lround(frame_rate * kAutoDetectSeconds)), 1, kMaxDetectEvery);
}

VideoJobResult run_video_job(const std::string& input, const std::string& output, const VideoJobSettings& settings,
                             const VideoDetectFn& detect, const std::atomic<bool>& cancel,
                             const VideoJobEvents& events) {
    return run_video_pass(input, output, settings, detect, cancel, events, {});
}

VideoJobResult run_video_pass(const std::string& input, const std::string& output, const VideoJobSettings& settings,
                              const VideoDetectFn& detect, const std::atomic<bool>& cancel,
                              const VideoJobEvents& events, const VideoPassHooks& hooks) {
    if (hooks.write) check_video_paths(input, output);
    const auto started = std::chrono::steady_clock::now();
    VideoJobResult result;
    VideoReport& report = result.report;
    report.input = input;
    report.output = output;

    VideoReader reader(input);
    const VideoInfo& info = reader.info();
    std::vector<AudioSpan> spans = settings.audio_spans;
    check_audio_spans(info, settings.audio, spans);
    std::optional<VideoWriter> writer;
    if (hooks.write) writer.emplace(output, reader, VideoWriterSettings{settings.crf, settings.audio, spans});
    report.audio_spans = spans;
    if (writer) report.audio_encoders = writer->audio_encoders();
    report.width = writer ? writer->width() : info.width;
    report.height = writer ? writer->height() : info.height;
    TrackTreatment treatment(settings.anonymise);
    std::int64_t frames_done = 0;
    report.rotation = info.rotation;
    report.frame_rate = info.frame_rate;
    report.video_codec = info.codec;
    if (settings.audio && spans.empty()) report.audio_streams_copied = info.audio_codecs;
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

    // The look-ahead's frames, counted at the highest believed frame rate and by memory.
    const std::int64_t frame_bytes = std::max<std::int64_t>(1, std::int64_t(info.width) * info.height * 3);
    const auto lookahead_frames =
        std::int64_t(std::ceil(settings.tracking.lookahead_seconds * kMaxBelievedFrameRate)) + 1;
    const std::size_t most_waiting =
        std::size_t(std::max<std::int64_t>(16, std::min(lookahead_frames, kWaitingFramesBytes / frame_bytes)));
    const auto write_ready = [&](bool flush) {
        while (auto ready = tracker.pop(flush || tracker.waiting() > most_waiting)) {
            Waiting frame = std::move(waiting.front());
            waiting.pop_front();
            if (hooks.tracked) hooks.tracked(*ready);
            if (hooks.boxes_of_frame) ready->boxes = hooks.boxes_of_frame(ready->index);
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
            ++frames_done;
            if (writer) {
                treatment.apply(frame.rgb, ready->boxes);
                if (events.frame_treated) events.frame_treated(ready->index, frame.rgb);
                writer->write_frame(frame.rgb, frame.pts);
                ++report.frames_written;
            }
            if (events.progress) {
                VideoProgress p;
                p.frames_done = frames_done;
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
        if (!writer) return;
        if (writer->write_audio(packet)) ++report.audio_packets_copied;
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
    double track_time = 0.0;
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
        // The tracker's clock: the frame's time, but at least one frame of the highest believed
        // rate after the last, so dense timestamps cannot stretch hold and look-ahead over
        // thousands of frames.
        track_time = report.frames_read == 0 ? 0.0
                                              : std::max(double(pts - first_pts) * time_unit,
                                                         track_time + 1.0 / kMaxBelievedFrameRate);
        Undetermined u{rgb, pts, track_time, std::nullopt};
        if (!hooks.boxes_of_frame && report.frames_read % every == 0) {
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
        report.damaged_packets = reader.damaged_packets() + (writer ? writer->damaged_audio_packets() : 0);
        return result;  // the writer removes its file
    }
    settle(true);
    report.damaged_packets = reader.damaged_packets() + (writer ? writer->damaged_audio_packets() : 0);
    if (report.frames_read == 0) throw VideoError("videoda okunabilen kare yok");
    // A file that ends before the frames its header announces was cut short (a frame or 1 % is
    // let go for a decoder that holds one back).
    const std::int64_t let_go = 1 + info.frame_count / 100;
    if (info.frame_count > 0 && report.frames_read + report.damaged_packets < info.frame_count - let_go)
        throw VideoError("video eksik, dosya kesilmiş olabilir: " + std::to_string(report.frames_read) + " / " +
                         std::to_string(info.frame_count) + " kare okunabildi");
    if (hooks.read_all) hooks.read_all(report);
    write_ready(true);
    if (writer) writer->finish();
    report.tracks = tracker.tracks();
    report.duration_seconds = double(last_pts - first_pts) * time_unit +
                              (info.frame_rate > 0 ? 1.0 / info.frame_rate : 0.0);
    report.processing_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

}  // namespace gizlova
