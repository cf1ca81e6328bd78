// The video engine: the tracker, a whole job on small clips made here (audio copied byte for
// byte, timestamps and frame count kept, rotation applied, nothing left behind on cancel or
// failure) and face coverage on a camera panning over a group photo.

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>

#include <opencv2/imgproc.hpp>

#include "detection/pipeline.h"
#include "support/sanitizers.h"
#include "support/video_clips.h"
#include "video/edge_detection.h"
#include "video/face_tracker.h"
#include "video/video_job.h"

namespace gizlova {
namespace {

using testing::ClipSpec;
using testing::Coverage;
using testing::write_test_clip;

// Stands in for a detector in jobs that are not about faces, so they need no models and end with
// no tracks.
FaceList no_faces(const cv::Mat&) { return {}; }

// ---------------------------------------------------------------------------------------------
// Tracker

std::vector<TrackedFrame> run_tracker(const TrackerSettings& s, const std::vector<std::optional<FaceList>>& found,
                                      double fps = 10) {
    // Frame i is pushed at i / fps seconds. A nullopt becomes a null pointer, a frame nobody
    // looked at, while an empty list means a frame that was searched without finding a face. Ready
    // frames are popped after each push, and pop(true) at the end fetches those still waiting for
    // their look-ahead.
    FaceTracker tracker(s, 640, 480);
    std::vector<TrackedFrame> out;
    for (std::size_t i = 0; i < found.size(); ++i) {
        tracker.push(double(i) / fps, found[i] ? &*found[i] : nullptr);
        while (auto f = tracker.pop()) out.push_back(*f);
    }
    while (auto f = tracker.pop(true)) out.push_back(*f);
    return out;
}

TEST(VideoTracker, HoldsAMissedFaceAlongItsMotionThenLetsItGo) {
    // A face moving 10 px a frame to the right, missed in frames 3 to 5 and gone from 6 on.
    std::vector<std::optional<FaceList>> found(12, FaceList{});
    // Three sightings at x = 100, 110 and 120 give the tracker a speed to carry on with.
    for (int i = 0; i < 3; ++i) found[i] = FaceList{{100 + 10 * i, 100, 150 + 10 * i, 160}};
    TrackerSettings s;
    s.hold_seconds = 0.5;  // 5 frames at 10 fps
    // Without look-ahead no box is carried backwards, so the boxes after frame 2 come from the
    // hold alone.
    s.lookahead_seconds = 0;
    const auto frames = run_tracker(s, found);
    ASSERT_EQ(frames.size(), 12u);
    // The last sighting is frame 2, and a hold of 5 frames reaches 2 + 5 = 7. In frame 7 the face
    // would be at 170 to 220.
    for (int i = 3; i <= 7; ++i) {
        ASSERT_EQ(frames[i].boxes.size(), 1u) << "frame " << i;
        const FaceBox& b = frames[i].boxes[0].box;
        // Tells a held box from one the detector reported.
        EXPECT_FALSE(frames[i].boxes[0].detected);
        // The predicted face (100 + 10 i .. 150 + 10 i) lies inside the held box.
        EXPECT_LE(b.x1, 100 + 10 * i) << i;
        EXPECT_GE(b.x2, 150 + 10 * i) << i;
    }
    // From frame 8 on the hold is used up, and a box that stayed would cover empty background.
    for (int i = 8; i < 12; ++i) EXPECT_TRUE(frames[i].boxes.empty()) << "held past the hold: frame " << i;
}

TEST(VideoTracker, CarriesANewFaceBackOverTheLookAhead) {
    std::vector<std::optional<FaceList>> found(10, FaceList{});
    for (int i = 5; i < 10; ++i) found[i] = FaceList{{200, 100, 260, 170}};
    TrackerSettings s;
    // With no hold, a box before frame 5 can come from the look-ahead alone.
    s.hold_seconds = 0;
    s.lookahead_seconds = 0.25;  // 2 frames at 10 fps (0.25 s rounds down)
    const auto frames = run_tracker(s, found);
    ASSERT_EQ(frames.size(), 10u);
    // The face is first found in frame 5 and carried back 2 frames, so the boxes start at frame 3.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(frames[i].boxes.empty()) << i;
    for (int i = 3; i < 10; ++i) EXPECT_EQ(frames[i].boxes.size(), 1u) << i;
    // The EXPECT above lets the test go on after a failure, so this stops it before boxes[0] is
    // read from an empty list.
    ASSERT_EQ(frames[3].boxes.size(), 1u);
    // The box added backwards must belong to the face's own track, not to a second one.
    EXPECT_EQ(frames[3].boxes[0].track_id, frames[7].boxes[0].track_id);
}

TEST(VideoTracker, KeepsTwoFacesApartAndCountsTheirFrames) {
    std::vector<std::optional<FaceList>> found;
    for (int i = 0; i < 6; ++i) {
        // The faces move towards each other sideways, but rows 10 to 70 and 200 to 270 never
        // overlap, so a swap of the two would be a tracker error. Frame 2 loses the second face,
        // the last in the list.
        FaceList f{{10 + 5 * i, 10, 60 + 5 * i, 70}, {400 - 5 * i, 200, 460 - 5 * i, 270}};
        if (i == 2) f.pop_back();
        found.push_back(i == 4 ? std::nullopt : std::optional<FaceList>(f));  // frame 4 not looked at
    }
    TrackerSettings s;
    s.lookahead_seconds = 0;
    FaceTracker tracker(s, 640, 480);
    // Nothing is popped, since the test looks at the track totals and not at the frames.
    for (std::size_t i = 0; i < found.size(); ++i) tracker.push(double(i) / 10, found[i] ? &*found[i] : nullptr);
    ASSERT_EQ(tracker.tracks().size(), 2u);
    // The first face is found in frames 0, 1, 2, 3 and 5 and held in 4. The second is found in 0,
    // 1, 3 and 5 and held in 2 and 4. A frame that was not looked at counts as held.
    EXPECT_EQ(tracker.tracks()[0].frames_detected, 5);
    EXPECT_EQ(tracker.tracks()[0].frames_held, 1);
    EXPECT_EQ(tracker.tracks()[1].frames_detected, 4);
    EXPECT_EQ(tracker.tracks()[1].frames_held, 2);
    EXPECT_EQ(tracker.tracks()[1].last_frame, 5);
}

TEST(VideoTracker, HoldsAFaceLeavingTheFrameWhileAnyPartOfItIsInside) {
    // A 60 px face walking out at the right edge, 3 px a frame at 10 fps: the detector's box,
    // clipped to the frame, shrinks with it and is lost once 70 % of it is inside; the rest of
    // the way out takes 1.4 s, longer than the 0.5 s hold.
    const int width = 640;
    const auto face_x1 = [](int i) { return 520 + 3 * i; };
    std::vector<std::optional<FaceList>> found;
    for (int i = 0; i < 50; ++i) {
        const int x1 = face_x1(i), x2 = x1 + 60;
        const bool seen = std::min(x2, width) - x1 >= 42;
        found.push_back(FaceList{});
        if (seen) found.back()->push_back({x1, 200, std::min(x2, width), 260});
    }
    TrackerSettings s;
    s.lookahead_seconds = 0;
    const auto frames = run_tracker(s, found);
    ASSERT_EQ(frames.size(), found.size());
    int held_cut = 0;
    for (int i = 0; i < int(frames.size()); ++i) {
        const int x1 = face_x1(i);
        if (x1 >= width + 10) {
            EXPECT_TRUE(frames[i].boxes.empty()) << "held after it left: frame " << i;
        }
        if (x1 >= width) continue;
        ASSERT_EQ(frames[i].boxes.size(), 1u) << "uncovered with " << width - x1 << " px inside: frame " << i;
        const FaceBox& b = frames[i].boxes[0].box;
        EXPECT_LE(b.x1, x1) << i;
        EXPECT_GE(b.x2, std::min(x1 + 60, width)) << i;
        EXPECT_LE(b.y1, 200) << i;
        EXPECT_GE(b.y2, 260) << i;
        held_cut += !frames[i].boxes[0].detected;
    }
    EXPECT_GT(held_cut, 5) << "the clip does not go past the hold";
}

TEST(VideoTracker, ATrackFoundRarelyAndOnlyAcrossTheEdgeGetsNoLongerEdgeHold) {
    // Detections in the first frames only, at 10 fps; then the frames each stays covered. At the
    // edge a track is held 2 s (edge_hold 4 times 0.5 s), 1 s when it was found once; one found
    // fewer than 3 times, never clear of the edge, its first box a third or more past it (as
    // the detector's false boxes at the mirrored border), only the 0.5 s of a face elsewhere.
    struct Case {
        const char* what;
        std::vector<FaceBox> found;  // one a frame from frame 0
        int held;  // frames covered after the last detection
    };
    const Case cases[] = {
        {"once, centred on the edge", {{-30, 100, 30, 160}}, 5},
        {"twice, centred on the edge", {{-30, 100, 30, 160}, {-30, 100, 30, 160}}, 5},
        {"three times, centred on the edge", {{-30, 100, 30, 160}, {-30, 100, 30, 160}, {-30, 100, 30, 160}}, 20},
        {"once, inside and touching the edge", {{0, 100, 60, 160}}, 10},
        {"once, clear of the edge", {{100, 100, 160, 160}}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::optional<FaceList>> found(40, FaceList{});
        for (std::size_t i = 0; i < c.found.size(); ++i) found[i] = FaceList{c.found[i]};
        TrackerSettings s;
        s.lookahead_seconds = 0;
        const auto frames = run_tracker(s, found);
        ASSERT_EQ(frames.size(), found.size());
        int held = 0;
        for (std::size_t i = c.found.size(); i < frames.size() && !frames[i].boxes.empty(); ++i) ++held;
        EXPECT_EQ(held, c.held);
        for (std::size_t i = c.found.size() + held; i < frames.size(); ++i) EXPECT_TRUE(frames[i].boxes.empty()) << i;
    }
}

TEST(VideoTracker, GivenTheFramesAHeldBoxFollowsTheCameraAndEndsOnceTheFaceIsGone) {
    // A textured scene with a face (a bright disc with dark eyes), seen through a 640 x 480 frame
    // that pans 12 px a frame for frames 0 to 4 and then stops; the detector finds the face in
    // frames 0 to 4 and 10 to 14 only, and the face is gone from frame 16 on.
    cv::Mat blotches(48, 100, CV_8UC3), scene;
    cv::RNG rng(3);
    rng.fill(blotches, cv::RNG::UNIFORM, 40, 200);
    cv::resize(blotches, scene, cv::Size(1000, 480), 0, 0, cv::INTER_NEAREST);
    cv::Mat empty = scene.clone();
    const cv::Rect face(400, 200, 60, 60);
    cv::ellipse(scene, cv::Point(430, 230), cv::Size(30, 30), 0, 0, 360, cv::Scalar(230, 200, 180), cv::FILLED);
    for (const int x : {418, 442}) cv::circle(scene, cv::Point(x, 222), 5, cv::Scalar(20, 20, 20), cv::FILLED);
    const auto left = [](int i) { return 12 * std::min(i, 4); };  // the frame's left edge in the scene
    TrackerSettings s;
    s.lookahead_seconds = 0;
    FaceTracker tracker(s, 640, 480);
    std::vector<TrackedFrame> out;
    for (int i = 0; i < 20; ++i) {
        const cv::Mat frame = (i < 16 ? scene : empty)(cv::Rect(left(i), 0, 640, 480)).clone();
        const FaceBox at{face.x - left(i), face.y, face.br().x - left(i), face.br().y};
        const std::optional<FaceList> found =
            (i < 5 || (i >= 10 && i < 15)) ? std::optional<FaceList>(FaceList{at}) : std::nullopt;
        tracker.push(i / 10.0, found ? &*found : nullptr, &frame);
        while (auto f = tracker.pop()) out.push_back(*f);
    }
    while (auto f = tracker.pop(true)) out.push_back(*f);
    ASSERT_EQ(out.size(), 20u);
    for (int i = 5; i < 10; ++i) {
        // Held on the still face, not carried on at the pan's 12 px a frame.
        ASSERT_EQ(out[i].boxes.size(), 1u) << i;
        const FaceBox& b = out[i].boxes[0].box;
        EXPECT_LE(b.x1, face.x - left(i)) << i;
        EXPECT_GE(b.x2, face.br().x - left(i)) << i;
    }
    EXPECT_EQ(out[15].boxes.size(), 1u) << "the face is still there, held";
    for (int i = 18; i < 20; ++i) EXPECT_TRUE(out[i].boxes.empty()) << "held on the empty scene: frame " << i;
}

TEST(VideoEdgeDetection, MirrorsTheBorderAndKeepsTheBoxesOfCutFacesOnly) {
    cv::Mat frame(100, 200, CV_8UC3);
    cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(255));
    const int b = mirrored_border(200, 100);
    EXPECT_EQ(b, 12);
    cv::Mat seen;
    const auto detect = [&](const cv::Mat& rgb) {
        seen = rgb.clone();
        return FaceList{
            {b + 50, b + 20, b + 90, b + 60},  // inside
            {b - 20, b + 30, b + 20, b + 70},  // cut by the left edge, half inside
            {b + 170, b + 80, b + 230, b + 140},  // cut in the bottom-right corner, a sixth inside
            {2, b + 30, b - 2, b + 60},  // in the border: the mirror image of something inside
        };
    };
    EXPECT_EQ(detect_with_mirrored_border(detect, frame), (FaceList{{50, 20, 90, 60}, {-20, 30, 20, 70}}));
    ASSERT_EQ(seen.size(), cv::Size(200 + 2 * b, 100 + 2 * b));
    EXPECT_EQ(cv::norm(seen(cv::Rect(b, b, 200, 100)), frame, cv::NORM_INF), 0);
    // Column b - 3 mirrors column b + 3 of the frame, row b - 5 row b + 5.
    EXPECT_EQ(cv::norm(seen(cv::Rect(b - 3, b, 1, 100)), frame.col(3), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(seen(cv::Rect(b, b - 5, 200, 1)), frame.row(5), cv::NORM_INF), 0);
}

// ---------------------------------------------------------------------------------------------
// Whole jobs on small clips

class VideoJob : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmp_.isValid()); }
    std::string path(const std::string& name) const { return tmp_.path().toStdString() + "/" + name; }
    // The folder holds exactly these names (hidden temporary files included).
    void expect_files(const std::vector<std::string>& names) {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(tmp_.path().toStdString()))
            found.push_back(e.path().filename().string());
        std::sort(found.begin(), found.end());
        std::vector<std::string> want = names;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(found, want);
    }
    VideoJobResult run(const std::string& in, const std::string& out) {
        return run(in, out, VideoJobSettings(), no_faces);
    }
    VideoJobResult run(const std::string& in, const std::string& out, const VideoJobSettings& s,
                       const VideoDetectFn& detect) {
        const CancelToken cancel;
        return run_video_job(path(in), path(out), s, detect, cancel);
    }
    QTemporaryDir tmp_;
};

