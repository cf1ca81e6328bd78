/*
 * Sends key events to the application window and checks which operation each one reaches, judging
 * by the recorded dialogs, the status line, the zoom level, the drawing and full-screen state and
 * the list of faces. Many operations are tried without a photo, so that the refusal itself shows
 * that the key arrived. Other tests load a photo and faces first, to check the order in which
 * Escape leaves modes, keys typed in another window and keys held down.
 */
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "support/editing_fixture.h"

namespace gizlova::testing {
namespace {

class ShortcutsTest : public EditingTest {};

// With dialog_kind set and dialog_text null, as for "open_file", a dialog must appear but its text
// is not compared.
struct KeyCase {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* dialog_kind;  // nullptr: no dialog
    const char* dialog_text;
};

// Before a photo is loaded every operation answers with its own precondition.
TEST_F(ShortcutsTest, BindingsReachTheirOperations) {
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier, none = Qt::NoModifier;
    const char* no_photo = "Önce bir fotoğraf yükleyin!";
    const KeyCase cases[] = {
        {Qt::Key_O, ctrl, "open_file", nullptr},
        {Qt::Key_O, ctrl | shift, "open_file", nullptr},
        {Qt::Key_O, none, nullptr, nullptr},
        {Qt::Key_S, ctrl, "warning", "Kaydedilecek görüntü yok!"},
        {Qt::Key_S, ctrl | shift, "warning", "Kaydedilecek görüntü yok!"},
        {Qt::Key_S, none, nullptr, nullptr},
        {Qt::Key_Space, none, "warning", no_photo},
        {Qt::Key_B, none, "warning", no_photo},
        {Qt::Key_B, shift, "warning", no_photo},
        {Qt::Key_D, none, "warning", no_photo},
        {Qt::Key_D, shift, "warning", no_photo},
        {Qt::Key_A, none, nullptr, nullptr},
        {Qt::Key_Y, none, nullptr, nullptr},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "key " << c.key << " modifiers " << c.modifiers.toInt());
        // The recorded dialogs pile up over the loop, so each case is measured against the count
        // just before its key.
        const std::size_t before = dialogs->shown.size();
        key(c.key, c.modifiers);
        if (!c.dialog_kind) {
            EXPECT_EQ(dialogs->shown.size(), before);
            continue;
        }
        // Exactly one dialog per key press: a binding that fired twice would fail here. It is an
        // ASSERT because the lines below read the last dialog, which would otherwise belong to an
        // earlier case.
        ASSERT_EQ(dialogs->shown.size(), before + 1);
        EXPECT_EQ(dialogs->last()->kind, QString::fromUtf8(c.dialog_kind));
        if (c.dialog_text) {
            EXPECT_EQ(dialogs->last()->text, QString::fromUtf8(c.dialog_text));
        }
    }
}

TEST_F(ShortcutsTest, UndoAndRedoKeys) {
    struct Case {
        Qt::KeyboardModifiers modifiers;
        Qt::Key key;
        const char* status;
    };
    // Caps Lock does not change the key Qt reports, so Ctrl+Z with Caps Lock is Ctrl+Z.
    const Case cases[] = {
        {Qt::ControlModifier, Qt::Key_Z, "ℹ️ Geri alınacak işlem yok"},
        {Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z, "ℹ️ İleri alınacak işlem yok"},
        {Qt::ControlModifier, Qt::Key_Y, "ℹ️ İleri alınacak işlem yok"},
        {Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Y, "ℹ️ İleri alınacak işlem yok"},
    };
    for (const Case& c : cases) {
        // Three rows expect the same text, so without clearing the label a key that did nothing
        // would pass on the message left by the row before.
        app->widgets().status_label->clear();
        key(c.key, c.modifiers);
        EXPECT_EQ(status(), QString::fromUtf8(c.status));
    }
}

TEST_F(ShortcutsTest, ZoomKeysOnMainKeyboardAndKeypad) {
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        double zoom_after;  // starting from 1.2
    };
    // One step is a factor of 1.2: plus gives 1.2 x 1.2 = 1.44 and minus gives 1.2 / 1.2 = 1.0.
    // Zero on the main keyboard also gives 1.0, while keypad zero leaves the starting 1.2.
    const Case cases[] = {
        {Qt::Key_Plus, Qt::NoModifier, 1.44},     {Qt::Key_Plus, Qt::ShiftModifier, 1.44},
        {Qt::Key_Plus, Qt::KeypadModifier, 1.44}, {Qt::Key_Minus, Qt::NoModifier, 1.0},
        {Qt::Key_Minus, Qt::KeypadModifier, 1.0}, {Qt::Key_0, Qt::NoModifier, 1.0},
        {Qt::Key_0, Qt::KeypadModifier, 1.2},  // only the main keyboard's digit resets
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "key " << c.key << " modifiers " << c.modifiers.toInt());
        // Set again for each row, since the previous key has already moved the zoom.
        app->view().zoom_level = 1.2;
        app->view().pan_offset_x = 7;
        key(c.key, c.modifiers);
        // Compared with a tolerance because 1.2 x 1.2 is not exactly 1.44 in floating point.
        EXPECT_NEAR(app->view().zoom_level, c.zoom_after, 1e-9);
    }
}

