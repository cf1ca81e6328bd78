/*
 * Loads, saves, anonymises and resets the photo held by the main window. original_image stays as
 * loaded, while processed_image holds the outcome that save_image writes. face_locations and
 * selected_faces run in parallel by index and decide what apply_blur treats. Loading and resetting
 * clear both lists and then refresh the checkboxes. Read, write and processing errors are caught
 * here and shown in a dialog.
 */
#include <QFileInfo>
#include <QLabel>
#include <algorithm>
#include <exception>

#include "app/face_blur_app.h"
#include "imaging/image_io.h"
#include "imaging/margin.h"
#include "imaging/styles.h"

namespace gizlova {

namespace {

// Turns a style's identifier into the name shown in the status line; an unknown identifier gets a
// general word.
QString style_status_name(const QString& style) {
    if (style == QLatin1String("gaussian")) return QStringLiteral("Blur");
    if (style == QLatin1String("pixelate")) return QStringLiteral("Pikselleştirme");
    if (style == QLatin1String("black")) return QStringLiteral("Siyah Kutu");
    if (style == QLatin1String("color")) return QStringLiteral("Renk Dolgusu");
    if (style == QLatin1String("emoji")) return QStringLiteral("Emoji");
    return QStringLiteral("İşlem");
}

}  // namespace

void FaceBlurApp::load_image() {
    const auto path = dialogs().open_file(this, QStringLiteral("Fotoğraf Seç"),
                                          {QStringLiteral("Görüntü Dosyaları (*.png *.jpg *.jpeg *.bmp *.gif *.webp)"),
                                           QStringLiteral("Tüm Dosyalar (*.*)")});
    // A missing or empty path means there is nothing to open, so the current photo stays.
    if (!path || path->isEmpty()) return;
    load_image_from_path(*path);
}

bool FaceBlurApp::load_image_from_path(const QString& file_path) {
    cv::Mat rgb;
    try {
        rgb = read_photo_rgb(file_path.toStdString());
    } catch (const std::exception& e) {
        dialogs().show_error(this, QStringLiteral("Hata"),
                             QStringLiteral("Görüntü yüklenirken hata oluştu:\n") + QString::fromUtf8(e.what()));
        return false;
    }
    // Only a fully decoded photo replaces the current one.
    original_image = rgb;
    // A copy of its own, because cv::Mat assignment shares pixels: writing to the result must not
    // change original_image. cv_image below does share them.
    processed_image = rgb.clone();
    cv_image = original_image;
    // Face boxes and undo steps refer to the previous photo and would not fit the new one.
    face_locations.clear();
    selected_faces.clear();
    undo_stack.clear();
    redo_stack.clear();
    // Called after the lists are emptied, so the checkboxes are rebuilt from the new state.
    update_face_checkboxes();
    if (drawing_mode) toggle_drawing_mode();
    display_image(original_image);
    if (canvas && placeholder_text_id) {
        canvas->delete_item(placeholder_text_id);
        // Zero marks the placeholder as gone, so the next load does not delete it again.
        placeholder_text_id = 0;
    }
    if (status_label) status_label->setText(QStringLiteral("📷 ") + QFileInfo(file_path).fileName());
    if (face_count_label) face_count_label->setText(QString());
    return true;
}

void FaceBlurApp::save_image() {
    if (processed_image.empty()) {
        dialogs().show_warning(this, QStringLiteral("Uyarı"), QStringLiteral("Kaydedilecek görüntü yok!"));
        return;
    }
    const auto path = dialogs().save_file(this, QStringLiteral("Farklı Kaydet"), QStringLiteral(".png"),
                                          {QStringLiteral("PNG (*.png)"), QStringLiteral("JPEG (*.jpg)"),
                                           QStringLiteral("BMP (*.bmp)"), QStringLiteral("Tüm Dosyalar (*.*)")});
    if (!path || path->isEmpty()) return;
    try {
        // Writes the processed photo at its current state; before any style is applied this is a
        // plain copy of the original.
        write_photo_rgb(processed_image, path->toStdString());
    } catch (const std::exception& e) {
        dialogs().show_error(this, QStringLiteral("Hata"), QStringLiteral("Kaydetme hatası:\n") + QString::fromUtf8(e.what()));
        return;
    }
    if (status_label) status_label->setText(QStringLiteral("💾 Kaydedildi"));
    dialogs().show_info(this, QStringLiteral("Başarılı"), QStringLiteral("Görüntü başarıyla kaydedildi:\n") + *path);
}

void FaceBlurApp::apply_blur() {
    const QString warning_title = QStringLiteral("Uyarı");
    if (original_image.empty()) {
        dialogs().show_warning(this, warning_title, QStringLiteral("Önce bir fotoğraf yükleyin!"));
        return;
    }
    if (face_locations.empty()) {
        dialogs().show_warning(this, warning_title, QStringLiteral("Önce yüz algılayın veya manuel çizin!"));
        return;
    }
    // none_of is also true for an empty list, so a selection that was never filled is refused here
    // too.
    if (std::none_of(selected_faces.begin(), selected_faces.end(), [](bool flag) { return flag; })) {
        dialogs().show_warning(this, warning_title, QStringLiteral("Bulanıklaştırmak için en az bir yüz seçin!"));
        return;
    }
    const QString style = blur_style.get();
    if (status_label) {
        status_label->setText(QStringLiteral("✨ İşleniyor..."));
        // Painted now: the work below holds the UI thread.
        status_label->repaint();
    }
    // Called after the checks, so a refused request does not get this far, and before
    // processed_image is replaced.
    _save_state();
    try {
        // Starts from the original, not from the last result, so applying again with other
        // settings replaces the earlier treatment instead of adding to it. An exception leaves
        // processed_image as it was.
        cv::Mat result = original_image.clone();
        const int strength = blur_strength.get();
        // The control holds a percentage, the margin rule takes a fraction: 15 becomes 0.15.
        const double margin = face_margin.get() / 100.0;
        const std::string style_id = style.toStdString();
        const std::string fill = blur_color.toStdString();
        int count = 0;
        for (size_t i = 0; i < face_locations.size(); ++i) {
            // The index check covers a selection list shorter than the face list; faces past its
            // end are left alone.
            if (i >= selected_faces.size() || !selected_faces[i]) continue;
            // The margin is clipped to the photo's size. Regions are treated in list order on one
            // image, so where two overlap the later one works on the earlier one's result.
            const FaceBox region = _expand_face_box(face_locations[i], margin, result.cols, result.rows);
            ++count;
            _apply_style(result, style_id, region.x1, region.y1, region.x2, region.y2, strength, fill);
        }
        processed_image = result;
        display_image(processed_image);
        if (status_label) {
            status_label->setText(QStringLiteral("✅ %1 yüz - %2").arg(count).arg(style_status_name(style)));
        }
    } catch (const std::exception& e) {
        dialogs().show_error(this, QStringLiteral("Hata"), QStringLiteral("İşlem hatası:\n") + QString::fromUtf8(e.what()));
    }
}

void FaceBlurApp::reset_image() {
    if (original_image.empty()) return;
    // Must come before the image and the face lists are overwritten, while there is still a state
    // to keep.
    _save_state();
    // Cloned again, so later changes to the result cannot reach the original.
    processed_image = original_image.clone();
    face_locations.clear();
    selected_faces.clear();
    update_face_checkboxes();
    display_image(original_image);
    if (drawing_mode) toggle_drawing_mode();
    if (status_label) status_label->setText(QStringLiteral("🔄 Sıfırlandı"));
    if (face_count_label) face_count_label->setText(QString());
}

}  // namespace gizlova
