#pragma once

// Small test videos made with FFmpeg's libraries (H.264 through libx264, AAC sound), and the
// clips' reference: a camera that pans and zooms over a group photo, every face's box known.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "imaging/face_box.h"

namespace gizlova::testing {

struct ClipSpec {
    int width = 64, height = 48;
    double fps = 15;
    int frames = 10;
    // Timestamps in 1/1000 s per frame; empty: frame i at i / fps.
    std::vector<std::int64_t> pts_ms;
    bool audio = false;  // a 440 Hz AAC tone over the clip's length
    bool audio_first = false;  // the audio stream before the video stream
    int rotation = 0;  // clockwise turn a player applies (display matrix), 0 or 90
    // The stored frame i (RGB, width x height); empty: a moving test pattern.
    std::function<cv::Mat(int)> render;
    bool tagged = false;  // a creation time and a location in the file's metadata
    // The video encoder ("rawvideo", "mjpeg", "libvpx", ...) and its pixel format; empty:
    // libx264 in yuv420p.
    std::string codec{}, pixel_format{};
    // Timestamps in 1/ticks_per_second s, used instead of pts_ms when given.
    std::vector<std::int64_t> pts_ticks{};
    int ticks_per_second = 90000;
    // The muxer's options, "key=value:key=value", e.g. "movflags=frag_keyframe+empty_moov".
    std::string muxer_options{};
    bool mirrored = false;  // the display matrix also flips the picture left to right
    std::string audio_codec{};  // the sound's encoder ("pcm_s16le", "flac"); empty: AAC
    int keyframe_interval = 0;  // libx264: frames from one keyframe to the next; 0: the encoder's own
    bool b_frames = false;  // libx264: pictures stored out of their shown order
};

// Writes the clip in the container its name's extension asks for (.mp4, .mkv, .webm, .ts,
// .nut, .mov). Throws std::runtime_error.
void write_test_clip(const std::string& path, const ClipSpec& spec);

// A Matroska file whose one MPEG-4 video stream claims this frame size; its packets are junk bytes.
void write_claimed_clip(const std::string& path, int width, int height);

// Every packet of a file's streams of one kind ("audio" or "video"), bytes and timestamps.
struct StreamPackets {
    std::vector<std::vector<std::uint8_t>> data;
    std::vector<std::int64_t> pts;  // in 1/1000 s
    std::vector<std::int64_t> pos;  // byte offsets in the file
    int width = 0, height = 0;  // video: the stream's stored size
    int rotation = 0;  // video: clockwise turn its display matrix asks for
};
StreamPackets read_stream_packets(const std::string& path, const std::string& kind);
// The metadata tags of a file and its streams, "key=value" each.
std::vector<std::string> file_tags(const std::string& path);
// Decoded frames (RGB) of a file's video stream as stored, with their timestamps in 1/1000 s.
std::vector<cv::Mat> decode_frames(const std::string& path, std::vector<std::int64_t>* pts_ms = nullptr);

// A face of the photo as it lies in one frame: its whole box in frame pixels (reaching past
// the frame's edge when the face is cut) and the share of that box inside the frame.
struct FaceInFrame {
    int face = 0;  // index in PanningCamera::faces
    cv::Rect2d box;
    double inside = 0.0;
};

// A camera panning and zooming over a photo: frame i shows the photo's rectangle view(i),
// scaled to the frame, so a face box b of the photo is at map(b, i) in frame i.
struct PanningCamera {
    cv::Mat photo;  // RGB
    FaceList faces;  // in photo pixels
    int width = 0, height = 0, frames = 0;
    // A jolt of the hand-held camera every n frames (0: none): that frame is smeared sideways
    // by motion blur over jolt_blur pixels, as pans of real footage are.
    int jolt_every = 0;
    int jolt_blur = 15;
    // The views of the first and the last frame, in photo pixels, moved between at a steady
    // pace (their aspect should be the frame's); both empty: a zoom in from 85 % to 65 % of the
    // photo's width while panning from left to right.
    cv::Rect2d first_view, last_view;
    cv::Rect2d view(int frame) const;
    cv::Mat render(int frame) const;
    FaceList faces_in(int frame) const;  // in frame pixels, clipped to the frame
    std::vector<FaceInFrame> faces_at(int frame) const;  // every face with any part inside
};
// Over a photo of ../shared/faces and its boxes.csv; false when they are missing.
bool shared_photo_camera(const std::string& name, int width, int height, int frames, PanningCamera& camera);
// Over the group photo of ../shared/faces.
bool group_photo_camera(int width, int height, int frames, PanningCamera& camera);

// How well the treated regions of a job's frames cover a camera's faces.
struct Coverage {
    int faces = 0, covered = 0;  // face-frames counted, and covered
    int blinks = 0;  // runs of 1 to 5 uncovered frames of a face between covered ones
    double share() const { return faces ? double(covered) / faces : 0.0; }
};
// Counts a face of min_side px and up (its whole box) in each frame where at least min_inside
// of its box is inside the frame; it is covered when 80 % of that inside part lies in the
// regions of the frame (frame index to regions, as VideoJobEvents::frame_regions gives them).
Coverage measure_coverage(const PanningCamera& camera, const std::map<std::int64_t, FaceList>& regions,
                          double min_inside, int min_side = 24);

// Treated area far from every face of the camera: regions (as for measure_coverage) or parts
// of them outside every face's whole box grown by `reach` times its size on each side.
struct Ghosts {
    int boxes = 0;  // region-frames with no part within reach of any face
    std::int64_t pixels = 0;  // pixel-frames treated outside the reach of every face
    int frames = 0;  // frames with any such pixel
    double face_frames(double face_area) const { return face_area > 0 ? pixels / face_area : 0.0; }
};
Ghosts measure_ghosts(const PanningCamera& camera, const std::map<std::int64_t, FaceList>& regions, double reach = 0.5);
// The mean area of the camera's faces over the frames, in frame pixels (their whole boxes).
double mean_face_area(const PanningCamera& camera);

}  // namespace gizlova::testing
