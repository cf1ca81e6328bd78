// The thorough detection in the window: its check box and setting, the run's status and
// progress, stopping a run whose photo was replaced or whose window closed, and the hint after
// a single-pass run on a crowded photo.

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QThread>
#include <algorithm>
#include <chrono>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "detection/blazeface/blazeface.h"
#include "detection/pipeline.h"
#include "imaging/image_io.h"
#include "support/app_fixture.h"
#include "support/sanitizers.h"
#include "support/test_portrait.h"

namespace gizlova {
namespace {

// The tests drive a FaceBlurApp through its check box, session and detection object, then read the
// outcome from its labels, its face list and the dialogs recorded by the fixture. Real runs start
// with detect_faces and go on in the background, so a test must keep processing events until the
// run ends, which finish_runs does. The last two tests skip the background run: hand_back passes
// ready-made boxes to on_outcome, so the exact faces, and with them the hint, the question and the
// merged list, are known in advance.
const std::string kSource = GIZLOVA_SOURCE_DIR;

using testing::astronaut_rgb;

// A photo long enough for a thorough run to take many batches of tiles.
// Large enough that the thorough scan runs several tiles; the sanitizer builds take a smaller
// one that still does, so waiting for a whole run stays short there.
cv::Mat large_photo() {
    // The number of tiles grows roughly with the area: a side of 3000 gives about eleven times the
    // pixels of a side of 900.
    const int side = testing_build::kSanitized ? 900 : 3000;
    cv::Mat big;
    cv::resize(astronaut_rgb(), big, cv::Size(side, side));
    return big;
}

class ThoroughWindow : public testing::AppTest {
protected:
    // The base SetUp must come first, since the lines after it already use app. A failed ASSERT
    // here keeps the test body from running, so the tests can use the check box and the hint label
    // without testing them for null.
    void SetUp() override {
        AppTest::SetUp();
        ASSERT_NE(app->detection()->thorough_check(), nullptr);
        ASSERT_NE(app->detection()->thorough_hint_label(), nullptr);
        app->detectors().face_detector =
            std::make_shared<BlazeFaceDetector>(kSource + "/resources/blaze_face_short_range.tflite");
        // Without the cascades a hybrid run has only the network to find faces with, until a test
        // puts a cascade back.
        app->detectors().face_cascade.reset();
        app->detectors().profile_cascade.reset();
    }

    // Waits by polling, because the window can only take in the run's messages while this thread
    // processes events. The deadline turns a hung run into a failure after 120 seconds. The ASSERT
    // leaves only this helper, so the calling test goes on to its own checks. The last
    // processEvents delivers what was still queued when the run ended.
    void finish_runs() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (app->detection_running() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
        ASSERT_FALSE(app->detection_running()) << "detection did not end";
        QCoreApplication::processEvents();
    }

