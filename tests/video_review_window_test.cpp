// The video's review window, driven as a person would: untick a person, draw a missed face on a
// frame, delete a ghost track, save the tracks, reopen them, write; the video follows the review.

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "app/video/ui_video_review_window.h"
#include "app/video/ui_video_run.h"
#include "support/app_fixture.h"
#include "support/recording_dialogs.h"
#include "support/video_clips.h"
#include "video/video_tracks.h"

namespace gizlova::testing {
namespace {

constexpr int kWidth = 192, kHeight = 108, kFrames = 16;
// 10 fps: the detector sees every frame. Faces are squares of random blocks (no two alike, so a carried box cannot
// slide onto another place of the same look): A and B found in every frame, C never found.
const FaceBox kFaceA{20, 30, 44, 54}, kFaceB{80, 30, 104, 54}, kFaceC{140, 30, 164, 54};
// A ghost: found on the background in the first three frames, then held.
const FaceBox kGhost{56, 70, 80, 94};
constexpr int kGhostFrames = 3;
constexpr int kDrawnOn = 8;

cv::Mat render(int frame) {
    cv::Mat rgb(kHeight, kWidth, CV_8UC3, cv::Scalar(200, 180, 160));
    // The frame's number, read back by the detector.
    rgb(cv::Rect(0, 0, 8, 8)).setTo(cv::Scalar::all(frame * 16));
    int seed = 1;
    // The ghost's place is a textured patch of the wall, as the furniture a track slides onto.
    for (const FaceBox& face : {kFaceA, kFaceB, kFaceC, kGhost}) {
        cv::RNG rng(seed++);
        for (int y = face.y1; y < face.y2; y += 4)
            for (int x = face.x1; x < face.x2; x += 4)
                rgb(cv::Rect(x, y, 4, 4)).setTo(cv::Scalar::all(rng.uniform(0, 256)));
    }
    return rgb;
}

int frame_number(const cv::Mat& rgb) { return static_cast<int>(std::lround(rgb.at<cv::Vec3b>(4, 4)[0] / 16.0)); }

cv::Rect rect_of(const FaceBox& b) { return {b.x1, b.y1, b.x2 - b.x1, b.y2 - b.y1}; }

// The mean difference of a face's box between two frames.
double difference(const cv::Mat& a, const cv::Mat& b, const FaceBox& box) {
    cv::Mat diff;
    cv::absdiff(a(rect_of(box)), b(rect_of(box)), diff);
    return cv::mean(diff)[0];
}

// The mean of a box's centre (a black-covered face reads near 0).
double centre_mean(const cv::Mat& rgb, const FaceBox& b) {
    return cv::mean(rgb(cv::Rect(b.x1 + 6, b.y1 + 6, b.x2 - b.x1 - 12, b.y2 - b.y1 - 12)))[0];
}

// The index of the track whose first box lies at box.
int track_at(const VideoTracks& tracks, const FaceBox& box) {
    for (std::size_t i = 0; i < tracks.tracks.size(); ++i) {
        const FaceBox& b = tracks.tracks[i].boxes.front().box;
        if (std::abs(b.x1 - box.x1) < 6 && std::abs(b.y1 - box.y1) < 6) return static_cast<int>(i);
    }
    return -1;
}

class VideoReviewWindowTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        clip = path("klip.mp4");
        write_test_clip(clip.toStdString(), ClipSpec{kWidth, kHeight, 10, kFrames, {}, false, false, 0, render});
        app->controls().blur_style.set("black");
        run = &video_run_for(*app);
        // The job hands the detector the frame within a mirrored border.
        run->video_detect_override = [](const cv::Mat& framed) {
            const int border = (framed.cols - kWidth) / 2;
            const cv::Mat rgb = framed(cv::Rect(border, border, kWidth, kHeight));
            FaceList faces{kFaceA, kFaceB};
            if (frame_number(rgb) < kGhostFrames) faces.push_back(kGhost);
            for (FaceBox& f : faces) f = FaceBox{f.x1 + border, f.y1 + border, f.x2 + border, f.y2 + border};
            return faces;
        };
    }