TEST_F(VideoJob, CopiesAudioByteForByteAndKeepsEveryTimestamp) {
    // Variable frame rate; the audio stream first in one file, second in the other.
    const std::vector<std::int64_t> pts{0, 40, 80, 200, 240, 400, 433, 466, 500, 700};
    for (const bool audio_first : {true, false}) {
        for (const std::string out : {"out.mp4", "out.mkv"}) {
            SCOPED_TRACE(std::string(audio_first ? "audio first, " : "video first, ") + out);
            write_test_clip(path("in.mp4"), ClipSpec{64, 48, 15, 10, pts, true, audio_first, 0, {}, true});
            ASSERT_EQ(testing::decode_frames(path("in.mp4")).size(), pts.size());
            const VideoJobResult r = run("in.mp4", out);
            ASSERT_EQ(r.outcome, VideoOutcome::Finished);
            const auto audio_in = testing::read_stream_packets(path("in.mp4"), "audio");
            const auto audio_out = testing::read_stream_packets(path(out), "audio");
            ASSERT_FALSE(audio_in.data.empty());
            EXPECT_TRUE(audio_in.data == audio_out.data) << "audio packets differ";
            std::vector<std::int64_t> written;
            EXPECT_EQ(testing::decode_frames(path(out), &written).size(), pts.size());
            // Matroska stores no negative time: it may move every stream by the same amount.
            ASSERT_FALSE(written.empty());
            const std::int64_t shift = written.front() - pts.front();
            if (out.ends_with(".mp4")) {
                EXPECT_EQ(shift, 0);
            }
            for (std::int64_t& t : written) t -= shift;
            EXPECT_EQ(written, pts);
            std::vector<std::int64_t> audio_times = audio_out.pts;
            for (std::int64_t& t : audio_times) t -= shift;
            EXPECT_EQ(audio_times, audio_in.pts);
            // None of the input's metadata is written.
            const auto has = [](const std::vector<std::string>& tags, const std::string& key) {
                return std::any_of(tags.begin(), tags.end(),
                                   [&](const std::string& t) { return t.starts_with(key + "="); });
            };
            ASSERT_TRUE(has(testing::file_tags(path("in.mp4")), "location"));
            const auto tags = testing::file_tags(path(out));
            EXPECT_FALSE(has(tags, "location") || has(tags, "creation_time") || has(tags, "location-eng"));
            EXPECT_EQ(r.report.frames_read, 10);
            EXPECT_EQ(r.report.frames_written, 10);
            EXPECT_EQ(r.report.audio_streams_copied, std::vector<std::string>{"aac"});
            EXPECT_TRUE(r.report.tracks.empty());
            std::filesystem::remove(path(out));
        }
    }
}

