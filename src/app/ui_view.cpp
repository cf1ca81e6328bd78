#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <algorithm>
#include <exception>
#include <string>

#include "app/face_blur_app.h"
#include "app/face_list_panel.h"
#include "app/user_texts.h"
#include "common/console.h"
#include "view/picture_renderer.h"
#include "view/view_layout.h"

namespace gizlova {

namespace {

// Extra display pixels resampled around the visible part, so short pans only move the picture.
constexpr int kPanMargin = 160;

}  // namespace

struct FaceBlurApp::ViewCache {
    PictureRenderer renderer;
    QPixmap pixmap;  // the resampled area, ready for the screen
    cv::Rect area;  // which part of the display-size picture the pixmap holds
    int display_width = 0;  // display size the pixmap was resampled for
    int display_height = 0;
    cv::Mat shown;  // the picture on the canvas (shares the session's buffer)
};

void FaceBlurApp::display_image(const cv::Mat& rgb_image) { _show_picture(rgb_image, false); }

// Every session change lands here once, whichever handler (or test) made it.
void FaceBlurApp::_show_session_change(SessionModel::Changes what) {
    if (!canvas || !face_count_label) return;  // create_ui has not built them yet
    using C = SessionModel;
    const bool restart = what.testFlag(C::Restart);
    const bool faces = what.testFlag(C::Faces);
    const bool selection = what.testFlag(C::Selection);

    if (restart || faces) {
        update_face_checkboxes();
    } else if (selection) {
        face_list_->show_ticks(session_.selected_faces());
    }
    if (restart) {
        face_count_label->setText(QString());
    } else if (faces) {
        face_count_label->setText(texts::face_count_text(session_.face_count()));
    }
    // A click names a position in the list; once the list changes it names another face.
    if (restart || faces) drawing_.last_clicked_face = -1;

    // A load or reset shows the photo; a new result is shown as it is, unless faces it has not
    // treated came back with it (undo, redo), when the overlay shows them; a result that treats
    // every ticked face comes back as after its apply. Places still to check keep the overlay.
    // Any other change of the faces redraws the overlay.
    const bool marked =
        session_.has_photo() && ((!session_.face_locations().empty() &&
                                  (session_.treated_faces().empty() || session_.untreated_selected_count() > 0)) ||
                                 !open_candidates().empty());
    if (restart) {
        display_image(session_.original_image());
    } else if (what.testFlag(C::Result) && !(faces && marked)) {
        if (!session_.processed_image().empty()) display_image(session_.processed_image());
    } else if (faces || selection) {
        update_preview_with_selection();
    }

    // The summary follows every tick, face and result, so it always says what applying covers.
    if (restart || faces || selection) show_check_line();

    // The suggestion follows the list of faces (added, deleted, detected, restored); a tick, a load
    // and a reset leave the last suggestion standing until the list changes.
    if (faces && !restart) _update_smart_suggestions();
}

// Lays out a picture of image_width x image_height for the current canvas size, zoom and pan,
// records display_scale and the offsets, and reports the canvas size it used.
CanvasLayout FaceBlurApp::_layout_picture(int image_width, int image_height) {
    // Pending layout requests first, so the canvas reports its real size.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const auto [cw, ch] =
        effective_canvas_size(canvas ? canvas->canvas_width() : 1, canvas ? canvas->canvas_height() : 1);
    const ViewLayout layout = compute_view_layout(cw, ch, image_width, image_height, view_.zoom_level,
                                                  view_.pan_offset_x, view_.pan_offset_y);
    view_.display_scale = layout.scale;
    view_.display_offset_x = layout.offset_x;
    view_.display_offset_y = layout.offset_y;
    CanvasLayout result;
    static_cast<ViewLayout&>(result) = layout;
    result.canvas_width = cw;
    result.canvas_height = ch;
    return result;
}

// reuse_picture keeps the resampled picture when image is the buffer already shown and only
// its position changed.
void FaceBlurApp::_show_picture(const cv::Mat& image, bool reuse_picture) {
    if (image.empty()) return;
    const CanvasLayout layout = _layout_picture(image.cols, image.rows);
    const int cw = layout.canvas_width, ch = layout.canvas_height;
    if (!layout.drawable() || !canvas) return;
    try {
        if (!view_cache_) view_cache_ = std::make_shared<ViewCache>();
        ViewCache& cache = *view_cache_;
        const bool same_source = reuse_picture && cache.renderer.has_source(image);
        if (!same_source) cache.renderer.set_source(image);
        cache.shown = image;
        overlay_shown_ = false;
        // The part of the display-size picture that falls on the canvas.
        const cv::Rect picture(0, 0, layout.width, layout.height);
        const cv::Rect visible = cv::Rect(-layout.offset_x, -layout.offset_y, cw, ch) & picture;
        const bool still_valid = same_source && cache.display_width == layout.width &&
                                 cache.display_height == layout.height && (visible & cache.area) == visible;
        if (!still_valid) {
            // A zoom step resamples what is visible; a pan that uncovers new parts also takes a
            // margin around it, so the next steps only move the picture.
            const bool panning =
                same_source && cache.display_width == layout.width && cache.display_height == layout.height;
            const int margin = panning ? kPanMargin : 0;
            cv::Rect area;
            if (!visible.empty()) {
                area = cv::Rect(visible.x - margin, visible.y - margin, visible.width + 2 * margin,
                                visible.height + 2 * margin) &
                       picture;
            }
            QImage pixels(std::max(1, area.width), std::max(1, area.height), QImage::Format_RGB32);
            cv::Mat target(area.height, area.width, CV_8UC4, pixels.bits(), size_t(pixels.bytesPerLine()));
            cache.renderer.render(layout.width, layout.height, area, target);
            canvas_image = area.empty() ? QImage() : pixels;
            cache.pixmap = QPixmap::fromImage(canvas_image);
            cache.area = area;
            cache.display_width = layout.width;
            cache.display_height = layout.height;
        }
        if (canvas_image_id) canvas->delete_item(canvas_image_id);
        canvas_image_id =
            canvas->create_image(layout.offset_x + cache.area.x, layout.offset_y + cache.area.y, cache.pixmap);
    } catch (const std::exception& e) {
        console_line(std::string("Görüntüleme hatası: ") + e.what());
    }
}

void FaceBlurApp::refresh_display() {
    const cv::Mat& current =
        !session_.processed_image().empty() ? session_.processed_image() : session_.original_image();
    if (current.empty()) return;
    _show_picture(current, true);
}

void FaceBlurApp::refit_picture() {
    if (!session_.has_photo() || !canvas) return;
    if (overlay_shown_) update_preview_with_selection();
    else if (view_cache_ && !view_cache_->shown.empty()) _show_picture(view_cache_->shown, true);
}

// Zoom and pan keep what is shown: the rings stay while the user zooms in to check small faces.
void FaceBlurApp::_redraw_view() {
    if (overlay_shown_ && session_.has_photo()) {
        update_preview_with_selection();
    } else {
        refresh_display();
    }
}

std::pair<double, double> FaceBlurApp::canvas_to_img_coords(double canvas_x, double canvas_y) const {
    return canvas_to_image(canvas_x, canvas_y, view_.display_scale, view_.display_offset_x, view_.display_offset_y);
}

void FaceBlurApp::on_mouse_wheel(const CanvasEvent& event) {
    if (!session_.has_photo()) return;
    // One step per event, whatever the size of the turn.
    if (event.wheel_delta > 0) zoom_in();
    else if (event.wheel_delta < 0) zoom_out();
}

void FaceBlurApp::zoom_in() {
    view_.zoom_level = zoomed_in(view_.zoom_level);
    _redraw_view();
}

void FaceBlurApp::zoom_out() {
    view_.zoom_level = zoomed_out(view_.zoom_level);
    _redraw_view();
}

void FaceBlurApp::reset_zoom() {
    view_.zoom_level = 1.0;
    view_.pan_offset_x = 0;
    view_.pan_offset_y = 0;
    _redraw_view();
}

void FaceBlurApp::start_pan(const CanvasEvent& event) {
    begin_pan(view_, static_cast<int>(event.x), static_cast<int>(event.y));
    if (canvas) canvas->set_cursor_shape(Qt::SizeAllCursor);
}

void FaceBlurApp::do_pan(const CanvasEvent& event) {
    if (pan_to(view_, static_cast<int>(event.x), static_cast<int>(event.y))) _redraw_view();
}

void FaceBlurApp::stop_pan(const CanvasEvent&) {
    end_pan(view_);
    if (canvas) canvas->clear_cursor();
}

void FaceBlurApp::show_original() {
    if (!session_.has_photo()) return;
    _show_picture(session_.original_image(), true);
    if (status_label) status_label->setText(QStringLiteral("👁️ Orijinal Görüntü (İşlenmemiş)"));
}

void FaceBlurApp::show_processed() {
    refresh_display();
    if (!session_.processed_image().empty() && status_label)
        status_label->setText(QStringLiteral("✅ İşlenmiş Görüntü"));
}

}  // namespace gizlova