    void open_preview() {
        run->show_video_preview(clip);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !run->preview_loading(); }, 20000));
        ASSERT_FALSE(run->video_preview.isNull());
    }

    void click_row(VideoReviewWindow* review, int row) {
        QTest::mouseClick(review->strip->viewport(), Qt::LeftButton, {},
                          review->strip->visualItemRect(review->strip->item(row)).center());
        ASSERT_EQ(review->selected_track(), row);
    }

    void wait_for_frame(VideoReviewWindow* review) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return review->frame_ready(); }, 20000));
    }

    // Draws box on the frame in hand with the mouse, as a person does, and waits for its carrying.
    void draw_and_carry(VideoReviewWindow* review, const FaceBox& box) {
        const QPoint from = review->view->to_screen(QPointF(box.x1, box.y1)).toPoint();
        const QPoint to = review->view->to_screen(QPointF(box.x2, box.y2)).toPoint();
        QTest::mousePress(review->view->viewport(), Qt::LeftButton, {}, from);
        QTest::mouseMove(review->view->viewport(), (from + to) / 2);
        QTest::mouseMove(review->view->viewport(), to);
        QTest::mouseRelease(review->view->viewport(), Qt::LeftButton, {}, to);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !review->carrying(); }, 30000));
    }

    QString clip;
    VideoRunController* run = nullptr;
};