TEST_F(ShortcutsTest, FullScreenAndEscapePrecedence) {
    key(Qt::Key_F11);
    // The application's own flag and the window state are checked together, as they could drift
    // apart.
    EXPECT_TRUE(app->is_fullscreen());
    EXPECT_TRUE(app->windowState().testFlag(Qt::WindowFullScreen));
    EXPECT_EQ(status(), QStringLiteral("📺 Tam ekran modu (Çıkmak için F11 veya ESC)"));
    key(Qt::Key_F11);
    EXPECT_FALSE(app->is_fullscreen());
    EXPECT_FALSE(app->windowState().testFlag(Qt::WindowFullScreen));
    EXPECT_EQ(status(), QStringLiteral("🔲 Normal görünüm"));

    // Neither mode: Escape changes nothing, not even the status line.
    key(Qt::Key_Escape);
    EXPECT_EQ(status(), QStringLiteral("🔲 Normal görünüm"));

    // Drawing mode first, then full screen.
    put_photo(100, 100);
    // Both modes must be on before Escape is pressed, and D needs the photo loaded above; without
    // one it just warns. The first Escape ends drawing and leaves full screen on, and the second
    // ends full screen.
    key(Qt::Key_F11);
    key(Qt::Key_D);
    ASSERT_TRUE(app->drawing().drawing_mode);
    key(Qt::Key_Escape);
    EXPECT_FALSE(app->drawing().drawing_mode);
    EXPECT_TRUE(app->is_fullscreen());
    EXPECT_EQ(status(), QStringLiteral("📷 Hazır"));
    key(Qt::Key_Escape);
    EXPECT_FALSE(app->is_fullscreen());
    EXPECT_EQ(status(), QStringLiteral("🔲 Normal görünüm"));
}

TEST_F(ShortcutsTest, KeysOfOtherWindowsDoNotReachTheBindings) {
    put_photo(100, 100);
    add_faces({{10, 10, 40, 40}});
    // The dialog is a window of its own although the application window is its parent, so keys
    // sent to its field must not reach the parent's bindings.
    QDialog other(app.get());
    auto* field = new QLineEdit(&other);
    (new QVBoxLayout(&other))->addWidget(field);
    other.show();
    // These characters are bound in the main window: d, b, space, 0 and plus. Here they must
    // arrive as plain text.
    QTest::keyClicks(field, "db 0+");
    // The cursor stands at the end of the text, so Delete removes nothing from the field, and the
    // face in the main window must survive it too.
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClick(field, Qt::Key_F11);
    EXPECT_EQ(field->text(), QStringLiteral("db 0+"));
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);  // the field's own undo, not the window's
    // A single undo takes back the whole typed run, which leaves the field empty.
    EXPECT_EQ(field->text(), QString());
    EXPECT_NE(status(), QStringLiteral("ℹ️ Geri alınacak işlem yok"));
    EXPECT_FALSE(app->drawing().drawing_mode);
    EXPECT_FALSE(app->is_fullscreen());
    EXPECT_EQ(app->session().face_locations().size(), 1u);
    EXPECT_TRUE(dialogs->shown.empty());
}

TEST_F(ShortcutsTest, BindingPrintsItsConsoleLine) {
    ::testing::internal::CaptureStdout();
    // A second window is built while the output is captured, because the fixture's own window was
    // created before this test body began. The capture spans both construction and
    // maximize_window, so the line may come from either.
    FaceBlurApp other(dialogs);
    other.maximize_window();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Searched for and not compared as a whole, so other start-up output does not matter.
    EXPECT_NE(out.find("⌨️ Klavye kısayolları ve Zoom/Pan kontrolleri aktif!\n"), std::string::npos);
}

TEST_F(ShortcutsTest, HeldKeysRepeatOnlyWhereRepeatingHelps) {
    put_photo(100, 100);
    const auto held = [this](Qt::Key k, Qt::KeyboardModifiers modifiers) {
        // The event carries the auto-repeat flag that Qt sets while a key is held down. sendEvent
        // delivers it before returning, so the state can be checked on the next line.
        QKeyEvent event(QEvent::KeyPress, k, modifiers, QString(), /*autorep=*/true);
        QCoreApplication::sendEvent(app.get(), &event);
    };
    key(Qt::Key_D);
    // D and F11 are toggles: acting on the repeat would switch drawing off again, and a repeated
    // F11 would enter full screen. Both repeats must be ignored.
    held(Qt::Key_D, Qt::NoModifier);
    held(Qt::Key_F11, Qt::NoModifier);
    EXPECT_TRUE(app->drawing().drawing_mode);
    EXPECT_FALSE(app->is_fullscreen());

    add_faces({{1, 1, 20, 20}, {30, 1, 50, 20}, {60, 1, 80, 20}});
    // Two answers are queued, one for the press and one for the repeat. Both deletions go through,
    // taking the three faces down to one.
    dialogs->yes_no_answers = {true, true};  // no face pointed at: each Delete asks first
    key(Qt::Key_Delete);
    held(Qt::Key_Delete, Qt::NoModifier);
    EXPECT_EQ(app->session().face_locations().size(), 1u);
    // Undo repeats as well: the press brings the count back to two and the repeat to three.
    key(Qt::Key_Z, Qt::ControlModifier);
    held(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(app->session().face_locations().size(), 3u);
}

}  // namespace
}  // namespace gizlova::testing
