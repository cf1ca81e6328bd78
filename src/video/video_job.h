#pragma once

// One video job: read a video, find and track its faces, anonymise every covered box with the
// photo's margin rule and style, and write the result with the audio copied. Plain C++, no
// widgets: gizlova-video and the window call run_video_job with their own callbacks.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/cancel.h"
#include "common/progress.h"
#include "detection/method.h"
#include "imaging/anonymise.h"
#include "imaging/face_box.h"
#include "video/face_tracker.h"
#include "video/video_codec.h"

namespace gizlova {

// The detection interval of the default settings: one detection every 0.1 s, the tracker
// covering the frames in between, about doubles the speed of detecting every frame while
// covering a hand-held pan as well (README, "Video").
inline constexpr double kAutoDetectSeconds = 0.1;
// Frames closer than this are not believed: a file claiming 90,000 frames a second has dense
// timestamps, not such a camera. Above it the interval is that of 30 fps, and the tracker's
// hold and look-ahead count at most this many frames a second.
inline constexpr double kMaxBelievedFrameRate = 240;
// The interval in frames for a frame rate: never more than the --detect-every option allows.
inline constexpr int kMaxDetectEvery = 30;
int auto_detect_every(double frame_rate);
// Frames waiting for the look-ahead take at most about this much memory (at least 16 frames).
inline constexpr std::int64_t kWaitingFramesBytes = std::int64_t(1) << 30;

struct VideoJobSettings {
    AnonymiseSettings anonymise;  // style, strength, margin and fill colour, as for a photo
    DetectionMethod method = DetectionMethod::Thorough;
    TrackerSettings tracking;  // hold 0.5 s, look-ahead 0.25 s
    // Detection on every n-th frame, tracking in between; 0: every kAutoDetectSeconds (every
    // third frame at 25 or 30 fps, every frame below 15 fps).
    int detect_every = 0;
    int crf = 20;
    bool audio = true;  // false: the sound is dropped (for audio the output cannot take)
    // Stretches of the sound muted, beeped or disguised (every audio stream then re-encoded).
    std::vector<AudioSpan> audio_spans;
};

// Throws video_request_error when the input is missing or not a file, the output names the input,
// or the output's folder is missing or cannot be written.
void check_video_paths(const std::string& input, const std::string& output);

// How fast a job goes, handed with its progress (frames written or looked at, of the frames the
// file announces, at least those read so far).
struct VideoPace {
    double elapsed_seconds = 0.0;
    double frames_per_second = 0.0;
    double seconds_left = -1.0;  // -1 while unknown: the file does not announce its frames
};
using VideoProgressFn = std::function<void(const Progress&, const VideoPace&)>;

struct VideoReport {
    std::string input, output;
    std::int64_t frames_read = 0, frames_written = 0;
    double duration_seconds = 0.0;  // of the video, from its timestamps
    double processing_seconds = 0.0;
    int width = 0, height = 0;  // written
    int rotation = 0;  // turned clockwise to make it upright
    double frame_rate = 0.0;
    std::string video_codec;
    std::vector<std::string> audio_streams_copied;  // their codecs, in file order
    std::int64_t audio_packets_copied = 0;
    std::vector<AudioSpan> audio_spans;  // treated, in order, ends resolved
    std::vector<std::string> audio_encoders;  // of the re-encoded streams; empty when copied
    std::vector<TrackSummary> tracks;
    int max_faces_in_frame = 0;
    std::int64_t frames_with_faces = 0;
    std::int64_t frames_detected = 0;  // frames the detector looked at
    int detect_every = 1;  // the interval used
    int damaged_packets = 0;
};

enum class VideoOutcome { Finished, Cancelled };

struct VideoJobResult {
    VideoOutcome outcome = VideoOutcome::Finished;
    VideoReport report;
};

// Finds the faces of an RGB frame (H x W x 3, 8 bits), boxes in pixels of that frame.
using VideoDetectFn = std::function<FaceList(const cv::Mat& rgb)>;

struct VideoJobEvents {
    // After each frame written, from the job's thread.
    VideoProgressFn progress;
    // The regions treated in a frame (each box after the margin rule), before it is encoded.
    std::function<void(std::int64_t frame, const FaceList& regions)> frame_regions;
    // A frame as treated, just before it is encoded (the encoder's output is not bit-for-bit
    // repeatable with its worker threads; what it is given is).
    std::function<void(std::int64_t frame, const cv::Mat& rgb)> frame_treated;
};

// Runs a whole job on the calling thread. Frames in flight are bounded by the look-ahead in time
// and in count (and the encoder's own delay), whatever the length and the timestamps. cancel is
// read before each frame: a cancelled or failed job leaves no output file (the temporary one is
// removed) and never touches the input. Audio spans outside the clip, overlapping with different
// treatments, or given for a video without sound are a video_request_error before anything is
// written. Throws video_request_error, video_error, video_output_error; a detection failure ends
// the job as an Internal error.
VideoJobResult run_video_job(const std::string& input, const std::string& output, const VideoJobSettings& settings,
                             const VideoDetectFn& detect, const CancelToken& cancel, const VideoJobEvents& events = {});

// What a pass over the video does beyond a plain run: the tracks (video/video_tracks.h) stop
// after the analysis, or write from a reviewed list of boxes. Empty hooks: a plain run.
struct VideoPassHooks {
    bool write = true;  // false: the analysis only; nothing is written and output is unused
    // Each frame's boxes as the tracker settled them, in frame order.
    std::function<void(const TrackedFrame&)> tracked;
    // When set, nothing is detected: a frame's boxes to treat are these.
    std::function<std::vector<TrackedBox>(std::int64_t frame)> boxes_of_frame;
    // After the last frame was read, before the output is finished: may throw to refuse it.
    std::function<void(const VideoReport&)> read_all;
};
VideoJobResult run_video_pass(const std::string& input, const std::string& output, const VideoJobSettings& settings,
                              const VideoDetectFn& detect, const CancelToken& cancel, const VideoJobEvents& events,
                              const VideoPassHooks& hooks);

}  // namespace gizlova
