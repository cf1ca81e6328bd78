// The interactive detection run: worker thread, hand-over to the UI thread, duplicate filter,
// status texts and dialogs, stale results, closing the window during a run.

#include <QCoreApplication>
#include <QLabel>
#include <QTest>
#include <QThread>
#include <chrono>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "detection/blazeface/blazeface.h"
#include "detection/pipeline.h"
#include "support/app_fixture.h"
#include "support/test_portrait.h"

namespace gizlova {
namespace {

const std::string kSource = GIZLOVA_SOURCE_DIR;

using testing::astronaut_rgb;

// Every test starts with no detector loaded and thorough detection off, so a test loads just the
// detectors it needs. A test starts runs with `detect_faces()`, which leaves the work to a worker,
// and calls `finish_runs()` before it checks a result, because the session and the labels take a
// result only when this thread processes events.
class DetectionRun : public testing::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // The run writes to the sidebar's two status lines.
        ASSERT_NE(app->widgets().status_label, nullptr);
        // A fatal failure in `SetUp()` keeps the test body from running, so `status()` and
        // `count()` can use both labels without checking them.
        ASSERT_NE(app->widgets().face_count_label, nullptr);
        // These runs are about the single-pass methods chosen in the menu: thorough off.
        app->set_thorough_detection_enabled(false);
        // Emptied so that a test's outcome depends on what it loads itself; the model error cases
        // below need all three missing.
        app->detectors().face_detector.reset();
        app->detectors().face_cascade.reset();
        app->detectors().profile_cascade.reset();
    }

    void use_blazeface() {
        app->detectors().face_detector =
            std::make_shared<BlazeFaceDetector>(kSource + "/resources/blaze_face_short_range.tflite");
    }