TEST_F(VideoJob, TurnsARotatedVideoUprightWithoutAFlag) {
    // Upright: 40 wide, 64 high, red above blue. Stored turned a quarter to the left, flagged
    // to be turned a quarter to the right.
    cv::Mat upright(64, 40, CV_8UC3, cv::Scalar(220, 20, 20));
    upright.rowRange(32, 64).setTo(cv::Scalar(20, 20, 220));
    cv::Mat stored;
    // The quarter turn makes the 40 x 64 picture 64 wide and 40 high, the size given to the clip
    // below.
    cv::rotate(upright, stored, cv::ROTATE_90_COUNTERCLOCKWISE);
    write_test_clip(path("in.mp4"), ClipSpec{64, 40, 10, 3, {}, false, false, 90, [&](int) { return stored; }});
    ASSERT_EQ(testing::read_stream_packets(path("in.mp4"), "video").rotation, 90);
    const VideoJobResult r = run("in.mp4", "out.mp4");
    EXPECT_EQ(r.report.rotation, 90);
    const auto video = testing::read_stream_packets(path("out.mp4"), "video");
    // The pixels have been turned, so the flag must be gone, or a player would turn the picture a
    // second time.
    EXPECT_EQ(video.rotation, 0);
    const auto frames = testing::decode_frames(path("out.mp4"));
    ASSERT_EQ(frames.size(), 3u);
    ASSERT_EQ(frames[0].size(), cv::Size(40, 64));
    // The samples lie in rows 8 and 56, each 24 rows from the colour border at 32, where
    // compression mixes red and blue. The limits are wide because the video went through two lossy
    // encodings.
    const cv::Vec3b top = frames[0].at<cv::Vec3b>(8, 20), bottom = frames[0].at<cv::Vec3b>(56, 20);
    EXPECT_GT(top[0], 150);
    EXPECT_LT(top[2], 80);
    EXPECT_GT(bottom[2], 150);
}

