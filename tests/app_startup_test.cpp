/*
 * Checks how the program starts, in two stages that share process-wide settings and appearance
 * state. Each test optionally writes settings.json, then calls start(), which runs the process
 * stage under captured output and constructs the window with dialogs that are recorded instead of
 * shown. The widgets and control values appear only when the deferred stage runs, so tests either
 * wait for the timer, call maximize_window() directly or open a photo. The order matters: a
 * settings file written after start() would not affect that run, and control values read before
 * the deferred stage are empty.
 */
#include <sys/utsname.h>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest/QTest>

#include <opencv2/imgcodecs.hpp>

#include "app/ui_startup.h"
#include "common/resources.h"
#include "support/app_fixture.h"
#include "toolkit/ui_appearance.h"

namespace gizlova::testing {
namespace {

// Start-up as the program does it: the process stage reads settings.json from the working
// directory, then the window is constructed (its deferred stage waits for the timer).
class StartupTest : public TempDirTest {
protected:
    // The window goes first, while the settings it was built from still hold. The settings, mode,
    // theme and scaling live outside the fixture, so without these resets a case such as a light
    // theme at 150 % would leak into the next test of the process.
    void TearDown() override {
        app.reset();
        user_settings = default_settings();
        appearance::set_appearance_mode("dark");
        appearance::set_default_color_theme("blue");
        appearance::set_scaling(1.0);
        TempDirTest::TearDown();
    }