TEST_F(VideoReviewWindowTest, UntickDrawDeleteSaveReopenAndWriteGivesTheReviewedVideo) {
    open_preview();
    QPushButton* review_btn = run->video_preview->review_btn;
    EXPECT_FALSE(review_btn->isHidden());
    EXPECT_EQ(review_btn->text(), "🔍 Gözden Geçir");
    QTest::mouseClick(review_btn, Qt::LeftButton);
    // Analysed on a worker with the progress window, then the review opens.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !run->video_review.isNull(); }, 30000));
    VideoReviewWindow* review = run->video_review;
    EXPECT_FALSE(run->video_running());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(review));
    ASSERT_EQ(review->strip->count(), 3) << "A, B and the ghost";
    const int a = track_at(review->tracks(), kFaceA);
    const int ghost = track_at(review->tracks(), kGhost);
    ASSERT_GE(a, 0);
    ASSERT_GE(ghost, 0);
    EXPECT_TRUE(review->strip->item(a)->text().contains(QStringLiteral("%1 bulundu · 0 tutuldu").arg(kFrames)))
        << review->strip->item(a)->text().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return review->thumbnails_done() == 3; }, 20000));
    EXPECT_FALSE(review->strip->item(a)->icon().isNull());
    wait_for_frame(review);

    // N: to the ghost's held stretch, right after its last detection.
    QTest::keyClick(review, Qt::Key_N);
    EXPECT_EQ(review->frame(), kGhostFrames);
    EXPECT_EQ(review->timeline->value(), kGhostFrames);
    QTest::keyClick(review, Qt::Key_N);
    EXPECT_EQ(review->frame(), kGhostFrames) << "no other held stretch";

    // A stays visible: unticked once for all its frames.
    click_row(review, a);
    QTest::keyClick(review, Qt::Key_Space);
    EXPECT_FALSE(review->tracks().tracks[a].treat);
    EXPECT_EQ(review->strip->item(a)->checkState(), Qt::Unchecked);
    EXPECT_TRUE(review->dirty());

    // C, which the detector missed, drawn on one frame and carried both ways.
    for (int i = review->frame(); i < kDrawnOn; ++i) QTest::keyClick(review, Qt::Key_Right);
    ASSERT_EQ(review->frame(), kDrawnOn);
    wait_for_frame(review);
    EXPECT_LE(review->held_frames(), kVideoReviewHeldFrames);
    draw_and_carry(review, kFaceC);
    ASSERT_EQ(review->strip->count(), 4);
    const VideoTrack& drawn = review->tracks().tracks.back();
    EXPECT_TRUE(drawn.treat);
    EXPECT_TRUE(review->strip->item(3)->text().startsWith("✏️ Çizilen"))
        << review->strip->item(3)->text().toStdString();
    EXPECT_LE(drawn.boxes.front().frame, kDrawnOn - 3);
    EXPECT_GE(drawn.boxes.back().frame, kDrawnOn + 3);

    // Scrubbed to the end frame by frame: a few frames held, never more.
    for (int f = kDrawnOn + 1; f < kFrames; ++f) {
        QTest::keyClick(review, Qt::Key_Right);
        wait_for_frame(review);
        ASSERT_LE(review->held_frames(), kVideoReviewHeldFrames);
    }
    EXPECT_EQ(review->frame(), kFrames - 1);

    // The ghost, selected in the strip, deleted.
    click_row(review, ghost);
    QTest::keyClick(review, Qt::Key_Delete);
    ASSERT_EQ(review->strip->count(), 3);
    EXPECT_EQ(track_at(review->tracks(), kGhost), -1);

    // Saved through the dialog, then closed without a question.
    const QString tracks_file = path("klip_izler.json");
    dialogs->file_answers.push_back(tracks_file);
    QTest::mouseClick(review->save_btn, Qt::LeftButton);
    ASSERT_EQ(dialogs->last()->kind, "save_file");
    EXPECT_EQ(dialogs->last()->title, "İzleri Kaydet");
    EXPECT_EQ(dialogs->last()->start, tracks_file);
    EXPECT_FALSE(review->dirty());
    const VideoTracks saved = review->tracks();
    EXPECT_EQ(read_tracks_file(tracks_file.toStdString()), saved);
    const int questions = dialogs->count("question");
    review->close();
    EXPECT_EQ(dialogs->count("question"), questions);
    ASSERT_TRUE(QTest::qWaitFor([&] { return run->video_review.isNull(); }, 5000));

    // Reopened from the preview: the saved review.
    open_preview();
    dialogs->file_answers.push_back(tracks_file);
    QTest::mouseClick(run->video_preview->resume_btn, Qt::LeftButton);
    ASSERT_EQ(dialogs->last()->kind, "open_file") << dialogs->last()->text.toStdString();
    ASSERT_FALSE(run->video_review.isNull());
    review = run->video_review;
    EXPECT_EQ(review->tracks(), saved);
    EXPECT_EQ(review->tracks_file(), tracks_file);

    // An edit left unsaved: closing asks, and "no" keeps the window.
    const int b = track_at(review->tracks(), kFaceB);
    click_row(review, b);
    QTest::keyClick(review, Qt::Key_Space);
    QTest::keyClick(review, Qt::Key_Space);
    EXPECT_TRUE(review->tracks().tracks[b].treat);
    review->close();
    ASSERT_EQ(dialogs->last()->kind, "question");
    EXPECT_TRUE(review->isVisible());

    // Written from the tracks: saved into their file first.
    const QString output = path("anonim_klip.mp4");
    dialogs->file_answers.push_back(output);
    QTest::mouseClick(review->write_btn, Qt::LeftButton);
    ASSERT_EQ(dialogs->last()->kind, "save_file");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !run->video_running(); }, 60000));
    QCoreApplication::processEvents();
    ASSERT_EQ(dialogs->last()->kind, "info") << dialogs->last()->text.toStdString();
    EXPECT_TRUE(run->video_review.isNull());
    EXPECT_EQ(read_tracks_file(tracks_file.toStdString()), saved);

    const std::vector<cv::Mat> input = decode_frames(clip.toStdString());
    const std::vector<cv::Mat> written = decode_frames(output.toStdString());
    ASSERT_EQ(written.size(), static_cast<std::size_t>(kFrames));
    for (int f = 0; f < kFrames; ++f) {
        SCOPED_TRACE(f);
        EXPECT_LT(difference(input[f], written[f], kFaceA), 12) << "A unticked: untouched";
        EXPECT_LT(difference(input[f], written[f], kGhost), 12) << "the ghost deleted: background untouched";
        EXPECT_LT(centre_mean(written[f], kFaceB), 40) << "B covered";
        if (std::abs(f - kDrawnOn) <= 3) {
            EXPECT_LT(centre_mean(written[f], kFaceC), 40) << "C drawn and carried";
        }
    }
}