// Tiny and turned frames in the pixel formats decoders give: every frame read and written,
// its colour kept (swscale works in blocks wider than such rows; ASan sees any stray byte).
TEST_F(VideoJob, ReadsAndWritesTinyAndTurnedFramesOfEveryPixelFormat) {
    const struct {
        const char* name;
        int width, height;
        const char* codec;
        const char* pixel_format;
        int rotation;
    } cases[] = {
        {"2x2.nut", 2, 2, "rawvideo", "yuv420p", 0},         {"2x4.nut", 2, 4, "rawvideo", "yuv420p", 0},
        {"4x2.nut", 4, 2, "rawvideo", "yuv420p", 0},         {"2x2_nv12.nut", 2, 2, "rawvideo", "nv12", 0},
        {"2x2_gray.nut", 2, 2, "rawvideo", "gray", 0},       {"2x2_rgb.nut", 2, 2, "rawvideo", "rgb24", 0},
        {"2x2_444.nut", 2, 2, "rawvideo", "yuv444p", 0},     {"3x5.nut", 3, 5, "rawvideo", "yuv444p", 0},
        {"6x4_rot.mp4", 6, 4, "libx264", "yuv420p", 90},     {"2x4_rot.mp4", 2, 4, "libx264", "yuv444p", 90},
        {"34x18_rot.mp4", 34, 18, "libx264", "yuv420p", 90},
    };
    const cv::Vec3b colour(200, 60, 90);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClipSpec spec{c.width, c.height, 10, 3, {}, false, false, c.rotation, [&](int) {
                          return cv::Mat(c.height, c.width, CV_8UC3, cv::Scalar(colour[0], colour[1], colour[2]));
                      }};
        spec.codec = c.codec;
        spec.pixel_format = c.pixel_format;
        write_test_clip(path(c.name), spec);
        const std::string out = std::string(c.name) + ".mkv";
        const VideoJobResult r = run(c.name, out);
        EXPECT_EQ(r.report.frames_written, 3);
        const int w = c.rotation ? c.height : c.width, h = c.rotation ? c.width : c.height;
        EXPECT_EQ(r.report.width, w & ~1);
        EXPECT_EQ(r.report.height, h & ~1);
        const auto frames = testing::decode_frames(path(out));
        ASSERT_EQ(frames.size(), 3u);
        for (const cv::Mat& f : frames) {
            ASSERT_EQ(f.size(), cv::Size(w & ~1, h & ~1));
            // 4:2:0 at such sizes blurs colour a little; bytes never written would be far off.
            const int grey = int(0.299 * colour[0] + 0.587 * colour[1] + 0.114 * colour[2]);
            for (const cv::Point at : {cv::Point(0, 0), cv::Point(f.cols - 1, f.rows - 1)}) {
                const cv::Vec3b p = f.at<cv::Vec3b>(at);
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(p[k], std::string(c.pixel_format) == "gray" ? grey : colour[k], 24)
                        << "channel " << k << " at " << at;
            }
        }
    }
}

// Timestamps one 1/90000 s tick apart (MJPEG in MOV): the guessed 90,000 fps is not believed,
// so detection keeps its usual pace in frames, and the look-ahead holds a bounded count.
TEST_F(VideoJob, DenseTimestampsKeepDetectionGoingAndBoundTheFramesWaiting) {
    ClipSpec spec{16, 16, 15, 150, {}, false, false, 0, {}};
    spec.codec = "mjpeg";
    for (int i = 0; i < spec.frames; ++i) spec.pts_ticks.push_back(i);
    write_test_clip(path("dense.mov"), spec);
    std::atomic<int> calls{0};
    const VideoDetectFn count = [&](const cv::Mat&) {
        ++calls;
        return FaceList{};
    };
    const VideoJobResult r = run("dense.mov", "out.mkv", VideoJobSettings(), count);
    EXPECT_EQ(r.report.frames_written, 150);
    EXPECT_EQ(r.report.detect_every, 3);
    EXPECT_EQ(r.report.frames_detected, 50);

    // Frames read before the first one is written: the look-ahead's 0.25 s at 240 fps at most.
    VideoJobSettings s;
    s.detect_every = 1;
    calls = 0;
    int read_when_first_written = -1;
    VideoJobEvents events;
    events.progress = [&](const Progress& p, const VideoPace&) {
        if (p.done == 1) read_when_first_written = calls;
    };
    const CancelToken cancel;
    run_video_job(path("dense.mov"), path("out2.mkv"), s, count, cancel, events);
    EXPECT_GT(read_when_first_written, 0);
    EXPECT_LE(read_when_first_written, 64);
}