    // Must run before start(), which reads the file. Opening with WriteOnly truncates, so a table
    // case fully replaces the previous one, and the QFile destructor closes the file and puts the
    // bytes on disk before the caller goes on. A failed ASSERT leaves only this helper, not the
    // test that called it.
    void write_settings(const QByteArray& content) {
        QFile f(path("settings.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    // May be called again within one test. Each call brings a new dialogs recorder with an empty
    // list, and the new window is constructed before the assignment destroys the old one, unless
    // the test has reset app itself.
    void start() {
        ::testing::internal::CaptureStdout();
        // Only this stage is captured; anything the window's constructor prints is not part of
        // console.
        prepare_process();
        console = ::testing::internal::GetCapturedStdout();
        dialogs = std::make_shared<RecordingDialogs>();
        app = std::make_unique<FaceBlurApp>(dialogs);
    }

    std::string console;
    std::shared_ptr<RecordingDialogs> dialogs;
    // Declared after dialogs, so it is destroyed before the fixture's own reference to them is
    // released.
    std::unique_ptr<FaceBlurApp> app;
};

TEST_F(StartupTest, WithoutASettingsFile) {
    start();
    // The comparison is exact: a build with MediaPipe prints nothing at all, a build without it
    // prints this one line and still starts.
    EXPECT_EQ(console, GIZLOVA_WITH_MEDIAPIPE ? "" : "MediaPipe yüklenemedi.\n");
    EXPECT_EQ(MEDIAPIPE_AVAILABLE, bool(GIZLOVA_WITH_MEDIAPIPE));
    EXPECT_EQ(user_settings.text("appearance_mode"), "dark");
    EXPECT_EQ(user_settings.text("color_theme"), "blue");
    EXPECT_EQ(user_settings.text("ui_scaling"), "100%");
    EXPECT_TRUE(appearance::is_dark());
    EXPECT_EQ(appearance::color_theme(), "blue");
    EXPECT_DOUBLE_EQ(app->scale_factor(), 1.0);
    EXPECT_EQ(app->windowTitle(), QStringLiteral("🎭 Gizlova"));
    EXPECT_EQ(app->size(), QSize(1200, 800));
    EXPECT_EQ(app->minimumSize(), QSize(900, 600));
    // The expected name is asked from the kernel rather than written out, so the test holds on
    // whatever Unix system runs it.
    utsname info{};
    ASSERT_EQ(uname(&info), 0);
    EXPECT_EQ(app->system(), std::string(info.sysname));
    EXPECT_FALSE(app->is_fullscreen());
    // The resource directory of the build tree carries the icon.
    EXPECT_FALSE(app->windowIcon().isNull());

    // Calling maximize_window() by hand runs the deferred stage now, which spares the wait for the
    // timer and fills the controls read below.
    app->show();
    app->maximize_window();
    EXPECT_EQ(app->controls().appearance_mode.get(), "dark");
    EXPECT_EQ(app->controls().color_theme.get(), "blue");
    EXPECT_EQ(app->controls().ui_scaling.get(), "100%");
    EXPECT_FALSE(QFile::exists(path("settings.json")));  // nothing written without a choice
}

// The scale follows the text: "80%" gives 0.8, hence a 960x640 window with a 720x480 minimum, and
// "150" without the sign gives 1.5. Text that is malformed or too far out, such as "abc", "1.5%",
// "20%" or "5000%", gives 1.0 but is still shown as written. A value of the wrong JSON type, such
// as the number 120, counts as absent, so the default "100%" is shown. Mode names match in any
// letter case, and unknown modes or themes fall back to dark and blue.
TEST_F(StartupTest, SettingsFileDecidesModeThemeAndScale) {
    const struct {
        const char* file;
        // The factor really applied, which is 1.0 for a refused text, while shown_scaling keeps
        // that text.
        double factor;
        bool dark;
        QString theme;
        QString shown_scaling;  // what the scale field and menu start with
    } cases[] = {
        {R"({"ui_scaling": "120%"})", 1.2, true, "blue", "120%"},
        {R"({"appearance_mode": "Light", "color_theme": "green", "ui_scaling": "80%"})", 0.8, false, "green", "80%"},
        {R"({"appearance_mode": "LIGHT", "ui_scaling": "150"})", 1.5, false, "blue", "150"},
        {R"({"appearance_mode": "purple", "color_theme": "pink", "ui_scaling": "1.5%"})", 1.0, true, "blue", "1.5%"},
        {R"({"ui_scaling": "abc"})", 1.0, true, "blue", "abc"},
        {R"({"ui_scaling": ""})", 1.0, true, "blue", ""},
        {R"({"ui_scaling": 120, "appearance_mode": false})", 1.0, true, "blue", "100%"},
        {R"({"ui_scaling": "-50%"})", 1.0, true, "blue", "-50%"},
        {R"({"ui_scaling": "5000%"})", 1.0, true, "blue", "5000%"},
        {R"({"ui_scaling": "20%"})", 1.0, true, "blue", "20%"},
        {"not json", 1.0, true, "blue", "100%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        write_settings(c.file);
        start();
        EXPECT_DOUBLE_EQ(app->scale_factor(), c.factor);
        EXPECT_EQ(app->size(), QSize(qRound(1200 * c.factor), qRound(800 * c.factor)));
        EXPECT_EQ(app->minimumSize(), QSize(qRound(900 * c.factor), qRound(600 * c.factor)));
        EXPECT_EQ(appearance::is_dark(), c.dark);
        EXPECT_EQ(appearance::color_theme(), c.theme);
        // The scale field and the logo belong to the deferred stage, so they can be read only from
        // here on.
        app->maximize_window();
        EXPECT_EQ(app->controls().ui_scaling.get(), c.shown_scaling);
        EXPECT_EQ(app->widgets().logo_label->font().pointSizeF(), 22 * c.factor);
        // Destroys this case's window before the next round changes the process-wide settings and
        // scaling.
        app.reset();
    }
}

TEST_F(StartupTest, MaximiseIsCheckedAfterTheWindowSystemAnswered) {
    // Refused: the state still reads maximised when asked, so only the later look sees it.
    start();
    // The replaced query must be in place before the window is maximised, because the later look
    // is what calls it.
    app->set_window_system_maximised([] { return false; });
    app->show();
    app->maximize_window();
    // Directly after the call the window still claims to be maximised; the refusal is noticed only
    // once events run, which the wait below allows. The window then drops the state and takes
    // 1400x900 instead.
    EXPECT_TRUE(app->windowState() & Qt::WindowMaximized);
    EXPECT_TRUE(QTest::qWaitFor([&] { return app->size() == QSize(1400, 900); }, 5000)) << app->width();
    EXPECT_FALSE(app->windowState() & Qt::WindowMaximized);

    // Granted (the offscreen window system maximises), also when asked before the window shows.
    app.reset();
    // A new window without the replaced query, so the platform's own answer counts this time.
    start();
    app->maximize_window();
    app->show();
    // Leaves time for the later look to happen. Checking at once would prove nothing, since the
    // state reads maximised even when the request was refused, as the first half shows.
    QTest::qWait(800);
    EXPECT_TRUE(app->windowState() & Qt::WindowMaximized);
    EXPECT_NE(app->size(), QSize(1400, 900));
}

TEST_F(StartupTest, NothingOfTheDeferredStageExistsBeforeTheTimer) {
    start();
    app->show();
    // Delivers the events already pending, so the checks below show that building really waits for
    // the timer and not merely for the event loop.
    QCoreApplication::processEvents();
    EXPECT_FALSE(app->is_built());
    EXPECT_EQ(app->centralWidget(), nullptr);
    EXPECT_EQ(app->widgets().sidebar, nullptr);
    EXPECT_EQ(app->widgets().canvas, nullptr);
    EXPECT_EQ(app->widgets().load_btn, nullptr);
    EXPECT_TRUE(app->controls().appearance_mode.get().isEmpty());
    EXPECT_TRUE(app->controls().ui_scaling.get().isEmpty());

    // Keys and clicks in the empty window do nothing.
    QTest::keyClick(app.get(), Qt::Key_O, Qt::ControlModifier);
    QTest::mouseClick(app.get(), Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_TRUE(dialogs->shown.empty());
    EXPECT_FALSE(app->is_built());

    // The window may own further timers that are idle, so the search takes one that is running; at
    // this point that must be the start-up timer.
    QTimer* timer = nullptr;
    for (QTimer* t : app->findChildren<QTimer*>()) {
        if (t->isActive()) timer = t;
    }
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), 1000);

    // Runs the event loop until the timer has fired and the stage is done. The limit is ten times
    // the interval, to leave room for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(app->is_built(), 10000);
    EXPECT_NE(app->widgets().sidebar, nullptr);
    EXPECT_NE(app->widgets().canvas, nullptr);
    EXPECT_TRUE(app->windowState() & Qt::WindowMaximized);
    EXPECT_EQ(app->controls().appearance_mode.get(), "dark");

    // The state record's start values.
    EXPECT_TRUE(app->session().original_image().empty());
    EXPECT_TRUE(app->session().processed_image().empty());
    EXPECT_EQ(app->session().photo_id(), 0u);
    EXPECT_TRUE(app->session().face_locations().empty());
    EXPECT_TRUE(app->session().selected_faces().empty());
    EXPECT_EQ(app->controls().blur_strength.get(), 3);
    EXPECT_EQ(app->controls().detection_method, DetectionMethod::Hybrid);
    EXPECT_EQ(app->controls().blur_style.get(), "gaussian");
    EXPECT_EQ(app->controls().blur_color, "#000000");
    EXPECT_EQ(app->controls().face_margin.get(), 15);
    EXPECT_FALSE(app->drawing().drawing_mode);
    EXPECT_FALSE(app->drawing().draw_start_x.has_value());
    EXPECT_EQ(app->drawing().current_rect, 0);
    EXPECT_DOUBLE_EQ(app->view().display_scale, 1.0);
    EXPECT_DOUBLE_EQ(app->view().zoom_level, 1.0);
    EXPECT_EQ(app->view().pan_offset_x, 0);
    EXPECT_FALSE(app->view().is_panning);
    EXPECT_TRUE(app->session().undo_stack().empty());
    EXPECT_TRUE(app->session().redo_stack().empty());
    EXPECT_EQ(app->session().max_stack_size(), 20);

    // The deferred stage runs once: a second call builds nothing new.
    QWidget* const sidebar = app->widgets().sidebar;
    // The widget count catches additions that leave the sidebar pointer unchanged, such as a
    // second canvas or a duplicated menu.
    const int children = static_cast<int>(app->findChildren<QWidget*>().size());
    app->maximize_window();
    EXPECT_EQ(app->widgets().sidebar, sidebar);
    EXPECT_EQ(static_cast<int>(app->findChildren<QWidget*>().size()), children);
}

// Opening a photo from the command line builds the window itself, so is_built() holds without the
// one second delay. The file name has a non-ASCII letter, which must survive both the path
// conversion and the status text.
TEST_F(StartupTest, PhotoNamedOnTheCommandLineOpensAtOnce) {
    // The matrix takes rows before columns, so this picture is 40 wide and 30 high, which is what
    // cv::Size(40, 30) states below.
    cv::Mat bgr(30, 40, CV_8UC3, cv::Scalar(10, 20, 30));
    ASSERT_TRUE(cv::imwrite(path("çocuklar.png").toStdString(), bgr));
    start();
    open_photo_at_start(*app, path("çocuklar.png"));
    // The photo's state is read only after the window's jobs have finished; straight after the
    // call it might not be loaded yet.
    finish_window_jobs(*app);
    EXPECT_TRUE(app->is_built()) << "no wait for the start-up timer";
    ASSERT_TRUE(app->session().has_photo());
    EXPECT_EQ(app->session().original_image().size(), cv::Size(40, 30));
    EXPECT_EQ(app->widgets().status_label->text(), QStringLiteral("📷 çocuklar.png"));
    EXPECT_TRUE(dialogs->shown.empty());

    // A name that cannot be read: the load error, and the window stays usable.
    start();
    open_photo_at_start(*app, path("yok.jpg"));
    finish_window_jobs(*app);
    EXPECT_TRUE(app->is_built());
    EXPECT_FALSE(app->session().has_photo());
    // start() replaced the recorder, so this single entry can only come from the unreadable file.
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->last()->kind, "error");
    // Only the fixed first line is compared, as the detail after the line break is left open.
    EXPECT_TRUE(dialogs->last()->text.startsWith(QStringLiteral("Görüntü yüklenirken hata oluştu:\n")));
}

TEST_F(StartupTest, ResourceDirectory) {
    // Tests run from the build tree's bin/, beside share/gizlova: the installed layout.
    const QString installed = QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../share/gizlova");
    // The expected path went through cleanPath, so the returned one must not contain the "/../"
    // step either.
    EXPECT_EQ(get_resource_path("app_icon.ico"), (installed + "/app_icon.ico").toStdString());
    EXPECT_TRUE(QFile::exists(QString::fromStdString(get_resource_path("haarcascade_frontalface_default.xml"))));

    // Elsewhere the working directory, made absolute, whether or not the file exists.
    EXPECT_EQ(resource_directory(path("no-such-program-dir/bin")), QDir::current().absolutePath());
    // An empty program directory falls back in the same way and is not taken as the root folder.
    EXPECT_EQ(resource_directory(QString()), QDir::current().absolutePath());

    // A program installed under some prefix finds <prefix>/share/gizlova.
    ASSERT_TRUE(QDir(tmp_.path()).mkpath("prefix/bin"));
    // Both folders must exist: the lookup goes from bin/ up to the prefix and down to
    // share/gizlova, and without that folder it would end in the working directory as above.
    ASSERT_TRUE(QDir(tmp_.path()).mkpath("prefix/share/gizlova"));
    EXPECT_EQ(resource_directory(path("prefix/bin")), QDir::cleanPath(path("prefix/share/gizlova")));
}

}  // namespace
}  // namespace gizlova::testing
