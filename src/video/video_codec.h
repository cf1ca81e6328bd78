#pragma once

// Reading and writing video with FFmpeg's libraries: frames come out upright (the display
// matrix applied) as 8-bit RGB with their own timestamps; the other streams' packets are handed
// on untouched. The writer encodes H.264 (libx264, yuv420p) into MP4 (+faststart) or MKV through
// a temporary file beside the output, renamed at the end. No FFmpeg type appears here.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/cancel.h"
#include "common/error.h"
#include "video/audio_span.h"

namespace gizlova {

// Video's errors are the engine's Error, kinded by what the caller does about them (the exit
// status of gizlova-video): BadInput a wrong request (a path, an option, a sound span, a tracks
// file), Unsupported a video the program cannot use (not a video, damaged or cut short, an
// unknown codec, frames beyond the limits: a retry will not help), Io an output that could not
// be created or written (a full disk, a lost share, no permission: the video itself may be fine,
// and a retry may pass), Internal a fault of the program's own (a detection that failed). what()
// is the text shown after the Turkish lead-in, path() the file concerned.
inline Error video_error(const std::string& video, const std::string& message) {
    return Error(ErrorKind::Unsupported, video, message);
}
inline Error video_output_error(const std::string& output, const std::string& message) {
    return Error(ErrorKind::Io, output, message);
}
inline Error video_request_error(const std::string& path, const std::string& message) {
    return Error(ErrorKind::BadInput, path, message);
}

// Frames larger than this are refused before a decoder allocates anything: 8K UHD.
inline constexpr int kMaxVideoSide = 8192;
inline constexpr std::int64_t kMaxVideoPixels = std::int64_t(7680) * 4320;

struct VideoInfo {
    int width = 0, height = 0;  // upright, as written
    int rotation = 0;  // degrees turned clockwise to make the frames upright: 0, 90, 180, 270
    bool mirrored = false;  // and then flipped, for a display matrix that mirrors the picture
    int time_base_num = 1, time_base_den = 1;  // of the timestamps read() gives
    double frame_rate = 0.0;  // nominal frames per second
    std::int64_t frame_count = 0;  // announced by the container; 0 when unknown
    double duration = 0.0;  // seconds, 0 when unknown
    std::string codec;  // the video codec's name
    int video_stream = -1;  // its index in the file
    std::vector<int> audio_streams;  // indices of the audio streams, in file order
    std::vector<std::string> audio_codecs;  // their codecs' names
};

// One stream's packet, for the writer to copy.
struct CopiedPacket;

class VideoReader {
public:
    // Opens and examines the file; throws video_error (not a video, no video stream, unsupported
    // codec, a frame size above the limits).
    explicit VideoReader(const std::string& path);
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    const VideoInfo& info() const;

    // The next frame, upright RGB, and its timestamp in info()'s time base (strictly
    // increasing). Audio packets met on the way go to on_audio (in file order). False at the
    // end. Damaged packets are skipped and counted; throws video_error when the file cannot be
    // read on.
    bool read(cv::Mat& rgb, std::int64_t& pts, const std::function<void(const CopiedPacket&)>& on_audio);

    int damaged_packets() const;

    // Frame number `frame` (counted from 0, as read() gives them) and its timestamp; the next
    // read() gives the frame after it. A frame already passed, or far ahead of one already
    // passed, is reached by seeking to the keyframe before it and decoding forward; its number is
    // checked against the timestamps read so far, and where they do not match the file is read
    // again from its start. False when the video ends before it. Throws video_error.
    bool read_frame(std::int64_t frame, cv::Mat& rgb, std::int64_t& pts);
    // Learns every frame's timestamp from the file's packets without decoding, so that
    // read_frame() seeks to frames not read yet too. Taken only when the packets number exactly
    // `frames` (the frames a whole read gave), their timestamps all differ and agree with those
    // read so far; false otherwise (nothing learnt, frames are then decoded on to), and where
    // the file cannot seek. Stops, learning nothing, when cancel is set. Throws video_error.
    bool learn_timestamps(std::int64_t frames, const CancelToken& cancel);
    // Frames decoded since the file was opened, those passed on the way to a frame included.
    std::int64_t frames_decoded() const { return decoded_; }
    // How many frames from the start have been read: read_frame() seeks to any of them.
    std::int64_t frames_known() const { return static_cast<std::int64_t>(frame_pts_.size()); }

private:
    friend class VideoWriter;
    struct Impl;
    bool seek_to(std::int64_t frame, std::int64_t back, cv::Mat& rgb, std::int64_t& pts);
    std::unique_ptr<Impl> impl_;
    std::string path_;
    std::vector<std::int64_t> frame_pts_;  // read()'s timestamps by frame number, as far as read
    std::int64_t next_ = 0;  // the frame read() gives next
    std::int64_t decoded_ = 0;
};

struct VideoWriterSettings {
    int crf = 20;
    bool audio = true;  // false: no audio stream is written (the sound is dropped)
    // Sound to treat (settled spans): every audio stream is then decoded, treated and encoded
    // again (audio_treatment.h) instead of copied.
    std::vector<AudioSpan> audio_spans;
};

class VideoWriter {
public:
    // Creates the temporary file beside output_path and writes the container's header: one H.264
    // stream of the reader's upright size, time base and frame rate, and a copy of each of its
    // audio streams. Throws video_error, video_output_error.
    VideoWriter(const std::string& output_path, const VideoReader& reader, const VideoWriterSettings& settings);
    // Removes the temporary file unless finish() succeeded.
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    void write_frame(const cv::Mat& rgb, std::int64_t pts);
    // False when the packet was not written: not one of the copied streams, or damaged (left out
    // and counted).
    bool write_audio(const CopiedPacket& packet);
    int damaged_audio_packets() const;
    // The encoders of the treated audio streams, in file order; empty when the sound is copied.
    std::vector<std::string> audio_encoders() const;
    // Flushes the encoder, writes the trailer and renames the file over output_path.
    void finish();

    std::int64_t frames_written() const;
    int width() const;  // encoded size: the frame's, made even for 4:2:0
    int height() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The MP4 or MKV muxer's name for an output path (".mkv", letter case ignored, is Matroska).
bool is_matroska_path(const std::string& path);

}  // namespace gizlova
