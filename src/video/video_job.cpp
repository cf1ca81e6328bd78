/*
 * Turns an input video into one whose tracked face boxes have been treated, or just reads and
 * tracks it when the hooks ask for no writing. A frame passes through two queues: it first waits
 * for its detection, then is pushed to the tracker and waits there until its boxes are final,
 * after which it is reported, treated and written. Detection runs on a worker while the calling
 * thread does the reading, tracking and writing. Both queues are first in, first out, because the
 * tracker's results are matched to frames by order alone. At the end of the file the two queues
 * are drained in that same order before the writer finishes.
 */
#include "video/video_job.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <optional>

#include <unistd.h>

#include "common/workers.h"
#include "imaging/margin.h"
#include "video/edge_detection.h"
#include "video/track_treatment.h"

namespace gizlova {

namespace fs = std::filesystem;

namespace {

// The lambda takes an unsigned char because tolower() is undefined for negative values, which the
// bytes of non-ASCII letters are where char is signed.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Two paths may name one file through a link or through different spellings. equivalent() settles
// that for files that exist; an output yet to be created cannot match there, so the normalised
// paths are compared as well.
bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    const fs::path ca = fs::weakly_canonical(a, ec), cb = fs::weakly_canonical(b, ec);
    return !ec && ca == cb;
}

// The spans settled against the clip; a wrong one is refused as a wrong argument.
void check_audio_spans(const std::string& input, const VideoInfo& info, bool audio, std::vector<AudioSpan>& spans) {
    // Without spans there is nothing to refuse, so a silent video or a job with the sound switched
    // off passes here.
    if (spans.empty()) return;
    const std::string option = audio_treat_option(spans.front().treat);
    if (!audio) throw video_request_error({}, "--no-audio ile " + option + " birlikte verilemez");
    if (info.audio_streams.empty()) throw video_request_error(input, "videoda ses yok: " + option + " uygulanamaz");
    // Settling changes the caller's spans in place, using the clip's duration, which is 0 when the
    // container does not tell it.
    if (const std::string error = settle_audio_spans(spans, info.duration); !error.empty())
        throw video_request_error({}, error);
}

}  // namespace

// Refuses a job before anything is opened or created. The order matters: the input must exist and
// the output be named before the two are compared. The ec overloads do not throw on a failed
// query, so a path that cannot be examined counts as not there and gets the message for that.
void check_video_paths(const std::string& input, const std::string& output) {
    std::error_code ec;
    if (!fs::exists(input, ec)) throw video_request_error(input, "video bulunamadı: " + input);
    if (!fs::is_regular_file(input, ec)) throw video_request_error(input, "video düz bir dosya değil: " + input);
    if (output.empty()) throw video_request_error(output, "çıktı dosyası verilmedi (-o ÇIKTI.mp4)");
    if (same_file(input, output)) throw video_request_error(output, "çıktı girdiyle aynı dosya: " + output);
    if (fs::is_directory(output, ec)) throw video_request_error(output, "çıktı bir klasör: " + output);
    // Compared in lower case, so "CLIP.MP4" passes; a name without an extension gives an empty
    // string and is refused.
    const std::string ext = lower(fs::path(output).extension().string());
    if (ext != ".mp4" && ext != ".mkv" && ext != ".m4v" && ext != ".mov")
        throw video_request_error(output, "çıktı adı .mp4 ya da .mkv ile bitmeli: " + output);
    fs::path folder = fs::path(output).parent_path();
    // A bare name such as "out.mp4" has no parent path and means the current folder.
    if (folder.empty()) folder = ".";
    if (!fs::is_directory(folder, ec))
        throw video_request_error(folder.string(), "çıktı klasörü yok: " + folder.string());
    // Creating a file in a folder, and renaming it there, takes both write and search permission;
    // the temporary file is made beside the output, so this folder is the one that counts.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        throw video_request_error(folder.string(),
                                  "çıktı klasörüne yazılamıyor: " + folder.string() + ": " + std::strerror(errno));
}

// How many frames apart detections are when the settings do not say. The test is written as !(rate
// > 0) so that NaN is caught along with zero and negative rates; these, and rates too high to
// believe, count as 30. The lower bound of 1 matters because the result is used as a divisor.
int auto_detect_every(double frame_rate) {
    if (!(frame_rate > 0) || frame_rate > kMaxBelievedFrameRate) frame_rate = 30;
    return std::clamp(int(std::lround(frame_rate * kAutoDetectSeconds)), 1, kMaxDetectEvery);
}

