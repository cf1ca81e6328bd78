// Going back or far ahead in a video seeks to the keyframe before the frame and decodes on: the
// frame got is the one a forward decode gives under that number, in every container.

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "support/video_clips.h"
#include "video/video_codec.h"

namespace gizlova::testing {
namespace {

constexpr int kFrames = 90, kKeyframes = 10;

cv::Mat render(int frame) {
    cv::Mat rgb(64, 96, CV_8UC3);
    cv::RNG rng(frame + 1);
    rng.fill(rgb, cv::RNG::UNIFORM, 0, 256);
    rgb(cv::Rect(0, 0, 16, 16)).setTo(cv::Scalar::all((frame * 37) % 256));
    return rgb;
}

struct Case {
    const char* name;
    bool b_frames;
    bool seeks;  // false: a joined TS may move its timestamps, and is read again from its start
};

class VideoSeekTest : public ::testing::TestWithParam<Case> {};

// The case's clip, written to a temporary file whose name starts with prefix.
std::string write_case_clip(const std::string& prefix, const Case& c) {
    const std::string path =
        (std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()) + "_" + c.name)).string();
    ClipSpec spec{96, 64, 25, kFrames, {}, false, false, 0, render};
    spec.keyframe_interval = kKeyframes;
    spec.b_frames = c.b_frames;
    write_test_clip(path, spec);
    return path;
}

TEST_P(VideoSeekTest, AFrameReachedBySeekingIsTheForwardDecodesFrameOfThatNumber) {
    const Case& c = GetParam();
    const std::string path = write_case_clip("gizlova_seek_", c);

    std::vector<cv::Mat> forward;
    std::vector<std::int64_t> forward_pts;
    {
        VideoReader reader(path);
        cv::Mat rgb;
        std::int64_t pts = 0;
        while (reader.read(rgb, pts, {})) {
            forward.push_back(rgb);
            forward_pts.push_back(pts);
        }
    }
    ASSERT_EQ(forward.size(), static_cast<std::size_t>(kFrames));

    VideoReader reader(path);
    cv::Mat rgb;
    std::int64_t pts = 0;
    // Frames first met and short steps ahead are decoded on to; back, or far ahead to a frame
    // passed before, a seek.
    struct Step {
        int frame;
        bool seek;
    };
    for (const auto [frame, seek] : {Step{60, false}, Step{20, true}, Step{89, false}, Step{0, true}, Step{45, false},
                                     Step{46, false}, Step{10, true}, Step{88, true}, Step{30, true}, Step{29, true}}) {
        SCOPED_TRACE(frame);
        const std::int64_t decoded = reader.frames_decoded();
        ASSERT_TRUE(reader.read_frame(frame, rgb, pts));
        EXPECT_EQ(pts, forward_pts[frame]);
        EXPECT_EQ(cv::norm(rgb, forward[frame], cv::NORM_INF), 0);
        // Seeking decodes no more than from the keyframe before the frame.
        if (c.seeks && seek) {
            EXPECT_LE(reader.frames_decoded() - decoded, kKeyframes + 1);
        }
    }
    // read() goes on from the frame reached.
    ASSERT_TRUE(reader.read(rgb, pts, {}));
    EXPECT_EQ(pts, forward_pts[30]);
    EXPECT_EQ(cv::norm(rgb, forward[30], cv::NORM_INF), 0);
    EXPECT_FALSE(reader.read_frame(kFrames, rgb, pts));
    EXPECT_TRUE(reader.read_frame(5, rgb, pts)) << "the end met, the reader still seeks";
    EXPECT_EQ(cv::norm(rgb, forward[5], cv::NORM_INF), 0);
    std::filesystem::remove(path);
}

// Timestamps learnt from the packets let a frame never read be reached by a seek: the same frame
// a forward decode gives, from the keyframe before it. A wrong frame count, or a file that cannot
// seek, learns nothing.
TEST_P(VideoSeekTest, LearntTimestampsSeekToFramesNotReadYet) {
    const Case& c = GetParam();
    const std::string path = write_case_clip("gizlova_learn_", c);
    std::vector<cv::Mat> forward;
    {
        VideoReader reader(path);
        cv::Mat rgb;
        std::int64_t pts = 0;
        while (reader.read(rgb, pts, {})) forward.push_back(rgb);
    }
    ASSERT_EQ(forward.size(), static_cast<std::size_t>(kFrames));

    VideoReader reader(path);
    cv::Mat rgb;
    std::int64_t pts = 0;
    ASSERT_TRUE(reader.read_frame(3, rgb, pts));
    EXPECT_FALSE(reader.learn_timestamps(kFrames - 1, CancelToken{}));
    EXPECT_FALSE(reader.learn_timestamps(kFrames + 1, CancelToken{}));
    CancelToken cancelled;
    cancelled.cancel();
    EXPECT_FALSE(reader.learn_timestamps(kFrames, cancelled));
    EXPECT_EQ(reader.frames_known(), 4);
    EXPECT_EQ(reader.learn_timestamps(kFrames, CancelToken{}), c.seeks);
    EXPECT_EQ(reader.frames_known(), c.seeks ? kFrames : 4);
    for (const int frame : {75, 12, 89, 50}) {
        SCOPED_TRACE(frame);
        const std::int64_t decoded = reader.frames_decoded();
        ASSERT_TRUE(reader.read_frame(frame, rgb, pts));
        EXPECT_EQ(cv::norm(rgb, forward[frame], cv::NORM_INF), 0);
        if (c.seeks) {
            EXPECT_LE(reader.frames_decoded() - decoded, kKeyframes + 1);
        }
    }
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Containers, VideoSeekTest,
                         ::testing::Values(Case{"plain.mp4", false, true}, Case{"reordered.mp4", true, true},
                                           Case{"reordered.mkv", true, true}, Case{"joinable.ts", true, false}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == '.') ch = '_';
                             return name;
                         });

}  // namespace
}  // namespace gizlova::testing
