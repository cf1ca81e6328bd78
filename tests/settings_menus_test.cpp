/*
 * Drives the settings menus of a live application window and checks what each choice does to the
 * appearance, the widgets, the dialogs and the exact bytes of settings.json. A choice is made by
 * emitting the menu's activated signal, after which the tests read the result from the window,
 * from the appearance functions and from disk. Mode, theme and scale are held outside the window,
 * so the fixture sets them back after each test. Without that, one test's choice would become the
 * next one's starting point.
 */
#include <unistd.h>
#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "support/app_fixture.h"
#include "toolkit/ui_appearance.h"
#include "toolkit/ui_option_menu.h"

namespace gizlova::testing {
namespace {

class SettingsMenusTest : public AppTest {
protected:
    void TearDown() override {
        AppTest::TearDown();
        appearance::set_appearance_mode("dark");
        appearance::set_default_color_theme("blue");
        appearance::set_scaling(1.0);
    }

    // Chooses an entry the way the user does: the menu's activation with that entry's index.
    static void choose(QComboBox* menu, const QString& entry) {
        // findText gives -1 for an entry the menu lacks. The ASSERT then leaves just this helper,
        // so the calling test carries on and fails at its own checks. Emitting the signal matters
        // too: setCurrentIndex would not raise activated, and the handler under test would not
        // run.
        const int index = menu->findText(entry);
        ASSERT_GE(index, 0) << entry.toStdString();
        emit menu->activated(index);
    }

    // A file that is missing or cannot be opened gives an empty array, which cannot match the full
    // JSON text the tests expect.
    QByteArray file() const {
        QFile f(path("settings.json"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The menu must be an OptionMenu, since shown_text() is called directly on the result of the
    // cast.
    static QString shown(QComboBox* menu) { return dynamic_cast<OptionMenu*>(menu)->shown_text(); }
};

TEST_F(SettingsMenusTest, AppearanceModeAppliesAtOnceAndIsSaved) {
    QWidget other;  // another open window follows the mode too
    other.show();
    choose(app->widgets().theme_mode_menu, "Light");
    EXPECT_EQ(app->controls().appearance_mode.get(), "Light");
    EXPECT_EQ(shown(app->widgets().theme_mode_menu), "Light");
    EXPECT_FALSE(appearance::is_dark());
    // Lightness runs from 0 to 255, so above 200 is clearly a light window and below 60, further
    // down, clearly a dark one.
    EXPECT_GT(other.palette().color(QPalette::Window).lightness(), 200);
    EXPECT_EQ(file(), R"({"appearance_mode": "Light", "color_theme": "blue", "ui_scaling": "100%"})");

    choose(app->widgets().theme_mode_menu, "Dark");
    EXPECT_TRUE(appearance::is_dark());
    EXPECT_LT(other.palette().color(QPalette::Window).lightness(), 60);
    // The entry is saved as the menu spells it, so going back to dark writes "Dark" and not the
    // default's "dark".
    EXPECT_EQ(file(), R"({"appearance_mode": "Dark", "color_theme": "blue", "ui_scaling": "100%"})");
    EXPECT_TRUE(dialogs->shown.empty());
}

TEST_F(SettingsMenusTest, KeysNeverChangeAMenuOnlyOpenIt) {
    for (QComboBox* menu :
         {app->widgets().theme_mode_menu, app->widgets().color_theme_menu, app->widgets().scaling_menu}) {
        EXPECT_EQ(menu->focusPolicy(), Qt::TabFocus) << "a click must not give the menu the keyboard";
    }
    // Focused by Tab: arrows, letters and paging keys leave the value and the file alone.
    app->widgets().scaling_menu->setFocus(Qt::TabFocusReason);
    // A plain QComboBox would act on these keys: the arrows step through the entries, and 8
    // searches for one that starts with it, such as "80%".
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_8, Qt::Key_End, Qt::Key_Home, Qt::Key_PageDown}) {
        QTest::keyClick(app->widgets().scaling_menu, key);
    }
    // By the same search, L would select "Light". The key goes straight to this menu although the
    // other one has the focus.
    QTest::keyClick(app->widgets().theme_mode_menu, Qt::Key_L);
    EXPECT_EQ(app->controls().ui_scaling.get(), "100%");
    EXPECT_EQ(app->controls().appearance_mode.get(), "dark");
    // The file's absence also shows that starting the application does not write one by itself.
    EXPECT_FALSE(QFile::exists(path("settings.json")));

    // Space, Return, Enter and F4 open the list; closing it chooses nothing. Space opens the
    // focused menu only: it does not also start a detection (which would warn: no photo).
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_F4}) {
        QTest::keyClick(app->widgets().scaling_menu, key);
        EXPECT_TRUE(app->widgets().scaling_menu->view()->isVisible()) << key;
        // The list is closed after each key so that the next one has to open it again; otherwise a
        // key that does nothing would pass on the list left open.
        app->widgets().scaling_menu->hidePopup();
    }
    EXPECT_EQ(app->controls().ui_scaling.get(), "100%");
    EXPECT_FALSE(QFile::exists(path("settings.json")));
    EXPECT_TRUE(dialogs->shown.empty());
}

TEST_F(SettingsMenusTest, ColorThemeIsSavedForTheNextStart) {
    choose(app->widgets().color_theme_menu, "green");
    EXPECT_EQ(file(), R"({"appearance_mode": "dark", "color_theme": "green", "ui_scaling": "100%"})");
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->last()->kind, "info");
    EXPECT_EQ(dialogs->last()->title, QStringLiteral("Yeniden Başlatma Gerekli"));
    EXPECT_EQ(dialogs->last()->text,
              QStringLiteral("Renk paleti 'green' olarak kaydedildi.\n\nDeğişikliklerin tüm bileşenlerde tam olarak "
                             "uygulanması için lütfen uygulamayı kapatıp tekrar açın."));
    EXPECT_EQ(appearance::color_theme(), "blue");  // the running window keeps its colours
    EXPECT_EQ(shown(app->widgets().color_theme_menu), "green");