    // Waits until every started worker has ended, then runs what they posted.
    void finish_runs() {
        // One limit shared by all pending runs: a hung worker fails the test after 60 seconds
        // instead of blocking the suite. The steady clock keeps changes of the system time out of
        // it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto busy = [&] { return app->detection_running(); };
        while (busy() && std::chrono::steady_clock::now() < deadline) {
            // The waiting thread is also the UI thread, so it has to keep handling events itself;
            // the short sleep keeps the loop from spinning.
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
        // Ends only this helper: after a timeout the calling test goes on, and its own checks may
        // fail as well.
        ASSERT_FALSE(busy()) << "detection did not end";
        // A worker can post its result and end between the last pass of the loop and the `busy()`
        // check; this pass delivers what is still queued.
        QCoreApplication::processEvents();
    }

    // Both readers go through `app`, so they must not be called once a test has reset it.
    QString status() const { return app->widgets().status_label->text(); }
    QString count() const { return app->widgets().face_count_label->text(); }
};

// The warning comes straight from the call and no worker starts, so there is nothing to wait for.
TEST_F(DetectionRun, NeedsAPhoto) {
    app->detect_faces();
    ASSERT_TRUE(dialogs->last());
    EXPECT_EQ(dialogs->last()->kind, "warning");
    EXPECT_EQ(dialogs->last()->title, "Uyarı");
    EXPECT_EQ(dialogs->last()->text, "Önce bir fotoğraf yükleyin!");
    EXPECT_FALSE(app->detection_running());
}

TEST_F(DetectionRun, AddsFacesOnceAndReportsTheWholeList) {
    use_blazeface();
    app->session().load(astronaut_rgb());
    app->detect_faces();
    EXPECT_EQ(status(), "🔍 Yüzler algılanıyor...");
    // Holds however fast the worker is: no events have been processed since the start, so a
    // finished result would still be queued.
    EXPECT_TRUE(app->session().face_locations().empty()) << "the list changes only on the UI thread";
    finish_runs();
    ASSERT_EQ(app->session().face_locations().size(), 1u);
    EXPECT_EQ(app->session().selected_faces(), std::vector<bool>{true});
    EXPECT_EQ(status(), "✅ Hibrit ile algılandı");
    EXPECT_EQ(count(), "🎭 1 yüz bulundu");

    // A hand-drawn face elsewhere stays; the same face found again is not added twice.
    FaceList faces = app->session().face_locations();
    std::vector<bool> flags = app->session().selected_faces();
    faces.push_back({200, 200, 240, 240});
    // Unselected, unlike the found face, so the final {true, false} shows that later runs keep
    // both the order and the user's choices.
    flags.push_back(false);
    app->session().set_faces(faces, flags);
    app->controls().detection_method = DetectionMethod::MediaPipe;
    app->detect_faces();
    // Started before the first run's result is delivered, so both runs bring back a face that is
    // already in the list.
    app->detect_faces();
    finish_runs();
    EXPECT_EQ(app->session().face_locations().size(), 2u);
    EXPECT_EQ(app->session().selected_faces(), (std::vector<bool>{true, false}));
    EXPECT_EQ(status(), "✅ MediaPipe ile algılandı");
    // The last two runs add nothing, yet the text says 2: one found face plus the drawn one.
    EXPECT_EQ(count(), "🎭 2 yüz bulundu");
    EXPECT_EQ(dialogs->shown.size(), 0u);
}

TEST_F(DetectionRun, SpaceOnALoadedPhotoFillsTheList) {
    use_blazeface();
    app->detectors().face_cascade =
        std::make_shared<cv::CascadeClassifier>(opencv_cascade_dir() + "/haarcascade_frontalface_default.xml");
    ASSERT_TRUE(load_photo(QString::fromStdString(kSource + "/tests/data/astronaut_256.jpg")));
    QTest::keyClick(app.get(), Qt::Key_Space);
    finish_runs();
    ASSERT_EQ(app->session().face_locations().size(), 1u);
    EXPECT_EQ(app->face_list()->checkboxes().size(), 1u);
    EXPECT_EQ(status(), "✅ Hibrit ile algılandı");
    EXPECT_EQ(count(), "🎭 1 yüz bulundu");
}

TEST_F(DetectionRun, NothingFoundWithHybridTellsTheUser) {
    use_blazeface();
    // A plain coloured area with a detector loaded: the run succeeds with an empty result, which
    // gives an info dialog and not the model error.
    app->session().load(cv::Mat(60, 80, CV_8UC3, cv::Scalar(40, 90, 160)));
    app->detect_faces();
    finish_runs();
    EXPECT_TRUE(app->session().face_locations().empty());
    EXPECT_EQ(status(), "❌ Yüz bulunamadı - Manuel çizin!");
    EXPECT_EQ(count(), "");
    ASSERT_TRUE(dialogs->last());
    EXPECT_EQ(dialogs->last()->kind, "info");
    EXPECT_EQ(dialogs->last()->title, "Bilgi");
    EXPECT_EQ(dialogs->last()->text,
              "Fotoğrafta yüz algılanamadı.\n\n💡 İpucu: 'Manuel Yüz Çiz' butonuna tıklayarak\nkendiniz yüz "
              "bölgesi çizebilirsiniz!");
}

TEST_F(DetectionRun, ErrorsReachTheUserAsDialogs) {
    struct Case {
        QString method;
        cv::Mat image;
        QString text_prefix;
    };
    const Case cases[] = {
        // No detector for the method: the model error (never "no face"), and the status stays
        // as it was. Hybrid with nothing loaded at all is no different.
        {QStringLiteral("mediapipe"), astronaut_rgb(), QStringLiteral("Yüz algılama modeli yüklenemedi.")},
        {QStringLiteral("opencv_haar"), astronaut_rgb(), QStringLiteral("Yüz algılama modeli yüklenemedi.")},
        {QStringLiteral("hybrid"), cv::Mat(3, 5000, CV_8UC3, cv::Scalar::all(0)),
         QStringLiteral("Yüz algılama modeli yüklenemedi.")},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that the size check below counts this run's dialogs alone.
        dialogs->shown.clear();
        // Dereferenced without a check, so each id in the table must be a registered one.
        app->controls().detection_method = *detection_method_from_id(c.method.toStdString());
        app->session().load(c.image);
        app->detect_faces();
        finish_runs();
        ASSERT_EQ(dialogs->shown.size(), 1u) << c.method.toStdString();
        EXPECT_EQ(dialogs->last()->kind, "error");
        EXPECT_EQ(dialogs->last()->title, "Hata");
        EXPECT_TRUE(dialogs->last()->text.startsWith(c.text_prefix)) << dialogs->last()->text.toStdString();
        EXPECT_EQ(status(), "🔍 Yüzler algılanıyor...");
        EXPECT_TRUE(app->session().face_locations().empty());
    }
}

// A result belongs to the array its run started on. The clone has equal pixels, so a comparison by
// content would wrongly accept the old result.
TEST_F(DetectionRun, ResultForAPhotoNoLongerLoadedIsDiscarded) {
    use_blazeface();
    app->session().load(astronaut_rgb());
    app->detect_faces();
    // Another photo (same pixels, new array) is loaded before the run ends.
    app->session().load(app->session().original_image().clone());
    finish_runs();
    EXPECT_TRUE(app->session().face_locations().empty());
    EXPECT_TRUE(app->session().selected_faces().empty());

    // A new run on the current photo finds the face, so the empty list above came from discarding
    // the result and not from a failed detection.
    app->detect_faces();
    finish_runs();
    EXPECT_EQ(app->session().face_locations().size(), 1u);
}

TEST_F(DetectionRun, RunsStartedAfterTheCancelFlagSkipTheirWork) {
    use_blazeface();
    app->session().load(astronaut_rgb());
    // Raised before the start, so the outcome does not depend on how far a worker has got.
    app->detection()->runs().detection_cancel_.cancel();  // as the closing window raises it
    app->detect_faces();
    finish_runs();
    EXPECT_TRUE(app->session().face_locations().empty());
    EXPECT_TRUE(app->session().undo_stack().empty()) << "a skipped run is no undo step";
    // The starting text stays, since a skipped run reports neither success nor "no face".
    EXPECT_EQ(status(), "🔍 Yüzler algılanıyor...");
    EXPECT_EQ(dialogs->shown.size(), 0u);
}

TEST_F(DetectionRun, ClosingTheWindowDuringRunsEndsCleanly) {
    use_blazeface();
    app->detectors().face_cascade =
        std::make_shared<cv::CascadeClassifier>(opencv_cascade_dir() + "/haarcascade_frontalface_default.xml");
    cv::Mat big;
    // Enlarged to 3000 by 2000 pixels to give the four runs more work, so that closing is likely
    // to overlap them.
    cv::resize(astronaut_rgb(), big, cv::Size(3000, 2000));
    app->session().load(big);
    for (int i = 0; i < 4; ++i) app->detect_faces();
    app->close();
    app.reset();  // joins the workers; their results never reach the destroyed window
    // Gives anything still queued a chance to run after the window is gone; a late result that
    // opened a dialog would show in the count below.
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs->shown.size(), 0u);
}

}  // namespace
}  // namespace gizlova
