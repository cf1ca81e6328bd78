/*
 * Builds the sidebar's face list and keeps one tick value, check box and delete button per face.
 * build() must run first, since it creates the frame that show_faces() fills with rows. Each row's
 * Observable holds the tick: a click writes it and then reports through on_tick, while
 * set_all_ticks() and show_ticks() write it from outside and a watcher moves the check box. The
 * panel changes no faces itself; it passes requests out through on_select_all, on_tick and
 * on_delete, each of which may be left unset.
 */
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/face_list_panel.h"
#include "app/ui_sidebar_parts.h"

namespace gizlova {

using namespace sidebar_parts;
using appearance::bold;
using appearance::plain;

FaceListPanel::FaceListPanel(QObject* parent) : QObject(parent) {}

void FaceListPanel::build(PackLayout* column) {
    face_selection_label_ = make_label("face_selection_label", QStringLiteral("🎯 Yüz Listesi"), bold(14));
    column->pack(face_selection_label_, west(15));
    face_selection_info_ =
        make_label("face_selection_info",
                   QStringLiteral("Yüzleri algılayın veya manuel çizin\nSonra bulanıklaştırmak istediklerinizi seçin"),
                   plain(11), QStringLiteral("gray"));
    column->pack(face_selection_info_, west(15, 5, 5));
    select_buttons_frame_ = make_frame("select_buttons_frame", QStringLiteral("transparent"));
    column->pack(select_buttons_frame_, fill(15, 5, 5));
    auto* select_row = new QHBoxLayout(select_buttons_frame_);
    appearance::style_layout(select_row, 2, 0, 0, 0, 4);
    select_all_btn_ = make_button("select_all_btn", QStringLiteral("Tümünü Seç"), plain(11), QStringLiteral("gray40"),
                                  QStringLiteral("gray50"), 85, 28);
    select_row->addWidget(select_all_btn_);
    // The button only reports the wish. Whoever set on_select_all has to bring the new ticks back,
    // for example through set_all_ticks().
    connect(select_all_btn_, &QPushButton::clicked, this, [this] {
        if (on_select_all) on_select_all(true);
    });
    select_none_btn_ = make_button("select_none_btn", QStringLiteral("Tümünü Kaldır"), plain(11),
                                   QStringLiteral("gray40"), QStringLiteral("gray50"), 85, 28);
    select_row->addWidget(select_none_btn_);
    select_row->addStretch(1);
    connect(select_none_btn_, &QPushButton::clicked, this, [this] {
        if (on_select_all) on_select_all(false);
    });
    face_checkboxes_frame_ = make_frame("face_checkboxes_frame", QStringLiteral("transparent"));
    column->pack(face_checkboxes_frame_, fill(15, 5, 5));
    auto* face_rows = new QVBoxLayout(face_checkboxes_frame_);
    appearance::style_layout(face_rows, 0, 0, 0, 0, 2);
    face_checkbox_vars_.clear();
    face_checkboxes_.clear();
    face_delete_buttons_.clear();
}

// Rebuilds every row from scratch. The length of flags decides the number of rows, and thumbnails
// may be shorter or hold null images. With flags {true, false} and one thumbnail, "Yüz #1" is
// ticked and has a picture, "Yüz #2" is unticked and has none.
void FaceListPanel::show_faces(const std::vector<bool>& flags, const std::vector<QImage>& thumbnails) {
    QLayout* rows_layout = face_checkboxes_frame_->layout();
    if (!rows_layout) {
        rows_layout = new QVBoxLayout(face_checkboxes_frame_);
        rows_layout->setContentsMargins(0, 0, 0, 0);
        rows_layout->setSpacing(0);
    }
    // A row's own delete button may be the caller, so rows leave the frame now and are freed
    // once control is back in the event loop.
    for (QWidget* row : face_rows_) {
        rows_layout->removeWidget(row);
        row->hide();
        row->setParent(nullptr);
        row->deleteLater();
    }
    face_rows_.clear();
    face_checkboxes_.clear();
    face_delete_buttons_.clear();
    face_thumbnails_.clear();
    face_checkbox_vars_.clear();

    for (std::size_t i = 0; i < flags.size(); ++i) {
        auto* row = new QFrame(face_checkboxes_frame_);
        appearance::style_frame(row, QStringLiteral("transparent"));
        auto* row_layout = new QHBoxLayout(row);
        appearance::style_layout(row_layout, 0, 2, 0, 2, 2);

        // Shared between the panel's list and the click handler below, so a row waiting for its
        // deferred deletion still has a valid value after the list is cleared.
        auto var = std::make_shared<Observable<bool>>(flags[i]);
        face_checkbox_vars_.push_back(var);

        // A skipped picture adds nothing to face_thumbnails_, so its positions need not match the
        // row numbers, unlike those of the check box and delete button lists.
        if (i < thumbnails.size() && !thumbnails[i].isNull()) {
            auto* thumbnail = new QLabel(row);
            thumbnail->setObjectName(QStringLiteral("face_thumbnail"));
            thumbnail->setPixmap(QPixmap::fromImage(thumbnails[i]));
            thumbnail->setFixedSize(appearance::scaled(kThumbnailSize), appearance::scaled(kThumbnailSize));
            thumbnail->setAlignment(Qt::AlignCenter);
            row_layout->addWidget(thumbnail, 0, Qt::AlignLeft | Qt::AlignVCenter);
            face_thumbnails_.push_back(thumbnail);
        }

        auto* check = new QCheckBox(QStringLiteral("Yüz #%1").arg(i + 1), row);
        appearance::style_font(check, appearance::Font{12, false, false, {}});
        check->setFixedWidth(appearance::scaled(120));
        check->setChecked(var->get());
        // The value can outlive the check box, so the watcher holds a guarded pointer that turns
        // null when the widget is destroyed.
        QPointer<QCheckBox> check_ptr(check);
        var->watch([check_ptr](const bool& value) {
            if (check_ptr) check_ptr->setChecked(value);
        });
        // clicked is emitted for a user's click but not by setChecked(), so ticks set from code do
        // not reach on_tick. The value is stored first, so a handler that reads tick_values() sees
        // the new state.
        connect(check, &QCheckBox::clicked, this, [this, var](bool checked) {
            var->set(checked);
            if (on_tick) on_tick();
        });
        row_layout->addWidget(check, 0, Qt::AlignLeft | Qt::AlignVCenter);
        row_layout->addStretch(1);
        face_checkboxes_.push_back(check);

        auto* remove = new QPushButton(QStringLiteral("🗑️"), row);
        appearance::style_button(remove, appearance::Font{}, QStringLiteral("#E74C3C"), QStringLiteral("#C0392B"), 30,
                                 24);
        // The zero-based position at build time: the button beside "Yüz #2" reports 1. After a
        // face is removed the rows must be rebuilt, or later buttons would report old positions.
        const int index = static_cast<int>(i);
        connect(remove, &QPushButton::clicked, this, [this, index] {
            if (on_delete) on_delete(index);
        });
        row_layout->addWidget(remove, 0, Qt::AlignRight | Qt::AlignVCenter);
        face_delete_buttons_.push_back(remove);

        rows_layout->addWidget(row);
        face_rows_.push_back(row);
    }
}

std::vector<bool> FaceListPanel::tick_values() const {
    std::vector<bool> flags;
    flags.reserve(face_checkbox_vars_.size());
    for (const auto& var : face_checkbox_vars_) flags.push_back(var->get());
    return flags;
}

void FaceListPanel::set_all_ticks(bool ticked) {
    for (auto& var : face_checkbox_vars_) var->set(ticked);
}

// Keeps the existing rows when the count matches and writes only the values that differ. With
// another count, such as two flags for three rows, the rows are rebuilt, without thumbnails
// because none are passed.
void FaceListPanel::show_ticks(const std::vector<bool>& flags) {
    if (flags.size() != face_checkbox_vars_.size()) {
        show_faces(flags);
        return;
    }
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (face_checkbox_vars_[i]->get() != flags[i]) face_checkbox_vars_[i]->set(flags[i]);
    }
}

}  // namespace gizlova
