#pragma once

// The main window's widgets, by sidebar section, as create_ui builds them. The window holds
// them as a private base (Qt's multiple-inheritance form idiom), so its handlers name them
// directly while nothing outside the window can reassign them; tests read them through
// FaceBlurApp::widgets(). The face list's widgets are FaceListPanel's.

#include <QImage>

#include "toolkit/ui_canvas.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSlider;

namespace gizlova {

struct MainWindowWidgets {
    QFrame* sidebar = nullptr;
    QScrollArea* sidebar_scroll = nullptr;
    QFrame *separator1 = nullptr, *separator2 = nullptr, *separator2b = nullptr, *separator_margin = nullptr,
           *separator3 = nullptr, *separator4 = nullptr, *separator_theme = nullptr;
    // header, load and batch buttons
    QLabel *logo_label = nullptr, *subtitle_label = nullptr;
    QPushButton *load_btn = nullptr, *batch_btn = nullptr;
    QFrame* batch_row = nullptr;  // the batch button and the resume button side by side
    QPushButton* resume_review_btn = nullptr;  // "📂 İncelemeye Devam": a saved review, reopened
    QPushButton* recent_btn = nullptr;  // its menu lists the photos opened last
    // style
    QLabel* style_label = nullptr;
    QRadioButton *style_gaussian = nullptr, *style_pixelate = nullptr, *style_black = nullptr, *style_color = nullptr,
                 *style_emoji = nullptr;
    // strength and the smart suggestion
    QLabel *blur_label = nullptr, *blur_value_label = nullptr, *suggestion_label = nullptr;
    QSlider* blur_slider = nullptr;
    QCheckBox* privacy_floor_check = nullptr;
    QCheckBox* lossless_jpeg_check = nullptr;  // under the save button
    QCheckBox* audit_record_check = nullptr;  // under it: the save writes its record beside the photo
    QFrame* suggestion_frame = nullptr;
    QPushButton* apply_suggestion_btn = nullptr;
    // margin
    QLabel *margin_label = nullptr, *margin_value_label = nullptr;
    QSlider* margin_slider = nullptr;
    // actions
    QPushButton *detect_btn = nullptr, *draw_mode_btn = nullptr, *blur_btn = nullptr, *save_btn = nullptr,
                *reset_btn = nullptr, *compare_btn = nullptr;
    QLabel* draw_mode_label = nullptr;
    QFrame* history_buttons_frame = nullptr;
    QPushButton *undo_btn = nullptr, *redo_btn = nullptr;
    // status: the bar along the window's bottom edge, always in view
    QFrame* status_frame = nullptr;
    QLabel *status_label = nullptr, *face_count_label = nullptr;
    // A second line of the status bar (a summary); hidden while empty.
    QLabel* status_detail_label = nullptr;
    // A running job's progress; hidden while none reports any.
    QProgressBar* status_progress = nullptr;
    // appearance menus
    QLabel *theme_label = nullptr, *theme_mode_label = nullptr, *color_theme_label = nullptr, *scaling_label = nullptr;
    QComboBox *theme_mode_menu = nullptr, *color_theme_menu = nullptr, *scaling_menu = nullptr;
    // help
    QLabel *version_label = nullptr, *shortcuts_title = nullptr, *shortcuts_label = nullptr, *tip_label = nullptr;
    QFrame* shortcuts_frame = nullptr;
    // the photo area
    QFrame *main_frame = nullptr, *image_frame = nullptr;
    Canvas* canvas = nullptr;
    Canvas::ItemId placeholder_text_id = 0;
    QImage canvas_image;
    Canvas::ItemId canvas_image_id = 0;
};

}  // namespace gizlova
