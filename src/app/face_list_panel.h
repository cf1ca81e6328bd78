#pragma once

// The sidebar's face list: its title and hint, the select-all and select-none buttons, and one
// row per face with its tick box, tick value and delete button. The panel shows the flags it
// is given and tells the window what the user did; the session behind it is the window's.

#include <QImage>
#include <QObject>
#include <functional>
#include <memory>
#include <vector>

#include "toolkit/observable.h"

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace gizlova {

class PackLayout;

class FaceListPanel : public QObject {
    Q_OBJECT
public:
    // Side of a row's thumbnail, before the interface scale.
    static constexpr int kThumbnailSize = 36;

    explicit FaceListPanel(QObject* parent);

    // Builds the section into the sidebar's column.
    void build(PackLayout* column);
    // Rebuilds the rows: one per flag, ticked as the flag says; thumbnails[i], when there, is
    // shown at the start of row i so a row can be told from the others at a glance.
    void show_faces(const std::vector<bool>& flags, const std::vector<QImage>& thumbnails = {});
    // The tick values, one per row.
    std::vector<bool> tick_values() const;
    // Ticks or clears every row's value (its box follows).
    void set_all_ticks(bool ticked);
    // Sets the rows' values to flags without rebuilding them (a row's own box may be the caller);
    // rebuilds when the number of rows differs.
    void show_ticks(const std::vector<bool>& flags);

    // The user clicked a row's box (its value is already set).
    std::function<void()> on_tick;
    // The user clicked the delete button of row index.
    std::function<void(int index)> on_delete;
    // The user clicked select all (true) or select none (false).
    std::function<void(bool selected)> on_select_all;

    // For tests and the window's hit testing: the section's widgets and the rows.
    QLabel* title_label() const { return face_selection_label_; }
    QLabel* info_label() const { return face_selection_info_; }
    QFrame* select_buttons_frame() const { return select_buttons_frame_; }
    QPushButton* select_all_button() const { return select_all_btn_; }
    QPushButton* select_none_button() const { return select_none_btn_; }
    QFrame* rows_frame() const { return face_checkboxes_frame_; }
    const std::vector<std::shared_ptr<Observable<bool>>>& tick_vars() const { return face_checkbox_vars_; }
    const std::vector<QCheckBox*>& checkboxes() const { return face_checkboxes_; }
    const std::vector<QPushButton*>& delete_buttons() const { return face_delete_buttons_; }
    const std::vector<QLabel*>& thumbnails() const { return face_thumbnails_; }

private:
    QLabel *face_selection_label_ = nullptr, *face_selection_info_ = nullptr;
    QFrame *select_buttons_frame_ = nullptr, *face_checkboxes_frame_ = nullptr;
    QPushButton *select_all_btn_ = nullptr, *select_none_btn_ = nullptr;
    std::vector<std::shared_ptr<Observable<bool>>> face_checkbox_vars_;
    std::vector<QCheckBox*> face_checkboxes_;
    std::vector<QPushButton*> face_delete_buttons_;
    std::vector<QLabel*> face_thumbnails_;
    std::vector<QWidget*> face_rows_;  // the containers of the rows, removed on a rebuild
};

}  // namespace gizlova