// The tracker split A in two (lost between frames 6 and 8) and lost B for frames 5 to 7: G finds
// where a known face had no box, Ctrl+click and M make A's two tracks one.
TEST_F(VideoReviewWindowTest, GJumpsToFramesAKnownFaceHadNoBoxAndMMergesTwoTracks) {
    const auto boxes = [](const FaceBox& face, std::vector<std::pair<int, int>> spans) {
        std::vector<VideoTrackBox> out;
        for (const auto& [first, last] : spans)
            for (int f = first; f <= last; ++f) out.push_back({f, face, TrackBoxSource::Detected});
        return out;
    };
    VideoTracks tracks;
    tracks.video_path = clip.toStdString();
    tracks.frames = kFrames;
    tracks.fps = 10;
    tracks.width = kWidth;
    tracks.height = kHeight;
    tracks.tracks = {{1, true, boxes(kFaceA, {{0, 5}})},
                     {2, true, boxes(kFaceB, {{0, 4}, {8, kFrames - 1}})},
                     {3, false, boxes(kFaceA, {{9, kFrames - 1}})}};
    QPointer<VideoReviewWindow> review = new VideoReviewWindow(nullptr, *dialogs, clip, tracks, {}, 0.2);
    review->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(review));
    wait_for_frame(review);

    QTest::keyClick(review, Qt::Key_G);
    EXPECT_EQ(review->frame(), 5) << "B's gap";
    EXPECT_EQ(review->timeline->value(), 5);
    QTest::keyClick(review, Qt::Key_G);
    EXPECT_EQ(review->frame(), 5) << "A's split is two tracks without gaps; the unticked one is not asked about";

    // One row selected: nothing to merge.
    click_row(review, 0);
    QTest::keyClick(review, Qt::Key_M);
    ASSERT_EQ(review->strip->count(), 3);
    EXPECT_FALSE(review->dirty());
    QTest::mouseClick(review->strip->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      review->strip->visualItemRect(review->strip->item(2)).center());
    ASSERT_EQ(review->strip->selectedItems().size(), 2);
    QTest::keyClick(review, Qt::Key_M);
    ASSERT_EQ(review->strip->count(), 2);
    EXPECT_TRUE(review->dirty());
    const VideoTrack& merged = review->tracks().tracks[0];
    EXPECT_EQ(merged.id, 1);
    EXPECT_TRUE(merged.treat) << "ticked when either part was";
    EXPECT_EQ(merged.boxes, boxes(kFaceA, {{0, 5}, {9, kFrames - 1}}));
    EXPECT_TRUE(review->strip->item(0)->text().contains(QStringLiteral("%1 bulundu").arg(kFrames - 3)))
        << review->strip->item(0)->text().toStdString();
    EXPECT_EQ(review->strip->item(0)->checkState(), Qt::Checked);

    // The merged track's gap is now one to look at.
    review->timeline->setValue(0);
    ASSERT_EQ(review->frame(), 0);
    QTest::keyClick(review, Qt::Key_G);
    EXPECT_EQ(review->frame(), 5);
    QTest::keyClick(review, Qt::Key_G);
    EXPECT_EQ(review->frame(), 6);
    QTest::keyClick(review, Qt::Key_G);
    EXPECT_EQ(review->frame(), 6) << "no gap after it";

    // The button merges as the key does.
    click_row(review, 0);
    QTest::mouseClick(review->strip->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      review->strip->visualItemRect(review->strip->item(1)).center());
    QTest::mouseClick(review->merge_btn, Qt::LeftButton);
    ASSERT_EQ(review->strip->count(), 1);
    review->set_written();
    review->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return review.isNull(); }, 5000));
}