// Two TS recordings joined with cat: the second one's timestamps start again. Its frames follow
// the first's at their own pace, with the sound, instead of flashing by in a few ticks.
TEST_F(VideoJob, BridgesTheRestartingTimestampsOfJoinedTsFiles) {
    write_test_clip(path("part.ts"), ClipSpec{64, 48, 10, 20, {}, true, false, 0, {}});
    std::ifstream part_file(path("part.ts"), std::ios::binary);
    const std::string part((std::istreambuf_iterator<char>(part_file)), std::istreambuf_iterator<char>());
    std::ofstream(path("joined.ts"), std::ios::binary) << part << part;
    const VideoJobResult r = run("joined.ts", "out.mp4");
    // The demuxer marks the first part's last picture damaged (its packet counter jumps).
    EXPECT_GE(r.report.frames_written, 39);
    EXPECT_EQ(r.report.frames_written + r.report.damaged_packets, 40);
    std::vector<std::int64_t> written;
    ASSERT_EQ(testing::decode_frames(path("out.mp4"), &written).size(), std::size_t(r.report.frames_written));
    for (std::size_t i = 1; i < written.size(); ++i) {
        EXPECT_GE(written[i] - written[i - 1], 98) << i;
        EXPECT_LE(written[i] - written[i - 1], 320) << i;  // a lost picture, the sound's tail
    }
    const auto audio = testing::read_stream_packets(path("out.mp4"), "audio");
    ASSERT_FALSE(audio.pts.empty());
    EXPECT_NEAR(double(audio.pts.back() - audio.pts.front()), double(written.back() - written.front()), 250);
}

// Elsewhere timestamps that go back are refused, not squeezed into ticks: a Matroska file whose
// fourth cluster is stamped 0 again.
TEST_F(VideoJob, RefusesTimestampsThatGoBackOutsideTs) {
    ClipSpec spec{32, 32, 10, 30, {}, false, false, 0, {}};
    spec.muxer_options = "cluster_time_limit=500:write_crc32=0";  // a cluster every half second
    write_test_clip(path("back.mkv"), spec);
    std::fstream f(path("back.mkv"), std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::size_t at = 0;
    for (int cluster = 0; cluster < 4; ++cluster) {
        at = bytes.find("\x1F\x43\xB6\x75", at + 1);
        ASSERT_NE(at, std::string::npos) << "cluster " << cluster;
    }
    // The cluster's size (a variable-length number), then its Timestamp element.
    std::size_t p = at + 4, size_length = 1;
    while (!(static_cast<unsigned char>(bytes[p]) & (0x80 >> (size_length - 1)))) ++size_length;
    p += size_length;
    ASSERT_EQ(static_cast<unsigned char>(bytes[p]), 0xE7);
    const int value_length = static_cast<unsigned char>(bytes[p + 1]) & 0x7F;
    f.seekp(std::streamoff(p + 2));
    f << std::string(std::size_t(value_length), '\0');
    f.close();
    try {
        run("back.mkv", "out.mp4");
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("zaman damgaları geri gidiyor"), std::string::npos) << e.what();
    }
    expect_files({"back.mkv"});
}

// A TS recording whose clock stood at 10 h is written from 0, not as 10 hours of nothing.
TEST_F(VideoJob, StartsTheOutputAtZero) {
    ClipSpec spec{32, 32, 10, 5, {}, false, false, 0, {}};
    for (int i = 0; i < spec.frames; ++i) spec.pts_ticks.push_back(std::int64_t(10) * 3600 * 90000 + 9000 * i);
    write_test_clip(path("late.ts"), spec);
    run("late.ts", "out.mp4");
    std::vector<std::int64_t> written;
    ASSERT_EQ(testing::decode_frames(path("out.mp4"), &written).size(), 5u);
    EXPECT_EQ(written, (std::vector<std::int64_t>{0, 100, 200, 300, 400}));
}

