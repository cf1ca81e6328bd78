#include <QFileInfo>
#include <QLabel>
#include <exception>

#include "app/face_blur_app.h"
#include "app/user_texts.h"
#include "imaging/image_io.h"
#include "imaging/styles.h"

namespace gizlova {

namespace {

QString style_status_name(const QString& style) {
    const auto known = style_from_id(style.toStdString());
    if (!known) return QStringLiteral("İşlem");
    switch (*known) {
        case Style::Gaussian: return QStringLiteral("Blur");
        case Style::Pixelate: return QStringLiteral("Pikselleştirme");
        case Style::Black: return QStringLiteral("Siyah Kutu");
        case Style::Color: return QStringLiteral("Renk Dolgusu");
        case Style::Emoji: return QStringLiteral("Emoji");
    }
    return QStringLiteral("İşlem");
}

}  // namespace

void FaceBlurApp::load_image() {
    const auto path = dialogs().open_file(this, QStringLiteral("Fotoğraf Seç"),
                                          texts::photo_open_filters());
    if (!path || path->isEmpty()) return;
    load_image_from_path(*path);
}

bool FaceBlurApp::load_image_from_path(const QString& file_path) {
    cv::Mat rgb;
    try {
        rgb = read_photo_rgb(file_path.toStdString());
    } catch (const std::exception& e) {
        dialogs().show_error(this, texts::kErrorTitle,
                             QStringLiteral("Görüntü yüklenirken hata oluştu:\n") + QString::fromUtf8(e.what()));
        return false;
    }
    // Only a fully decoded photo replaces the current one.
    session.load(rgb);
    _stop_detection_runs();
    update_face_checkboxes();
    if (drawing.drawing_mode) toggle_drawing_mode();
    display_image(session.original_image());
    if (canvas && placeholder_text_id) {
        canvas->delete_item(placeholder_text_id);
        placeholder_text_id = 0;
    }
    if (status_label) status_label->setText(QStringLiteral("📷 ") + QFileInfo(file_path).fileName());
    if (face_count_label) face_count_label->setText(QString());
    return true;
}

void FaceBlurApp::save_image() {
    if (session.processed_image().empty()) {
        dialogs().show_warning(this, texts::kWarningTitle, QStringLiteral("Kaydedilecek görüntü yok!"));
        return;
    }
    const auto path = dialogs().save_file(this, QStringLiteral("Farklı Kaydet"), QStringLiteral(".png"),
                                          {QStringLiteral("PNG (*.png)"), QStringLiteral("JPEG (*.jpg)"),
                                           QStringLiteral("BMP (*.bmp)"), QStringLiteral("Tüm Dosyalar (*.*)")});
    if (!path || path->isEmpty()) return;
    try {
        write_photo_rgb(session.processed_image(), path->toStdString());
    } catch (const std::exception& e) {
        dialogs().show_error(this, texts::kErrorTitle, QStringLiteral("Kaydetme hatası:\n") + QString::fromUtf8(e.what()));
        return;
    }
    if (status_label) status_label->setText(QStringLiteral("💾 Kaydedildi"));
    dialogs().show_info(this, QStringLiteral("Başarılı"), QStringLiteral("Görüntü başarıyla kaydedildi:\n") + *path);
}

void FaceBlurApp::apply_blur() {
    if (!session.has_photo()) {
        dialogs().show_warning(this, texts::kWarningTitle, texts::kLoadPhotoFirst);
        return;
    }
    if (session.face_locations().empty()) {
        dialogs().show_warning(this, texts::kWarningTitle, QStringLiteral("Önce yüz algılayın veya manuel çizin!"));
        return;
    }
    if (!session.any_selected()) {
        dialogs().show_warning(this, texts::kWarningTitle, QStringLiteral("Bulanıklaştırmak için en az bir yüz seçin!"));
        return;
    }
    const QString style = controls.blur_style.get();
    const QString status_before = status_label ? status_label->text() : QString();
    if (status_label) {
        status_label->setText(QStringLiteral("✨ İşleniyor..."));
        // Painted now: the work below holds the UI thread.
        status_label->repaint();
    }
    try {
        const int count = session.apply_style(_anonymise_settings());
        display_image(session.processed_image());
        if (status_label) {
            status_label->setText(QStringLiteral("✅ %1 yüz - %2").arg(count).arg(style_status_name(style)));
        }
    } catch (const std::exception& e) {
        if (status_label) status_label->setText(status_before);
        dialogs().show_error(this, texts::kErrorTitle, QStringLiteral("İşlem hatası:\n") + QString::fromUtf8(e.what()));
    }
}

AnonymiseSettings FaceBlurApp::_anonymise_settings() const {
    return {style_from_id(controls.blur_style.get().toStdString()), controls.blur_strength.get(),
            controls.face_margin.get() / 100.0, controls.blur_color.toStdString()};
}

void FaceBlurApp::reset_image() {
    if (!session.reset()) return;
    update_face_checkboxes();
    display_image(session.original_image());
    if (drawing.drawing_mode) toggle_drawing_mode();
    if (status_label) status_label->setText(QStringLiteral("🔄 Sıfırlandı"));
    if (face_count_label) face_count_label->setText(QString());
}

}  // namespace gizlova