// A drawn face carried both ways, then its carrying stopped on each side at the frame in hand
// (K), and carried on again from its new end (U).
TEST_F(VideoReviewWindowTest, KStopsACarriedBoxAtTheFrameInHandAndUCarriesItOnFromThere) {
    VideoTracks tracks;
    tracks.video_path = clip.toStdString();
    tracks.frames = kFrames;
    tracks.fps = 10;
    tracks.width = kWidth;
    tracks.height = kHeight;
    QPointer<VideoReviewWindow> review = new VideoReviewWindow(nullptr, *dialogs, clip, tracks, {}, 0.2);
    review->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(review));
    review->timeline->setValue(kDrawnOn);
    wait_for_frame(review);
    draw_and_carry(review, kFaceC);
    ASSERT_EQ(review->strip->count(), 1);
    const auto span = [&] {
        const std::vector<VideoTrackBox>& boxes = review->tracks().tracks.front().boxes;
        for (std::size_t i = 1; i < boxes.size(); ++i) EXPECT_EQ(boxes[i].frame, boxes[i - 1].frame + 1);
        return std::pair<std::int64_t, std::int64_t>(boxes.front().frame, boxes.back().frame);
    };
    ASSERT_EQ(span(), std::make_pair(std::int64_t(0), std::int64_t(kFrames - 1)))
        << "a still face: carried to both ends";
    click_row(review, 0);

    struct Stop {
        int frame;
        std::pair<std::int64_t, std::int64_t> left;
    };
    for (const Stop& stop :
         {Stop{kDrawnOn + 3, {0, kDrawnOn + 3}}, Stop{kDrawnOn - 2, {kDrawnOn - 2, kDrawnOn + 3}},
          Stop{kDrawnOn, {kDrawnOn - 2, kDrawnOn + 3}}, Stop{kFrames - 1, {kDrawnOn - 2, kDrawnOn + 3}}}) {
        SCOPED_TRACE(stop.frame);
        review->timeline->setValue(stop.frame);
        QTest::keyClick(review, Qt::Key_K);
        EXPECT_EQ(span(), stop.left) << "the drawn frame and frames past the end stop nothing";
    }
    EXPECT_TRUE(review->dirty());
    EXPECT_TRUE(review->strip->item(0)->text().contains(QStringLiteral("0 bulundu · 6 tutuldu")))
        << review->strip->item(0)->text().toStdString();

    // U where the track has no box carries nothing.
    review->timeline->setValue(1);
    QTest::keyClick(review, Qt::Key_U);
    EXPECT_FALSE(review->carrying());
    EXPECT_EQ(span(), std::make_pair(std::int64_t(kDrawnOn - 2), std::int64_t(kDrawnOn + 3)));

    // From the new end, on towards the clip's end only.
    review->timeline->setValue(kDrawnOn + 3);
    QTest::keyClick(review, Qt::Key_U);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !review->carrying(); }, 30000));
    EXPECT_EQ(span(), std::make_pair(std::int64_t(kDrawnOn - 2), std::int64_t(kFrames - 1)));
    for (const VideoTrackBox& b : review->tracks().tracks.front().boxes) {
        EXPECT_LT(std::abs(b.box.x1 - kFaceC.x1), 3) << b.frame;
        EXPECT_LT(std::abs(b.box.y1 - kFaceC.y1), 3) << b.frame;
    }
    EXPECT_EQ(std::count_if(review->tracks().tracks.front().boxes.begin(), review->tracks().tracks.front().boxes.end(),
                            [](const VideoTrackBox& b) { return b.source == TrackBoxSource::Drawn; }),
              1);
    review->set_written();
    review->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return review.isNull(); }, 5000));
}

