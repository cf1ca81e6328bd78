#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include <opencv2/imgproc.hpp>

#include "app/face_blur_app.h"
#include "app/face_list_panel.h"
#include "app/ui_marked_picture.h"
#include "app/user_texts.h"
#include "common/console.h"
#include "editing/overlay.h"
#include "toolkit/ui_appearance.h"
#include "view/picture_renderer.h"

namespace gizlova {

// ---- face list ----

// Each row starts with its face cut from the photo, fitted into the thumbnail square.
void FaceBlurApp::update_face_checkboxes() {
    std::vector<QImage> thumbnails;
    const cv::Mat& photo = session_.original_image();
    const int side = appearance::scaled(FaceListPanel::kThumbnailSize);
    for (const FaceBox& box : session_.face_locations()) {
        const cv::Rect area =
            cv::Rect(box.x1, box.y1, box.width(), box.height()) & cv::Rect(0, 0, photo.cols, photo.rows);
        if (photo.empty() || area.empty()) {
            thumbnails.emplace_back();
            continue;
        }
        const double fit = std::min(double(side) / area.width, double(side) / area.height);
        cv::Mat small;
        cv::resize(photo(area), small,
                   cv::Size(std::max(1, int(area.width * fit)), std::max(1, int(area.height * fit))), 0, 0,
                   fit < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
        thumbnails.push_back(
            QImage(small.data, small.cols, small.rows, static_cast<int>(small.step), QImage::Format_RGB888).copy());
    }
    face_list_->show_faces(session_.selected_faces(), thumbnails);
}

void FaceBlurApp::on_face_selection_change() { session_.set_selection(face_list_->tick_values()); }

void FaceBlurApp::delete_face(int index) { session_.delete_face(index); }

void FaceBlurApp::delete_first_selected_face() {
    const int index = session_.first_selected_or_first();
    if (index >= 0) delete_face(index);
}

// The face under the pointer, else the face whose row has the keyboard focus, else the face
// last clicked; with none of them, the face delete_first_selected_face would take, once the user
// has agreed to that one by its number.
void FaceBlurApp::delete_pointed_face() {
    if (session_.face_locations().empty()) return;
    int index = drawing_.pointer_on_canvas ? _face_at(drawing_.pointer_x, drawing_.pointer_y) : -1;
    if (index < 0) {
        const auto& rows = face_list_->checkboxes();
        const auto focused = std::find(rows.begin(), rows.end(), QApplication::focusWidget());
        if (focused != rows.end()) index = static_cast<int>(focused - rows.begin());
    }
    if (index < 0) index = drawing_.last_clicked_face;
    if (index >= 0 && index < static_cast<int>(session_.face_count())) {
        delete_face(index);
        return;
    }
    const int fallback = session_.first_selected_or_first();
    const QString question = QStringLiteral(
                                 "Silinecek yüz seçilmedi: bir yüze tıklayın veya işaretçiyi üzerine getirin.\n\n"
                                 "Yüz #%1 silinsin mi?")
                                 .arg(fallback + 1);
    if (dialogs().ask_yes_no(this, QStringLiteral("Yüzü Sil"), question, /*no_by_default=*/true)) delete_face(fallback);
}

int FaceBlurApp::_face_at(double canvas_x, double canvas_y) const {
    const auto [x, y] = canvas_to_img_coords(canvas_x, canvas_y);
    const double tolerance = 10.0 / view_.display_scale;
    // The face drawn last lies on top, so it is hit first.
    const FaceList& faces = session_.face_locations();
    for (int i = static_cast<int>(faces.size()) - 1; i >= 0; --i) {
        const FaceBox& b = faces[i];
        if (b.x1 - tolerance <= x && x <= b.x2 + tolerance && b.y1 - tolerance <= y && y <= b.y2 + tolerance) return i;
    }
    return -1;
}

void FaceBlurApp::select_all_faces() {
    if (!face_list_->tick_vars().empty()) session_.select_all(true);
}

void FaceBlurApp::deselect_all_faces() {
    if (!face_list_->tick_vars().empty()) session_.select_all(false);
}

// ---- overlay and sliders ----

// The picture under the overlay (the photo, or the applied result), resampled for the canvas;
// kept while only the marks change (a margin drag, a tick), so a redraw only draws the marks.
struct FaceBlurApp::OverlayCache {
    VisiblePicture picture;  // source: the picture under the marks
};

// The canvas shows the photo resampled exactly as display_image would, with the marks drawn
// at the display scale on top. A margin drag redraws on every movement, so the resampled photo
// is kept and only the marks are drawn again; the full-size picture is never built for this.
void FaceBlurApp::update_preview_with_selection() {
    if (!session_.has_photo()) return;
    const cv::Mat& original_image = session_.original_image();
    // Marks go over the applied result when there is one, so it stays in view while faces are
    // drawn or ticked, and the rings show which faces it covers.
    const cv::Mat& under_marks = !session_.treated_faces().empty() && !session_.processed_image().empty() &&
                                         session_.processed_image().size() == original_image.size()
                                     ? session_.processed_image()
                                     : original_image;
    const int w = original_image.cols, h = original_image.rows;
    // The places to check first, so the faces' rings lie on top.
    auto marks = candidate_marks(open_candidates(), w, h);
    for (OverlayMark& m :
         overlay_marks(session_.face_locations(), session_.selected_faces(), controls_.face_margin.get() / 100.0, w, h))
        marks.push_back(std::move(m));

    const CanvasLayout layout = _layout_picture(w, h);
    if (!layout.drawable() || !canvas) return;
    try {
        if (!overlay_cache_) overlay_cache_ = std::make_shared<OverlayCache>();
        VisiblePicture& picture = overlay_cache_->picture;
        canvas_image = marked_picture(picture, under_marks, layout, marks, scale_factor_);
        if (canvas_image_id) canvas->delete_item(canvas_image_id);
        canvas_image_id =
            canvas->create_image(layout.offset_x + picture.area().x, layout.offset_y + picture.area().y, canvas_image);
        overlay_shown_ = true;
    } catch (const std::exception& e) {
        console_line(std::string("Görüntüleme hatası: ") + e.what());
    }
}

void FaceBlurApp::on_blur_change(double value) {
    blur_value_label->setText(QString::number(static_cast<long long>(std::trunc(value))));
}

void FaceBlurApp::on_margin_change(double value) {
    margin_value_label->setText(QStringLiteral("%1%").arg(static_cast<long long>(std::trunc(value))));
    if (session_.face_locations().empty()) return;
    update_preview_with_selection();
    _update_smart_suggestions();
}

// ---- drawing mode and canvas gestures ----

void FaceBlurApp::_apply_drawing_look() {
    if (drawing_.drawing_mode) {
        draw_mode_btn->setText(QStringLiteral("✏️ Çizim Modu: AÇIK"));
        appearance::set_button_colors(draw_mode_btn, QStringLiteral("#E74C3C"), QStringLiteral("#C0392B"));
        draw_mode_label->setText(QStringLiteral("📌 Fotoğraf üzerinde sürükleyerek\n     yüz bölgesi çizin"));
        canvas->set_cursor_shape(Qt::CrossCursor);
        status_label->setText(QStringLiteral("✏️ Manuel çizim modu aktif"));
    } else {
        draw_mode_btn->setText(QStringLiteral("✏️ Manuel Yüz Çiz"));
        appearance::set_button_colors(draw_mode_btn, QStringLiteral("#3498DB"), QStringLiteral("#2980B9"));
        draw_mode_label->setText(QString());
        canvas->set_cursor_shape(Qt::ArrowCursor);
        status_label->setText(QStringLiteral("📷 Hazır"));
    }
}

void FaceBlurApp::toggle_drawing_mode() {
    if (!session_.has_photo()) {
        dialogs().show_warning(this, texts::kWarningTitle, texts::kLoadPhotoFirst);
        return;
    }
    drawing_.drawing_mode = !drawing_.drawing_mode;
    // Leaving drawing mode in the middle of a drag (Escape, D) abandons that drag: its rubber
    // band would otherwise stay frozen on the canvas, since no release will remove it.
    if (!drawing_.drawing_mode) {
        if (drawing_.current_rect) canvas->delete_item(drawing_.current_rect);
        drawing_.current_rect = 0;
        drawing_.draw_start_x.reset();
        drawing_.draw_start_y.reset();
    }
    _apply_drawing_look();
}

void FaceBlurApp::exit_drawing_mode() {
    if (drawing_.drawing_mode) toggle_drawing_mode();
}

void FaceBlurApp::on_canvas_press(const CanvasEvent& event) {
    if (!session_.has_photo()) return;
    if (!drawing_.drawing_mode) {
        const int hit = _face_at(event.x, event.y);
        if (hit < 0) {
            // A place to check is accepted by a click (undo takes it back).
            const auto [img_x, img_y] = canvas_to_img_coords(event.x, event.y);
            accept_candidate(std::make_pair(static_cast<double>(img_x), static_cast<double>(img_y)));
            return;
        }
        if (hit >= static_cast<int>(face_list_->tick_vars().size())) return;
        drawing_.last_clicked_face = hit;
        const auto& var = face_list_->tick_vars()[hit];
        var->set(!var->get());
        on_face_selection_change();
        return;
    }
    drawing_.draw_start_x = event.x;
    drawing_.draw_start_y = event.y;
    if (drawing_.current_rect) {
        canvas->delete_item(drawing_.current_rect);
        drawing_.current_rect = 0;
    }
}

void FaceBlurApp::on_canvas_drag(const CanvasEvent& event) {
    if (drawing_.left_pan_active_ || !drawing_.drawing_mode || !drawing_.draw_start_x || !drawing_.draw_start_y) return;
    if (drawing_.current_rect && canvas->has_item(drawing_.current_rect)) {
        canvas->set_oval_coords(drawing_.current_rect, *drawing_.draw_start_x, *drawing_.draw_start_y, event.x,
                                event.y);
    } else {
        drawing_.current_rect = canvas->create_oval(*drawing_.draw_start_x, *drawing_.draw_start_y, event.x, event.y,
                                                    QColor("#00FF00"), 2, {5, 3});
    }
}

void FaceBlurApp::on_canvas_release(const CanvasEvent& event) {
    // Releasing the left button ends a pan begun with Shift and the left button; it is not a drawing gesture.
    if (drawing_.left_pan_active_) {
        drawing_.left_pan_active_ = false;
        stop_pan(event);
        return;
    }
    if (!drawing_.drawing_mode || !drawing_.draw_start_x || !drawing_.draw_start_y) return;

    const auto remove_band = [this] {
        if (drawing_.current_rect) canvas->delete_item(drawing_.current_rect);
        drawing_.current_rect = 0;
    };
    if (std::abs(event.x - *drawing_.draw_start_x) < 10 || std::abs(event.y - *drawing_.draw_start_y) < 10) {
        remove_band();
        return;
    }

    const auto [ax, ay] = canvas_to_img_coords(*drawing_.draw_start_x, *drawing_.draw_start_y);
    const auto [bx, by] = canvas_to_img_coords(event.x, event.y);
    double xmin = std::min<double>(ax, bx), xmax = std::max<double>(ax, bx);
    double ymin = std::min<double>(ay, by), ymax = std::max<double>(ay, by);
    xmin = std::max(0.0, xmin);
    ymin = std::max(0.0, ymin);
    xmax = std::min<double>(session_.original_image().cols, xmax);
    ymax = std::min<double>(session_.original_image().rows, ymax);

    bool added = false;
    if (xmax - xmin > 5 && ymax - ymin > 5) {
        session_.add_face(
            {static_cast<int>(xmin), static_cast<int>(ymin), static_cast<int>(xmax), static_cast<int>(ymax)});
        added = true;
    }
    remove_band();
    // Drawing mode stays on for the next missed face until Escape or D ends it.
    if (added) {
        unsaved_work_ = true;
        status_label->setText(QStringLiteral("✅ Manuel yüz eklendi"));
    }
    drawing_.draw_start_x.reset();
    drawing_.draw_start_y.reset();
}

}  // namespace gizlova
