// A video from the window: the button, the preview, the save dialog, the run, cancel and errors.

#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "app/settings.h"
#include "app/ui_startup.h"
#include "app/video/ui_video_run.h"
#include "support/app_fixture.h"
#include "support/batch_test_images.h"
#include "support/video_clips.h"
#include "video/edge_detection.h"

namespace gizlova::testing {
namespace {

const FaceBox kFace{40, 20, 80, 60};

class VideoWindowTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        clip = path("klip.mp4");
        // A plain light frame: whatever the style paints in the face's box shows against it.
        write_test_clip(clip.toStdString(), ClipSpec{160, 90, 15, 12, {}, false, false, 0, [](int) {
                                                         return cv::Mat(90, 160, CV_8UC3, cv::Scalar(200, 180, 160));
                                                     }});
        run = &video_run_for(*app);
        // One face wherever the detector looks; one call may be held until the run is cancelled.
        run->video_detect_override = [this](const cv::Mat&) {
            if (++detections == hold_call) {
                while (!run->video_cancelled.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return FaceList{kFace};
        };
    }

    void wait_for_run() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !run->video_running(); }, 60000));
        QCoreApplication::processEvents();
    }

    QString clip;
    VideoRunController* run = nullptr;
    std::atomic<int> detections{0};
    int hold_call = 0;
};

TEST_F(VideoWindowTest, ButtonOpensPreviewsAndWritesTheProposedFileWithTheSidebarsStyle) {
    set_last_open_folder(user_settings, path(""));
    auto* button = app->findChild<QPushButton*>("video_btn");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "🎬 Video İşle");
    dialogs->file_answers.push_back(clip);
    button->click();
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].kind, "open_file");
    EXPECT_EQ(dialogs->shown[0].title, "Video Seç");
    EXPECT_EQ(dialogs->shown[0].filters,
              QStringList({"Video Dosyaları (*.mp4 *.mov *.mkv *.avi *.webm *.m4v)", "Tüm Dosyalar (*.*)"}));
    EXPECT_EQ(QDir(dialogs->shown[0].start), QDir(path("")));

    // The first frame is read and examined off the UI thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !run->preview_loading(); }, 20000));
    BatchPreviewWindow* preview = run->video_preview;
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->windowTitle(), "Video Önizleme - klip.mp4");
    EXPECT_EQ(preview->title_label->text(), "🎬 Video işlenecek (12 kare)");
    EXPECT_TRUE(preview->subtitle_label->text().contains("klip.mp4\n🎭 İlk karede 1 yüz bulundu"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->preview_canvas->item_count() == 1; }, 5000));
    EXPECT_EQ(preview->review_btn->text(), "🔍 Gözden Geçir") << "a video's review is of its tracks";
    EXPECT_EQ(preview->resume_btn->text(), "📂 İzleri Aç");

    // A cancelled save dialog keeps the preview.
    preview->start_btn->click();
    EXPECT_EQ(dialogs->last()->kind, "save_file");
    ASSERT_FALSE(run->video_preview.isNull());
    EXPECT_TRUE(preview->isVisible());
    EXPECT_FALSE(run->video_running());

    app->controls().blur_style.set("black");
    const QString output = path("anonim_klip.mp4");
    dialogs->file_answers.push_back(output);
    preview->start_btn->click();
    EXPECT_EQ(dialogs->last()->kind, "save_file");
    EXPECT_EQ(dialogs->last()->start, output);
    EXPECT_EQ(dialogs->last()->default_extension, ".mp4");
    wait_for_run();

    ASSERT_EQ(dialogs->last()->kind, "info") << dialogs->last()->text.toStdString();
    EXPECT_EQ(dialogs->last()->title, "Video İşleme Tamamlandı");
    EXPECT_TRUE(dialogs->last()->text.contains("Yazılan kare: 12 / okunan: 12"));
    EXPECT_TRUE(dialogs->last()->text.contains("Yüz izi: 1"));
    EXPECT_TRUE(dialogs->last()->text.contains("📁 Çıktı: " + output));
    EXPECT_EQ(app->widgets().status_label->text(), "✅ Video işlendi: anonim_klip.mp4");
    EXPECT_TRUE(run->video_window.isNull());

    const std::vector<cv::Mat> frames = decode_frames(output.toStdString());
    ASSERT_EQ(frames.size(), 12u);
    for (const cv::Mat& frame : {frames.front(), frames.back()}) {
        EXPECT_LT(frame.at<cv::Vec3b>(40, 60)[0], 40);  // inside the face: black
        EXPECT_GT(frame.at<cv::Vec3b>(80, 150)[0], 150);  // outside: untouched
    }
    EXPECT_EQ(files_in(path("")), (std::vector<std::string>{"anonim_klip.mp4", "klip.mp4", "settings.json"}));
}