// A display matrix that mirrors the picture is applied whole (as FFmpeg's own player shows it);
// one that turns it askew is refused.
TEST_F(VideoJob, AppliesMirroringDisplayMatricesAndRefusesAskewOnes) {
    // Stored 48 x 32: red, green above blue, white.
    const cv::Vec3b red(220, 20, 20), green(20, 220, 20), blue(20, 20, 220), white(235, 235, 235);
    cv::Mat stored(32, 48, CV_8UC3);
    stored(cv::Rect(0, 0, 24, 16)).setTo(red);
    stored(cv::Rect(24, 0, 24, 16)).setTo(green);
    stored(cv::Rect(0, 16, 24, 16)).setTo(blue);
    stored(cv::Rect(24, 16, 24, 16)).setTo(white);
    const struct {
        const char* name;
        int rotation;
        cv::Size upright;
        std::vector<cv::Vec3b> corners;  // top left, top right, bottom left, bottom right
    } cases[] = {
        {"hflip.mp4", 0, {48, 32}, {green, red, white, blue}},
        {"rot90_hflip.mp4", 90, {32, 48}, {red, blue, green, white}},
    };
    const auto nearest = [&](const cv::Vec3b& p) {
        cv::Vec3b best = red;
        for (const cv::Vec3b& c : {red, green, blue, white})
            if (cv::norm(cv::Vec3d(p) - cv::Vec3d(c)) < cv::norm(cv::Vec3d(p) - cv::Vec3d(best))) best = c;
        return best;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClipSpec spec{48, 32, 10, 3, {}, false, false, c.rotation, [&](int) { return stored; }};
        spec.mirrored = true;
        write_test_clip(path(c.name), spec);
        run(c.name, "out.mp4");
        const auto frames = testing::decode_frames(path("out.mp4"));
        ASSERT_EQ(frames.size(), 3u);
        const cv::Mat& f = frames[0];
        ASSERT_EQ(f.size(), c.upright);
        const cv::Point at[] = {{3, 3}, {f.cols - 4, 3}, {3, f.rows - 4}, {f.cols - 4, f.rows - 4}};
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(nearest(f.at<cv::Vec3b>(at[k])), c.corners[std::size_t(k)]) << "corner " << k;
        std::filesystem::remove(path("out.mp4"));
    }
    write_test_clip(path("rot45.mp4"), ClipSpec{32, 32, 10, 3, {}, false, false, 45, {}});
    try {
        run("rot45.mp4", "out.mp4");
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("45° döndürüyor"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(path("out.mp4")));
}

TEST_F(VideoJob, AnonymisesTheTrackedBoxesOfEveryFrame) {
    // A bright square the fake detector reports in even frames only: the odd frames are
    // covered by the hold, and the black style leaves no bright pixel.
    const auto render = [](int) {
        cv::Mat m(96, 128, CV_8UC3, cv::Scalar(30, 30, 30));
        cv::rectangle(m, cv::Rect(40, 30, 32, 32), cv::Scalar(250, 250, 250), cv::FILLED);
        return m;
    };
    write_test_clip(path("in.mp4"), ClipSpec{128, 96, 10, 8, {}, false, false, 0, render});
    int calls = 0;
    const VideoDetectFn detect = [&](const cv::Mat& rgb) {
        if (calls++ % 2 != 0) return FaceList{};
        cv::Mat1b bright;
        cv::inRange(rgb, cv::Scalar::all(200), cv::Scalar::all(255), bright);
        const cv::Rect r = cv::boundingRect(bright);
        return FaceList{{r.x, r.y, r.br().x, r.br().y}};
    };
    VideoJobSettings s;
    s.anonymise.style = Style::Black;
    const VideoJobResult r = run("in.mp4", "out.mp4", s, detect);
    for (auto& t : r.report.tracks)
        std::cout << "track " << t.id << " " << t.first_frame << "-" << t.last_frame << " det " << t.frames_detected
                  << " held " << t.frames_held << "\n";
    ASSERT_EQ(r.report.tracks.size(), 1u);
    EXPECT_EQ(r.report.tracks[0].frames_detected, 4);
    EXPECT_EQ(r.report.tracks[0].frames_held, 4);
    EXPECT_EQ(r.report.max_faces_in_frame, 1);
    const auto frames = testing::decode_frames(path("out.mp4"));
    ASSERT_EQ(frames.size(), 8u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const cv::Mat centre = frames[i](cv::Rect(48, 38, 16, 16));
        double most = 0;
        cv::minMaxLoc(centre.reshape(1), nullptr, &most);
        EXPECT_LT(most, 80) << "face visible in frame " << i;
    }
}

TEST_F(VideoJob, ACancelledJobLeavesNothingAndTheInputUntouched) {
    write_test_clip(path("in.mp4"), ClipSpec{64, 48, 15, 12, {}, true, false, 0, {}});
    const auto before = std::filesystem::file_size(path("in.mp4"));
    const CancelToken cancel;
    VideoJobEvents events;
    events.progress = [&](const Progress& p, const VideoPace&) {
        if (p.done == 3) cancel.cancel();
    };
    VideoJobSettings s;
    s.tracking.lookahead_seconds = 0;
    const VideoJobResult r = run_video_job(path("in.mp4"), path("out.mp4"), s, no_faces, cancel, events);
    EXPECT_EQ(r.outcome, VideoOutcome::Cancelled);
    expect_files({"in.mp4"});
    EXPECT_EQ(std::filesystem::file_size(path("in.mp4")), before);
}

TEST_F(VideoJob, SkipsAndCountsDamagedPacketsAndWritesTheRest) {
    write_test_clip(path("in.mp4"), ClipSpec{64, 48, 10, 12, {}, true, false, 0, {}});
    const auto video = testing::read_stream_packets(path("in.mp4"), "video");
    // One packet for each frame, so damaging one packet should cost one frame.
    ASSERT_EQ(video.pos.size(), 12u);
    {
        // Packet 6 overwritten: its NAL length prefix now runs past its end.
        std::fstream f(path("in.mp4"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(video.pos[6]);
        // The same number of bytes is written back, so the offsets of all other packets still
        // hold. The block closes the stream, which puts the bytes in the file before the job opens
        // it.
        f << std::string(video.data[6].size(), '\xFF');
    }
    const VideoJobResult r = run("in.mp4", "out.mp4");
    EXPECT_EQ(r.outcome, VideoOutcome::Finished);
    // Of 12 packets one is skipped, which leaves 11 frames read, written and decoded again.
    EXPECT_EQ(r.report.damaged_packets, 1);
    EXPECT_EQ(r.report.frames_read, 11);
    EXPECT_EQ(r.report.frames_written, 11);
    EXPECT_EQ(testing::decode_frames(path("out.mp4")).size(), 11u);
}

// One damaged AAC (ADTS) header in a TS: the sound packet is left out and counted, the job
// goes on.
TEST_F(VideoJob, SkipsAndCountsADamagedSoundPacket) {
    write_test_clip(path("in.ts"), ClipSpec{64, 48, 10, 10, {}, true, false, 0, {}});
    const std::size_t packets = testing::read_stream_packets(path("in.ts"), "audio").data.size();
    std::fstream f(path("in.ts"), std::ios::in | std::ios::out | std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The fifth ADTS header of the stream (AAC LC, 16 kHz): its sampling rate made invalid.
    std::size_t at = 0;
    for (int k = 0; k < 5; ++k) {
        at = bytes.find("\xFF\xF1\x60\x40", at + 1);
        ASSERT_NE(at, std::string::npos);
    }
    f.seekp(std::streamoff(at + 2));
    f << "\x7C";
    f.close();
    for (const std::string out : {"out.mp4", "out.mkv"}) {
        SCOPED_TRACE(out);
        const VideoJobResult r = run("in.ts", out);
        EXPECT_EQ(r.report.frames_written, 10);
        // What follows the damage in the same TS packet run may be lost with it (the demuxer
        // looks for the next header); the sound before it is all there.
        EXPECT_GE(r.report.damaged_packets, 1);
        EXPECT_GE(r.report.audio_packets_copied, 4);
        EXPECT_LT(r.report.audio_packets_copied, std::int64_t(packets));
    }
}

// An MP4 whose edit list shows only part of its samples (a trim copied without re-encoding):
// the frames it presents are all there, so it is not taken for a cut file.
TEST_F(VideoJob, CountsTheFramesAnEditListPresents) {
    std::vector<std::int64_t> pts;
    for (int i = 0; i < 30; ++i) pts.push_back(-1000 + 100 * i);  // the first second hidden
    write_test_clip(path("trim.mp4"), ClipSpec{32, 32, 10, 30, pts, false, false, 0, {}});
    const VideoJobResult r = run("trim.mp4", "out.mp4");
    EXPECT_EQ(r.report.frames_written, r.report.frames_read);
    EXPECT_GE(r.report.frames_read, 20);
    EXPECT_LE(r.report.frames_read, 21);
}

// Bad input: a clear error, nothing written.
TEST_F(VideoJob, RefusesBadInputAndWritesNothing) {
    write_test_clip(path("good.mp4"), ClipSpec{64, 48, 15, 30, {}, false, false, 0, {}});
    std::ifstream good_file(path("good.mp4"), std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(good_file)), std::istreambuf_iterator<char>());
    std::ofstream(path("text.mp4")) << "not a video at all\n";
    std::ofstream(path("cut.mp4"), std::ios::binary) << good.substr(0, good.size() * 2 / 3);
    // Cut short with its index first (+faststart, as this program writes): the frames stop early.
    run("good.mp4", "fast.mp4");
    std::ifstream fast_file(path("fast.mp4"), std::ios::binary);
    const std::string fast((std::istreambuf_iterator<char>(fast_file)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path("fast.mp4"));
    std::ofstream(path("cut_fast.mp4"), std::ios::binary) << fast.substr(0, fast.size() * 3 / 4);
    write_test_clip(path("empty.mp4"), ClipSpec{64, 48, 15, 0, {}, false, false, 0, {}});
    // A Matroska clip naming a codec no decoder knows, and one claiming 16000 x 16000.
    write_test_clip(path("small.mkv"), ClipSpec{64, 48, 15, 5, {}, false, false, 0, {}});
    std::ifstream small_file(path("small.mkv"), std::ios::binary);
    std::string unknown((std::istreambuf_iterator<char>(small_file)), std::istreambuf_iterator<char>());
    const auto id = unknown.find("V_MPEG4/ISO/AVC");
    ASSERT_NE(id, std::string::npos);
    unknown.replace(id, 15, "V_GIZLO/ISO/AVC");
    std::ofstream(path("unknown.mkv"), std::ios::binary) << unknown;
    testing::write_claimed_clip(path("huge.mkv"), 16000, 16000);
    // Containers that say nothing of their frame count, cut at three quarters.
    std::vector<std::string> made;
    for (const std::string name : {"mkv", "webm", "ts", "frag.mp4"}) {
        ClipSpec spec{64, 48, 15, 30, {}, true, false, 0, {}};
        if (name == "webm") {
            spec.codec = "libvpx";
            spec.audio = false;  // WebM takes no AAC
        }
        if (name == "frag.mp4") spec.muxer_options = "movflags=frag_keyframe+empty_moov";
        write_test_clip(path("whole." + name), spec);
        std::ifstream whole_file(path("whole." + name), std::ios::binary);
        const std::string whole((std::istreambuf_iterator<char>(whole_file)), std::istreambuf_iterator<char>());
        std::ofstream(path("cut." + name), std::ios::binary) << whole.substr(0, whole.size() * 3 / 4);
        std::filesystem::remove(path("whole." + name));
        made.push_back("cut." + name);
    }

    const struct {
        const char* input;
        const char* says;
    } cases[] = {
        {"text.mp4", "video olarak okunamadı"},
        {"cut.mp4", "video olarak okunamadı"},
        {"cut_fast.mp4", "video eksik, dosya kesilmiş olabilir"},
        {"empty.mp4", "video akışı yok"},
        {"unknown.mkv", "desteklenmeyen video kodeği"},
        {"huge.mkv", "video karesi çok büyük: 16000 x 16000 (bir kenar en çok 8192 piksel"},
        {"cut.mkv", "video eksik, dosya kesilmiş olabilir"},
        {"cut.webm", "video eksik, dosya kesilmiş olabilir"},
        {"cut.ts", "video eksik, dosya kesilmiş olabilir"},
        {"cut.frag.mp4", "video eksik, dosya kesilmiş olabilir"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        try {
            run(c.input, "out.mp4");
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_NE(e.kind(), ErrorKind::BadInput) << "taken for a path problem: " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        EXPECT_FALSE(std::filesystem::exists(path("out.mp4")));
    }
    made.insert(made.end(), {"good.mp4", "text.mp4", "cut.mp4", "cut_fast.mp4", "empty.mp4", "small.mkv", "unknown.mkv",
                             "huge.mkv"});
    expect_files(made);

    // Path problems, found before anything is read.
    const struct {
        std::string input, output, says;
    } paths[] = {
        {"missing.mp4", "out.mp4", "video bulunamadı"},
        {"good.mp4", "good.mp4", "çıktı girdiyle aynı dosya"},
        {"good.mp4", "./good.mp4", "çıktı girdiyle aynı dosya"},
        {"good.mp4", "nofolder/out.mp4", "çıktı klasörü yok"},
        {"good.mp4", "out.avi", "çıktı adı .mp4 ya da .mkv ile bitmeli"},
    };
    for (const auto& c : paths) {
        SCOPED_TRACE(c.output);
        try {
            run(c.input, c.output);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::BadInput) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(std::filesystem::file_size(path("good.mp4")), good.size());
}

// ---------------------------------------------------------------------------------------------
// Coverage on a camera panning and zooming over a group photo

class VideoCoverage : public VideoJob {
protected:
    static void SetUpTestSuite() {
        detectors_ = load_detection_models(GIZLOVA_WITH_MEDIAPIPE != 0, [](const std::string& name) {
            return std::string(GIZLOVA_SOURCE_DIR "/resources/") + name;
        });
    }
    // Faces counted while min_inside of their box is inside the frame.
    Coverage covered(const testing::PanningCamera& camera, VideoJobSettings s, double min_inside = 0.8) {
        std::map<std::int64_t, FaceList> regions;
        VideoJobEvents events;
        events.frame_regions = [&](std::int64_t f, const FaceList& r) { regions[f] = r; };
        const CancelToken cancel;
        const VideoDetectFn detect = [&](const cv::Mat& rgb) { return detect_faces_sync(detectors_, rgb, s.method); };
        run_video_job(path("pan.mp4"), path("out.mp4"), s, detect, cancel, events);
        return measure_coverage(camera, regions, min_inside);
    }
    static inline DetectorSet detectors_;
};

TEST_F(VideoCoverage, TrackingCoversEveryFaceWithoutBlinksAndDetectionAloneDoesNot) {
    GIZLOVA_PLAIN_SUITE_ONLY("a long panning clip through the whole detector");
    testing::PanningCamera camera;
    if (!group_photo_camera(480, 270, 24, camera)) GTEST_SKIP() << "../shared/faces is not there";
    camera.jolt_every = 4;
    if (!detectors_.face_detector) GTEST_SKIP() << "BlazeFace did not load";
    write_test_clip(path("pan.mp4"),
                    ClipSpec{480, 270, 12, 24, {}, false, false, 0, [&](int f) { return camera.render(f); }});
    const VideoJobSettings defaults;
    const Coverage tracked = covered(camera, defaults);
    VideoJobSettings alone = defaults;
    alone.tracking.hold_seconds = 0;
    alone.tracking.lookahead_seconds = 0;
    alone.detect_every = 1;
    const Coverage detected = covered(camera, alone);
    std::cout << "coverage with tracking " << tracked.share() << " (" << tracked.blinks << " blinks), detection alone "
              << detected.share() << " (" << detected.blinks << " blinks), " << tracked.faces << " face-frames\n";
    EXPECT_GT(tracked.faces, 100);
    EXPECT_GE(tracked.share(), 0.85);
    EXPECT_EQ(tracked.blinks, 0);
    EXPECT_TRUE(detected.share() < 0.85 || detected.blinks > 0) << "the clip does not show what tracking adds";
}

TEST_F(VideoCoverage, KeepsFacesCutByTheFrameEdgeCoveredAsTheyLeaveAndEnter) {
    GIZLOVA_PLAIN_SUITE_ONLY("a panning clip through the whole detector");
    // Two 100 px faces: the camera pans slowly right, so one leaves through the left edge (to a
    // third inside) while the other comes in through the right one.
    testing::PanningCamera camera;
    if (!testing::shared_photo_camera("usgov_two_people.jpg", 480, 270, 40, camera))
        GTEST_SKIP() << "../shared/faces is not there";
    if (!detectors_.face_detector) GTEST_SKIP() << "BlazeFace did not load";
    camera.first_view = {100, 40, 700, 394};
    camera.last_view = {330, 40, 700, 394};
    write_test_clip(path("pan.mp4"), ClipSpec{480, 270, 12, camera.frames, {}, false, false, 0, [&](int f) {
                                                  return camera.render(f);
                                              }});
    const Coverage edge = covered(camera, VideoJobSettings(), 0.4);
    const Coverage cut = measure_coverage(camera, {}, 0.4), whole = measure_coverage(camera, {}, 0.999);
    std::cout << "faces 40 % inside and more: " << edge.covered << " of " << edge.faces << " face-frames covered, "
              << edge.blinks << " blinks\n";
    EXPECT_GT(cut.faces - whole.faces, 30) << "too few frames with a cut face";
    EXPECT_EQ(edge.covered, edge.faces);
    EXPECT_EQ(edge.blinks, 0);
}

TEST_F(VideoCoverage, HeldTracksDoNotSlideOntoTheSceneOnceTheFacesAreGone) {
    GIZLOVA_PLAIN_SUITE_ONLY("a panning clip through the whole detector");
    // The hand-held pan over the group photo of the test above; then the camera stops and
    // everyone has left (each face replaced by what lies below it: clothes, chairs) for a
    // second. Held tracks must not stay on the empty scene, let alone slide across it with the
    // pan's velocity.
    const int gone = 24;
    testing::PanningCamera camera;
    if (!group_photo_camera(480, 270, gone, camera)) GTEST_SKIP() << "../shared/faces is not there";
    if (!detectors_.face_detector) GTEST_SKIP() << "BlazeFace did not load";
    camera.jolt_every = 4;
    testing::PanningCamera empty = camera;
    empty.photo = camera.photo.clone();
    empty.faces.clear();
    empty.jolt_every = 0;
    for (const FaceBox& f : camera.faces) {
        const int w = f.width(), h = f.height();
        const cv::Rect face = cv::Rect(f.x1 - w / 4, f.y1 - h / 4, w * 3 / 2, h * 3 / 2) &
                              cv::Rect(0, 0, camera.photo.cols, camera.photo.rows);
        const cv::Rect below =
            cv::Rect(face.x, std::min(face.y + h * 3 / 2, camera.photo.rows - face.height), face.width, face.height);
        camera.photo(below).copyTo(empty.photo(face));
    }
    write_test_clip(path("pan.mp4"), ClipSpec{480, 270, 12, gone + 12, {}, false, false, 0, [&](int f) {
                                                  return f < gone ? camera.render(f) : empty.render(gone - 1);
                                              }});
    std::map<std::int64_t, FaceList> before, after;
    {
        VideoJobSettings s;
        VideoJobEvents events;
        events.frame_regions = [&](std::int64_t f, const FaceList& r) { (f < gone ? before : after)[f] = r; };
        const CancelToken cancel;
        const VideoDetectFn detect = [&](const cv::Mat& rgb) { return detect_faces_sync(detectors_, rgb, s.method); };
        run_video_job(path("pan.mp4"), path("out.mp4"), s, detect, cancel, events);
    }
    const Coverage c = measure_coverage(camera, before, 0.8);
    const testing::Ghosts ghosts = measure_ghosts(empty, after);
    // A held box clear of the frame's edges may be shown twice on what it no longer looks like,
    // nothing after that; at the edge, where faces are found least, the bounded hold ends it.
    int late = 0;
    for (const auto& [f, list] : after)
        for (const FaceBox& r : list) late += f >= gone + 2 && r.x1 > 0 && r.y1 > 0 && r.x2 < 480 && r.y2 < 270;
    std::cout << "coverage " << c.share() << " (" << c.blinks << " blinks) of " << c.faces
              << " face-frames; once the faces are gone " << ghosts.boxes << " boxes, " << ghosts.pixels
              << " pixels treated in " << ghosts.frames << " frames, " << late
              << " boxes clear of the edges after the first two\n";
    EXPECT_GT(c.faces, 100);
    EXPECT_GE(c.share(), 0.95);
    EXPECT_EQ(c.blinks, 0);
    EXPECT_EQ(late, 0);
}

}  // namespace
}  // namespace gizlova