// A clip far longer than the frames first read: the timeline reaches any frame, even in a stretch
// never decoded, by seeking from the keyframe before it rather than decoding all the way there.
TEST_F(VideoReviewWindowTest, TheTimelineSeeksIntoAStretchNotReadYet) {
    constexpr int kLong = 300, kKeyframes = 30;
    const QString long_clip = path("uzun.mp4");
    // The frame's number in two blocks: frame % 16 in steps of 15 grey levels, frame / 16 in steps of 12.
    const auto numbered = [](int frame) {
        cv::Mat rgb(64, 96, CV_8UC3, cv::Scalar(90, 90, 90));
        rgb(cv::Rect(0, 0, 16, 16)).setTo(cv::Scalar::all(frame % 16 * 15));
        rgb(cv::Rect(16, 0, 16, 16)).setTo(cv::Scalar::all(frame / 16 * 12));
        return rgb;
    };
    ClipSpec spec{96, 64, 25, kLong, {}, false, false, 0, numbered};
    spec.keyframe_interval = kKeyframes;
    write_test_clip(long_clip.toStdString(), spec);
    VideoTracks tracks;
    tracks.video_path = long_clip.toStdString();
    tracks.frames = kLong;
    tracks.fps = 25;
    tracks.width = 96;
    tracks.height = 64;
    QPointer<VideoReviewWindow> review = new VideoReviewWindow(nullptr, *dialogs, long_clip, tracks, {}, 0.2);
    review->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(review));
    wait_for_frame(review);
    EXPECT_EQ(review->timeline->maximum(), kLong - 1);
    const auto shown_number = [&] {
        const cv::Mat& rgb = review->frame_pixels()->rgb;
        const auto level = [&](int x, double step) {
            return static_cast<int>(std::lround(rgb.at<cv::Vec3b>(8, x)[0] / step));
        };
        return level(24, 12) * 16 + level(8, 15);
    };
    for (const int frame : {280, 140, kLong - 1, 3, 200}) {
        SCOPED_TRACE(frame);
        const std::int64_t decoded = review->frames_decoded();
        review->timeline->setValue(frame);
        wait_for_frame(review);
        EXPECT_EQ(shown_number(), frame);
        EXPECT_LE(review->frames_decoded() - decoded, kKeyframes + 1) << "sought, not decoded from the start";
    }
    review->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return review.isNull(); }, 5000));
}