TEST_F(VideoWindowTest, CancelOrClosingTheWindowStopsTheRunAndLeavesNothing) {
    hold_call = 5;  // some frames are written before the run waits there
    const QString output = path("anonim_klip.mp4");
    run->start_video_run(clip, output);
    // Held as the window's pointer: a run that ends closes it.
    QPointer<BatchProgressWindow> progress = run->video_window;
    ASSERT_FALSE(progress.isNull());
    const auto detail = [&] { return progress ? progress->batch_detail_label->text() : QString(); };
    EXPECT_EQ(progress->windowTitle(), "Video İşle");
    ASSERT_TRUE(QTest::qWaitFor([&] { return detail().startsWith("Kare "); }, 20000));
    EXPECT_TRUE(detail().contains(" / 12")) << detail().toStdString();
    EXPECT_EQ(progress->batch_cancel_btn->text(), "İptal");
    progress->batch_cancel_btn->click();
    wait_for_run();
    EXPECT_EQ(progress->batch_status_label->text(), "❌ İptal edildi");
    EXPECT_EQ(detail(), "İptalden önce hiçbir dosya yazılmadı");  // a cancelled video leaves nothing
    EXPECT_EQ(app->widgets().status_label->text(), "❌ Video işleme iptal edildi");
    EXPECT_EQ(dialogs->count("info") + dialogs->count("error"), 0);
    EXPECT_EQ(files_in(path("")), std::vector<std::string>{"klip.mp4"});

    // Closing the main window mid-run cancels it and returns once it has ended. A Matroska file
    // tells no frame count: the frames done are shown alone.
    write_test_clip(path("klip.mkv").toStdString(), ClipSpec{160, 90, 15, 12, {}, false, false, 0, {}});
    detections = 0;
    hold_call = 9;  // its rate reads just under 15 fps: every frame is examined, and it waits at frame 8
    run->start_video_run(path("klip.mkv"), output);
    progress = run->video_window;
    ASSERT_TRUE(QTest::qWaitFor([&] { return detail().startsWith("Kare "); }, 20000));
    EXPECT_FALSE(detail().contains("/")) << detail().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return detections >= hold_call; }, 20000));
    app->close();
    EXPECT_FALSE(run->video_running());
    EXPECT_TRUE(run->video_window.isNull());
    EXPECT_EQ(files_in(path("")), (std::vector<std::string>{"klip.mkv", "klip.mp4"}));
}

TEST_F(VideoWindowTest, UnreadableVideoOrUnusableOutputGivesAnErrorNamingTheVideo) {
    QFile text(path("bozuk.mp4"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("video değil");
    text.close();
    dialogs->file_answers.push_back(path("bozuk.mp4"));
    run->open_video();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !run->preview_loading(); }, 20000));
    EXPECT_TRUE(run->video_preview.isNull());
    ASSERT_EQ(dialogs->last()->kind, "error");
    EXPECT_EQ(dialogs->last()->title, "Video Hatası");
    EXPECT_TRUE(dialogs->last()->text.startsWith("Video açılamadı (bozuk.mp4):\n"))
        << dialogs->last()->text.toStdString();

    run->start_video_run(clip, path("yok/anonim_klip.mp4"));
    wait_for_run();
    ASSERT_EQ(dialogs->last()->kind, "error");
    EXPECT_EQ(dialogs->last()->title, "Video İşleme Hatası");
    EXPECT_TRUE(dialogs->last()->text.startsWith("Video işlenemedi (klip.mp4):\nçıktı klasörü yok"))
        << dialogs->last()->text.toStdString();
    EXPECT_TRUE(run->video_window.isNull());
    EXPECT_EQ(files_in(path("")), (std::vector<std::string>{"bozuk.mp4", "klip.mp4", "settings.json"}));
}

// A file manager's "open with" hands over a video: its preview opens, no photo is loaded; a
// photo still loads as one, whatever the letter case of either name.
TEST_F(VideoWindowTest, AVideoGivenAtStartOpensItsPreview) {
    const QString upper = path("KLIP.MP4");
    ASSERT_TRUE(QFile::copy(clip, upper));
    open_photo_at_start(*app, upper);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !run->preview_loading(); }, 20000));
    ASSERT_FALSE(run->video_preview.isNull());
    EXPECT_EQ(run->video_preview->windowTitle(), "Video Önizleme - KLIP.MP4");
    EXPECT_TRUE(app->session().original_image().empty());
    EXPECT_TRUE(dialogs->shown.empty());

    const QString photo = path("foto.PNG");
    ASSERT_TRUE(cv::imwrite(photo.toStdString(), cv::Mat(60, 80, CV_8UC3, cv::Scalar(90, 120, 150))));
    open_photo_at_start(*app, photo);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->session().original_image().empty(); }, 20000));
    EXPECT_EQ(app->session().original_image().cols, 80);
}

// The preview examines its first frame as the run examines every frame, with the mirrored
// border: what the preview shows covered is what the run covers.
TEST_F(VideoWindowTest, ThePreviewFindsItsFacesWithTheRunsMirroredBorder) {
    std::vector<cv::Size> examined;  // read once the preview's result is back on this thread
    run->video_detect_override = [&examined](const cv::Mat& rgb) {
        examined.push_back(rgb.size());
        return FaceList{kFace};
    };
    dialogs->file_answers.push_back(clip);
    app->findChild<QPushButton*>("video_btn")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !run->preview_loading(); }, 20000));
    ASSERT_FALSE(run->video_preview.isNull());
    const int border = mirrored_border(160, 90);
    ASSERT_GT(border, 0);
    ASSERT_EQ(examined.size(), 1u);
    EXPECT_EQ(examined[0], cv::Size(160 + 2 * border, 90 + 2 * border));
    // The box as the border gave it, in the frame's pixels.
    EXPECT_EQ(run->video_preview->face_locations,
              (FaceList{{kFace.x1 - border, kFace.y1 - border, kFace.x2 - border, kFace.y2 - border}}));
    run->video_preview->close();
}

}  // namespace
}  // namespace gizlova::testing
