#pragma once

// A video's tracks as a value: every face followed through the video, its box in each frame
// (found by the detector, held by the tracker, or drawn by a person) and whether it is to be
// treated. The analysis of a video yields one; a video is written from one; the tracks file
// holds one as JSON that scripts may read and edit:
//   {"version": 1, "video": {"path", "sha256", "frames", "fps", "width", "height"},
//    "tracks": [{"id", "treat", "boxes": [{"frame", "x1", "y1", "x2", "y2",
//                                          "source": "detected" | "held" | "drawn"}]}],
//    "audio": []}
// Members this version does not know are ignored when read. Plain C++ (QtCore's JSON).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/face_box.h"
#include "video/audio_span.h"
#include "video/video_job.h"

namespace gizlova {

inline constexpr int kTracksFileVersion = 1;

enum class TrackBoxSource { Detected, Held, Drawn };
std::string_view track_box_source_id(TrackBoxSource source);
std::optional<TrackBoxSource> track_box_source_from_id(std::string_view id);

struct VideoTrackBox {
    std::int64_t frame = 0;  // counted from 0
    FaceBox box;  // frame pixels; may reach past the frame's edge, never wholly outside
    TrackBoxSource source = TrackBoxSource::Detected;
    friend bool operator==(const VideoTrackBox&, const VideoTrackBox&) = default;
};

struct VideoTrack {
    int id = 0;
    bool treat = true;
    std::vector<VideoTrackBox> boxes;  // frames strictly increasing: one box a frame
    friend bool operator==(const VideoTrack&, const VideoTrack&) = default;
};

struct VideoTracks {
    std::string video_path;  // as stored; a relative path is relative to the tracks file's folder
    std::string sha256;  // of the video file, lower-case hex
    std::int64_t frames = 0;  // frames read
    double fps = 0.0;
    int width = 0, height = 0;  // upright frame size
    std::vector<VideoTrack> tracks;  // ids unique
    std::vector<AudioSpan> audio;  // the sound's spans to treat, settled (ends within the clip)
    friend bool operator==(const VideoTracks&, const VideoTracks&) = default;
};

// A tracks file that cannot be used, or one that belongs to another video: a wrong request,
// what() naming the file.
inline Error tracks_file_error(const std::string& tracks_file, const std::string& message) {
    return video_request_error(tracks_file, message);
}

// Parses the text of a tracks file; file_path only names it in the errors. Throws tracks_file_error.
VideoTracks parse_tracks_file(const std::string& text, const std::string& file_path);
// Reads and parses a tracks file. Throws tracks_file_error (also when it cannot be read).
VideoTracks read_tracks_file(const std::string& path);
std::string tracks_file_json(const VideoTracks& tracks);
// A temporary file renamed over the target. Throws Error.
void write_tracks_file(const std::string& path, const VideoTracks& tracks);

// The SHA-256 of a file, lower-case hex. Throws video_error when it cannot be read.
std::string file_sha256(const std::string& path);
// Throws tracks_file_error naming tracks_file when the video at video_path is not the one the
// tracks were made from (its SHA-256 differs).
void check_tracks_video(const VideoTracks& tracks, const std::string& video_path, const std::string& tracks_file);

// The boxes to treat by frame (frames without one left out): the ticked tracks', in track order.
std::map<std::int64_t, std::vector<TrackedBox>> treated_boxes_by_frame(const VideoTracks& tracks);
// Per track: first and last frame, frames detected and frames held or drawn.
std::vector<TrackSummary> track_summaries(const VideoTracks& tracks);
// Adds a track with the next free id and returns that id.
int add_track(VideoTracks& tracks, VideoTrack track);
// Makes two tracks of one person one: the boxes of both, by frame; in a frame where both have a
// box the detected one stays (then a drawn one, then the first track's). It is treated when
// either was: a face is left in the clear only by an explicit choice. The merged track keeps the
// first's id and place, the second goes. False (nothing changed) unless both ids exist and differ.
bool merge_tracks(VideoTracks& tracks, int first_id, int second_id);
// The frames inside a track's span (between its first and last box) where it has no box.
std::vector<std::int64_t> track_gaps(const VideoTrack& track);

struct VideoAnalysis {
    VideoOutcome outcome = VideoOutcome::Finished;
    VideoReport report;  // nothing written: frames_written 0, no output
    VideoTracks tracks;  // every track ticked
};

// Reads the video, finds and tracks its faces as a plain run would, and writes nothing.
// tracks.video_path is the input as given. Throws video_request_error, video_error.
VideoAnalysis analyse_video(const std::string& input, const VideoJobSettings& settings, const VideoDetectFn& detect,
                            const CancelToken& cancel, const VideoJobEvents& events = {});

// Writes the video from its tracks without detecting: every box of a ticked track is treated in
// its frame, unticked tracks change nothing. From the unchanged analysis this gives the plain
// run's bytes. Throws tracks_file_error naming tracks_file when the video is not the tracks' one
// (SHA-256 or frame count), video_request_error, video_error, video_output_error.
VideoJobResult write_video_from_tracks(const std::string& input, const std::string& output,
                                       const VideoJobSettings& settings, const VideoTracks& tracks,
                                       const std::string& tracks_file, const CancelToken& cancel,
                                       const VideoJobEvents& events = {});

}  // namespace gizlova