namespace {

// One pass over a video: frames are read, detected (on a worker, one detection ahead), tracked,
// and once the look-ahead has settled their boxes, treated and written in order.
class VideoPass {
public:
    // Keeps references to the arguments, which must outlive the pass. An object serves for one
    // run(), since that moves the result out.
    VideoPass(const std::string& input, const std::string& output, const VideoJobSettings& settings,
              const VideoDetectFn& detect, const CancelToken& cancel, const VideoJobEvents& events,
              const VideoPassHooks& hooks)
        : input_(input), output_(output), settings_(settings), detect_(detect), cancel_(cancel), events_(events),
          hooks_(hooks), started_(std::chrono::steady_clock::now()) {}
    // However the pass ends, the detections in flight are waited for: they read their frames
    // and call detect.
    ~VideoPass() {
        // A future whose result was already taken, even one whose get() threw, is no longer valid
        // and must not be waited on.
        for (Undetermined& u : undetermined_)
            if (u.faces && u.faces->valid()) u.faces->wait();
    }
    // A copy's report_ would have to refer to its own result_, and the detections in flight belong
    // to one object.
    VideoPass(const VideoPass&) = delete;
    VideoPass& operator=(const VideoPass&) = delete;

    VideoJobResult run() {
        // The steps depend on each other: settle(true) gives the tracker its last frames,
        // check_complete() refuses a truncated video before the writer can finish, and
        // write_ready(true) empties the tracker so that finish() closes a complete file. An
        // exception on the way skips finish(), and the writer's destructor then removes the
        // temporary file.
        open();
        read_frames();
        if (result_.outcome == VideoOutcome::Cancelled) {
            report_.damaged_packets = damaged_packets();
            return std::move(result_);  // the writer removes its file
        }
        settle(true);
        check_complete();
        // Called once the reading totals are known but while the last frames are still waiting, so
        // frames_written and the tracks are not final here.
        if (hooks_.read_all) hooks_.read_all(report_);
        write_ready(true);
        if (writer_) writer_->finish();
        finish_report();
        return std::move(result_);
    }

private:
    // Frames waiting for the look-ahead to settle their boxes.
    struct Waiting {
        cv::Mat rgb;
        std::int64_t pts;
    };
    // Frames waiting, in order, for their detection to be known.
    struct Undetermined {
        cv::Mat rgb;
        std::int64_t pts = 0;
        double time = 0.0;
        std::optional<std::future<FaceList>> faces;  // none: a frame between detections
    };

    // The reader, the sound's spans settled against it, the writer, and what the report knows
    // before the first frame.
    void open() {
        // A pass that writes nothing has no output to check.
        if (hooks_.write) check_video_paths(input_, output_);
        report_.input = input_;
        report_.output = output_;
        reader_.emplace(input_);
        const VideoInfo& info = reader_->info();
        std::vector<AudioSpan> spans = settings_.audio_spans;
        // Done before the writer exists, so a wrong span is refused without creating a temporary
        // file. The settled copy is what the writer and the report get.
        check_audio_spans(input_, info, settings_.audio, spans);
        if (hooks_.write)
            writer_.emplace(output_, *reader_, VideoWriterSettings{settings_.crf, settings_.audio, spans});
        report_.audio_spans = spans;
        if (writer_) report_.audio_encoders = writer_->audio_encoders();
        // The writer's size can differ from the reader's, as it is made even for 4:2:0. The
        // tracker below gets the reader's size, which is that of the frames it is shown.
        report_.width = writer_ ? writer_->width() : info.width;
        report_.height = writer_ ? writer_->height() : info.height;
        report_.rotation = info.rotation;
        report_.frame_rate = info.frame_rate;
        report_.video_codec = info.codec;
        if (settings_.audio && spans.empty()) report_.audio_streams_copied = info.audio_codecs;
        time_unit_ = double(info.time_base_num) / info.time_base_den;
        every_ = settings_.detect_every > 0 ? settings_.detect_every : auto_detect_every(info.frame_rate);
        report_.detect_every = every_;
        tracker_.emplace(settings_.tracking, info.width, info.height);

        // The look-ahead's frames, counted at the highest believed frame rate and by memory.
        const std::int64_t frame_bytes = std::max<std::int64_t>(1, std::int64_t(info.width) * info.height * 3);
        const auto lookahead_frames =
            std::int64_t(std::ceil(settings_.tracking.lookahead_seconds * kMaxBelievedFrameRate)) + 1;
        // The smaller of the look-ahead and the memory budget wins, but never fewer than 16
        // frames. A 1920x1080 frame takes 6,220,800 bytes; at 7680x4320 it is 99,532,800, so there
        // the floor of 16 alone allows about 1.6 GB.
        most_waiting_ =
            std::size_t(std::max<std::int64_t>(16, std::min(lookahead_frames, kWaitingFramesBytes / frame_bytes)));
    }