// A span of the sound marked on the timeline with [ and ], kept in the tracks file and treated
// when the video is written; the disguise comes with its honest line.
TEST_F(VideoReviewWindowTest, ASoundSpanMarkedOnTheTimelineIsSavedAndTreatedWhenWritten) {
    write_test_clip(clip.toStdString(), ClipSpec{kWidth, kHeight, 10, kFrames, {}, true, false, 0, render});
    open_preview();
    QTest::mouseClick(run->video_preview->review_btn, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !run->video_review.isNull(); }, 30000));
    VideoReviewWindow* review = run->video_review;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(review));
    EXPECT_TRUE(review->tracks().audio.empty());
    EXPECT_FALSE(review->audio_warning->isVisible());

    QTest::keyClick(review, Qt::Key_BracketRight);
    EXPECT_TRUE(review->tracks().audio.empty()) << "no start marked";
    for (int i = 0; i < 5; ++i) QTest::keyClick(review, Qt::Key_Right);
    QTest::keyClick(review, Qt::Key_BracketLeft);
    EXPECT_TRUE(review->audio_label->text().contains("[ 0:00.5")) << review->audio_label->text().toStdString();
    for (int i = 0; i < 4; ++i) QTest::keyClick(review, Qt::Key_Right);
    QTest::keyClick(review, Qt::Key_BracketRight);
    ASSERT_EQ(review->tracks().audio, (std::vector<AudioSpan>{{0.5, 1.0, AudioTreat::Mute}}));
    EXPECT_TRUE(review->dirty());
    EXPECT_TRUE(review->audio_label->text().contains("sustur")) << review->audio_label->text().toStdString();

    // Another treatment over the muted span is refused, naming both.
    review->audio_treat->setCurrentIndex(static_cast<int>(AudioTreat::Disguise));
    EXPECT_TRUE(review->audio_warning->isVisible());
    EXPECT_TRUE(review->audio_warning->text().contains("güvenli seçim susturmaktır"));
    QTest::keyClick(review, Qt::Key_BracketLeft);
    for (int i = 0; i < 3; ++i) QTest::keyClick(review, Qt::Key_Right);
    const int warnings = dialogs->count("warning");
    QTest::keyClick(review, Qt::Key_BracketRight);
    ASSERT_EQ(dialogs->count("warning"), warnings + 1);
    EXPECT_TRUE(dialogs->last()->text.contains("çakışıyor")) << dialogs->last()->text.toStdString();
    EXPECT_EQ(review->tracks().audio.size(), 1u);
    review->audio_treat->setCurrentIndex(static_cast<int>(AudioTreat::Mute));
    EXPECT_FALSE(review->audio_warning->isVisible());

    const QString tracks_file = path("klip_izler.json");
    dialogs->file_answers.push_back(tracks_file);
    QTest::mouseClick(review->save_btn, Qt::LeftButton);
    EXPECT_EQ(read_tracks_file(tracks_file.toStdString()).audio, review->tracks().audio);

    dialogs->file_answers.push_back(path("anonim_klip.mp4"));
    QTest::mouseClick(review->write_btn, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !run->video_running(); }, 60000));
    QCoreApplication::processEvents();
    ASSERT_EQ(dialogs->last()->kind, "info") << dialogs->last()->text.toStdString();
    EXPECT_TRUE(dialogs->last()->text.contains("0.5-1 sn susturuldu")) << dialogs->last()->text.toStdString();
}

TEST_F(VideoReviewWindowTest, CancellingTheAnalysisOpensNoReview) {
    std::atomic<int> calls{0};
    run->video_detect_override = [&](const cv::Mat&) {
        // The analysis waits at its third frame until it is cancelled.
        if (++calls == 3)
            while (!run->video_cancelled.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return FaceList{};
    };
    run->start_video_review(clip);
    QPointer<BatchProgressWindow> progress = run->video_window;
    ASSERT_FALSE(progress.isNull());
    EXPECT_EQ(progress->windowTitle(), "Video Analizi");
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls >= 3; }, 20000));
    QTest::mouseClick(progress->batch_cancel_btn, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !run->video_running(); }, 20000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(run->video_review.isNull());
    EXPECT_EQ(progress->batch_status_label->text(), "❌ İptal edildi");
    EXPECT_EQ(app->widgets().status_label->text(), "❌ Video analizi iptal edildi");
    EXPECT_EQ(dialogs->count("info") + dialogs->count("error"), 0);
}

// A tracks file of another video is refused by name, and no review opens.
TEST_F(VideoReviewWindowTest, TracksOfAnotherVideoAreRefused) {
    VideoTracks other;
    other.video_path = "baska.mp4";
    other.sha256 = std::string(64, '0');
    other.frames = kFrames;
    other.fps = 10;
    other.width = kWidth;
    other.height = kHeight;
    write_tracks_file(path("baska_izler.json").toStdString(), other);
    open_preview();
    dialogs->file_answers.push_back(path("baska_izler.json"));
    QTest::mouseClick(run->video_preview->resume_btn, Qt::LeftButton);
    ASSERT_EQ(dialogs->last()->kind, "error");
    EXPECT_TRUE(dialogs->last()->text.startsWith("İz dosyası açılamadı:\n")) << dialogs->last()->text.toStdString();
    EXPECT_TRUE(dialogs->last()->text.contains("baska_izler.json")) << dialogs->last()->text.toStdString();
    EXPECT_TRUE(run->video_review.isNull());
    EXPECT_FALSE(run->video_preview.isNull()) << "the preview stays for another choice";
}

}  // namespace
}  // namespace gizlova::testing