    // The next start reads it back.
    EXPECT_EQ(load_settings().text("color_theme"), "green");
}

TEST_F(SettingsMenusTest, ScaleRescalesWidgetsTextAndWindowAtOnce) {
    // The size checks below need a known starting size of 1000 x 700, so the window first leaves
    // any maximized or full-screen state.
    app->setWindowState(Qt::WindowNoState);
    app->resize(1000, 700);
    choose(app->widgets().scaling_menu, "110%");
    EXPECT_EQ(file(), R"({"appearance_mode": "dark", "color_theme": "blue", "ui_scaling": "110%"})");
    EXPECT_DOUBLE_EQ(app->scale_factor(), 1.1);
    EXPECT_DOUBLE_EQ(app->widgets().logo_label->font().pointSizeF(), 22 * 1.1);
    EXPECT_DOUBLE_EQ(app->widgets().style_gaussian->font().pointSizeF(), appearance::kDefaultFontSize * 1.1);
    // The width is 450 at 100%: 450 x 1.1 = 495 here, and 450 x 0.8 = 360 after the second choice.
    EXPECT_EQ(app->widgets().sidebar->width(), 495);
    EXPECT_GE(app->widgets().load_btn->minimumHeight(), 50);
    EXPECT_EQ(app->minimumSize(), QSize(990, 660));
    // The window grows from its present size: 1000 x 1.1 = 1100 and 700 x 1.1 = 770.
    EXPECT_EQ(app->size(), QSize(1100, 770));

    choose(app->widgets().scaling_menu, "80%");
    EXPECT_EQ(app->widgets().sidebar->width(), 360);
    // Resizing goes by the ratio of new to old scale, 1100 x 0.8 / 1.1 = 800 and 770 x 0.8 / 1.1 =
    // 560. Multiplying the current size by 0.8 alone would give 880 x 616 and drift with each
    // choice.
    EXPECT_EQ(app->size(), QSize(800, 560));
    EXPECT_EQ(app->minimumSize(), QSize(720, 480));
    // Computed from the base size of 22, so the earlier 110% leaves no trace in the font.
    EXPECT_DOUBLE_EQ(app->widgets().logo_label->font().pointSizeF(), 22 * 0.8);
}

TEST_F(SettingsMenusTest, RestylingKeepsColoursOtherCodeGaveAButton) {
    const QString toggled = QStringLiteral("QPushButton { background-color: #E74C3C; }");
    // A style sheet set directly on the button must survive both a rescale and a mode change,
    // while the font still follows the scale.
    app->widgets().draw_mode_btn->setStyleSheet(toggled);
    choose(app->widgets().scaling_menu, "120%");
    choose(app->widgets().theme_mode_menu, "Light");
    EXPECT_EQ(app->widgets().draw_mode_btn->styleSheet(), toggled);
    EXPECT_DOUBLE_EQ(app->widgets().draw_mode_btn->font().pointSizeF(), 14 * 1.2);

    // Colours given through set_button_colors survive in another way: the sheet is rebuilt for the
    // new scale with them in it. It holds them in lower case, hence the search for "#3498db".
    appearance::set_button_colors(app->widgets().draw_mode_btn, "#3498DB", "#2980B9");
    EXPECT_TRUE(app->widgets().draw_mode_btn->styleSheet().contains("#3498db"));
    choose(app->widgets().scaling_menu, "80%");
    EXPECT_TRUE(app->widgets().draw_mode_btn->styleSheet().contains("#3498db"));
    // 6 x 0.8 = 4.8, rounded to 5.
    EXPECT_TRUE(app->widgets().draw_mode_btn->styleSheet().contains("border-radius: 5px"));  // 6 at 80%
}

TEST_F(SettingsMenusTest, AnUnwritableFolderKeepsTheChoiceSilently) {
    // A folder where settings.json should be stands in for a read-only folder (root writes anywhere).
    ASSERT_TRUE(QDir(tmp_.path()).mkdir("settings.json"));
    if (geteuid() != 0) QFile::setPermissions(tmp_.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    ::testing::internal::CaptureStdout();
    choose(app->widgets().theme_mode_menu, "Light");
    // A second choice shows that the failed save of the first one does not stop later choices from
    // being applied.
    choose(app->widgets().scaling_menu, "120%");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    if (geteuid() != 0) {
        // Restored before the checks, so the temporary folder can be removed even when one of them
        // fails.
        QFile::setPermissions(tmp_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    EXPECT_FALSE(appearance::is_dark());
    EXPECT_DOUBLE_EQ(app->scale_factor(), 1.2);
    EXPECT_TRUE(dialogs->shown.empty());
    // The folder in the way must remain a folder; saving may not replace it with a file.
    EXPECT_TRUE(QFileInfo(path("settings.json")).isDir());
}

}  // namespace
}  // namespace gizlova::testing