    void read_frames() {
        cv::Mat rgb;
        std::int64_t pts = 0;
        const auto copy_audio = [this](const CopiedPacket& packet) {
            if (writer_ && writer_->write_audio(packet)) ++report_.audio_packets_copied;
        };
        for (;;) {
            // The token is looked at once per frame, before reading it. After the last frame the
            // pass runs to its end.
            if (cancel_.cancelled()) {
                result_.outcome = VideoOutcome::Cancelled;
                return;
            }
            if (!reader_->read(rgb, pts, copy_audio)) return;
            if (report_.frames_read == 0) first_pts_ = pts;
            last_pts_ = pts;
            // The tracker's clock: the frame's time, but at least one frame of the highest believed
            // rate after the last, so dense timestamps cannot stretch hold and look-ahead over
            // thousands of frames.
            track_time_ = report_.frames_read == 0 ? 0.0
                                                   : std::max(double(pts - first_pts_) * time_unit_,
                                                              track_time_ + 1.0 / kMaxBelievedFrameRate);
            Undetermined u{rgb, pts, track_time_, std::nullopt};
            // frames_read has not been raised yet, so it is this frame's number: with every_ at 5,
            // frames 0, 5 and 10 are detected. Boxes supplied by the hook make detection needless.
            if (!hooks_.boxes_of_frame && report_.frames_read % every_ == 0) {
                settle(true);  // one detection in flight: the previous one is finished first
                // The captured Mat shares its pixels with u.rgb and keeps them alive. They must
                // not change while the worker reads them; treatment comes only after settle() has
                // taken the result. detect is held by reference, which is why the destructor
                // waits.
                u.faces =
                    run_ahead([&detect = detect_, frame = rgb] { return detect_with_mirrored_border(detect, frame); });
            }
            ++report_.frames_read;
            undetermined_.push_back(std::move(u));
            rgb = cv::Mat();  // the next frame gets its own buffer
            settle(false);
        }
    }

    // Hands the frames whose detection is known, in order, to the tracker; with block, waits for
    // every detection in flight.
    void settle(bool block) {
        while (!undetermined_.empty()) {
            Undetermined& u = undetermined_.front();
            if (u.faces) {
                // Stops at the first unfinished detection even though the frames behind it may
                // need none, because the tracker must get frames in order.
                if (!block && u.faces->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
                FaceList faces;
                try {
                    faces = u.faces->get();
                } catch (const std::exception& e) {
                    throw Error(ErrorKind::Internal, input_, std::string("yüz algılama başarısız: ") + e.what());
                }
                ++report_.frames_detected;
                tracker_->push(u.time, &faces, &u.rgb);
            } else {
                // A null list tells the tracker that no detection was run, which differs from an
                // empty list, where one ran and found no face.
                tracker_->push(u.time, nullptr, &u.rgb);
            }
            // Each push to the tracker is paired with one entry here, before write_ready() can pop
            // either.
            waiting_.push_back({std::move(u.rgb), u.pts});
            undetermined_.pop_front();
            write_ready(false);
        }
    }

    // Treats and writes the frames whose boxes are final; with flush, every frame still waiting.
    void write_ready(bool flush) {
        // The limit is tested again for each frame, so a full queue is forced out only until it is
        // back at most_waiting_; beyond that, frames leave when the tracker has settled them.
        while (auto ready = tracker_->pop(flush || tracker_->waiting() > most_waiting_)) {
            Waiting frame = std::move(waiting_.front());
            waiting_.pop_front();
            if (hooks_.tracked) hooks_.tracked(*ready);
            // The hook's boxes replace the tracker's, after the tracked hook has seen the
            // originals.
            if (hooks_.boxes_of_frame) ready->boxes = hooks_.boxes_of_frame(ready->index);
            FaceList boxes;
            for (const TrackedBox& b : ready->boxes)
                if (!b.box.empty()) boxes.push_back(b.box);
            // Counts and reported regions leave out empty boxes, while the treatment below gets
            // the full list.
            report_.max_faces_in_frame = std::max(report_.max_faces_in_frame, int(boxes.size()));
            if (!boxes.empty()) ++report_.frames_with_faces;
            if (events_.frame_regions) {
                FaceList regions;
                for (const FaceBox& b : boxes)
                    regions.push_back(_expand_face_box(b, settings_.anonymise.margin, frame.rgb.cols, frame.rgb.rows));
                events_.frame_regions(ready->index, regions);
            }
            ++frames_done_;
            if (writer_) {
                treatment_.apply(frame.rgb, ready->boxes);
                if (events_.frame_treated) events_.frame_treated(ready->index, frame.rgb);
                writer_->write_frame(frame.rgb, frame.pts);
                ++report_.frames_written;
            }
            report_progress();
        }
    }

    void report_progress() const {
        if (!events_.progress) return;
        const std::int64_t announced = reader_->info().frame_count;
        // The total is never below the frames read or done, so progress stays within it when the
        // container announces too few frames or none.
        const Progress progress{frames_done_, std::max(announced, std::max(report_.frames_read, frames_done_))};
        VideoPace pace;
        pace.elapsed_seconds = seconds_since_start();
        pace.frames_per_second = pace.elapsed_seconds > 0 ? double(frames_done_) / pace.elapsed_seconds : 0.0;
        // The time left needs an announced count. With 100 of 300 frames done in 10 s, the pace is
        // 10 frames per second and 20 s are left.
        if (announced > 0 && pace.frames_per_second > 0)
            pace.seconds_left = double(std::max<std::int64_t>(0, announced - frames_done_)) / pace.frames_per_second;
        events_.progress(progress, pace);
    }

    void check_complete() {
        report_.damaged_packets = damaged_packets();
        if (report_.frames_read == 0) throw video_error(input_, "videoda okunabilen kare yok");
        // A file that ends before the frames its header announces was cut short (a frame or 1 % is
        // let go for a decoder that holds one back).
        const std::int64_t announced = reader_->info().frame_count;
        // For 1000 announced frames 11 are let go, so 989 pass and 988 are refused. Damaged
        // packets count as present, since they were skipped rather than cut off.
        const std::int64_t let_go = 1 + announced / 100;
        if (announced > 0 && report_.frames_read + report_.damaged_packets < announced - let_go)
            throw video_error(input_, "video eksik, dosya kesilmiş olabilir: " + std::to_string(report_.frames_read) +
                                          " / " + std::to_string(announced) + " kare okunabildi");
    }

    void finish_report() {
        const VideoInfo& info = reader_->info();
        report_.tracks = tracker_->tracks();
        // The last timestamp marks where the last frame starts, so one frame's length is added:
        // 100 frames at 25 per second span 3.96 s between timestamps and last 4 s.
        report_.duration_seconds =
            double(last_pts_ - first_pts_) * time_unit_ + (info.frame_rate > 0 ? 1.0 / info.frame_rate : 0.0);
        report_.processing_seconds = seconds_since_start();
    }

    int damaged_packets() const {
        return reader_->damaged_packets() + (writer_ ? writer_->damaged_audio_packets() : 0);
    }
    double seconds_since_start() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    }

