#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <functional>

#include "app/face_blur_app.h"
#include "app/video/ui_video_run.h"
#include "common/console.h"
#include "toolkit/ui_option_menu.h"

namespace gizlova {

namespace {

// Sees every key press of the application and hands those meant for the main window to it.
// Keys of other top-level windows (the batch windows, dialogs) are left alone.
class ShortcutFilter : public QObject {
public:
    explicit ShortcutFilter(FaceBlurApp* app) : QObject(app), app_(app) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->window() != app_) return false;
        if (QApplication::activeModalWidget() && QApplication::activeModalWidget() != app_) return false;
        auto* key_event = static_cast<QKeyEvent*>(event);
        const bool plain = key_event->modifiers() == Qt::NoModifier || key_event->modifiers() == Qt::KeypadModifier;
        // A control reached with Tab takes Space as its own (a button presses, a box ticks, a menu
        // opens); detection stays on every other focus.
        if (key_event->key() == Qt::Key_Space && plain &&
            (qobject_cast<OptionMenu*>(widget) || qobject_cast<QAbstractButton*>(widget)))
            return false;
        // Enter presses a focused button too, as Space does.
        if ((key_event->key() == Qt::Key_Return || key_event->key() == Qt::Key_Enter) && plain) {
            if (auto* button = qobject_cast<QAbstractButton*>(widget); button && button->isEnabled()) {
                if (!key_event->isAutoRepeat()) button->click();
                return true;
            }
        }
        return app_->handle_shortcut_key(key_event->key(), key_event->modifiers(), key_event->isAutoRepeat());
    }

private:
    FaceBlurApp* app_;
};

}  // namespace

// Letters match in either case and with further modifiers held (Caps Lock, Shift, Alt), unless a
// binding names those modifiers: Ctrl+Shift+Z redoes while Ctrl+Z undoes. Every handled key is
// consumed so that it does one thing only.
// A held key repeats undo, redo, zoom and delete, but not the switches and the long-running
// commands, whose repeats would pile up behind each other.
bool FaceBlurApp::handle_shortcut_key(int key, Qt::KeyboardModifiers modifiers, bool auto_repeat) {
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    std::function<void()> operation;
    bool repeats = false;
    switch (key) {
        case Qt::Key_O:
            if (ctrl) operation = [this] { load_image(); };
            break;
        case Qt::Key_S:
            if (ctrl) operation = [this] { save_image(); };
            break;
        case Qt::Key_Space: operation = [this] { detect_faces(); }; break;
        case Qt::Key_B: operation = [this] { apply_blur(); }; break;
        case Qt::Key_R:
            if (ctrl)
                operation = [this] {
                    if (widgets().recent_btn) widgets().recent_btn->showMenu();
                };
            break;
        case Qt::Key_T:
            if (ctrl) operation = [this] { batch_process(); };
            break;
        case Qt::Key_V:
            if (ctrl && shift) operation = [this] { video_run_for(*this).open_video(); };
            break;
        case Qt::Key_D: operation = [this] { toggle_drawing_mode(); }; break;
        case Qt::Key_K:
            // The best place still to check becomes a face.
            if (!ctrl) operation = [this] { accept_candidate(); };
            break;
        case Qt::Key_Delete:
            operation = [this] { delete_pointed_face(); };
            repeats = true;
            break;
        case Qt::Key_A:
            if (ctrl) operation = [this] { select_all_faces(); };
            break;
        case Qt::Key_Z:
            if (ctrl && shift) {
                operation = [this] { redo(); };
            } else if (ctrl) {
                operation = [this] { undo(); };
            }
            repeats = true;
            break;
        case Qt::Key_Y:
            if (ctrl) operation = [this] { redo(); };
            repeats = true;
            break;
        case Qt::Key_Escape: operation = [this] { on_escape_press(); }; break;
        case Qt::Key_F11: operation = [this] { toggle_fullscreen(); }; break;
        case Qt::Key_Plus:
            operation = [this] { zoom_in(); };
            repeats = true;
            break;
        case Qt::Key_Minus:
            operation = [this] { zoom_out(); };
            repeats = true;
            break;
        case Qt::Key_0:
            // The digit key of the main keyboard only.
            if (!keypad) operation = [this] { reset_zoom(); };
            break;
        default: break;
    }
    if (!operation) return false;
    if (!auto_repeat || repeats) operation();
    return true;
}

void FaceBlurApp::bind_keyboard_shortcuts() {
    if (shortcut_filter_) return;
    shortcut_filter_ = new ShortcutFilter(this);
    qApp->installEventFilter(shortcut_filter_);

    // Wheel zoom and the pan gestures; plain left presses and drags go to the selection handlers.
    if (canvas) {
        connect(canvas, &Canvas::wheel_turned, this, [this](const CanvasEvent& e) { on_mouse_wheel(e); });
        connect(canvas, &Canvas::mouse_pressed, this, [this](const CanvasEvent& e) {
            if (e.button == Qt::RightButton) {
                start_pan(e);
            } else if (e.button == Qt::LeftButton && e.modifiers.testFlag(Qt::ShiftModifier)) {
                drawing_.left_pan_active_ = true;
                start_pan(e);
            }
        });
        connect(canvas, &Canvas::mouse_moved, this, [this](const CanvasEvent& e) {
            if (e.buttons.testFlag(Qt::RightButton)) {
                do_pan(e);
            } else if (e.buttons.testFlag(Qt::LeftButton) &&
                       (drawing_.left_pan_active_ || e.modifiers.testFlag(Qt::ShiftModifier))) {
                do_pan(e);
            }
        });
        connect(canvas, &Canvas::mouse_released, this, [this](const CanvasEvent& e) {
            if (e.button == Qt::RightButton) {
                drawing_.left_pan_active_ = false;
                stop_pan(e);
            }
        });
    }

    console_line("⌨️ Klavye kısayolları ve Zoom/Pan kontrolleri aktif!");
}

void FaceBlurApp::toggle_fullscreen() {
    is_fullscreen_ = !is_fullscreen_;
    if (is_fullscreen_) {
        setWindowState(windowState() | Qt::WindowFullScreen);
        status_label->setText(QStringLiteral("📺 Tam ekran modu (Çıkmak için F11 veya ESC)"));
    } else {
        setWindowState(windowState() & ~Qt::WindowFullScreen);
        status_label->setText(QStringLiteral("🔲 Normal görünüm"));
    }
}

void FaceBlurApp::on_escape_press() {
    if (drawing_.drawing_mode) {
        exit_drawing_mode();
    } else if (is_fullscreen_) {
        toggle_fullscreen();
    }
}

}  // namespace gizlova