    QString settings_text() const {
        QFile file(path("settings.json"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QString status() const { return app->widgets().status_label->text(); }
    // isHidden reads the label's own flag; isVisible would also be false whenever a parent window
    // is not on screen.
    bool hint_shown() const { return !app->detection()->thorough_hint_label()->isHidden(); }
};

TEST_F(ThoroughWindow, BoxStartsOnAndTheChoiceIsKept) {
    EXPECT_EQ(app->detection()->thorough_check()->text(), "🔍 Kapsamlı tarama (kalabalık fotoğraflar)");
    EXPECT_TRUE(app->detection()->thorough_check()->isChecked());
    EXPECT_FALSE(hint_shown());
    EXPECT_EQ(app->run_method(), DetectionMethod::Thorough);

    // click() acts as the user does and emits clicked as well as toggled, where setChecked would
    // emit toggled alone.
    app->detection()->thorough_check()->click();
    EXPECT_EQ(app->run_method(), DetectionMethod::Hybrid);
    EXPECT_TRUE(settings_text().endsWith(", \"thorough_detection\": false}")) << settings_text().toStdString();

    // A window started later begins with the saved choice.
    user_settings = load_settings();
    // The settings were read back from the file just above, so this window's unticked box shows
    // that the choice went through the disk and not through memory shared with the first window.
    FaceBlurApp second(dialogs);
    second.maximize_window();
    ASSERT_NE(second.detection()->thorough_check(), nullptr);
    EXPECT_FALSE(second.detection()->thorough_check()->isChecked());
    EXPECT_EQ(second.run_method(), DetectionMethod::Hybrid);

    // Ticked again, the file goes back to its three members.
    app->detection()->thorough_check()->click();
    EXPECT_EQ(app->run_method(), DetectionMethod::Thorough);
    EXPECT_FALSE(settings_text().contains("thorough")) << settings_text().toStdString();
    EXPECT_EQ(dialogs->shown.size(), 0u);
}

TEST_F(ThoroughWindow, TickedRunShowsItsStatusProgressAndResult) {
    app->detection()->thorough_check()->setChecked(true);
    app->session().load(astronaut_rgb());
    app->detect_faces();
    EXPECT_EQ(status(), "🔍 Kapsamlı tarama...");
    // The number has to be read while the run is going on. The test processes no events before
    // finish_runs, so the percentages checked in between come from the direct calls below and not
    // from the worker.
    const std::uint64_t run = app->detection()->runs().detection_progress_run_;
    ASSERT_NE(run, 0u);
    app->show_detection_progress(run, 40);
    EXPECT_EQ(status(), "🔍 Kapsamlı tarama... 40%");
    app->show_detection_progress(run + 1, 70);  // not the run the status follows
    EXPECT_EQ(status(), "🔍 Kapsamlı tarama... 40%");
    finish_runs();
    ASSERT_FALSE(app->session().face_locations().empty());
    EXPECT_EQ(status(), "✅ Kapsamlı tarama ile algılandı");
    EXPECT_EQ(app->widgets().face_count_label->text(),
              QStringLiteral("🎭 %1 yüz bulundu").arg(app->session().face_locations().size()));
    // Progress of the finished run that arrives late never overwrites its result.
    app->show_detection_progress(run, 100);
    EXPECT_EQ(status(), "✅ Kapsamlı tarama ile algılandı");
    EXPECT_FALSE(hint_shown()) << "the hint is for runs without the box";
    EXPECT_EQ(dialogs->shown.size(), 0u);
}

TEST_F(ThoroughWindow, ProgressFromTheWorkerReachesTheStatusLine) {
    app->detection()->thorough_check()->setChecked(true);
    app->session().load(large_photo());
    app->detect_faces();
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (app->detection_running() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        // The space after the dots and the closing percent sign leave out the plain status shown
        // at the start, which has no number. Once true, seen stays true, since the final status
        // soon replaces the percentage.
        seen = seen || (status().startsWith("🔍 Kapsamlı tarama... ") && status().endsWith("%"));
        QThread::msleep(1);
    }
    // The loop above may also have ended at its deadline; this call fails the test in that case
    // and otherwise delivers the remaining events.
    finish_runs();
    EXPECT_TRUE(seen) << "no progress was shown";
    EXPECT_EQ(status(), "✅ Kapsamlı tarama ile algılandı");
    // The enlarged portrait has places to check: the result's line counts them.
    const auto open = app->open_candidates().size();
    ASSERT_GT(open, 0u);
    EXPECT_EQ(app->widgets().status_detail_label->text(),
              QStringLiteral("✅ %1 yüz işaretlendi · 🔎 %2 yer kontrol edilmeli")
                  .arg(app->session().face_locations().size())
                  .arg(open));
}

TEST_F(ThoroughWindow, LoadingAnotherPhotoStopsTheRun) {
    app->detection()->thorough_check()->setChecked(true);
    app->session().load(large_photo());
    app->detect_faces();
    // The copy is taken before the next photo is loaded, because loading puts a new token in the
    // member. Copies share their state, so this one still tells whether the old run was cancelled.
    const auto cancel = app->detection()->runs().detection_run_cancel_;
    const QString next = path("next.png");
    write_photo_rgb(cv::Mat(40, 60, CV_8UC3, cv::Scalar(10, 20, 30)), next.toStdString());
    ASSERT_TRUE(load_photo(next));
    EXPECT_TRUE(cancel.cancelled()) << "the replaced photo's run is told to stop";
    EXPECT_FALSE(app->detection()->runs().detection_run_cancel_.cancelled()) << "runs on the new photo are not";
    finish_runs();
    // The new photo is a single flat colour, so a face in the list could only have come from the
    // enlarged portrait's run.
    EXPECT_TRUE(app->session().face_locations().empty());
    EXPECT_EQ(status(), "📷 next.png") << "no progress or result of the old run";
    EXPECT_EQ(dialogs->shown.size(), 0u);
}

TEST_F(ThoroughWindow, ClosingTheWindowStopsTheTiles) {
    app->detection()->thorough_check()->setChecked(true);
    app->session().load(large_photo());
    app->detect_faces();
    // Copied because the member goes away with the window, while the token is still checked after
    // close().
    const auto cancel = app->detection()->runs().detection_run_cancel_;
    app->close();
    EXPECT_TRUE(cancel.cancelled());
    // The window is destroyed without waiting for the run through finish_runs; the events
    // processed next must cope with its absence and open no dialog.
    app.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs->shown.size(), 0u);
}

TEST_F(ThoroughWindow, HintFollowsASinglePassRunOnACrowdedPhoto) {
    app->detection()->thorough_check()->setChecked(false);
    // One face filling much of the photo: nothing to hint.
    app->session().load(astronaut_rgb());
    app->detect_faces();
    finish_runs();
    ASSERT_EQ(app->session().face_locations().size(), 1u);
    EXPECT_FALSE(hint_shown());

    // Three people side by side, found by the cascade of the hybrid method.
    app->detectors().face_cascade =
        std::make_shared<cv::CascadeClassifier>(opencv_cascade_dir() + "/haarcascade_frontalface_default.xml");
    // From here the hybrid method has a cascade again, which the run above did not have.
    const cv::Mat one = astronaut_rgb();
    cv::Mat three;
    cv::hconcat(std::vector<cv::Mat>{one, one, one}, three);
    const QString crowd = path("crowd.png");
    write_photo_rgb(three, crowd.toStdString());
    ASSERT_TRUE(load_photo(crowd));
    app->detect_faces();
    finish_runs();
    ASSERT_GE(app->session().face_locations().size(), 3u);
    EXPECT_TRUE(hint_shown());
    EXPECT_EQ(app->detection()->thorough_hint_label()->text(),
              "💡 Bu fotoğrafta kapsamlı tarama daha çok yüz bulabilir.");

    // Gone with the next photo, and a thorough run does not bring it back.
    ASSERT_TRUE(load_photo(crowd));
    // Loading alone clears the hint, before any run on the new photo.
    EXPECT_FALSE(hint_shown());
    app->detection()->thorough_check()->setChecked(true);
    app->detect_faces();
    finish_runs();
    EXPECT_FALSE(app->session().face_locations().empty());
    EXPECT_FALSE(hint_shown());
}

// A run's result as the worker hands it back to the window.
void hand_back(FaceBlurApp& app, DetectionMethod method, FaceList boxes) {
    DetectionOutcome outcome;
    outcome.boxes = std::move(boxes);
    // The current photo's id marks the result as belonging to the photo on screen. The call is
    // direct, so its effects can be checked as soon as it returns.
    app.detection()->on_outcome(app.session().photo_id(), method, outcome);
}

TEST_F(ThoroughWindow, AThoroughRunEndsTheHintForThisPhoto) {
    // Each box is 50 px wide on a 1000 px photo, or 5%, above the 3% under which a single narrow
    // face brings the hint; here it comes from the count of three.
    app->session().load(cv::Mat(400, 1000, CV_8UC3, cv::Scalar(90, 90, 90)));
    const FaceList crowd{{10, 10, 60, 60}, {300, 10, 350, 60}, {600, 10, 650, 60}};
    hand_back(*app, DetectionMethod::Hybrid, crowd);
    EXPECT_TRUE(hint_shown());
    hand_back(*app, DetectionMethod::Thorough, crowd);
    EXPECT_FALSE(hint_shown()) << "the thorough scan has run";
    hand_back(*app, DetectionMethod::Hybrid, crowd);
    EXPECT_FALSE(hint_shown()) << "a later single pass suggests what was already done";

    // A new photo may need it again.
    app->session().load(cv::Mat(400, 1000, CV_8UC3, cv::Scalar(90, 90, 90)));
    // session().load is called here without load_photo, so the test itself tells the detection
    // object about the new photo's id.
    app->detection()->stop_runs(app->session().photo_id());
    hand_back(*app, DetectionMethod::Hybrid, crowd);
    EXPECT_TRUE(hint_shown());
}

// Detection adds to the list; faces an earlier run put there that a new run did not find are the
// user's to drop, hand-drawn faces are never in question.
TEST_F(ThoroughWindow, ARunThatMissesEarlierFacesOffersToReplaceTheList) {
    // The four boxes lie well apart, so no overlap can make one pass for another: a face counts as
    // found again only when the same box is handed back.
    const FaceBox a{10, 10, 60, 60}, b{300, 10, 350, 60}, stale{600, 10, 650, 60}, drawn{800, 200, 900, 300};
    // In "keep and add" the list holds a and stale, and the new run finds a and b. Stale is
    // missed, so the question comes; the answer no keeps both old faces and appends b, giving a,
    // stale, b. With yes, as in "replace", stale is dropped and the list is a, b.
    const struct {
        const char* name;
        FaceList earlier;  // an earlier run's faces
        FaceList drawn;  // then drawn by hand
        FaceList found;
        bool yes;
        bool asked;
        FaceList expected;
    } cases[] = {
        {"first run", {}, {}, {a}, false, false, {a}},
        {"new run adds", {a}, {}, {a, b}, false, false, {a, b}},
        {"replace", {a, stale}, {}, {a, b}, true, true, {a, b}},
        {"keep and add", {a, stale}, {}, {a, b}, false, true, {a, stale, b}},
        {"hand-drawn face not found", {a}, {drawn}, {a}, false, false, {a, drawn}},
        {"replace keeps hand-drawn faces", {a, stale}, {drawn}, {a, b}, true, true, {a, drawn, b}},
        {"keep when nothing found", {a}, {}, {}, false, true, {a}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->session().load(cv::Mat(400, 1000, CV_8UC3, cv::Scalar(90, 90, 90)));
        app->detection()->stop_runs(app->session().photo_id());
        if (!c.earlier.empty()) hand_back(*app, DetectionMethod::Hybrid, c.earlier);
        FaceList list = app->session().face_locations();
        list.insert(list.end(), c.drawn.begin(), c.drawn.end());
        // Drawn faces enter through set_faces and not through hand_back, so they are not counted
        // as an earlier run's and a run that misses them asks nothing.
        app->session().set_faces(list, {});
        dialogs->shown.clear();
        // A case that asks nothing leaves its answer unused; without this the next question would
        // take that old answer.
        dialogs->yes_no_answers.clear();
        dialogs->yes_no_answers.push_back(c.yes);
        hand_back(*app, DetectionMethod::Thorough, c.found);
        // Only questions are counted, so a message of another kind does not upset the result.
        const auto questions = std::count_if(dialogs->shown.begin(), dialogs->shown.end(),
                                             [](const auto& d) { return d.kind == "question"; });
        EXPECT_EQ(questions, c.asked ? 1 : 0);
        EXPECT_EQ(app->session().face_locations(), c.expected);
        // In both cases that get here exactly one earlier face is missed, stale in one and a in
        // the other, hence the fixed 1 in the text.
        if (c.asked && !c.yes && !c.expected.empty()) {
            EXPECT_EQ(status(),
                      QStringLiteral(
                          "⚠️ Kapsamlı tarama ile algılandı; listede bu taramanın bulmadığı 1 yüz "
                          "duruyor"));
        }
        if (c.asked && c.yes) {
            EXPECT_EQ(status(), "✅ Kapsamlı tarama ile algılandı");
            // One undo must be enough: the replacement is a single step, and list was saved before
            // the run.
            app->session().undo();
            EXPECT_EQ(app->session().face_locations(), list) << "undo brings the old list back";
        }
    }
    app->session().load(cv::Mat(400, 1000, CV_8UC3, cv::Scalar(90, 90, 90)));
    app->detection()->stop_runs(app->session().photo_id());
    hand_back(*app, DetectionMethod::Hybrid, {a, stale});
    // Cleared after the earlier run's result, so that front() is the first dialog of the new run.
    // That run finds two faces, a and b, and misses one, stale, which gives the 2 and the 1 in the
    // text.
    dialogs->shown.clear();
    dialogs->yes_no_answers.push_back(false);
    hand_back(*app, DetectionMethod::Thorough, {a, b});
    ASSERT_FALSE(dialogs->shown.empty());
    EXPECT_EQ(dialogs->shown.front().title, "Yeni Tarama Sonucu");
    EXPECT_EQ(dialogs->shown.front().text,
              QStringLiteral("Yeni tarama 2 yüz buldu; önceki taramaların listedeki 1 yüzünü bulmadı.\n\n"
                             "Listeyi yeni taramanın sonucuyla değiştirmek ister misiniz?\n"
                             "(Elle çizilen yüzler kalır. Hayır: liste korunur, yeni bulunan yüzler eklenir.)"));
}

}  // namespace
}  // namespace gizlova