    const std::string& input_;
    const std::string& output_;
    const VideoJobSettings& settings_;
    const VideoDetectFn& detect_;
    const CancelToken& cancel_;
    const VideoJobEvents& events_;
    const VideoPassHooks& hooks_;
    const std::chrono::steady_clock::time_point started_;

    VideoJobResult result_;
    // An alias into result_, so it must be declared after it and not be used once run() has moved
    // the result out.
    VideoReport& report_ = result_.report;
    std::optional<VideoReader> reader_;
    // Empty when the pass does not write; frames are then still tracked, counted and reported, but
    // not treated.
    std::optional<VideoWriter> writer_;
    std::optional<FaceTracker> tracker_;
    TrackTreatment treatment_{settings_.anonymise};
    double time_unit_ = 1.0;  // seconds per timestamp unit
    int every_ = 1;  // detection on every n-th frame
    std::size_t most_waiting_ = 16;
    std::int64_t first_pts_ = 0, last_pts_ = 0;
    // Time of the latest frame on the tracker's clock, in seconds from the first; it only rises.
    double track_time_ = 0.0;
    std::int64_t frames_done_ = 0;
    // Runs in step with the tracker's own queue: the front here is the frame the next pop() gives
    // boxes for.
    std::deque<Waiting> waiting_;
    std::deque<Undetermined> undetermined_;
};

}  // namespace

VideoJobResult run_video_job(const std::string& input, const std::string& output, const VideoJobSettings& settings,
                             const VideoDetectFn& detect, const CancelToken& cancel, const VideoJobEvents& events) {
    return run_video_pass(input, output, settings, detect, cancel, events, {});
}

VideoJobResult run_video_pass(const std::string& input, const std::string& output, const VideoJobSettings& settings,
                              const VideoDetectFn& detect, const CancelToken& cancel, const VideoJobEvents& events,
                              const VideoPassHooks& hooks) {
    // The pass is a temporary: its result is moved into the return value first, then its
    // destructor waits for detections and drops an unfinished output.
    return VideoPass(input, output, settings, detect, cancel, events, hooks).run();
}

}  // namespace gizlova
