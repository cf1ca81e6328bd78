/*
 * Applies changes of appearance, colour theme and scaling, and writes the settings. The handlers
 * end up in _save_app_settings(), which reads the controls and not the handlers' arguments, so a
 * control must already hold its new value when its handler runs.
 */
#include "app/detection_controller.h"
#include "app/face_blur_app.h"
#include "app/settings.h"
#include "app/ui_startup.h"
#include "toolkit/ui_appearance.h"

namespace gizlova {

void FaceBlurApp::change_appearance_mode(const QString& new_appearance_mode) {
    appearance::set_appearance_mode(new_appearance_mode);
    _save_app_settings();
}

// The argument serves only the message; the saved theme comes from controls_.
void FaceBlurApp::change_color_theme(const QString& new_color_theme) {
    // The running window keeps its theme; the file makes the next start use the new one.
    _save_app_settings();
    dialogs().show_info(this, QStringLiteral("Yeniden Başlatma Gerekli"),
                        QStringLiteral("Renk paleti '%1' olarak kaydedildi.\n\nDeğişikliklerin tüm bileşenlerde tam "
                                       "olarak uygulanması için lütfen uygulamayı kapatıp tekrar açın.")
                            .arg(new_color_theme));
}

void FaceBlurApp::change_scaling(const QString& new_scaling) {
    // Text that cannot be parsed leaves the scale and the window size alone.
    if (const auto factor = parse_scaling(new_scaling)) {
        // Kept before it is overwritten, as the resize needs the ratio: from 1.0 to 1.25, a width
        // of 1000 becomes 1250.
        const double old_factor = scale_factor_;
        scale_factor_ = *factor;
        appearance::set_scaling(scale_factor_);
        setMinimumSize(appearance::scaled(900), appearance::scaled(600));
        // A maximized or full-screen window keeps the size the screen gives it.
        if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
            resize(qRound(width() * scale_factor_ / old_factor), qRound(height() * scale_factor_ / old_factor));
        }
    }
    _save_app_settings();
}

void FaceBlurApp::_save_app_settings() {
    Settings settings;
    settings.set(QStringLiteral("appearance_mode"), controls_.appearance_mode.get());
    settings.set(QStringLiteral("color_theme"), controls_.color_theme.get());
    settings.set(QStringLiteral("ui_scaling"), controls_.ui_scaling.get());
    set_thorough_detection(settings, detection_->thorough_on());
    set_privacy_floor(settings, controls_.privacy_floor);
    set_lossless_jpeg(settings, controls_.lossless_jpeg);
    // The folder and the recent files have no control, so they are carried over from
    // user_settings.
    set_last_open_folder(settings, last_open_folder(user_settings));
    set_recent_files(settings, recent_files(user_settings));
    save_settings(settings);
}

}  // namespace gizlova
