/*
 * Builds the main window's widgets and wires them to the window's actions. create_ui lays a
 * two-column grid: a scrolling sidebar, filled by section builders that pack into one shared
 * column in call order, and the photo area with its canvas, with a status bar below. Sliders,
 * option menus and style radios are bound both ways to observables in controls_, so a change made
 * in code shows up without running the user's handlers. The main area is built after the sections
 * because it installs a wheel filter on their sliders and menus. Canvas signals pass through the
 * routing predicates before they reach the press, drag and release handlers.
 */
#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/detection_controller.h"
#include "app/face_blur_app.h"
#include "app/face_list_panel.h"
#include "app/ui_canvas_routing.h"
#include "app/ui_sidebar_parts.h"
#include "app/ui_startup.h"
#include "app/video/ui_video_run.h"
#include "imaging/styles.h"
#include "toolkit/ui_appearance.h"
#include "toolkit/ui_option_menu.h"
#include "toolkit/ui_pack_layout.h"

namespace gizlova {

namespace {

using appearance::bold;
using appearance::Font;
using appearance::plain;
using namespace sidebar_parts;

const QString kPlaceholderText = QStringLiteral(
    "🖼️\n\nFotoğraf yüklemek için\n'Fotoğraf Seç' butonuna tıklayın\n\nveya Ctrl+O tuşlarına basın\n\n"
    "Desteklenen: PNG, JPG, JPEG, BMP, WEBP");
// Display text only: nothing here binds a key, so a shortcut changed elsewhere has to be changed
// in this list by hand.
const QString kShortcutsText = QStringLiteral(
    "Ctrl+O: Fotoğraf Aç\nCtrl+S: Kaydet\nSpace: Yüz Algıla\nB: Bulanıklaştır\nD: Çizim Modu\n"
    "Delete: Seçili Yüzü Sil\nCtrl+A: Tümünü Seç\nEsc: Çizimden Çık\n"
    "K: Kontrol Edilecek Yeri Kabul Et\nCtrl+Z / Ctrl+Y: Geri Al / Yinele\n+ / − / 0: Yakınlaştır / Uzaklaştır / Sığdır\nF11: Tam Ekran\n"
    "Ctrl+R: Son Açılanlar\nCtrl+T: Toplu İşlem\nCtrl+Shift+V: Video İşle\nTab, Enter: Düğmeler arasında gez, bas");

QFrame* make_rule(const char* name) { return make_frame(name, QStringLiteral("gray30"), 0, 2); }

// Binds a slider both ways to an integer value; a user's move writes the whole number and
// then calls the handler with the position.
template <class Handler>
void bind_slider(QSlider* slider, Observable<int>& value, Handler handler) {
    // Set before the connection below exists, so building the window does not run the handler. The
    // slider clamps to its range, so the caller must set the range first.
    slider->setValue(value.get());
    // The watcher registered below is not removed when the slider dies. The QPointer turns null
    // then, and the watcher returns instead of touching a deleted widget.
    QPointer<QSlider> guard(slider);
    value.watch([guard](const int& v) {
        if (!guard) return;
        // Without the blocker a change made in code would come back through valueChanged and run
        // the user's handler. The slider still repaints, since that does not depend on the signal.
        const QSignalBlocker block(guard);
        guard->setValue(v);
    });
    // The observable is captured by reference, so it must outlive the slider. With the slider as
    // context object the connection ends when the slider does.
    QObject::connect(slider, &QSlider::valueChanged, slider, [&value, handler](int position) {
        // Written before the handler runs, so a handler that reads the observable sees the new
        // number: a move to 37 stores 37, then calls handler(37.0).
        value.set(position);
        handler(static_cast<double>(position));
    });
}

// Binds an option menu to a text value: it shows whatever the value holds; a choice writes
// the entry's text and then calls the handler with it.
template <class Handler>
void bind_menu(OptionMenu* menu, Observable<QString>& value, Handler handler) {
    // Shows the stored value at once; the user's handler is not involved, as it is connected
    // further down.
    menu->set_shown_text(value.get());
    QPointer<OptionMenu> guard(menu);
    value.watch([guard](const QString& text) {
        if (guard) guard->set_shown_text(text);
    });
    // activated is emitted for a user's choice and not for a change made in code, so no signal
    // blocker is needed here as it is for sliders. It also fires when the entry already shown is
    // picked again, and the handler then runs again.
    QObject::connect(menu, &QComboBox::activated, menu, [menu, &value, handler](int index) {
        // The text is stored rather than the index, so reordering the entries does not change what
        // a stored value means.
        const QString text = menu->itemText(index);
        value.set(text);
        handler(text);
    });
}

// The wheel over a slider or a menu scrolls the sidebar instead of changing a setting by accident.
class WheelToScrollBar : public QObject {
public:
    // The parent owns the filter; the target is merely observed. The two can therefore be
    // destroyed in either order.
    WheelToScrollBar(QScrollBar* target, QObject* parent) : QObject(parent), target_(target) {}

protected:
    // Returning true swallows the wheel event, so the slider or menu under the pointer never sees
    // it, even when the scroll bar is already gone. Other events return false and are handled by
    // the widget as usual.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        // sendEvent delivers before it returns, which matters because the event belongs to the
        // caller and must not be kept or queued.
        if (target_) QCoreApplication::sendEvent(target_, event);
        return true;
    }

private:
    QPointer<QScrollBar> target_;
};

}  // namespace

// Section order is screen order, as each builder appends to the same column. face_list_ and
// detection_ are called while building and must already exist; batch_ is first used on a click.
// user_settings and controls_ must hold their loaded values by now, because labels, check boxes
// and bindings take their first state from them.
void FaceBlurApp::create_ui() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    auto* window_grid = new QGridLayout(central);
    window_grid->setContentsMargins(0, 0, 0, 0);
    window_grid->setSpacing(0);
    // The photo area's column takes the spare width, so widening the window enlarges the canvas
    // and not the sidebar.
    window_grid->setColumnStretch(1, 1);
    window_grid->setRowStretch(0, 1);
    setCentralWidget(central);

    PackLayout* column = _build_sidebar(window_grid);
    _build_header_section(column);
    _build_style_section(column);
    _build_strength_section(column);
    _build_margin_section(column);
    _build_action_section(column);
    face_list_->build(column);
    _build_appearance_section(column);
    _build_help_section(column);
    // Must follow the strength, margin and appearance sections: it walks over their sliders and
    // menus to install the wheel filter, and those pointers are set there.
    _build_main_area(window_grid);
    _build_status_bar();
}

// Sidebar: a fixed-width column that scrolls vertically.
PackLayout* FaceBlurApp::_build_sidebar(QGridLayout* window_grid) {
    sidebar = named(new QFrame, "sidebar");
    appearance::style_frame(sidebar, QString(), 0, 450, 0);
    window_grid->addWidget(sidebar, 0, 0);
    auto* sidebar_box = new QVBoxLayout(sidebar);
    appearance::style_layout(sidebar_box, 5, 5, 5, 5);
    sidebar_scroll = named(new QScrollArea, "sidebar_scroll");
    // Makes the content follow the viewport's width, so widgets packed to fill stretch across the
    // sidebar. This fits with the horizontal scroll bar being switched off below.
    sidebar_scroll->setWidgetResizable(true);
    sidebar_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sidebar_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    appearance::style_frame(sidebar_scroll, QStringLiteral("transparent"));
    sidebar_scroll->viewport()->setAutoFillBackground(false);
    sidebar_box->addWidget(sidebar_scroll);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("sidebar_content"));
    content->setAutoFillBackground(false);
    auto* column = new PackLayout(content);
    // The content gets its layout before it is handed over, as QScrollArea expects, and from here
    // on the scroll area owns it. The returned column stays valid as long as that content does.
    sidebar_scroll->setWidget(content);
    return column;
}

// Header and the two file buttons.
void FaceBlurApp::_build_header_section(PackLayout* column) {
    logo_label = make_label("logo_label", QStringLiteral("🎭 Gizlova"), bold(22));
    column->pack(logo_label, centre(15, 8));
    subtitle_label =
        make_label("subtitle_label", QStringLiteral("Fotoğraflardaki yüzleri otomatik\nalgıla ve bulanıklaştır"),
                   plain(11), QStringLiteral("gray"));
    column->pack(subtitle_label, centre(0, 15));
    load_btn = make_button("load_btn", QStringLiteral("📁 Fotoğraf Seç"), bold(14), {}, {}, 0, 45);
    column->pack(load_btn, fill(15, 10, 10));
    connect(load_btn, &QPushButton::clicked, this, [this] { load_image(); });
    // The batch and, beside it, the way back into a review saved as a faces file.
    batch_row = make_frame("batch_row", QStringLiteral("transparent"));
    column->pack(batch_row, fill(15, 5, 5));
    auto* batch_line = new QHBoxLayout(batch_row);
    appearance::style_layout(batch_line, 0, 0, 0, 0, 8);
    batch_btn = make_button("batch_btn", QStringLiteral("📂 Toplu İşlem"), bold(14), QStringLiteral("#F39C12"),
                            QStringLiteral("#E67E22"), 0, 45);
    // Both buttons in this row get a stretch of 1, so they share its spare width equally.
    batch_line->addWidget(batch_btn, 1);
    connect(batch_btn, &QPushButton::clicked, this, [this] { batch_process(); });
    resume_review_btn = make_button("resume_review_btn", QStringLiteral("📂 İncelemeye Devam"), plain(12),
                                    QStringLiteral("#935116"), QStringLiteral("#7E4A0E"), 0, 45);
    resume_review_btn->setToolTip(QStringLiteral("Kaydedilmiş bir incelemeyi (yüz dosyası) açar"));
    batch_line->addWidget(resume_review_btn, 1);
    connect(resume_review_btn, &QPushButton::clicked, this, [this] { batch_->resume_review(nullptr, QString()); });
    auto* video_btn = make_button("video_btn", QStringLiteral("🎬 Video İşle"), bold(14), QStringLiteral("#8E44AD"),
                                  QStringLiteral("#7D3C98"), 0, 45);
    column->pack(video_btn, fill(15, 5, 5));
    // The video run is looked up at the click, so building the window does not need it.
    connect(video_btn, &QPushButton::clicked, this, [this] { video_run_for(*this).open_video(); });
    recent_btn = make_button("recent_btn", QStringLiteral("🕘 Son Açılanlar"), plain(12), QStringLiteral("#34495E"),
                             QStringLiteral("#2C3E50"), 0, 30);
    recent_btn->setToolTip(QStringLiteral("Ctrl+R"));
    column->pack(recent_btn, fill(15, 5, 5));
    auto* recent_menu = new QMenu(recent_btn);
    recent_menu->setObjectName(QStringLiteral("recent_menu"));
    // With a menu attached, a press opens the menu, which is why this button has no clicked
    // connection.
    recent_btn->setMenu(recent_menu);
    // Built when it opens, so it lists what settings.json holds now.
    connect(recent_menu, &QMenu::aboutToShow, this, [this, recent_menu] {
        // Deletes the actions of the previous opening together with their connections; without it
        // the list would grow by a full set each time.
        recent_menu->clear();
        // Read from the settings record in memory, not from disk. recent_files drops duplicates
        // and empty texts and stops at kMaxRecentFiles, so at most 8 entries follow.
        const QStringList paths = recent_files(user_settings);
        // A disabled line stands in for an empty list, so the button still opens something
        // readable.
        if (paths.isEmpty()) recent_menu->addAction(QStringLiteral("(Henüz yok)"))->setEnabled(false);
        for (const QString& path : paths) {
            QAction* entry = recent_menu->addAction(QFileInfo(path).fileName());
            entry->setToolTip(path);
            entry->setData(path);
            // A photo that was moved or deleted stays listed but cannot be chosen. The check is
            // made once per opening, so a file removed while the menu is open is not noticed here.
            entry->setEnabled(QFileInfo(path).isFile());
            // The path is captured by value, because the list it comes from is gone by the time an
            // entry is chosen.
            connect(entry, &QAction::triggered, this, [this, path] { open_another_photo(path); });
        }
    });
    separator1 = make_rule("separator1");
    column->pack(separator1, fill(15, 10, 10));
    separator2 = make_rule("separator2");
    column->pack(separator2, fill(15, 15, 15));
}

// Style choice.
void FaceBlurApp::_build_style_section(PackLayout* column) {
    style_label = make_label("style_label", QStringLiteral("🎨 Bulanıklaştırma Stili"), bold(14));
    column->pack(style_label, west(15, 0, 5));
    // Owned by the sidebar's content widget, so the group lives as long as the radios it ties
    // together.
    auto* style_group = new QButtonGroup(column->parentWidget());
    // The length is passed along because a string_view need not end in a null character.
    const auto text = [](std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); };
    const struct {
        // Address of the window's own pointer for this style, so a single loop can both create the
        // radio and store it in the right field.
        QRadioButton** field;
        Style style;
    } styles[] = {
        {&style_gaussian, Style::Gaussian}, {&style_pixelate, Style::Pixelate}, {&style_black, Style::Black},
        {&style_color, Style::Color},       {&style_emoji, Style::Emoji},
    };
    for (const auto& s : styles) {
        const StyleInfo& info = s.style.info();
        auto* radio = named(new QRadioButton(text(info.icon) + QLatin1Char(' ') + text(info.display_name)),
                            (QStringLiteral("style_") + text(info.id)).toUtf8().constData());
        appearance::style_font(radio, {});
        const QString value = text(info.id);
        // The style's id is kept on the button itself; show_style compares this property with the
        // observable to find the radio to check.
        radio->setProperty("gz_value", value);
        radio->setCursor(Qt::PointingHandCursor);
        style_group->addButton(radio);
        column->pack(radio, west(25, 2, 2));
        *s.field = radio;
        // Choosing another style toggles two radios, the old one off and the new one on. Reacting
        // to the one switched on gives a single write for each choice.
        connect(radio, &QRadioButton::toggled, this, [this, value](bool on) {
            if (on) controls_.blur_style.set(value);
        });
    }
    // The radio whose value is in controls_.blur_style is the chosen one, also when code changes it.
    auto show_style = [group = QPointer<QButtonGroup>(style_group)](const QString& style) {
        if (!group) return;
        // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted while
        // the states are rewritten. A value that matches no radio thus leaves all five unchecked.
        group->setExclusive(false);
        for (QAbstractButton* b : group->buttons()) {
            // Keeps toggled quiet, so showing the observable's value does not write to the
            // observable again.
            const QSignalBlocker block(b);
            b->setChecked(b->property("gz_value").toString() == style);
        }
        // Put back so that a user's click once more unchecks the previous choice.
        group->setExclusive(true);
    };
    // Checks the radio for the current style now; the watcher on the next line takes care of later
    // changes.
    show_style(controls_.blur_style.get());
    controls_.blur_style.watch(show_style);
    separator2b = make_rule("separator2b");
    column->pack(separator2b, fill(15, 10, 10));
}

// Strength.
void FaceBlurApp::_build_strength_section(PackLayout* column) {
    blur_label = make_label("blur_label", QStringLiteral("Bulanıklaştırma Seviyesi"), bold(14));
    column->pack(blur_label, west(15));
    blur_value_label = make_label("blur_value_label", QString::number(controls_.blur_strength.get()), bold(20),
                                  QStringLiteral("#3B8ED0"));
    column->pack(blur_value_label, centre(5, 5));
    blur_slider = named(new QSlider(Qt::Horizontal), "blur_slider");
    // Has to come before bind_slider: under QSlider's default range of 0 to 99 a stored strength
    // of 100 would be clamped to 99 and stay there. Starting at 1 means the slider cannot pick a
    // strength of 0.
    blur_slider->setRange(1, 100);
    blur_slider->setCursor(Qt::PointingHandCursor);
    column->pack(blur_slider, fill(15, 0, 0));
    bind_slider(blur_slider, controls_.blur_strength, [this](double v) { on_blur_change(v); });
    privacy_floor_check =
        named(new QCheckBox(QStringLiteral("🛡️ Tanınmazlık güvencesi")), "privacy_floor_check");
    privacy_floor_check->setToolTip(
        QStringLiteral("Bulanıklaştırma ve pikselleştirme, yüzün boyutunun gerektirdiğinden zayıf uygulanmaz."));
    appearance::style_font(privacy_floor_check, appearance::plain(12));
    privacy_floor_check->setCursor(Qt::PointingHandCursor);
    // Ticked before toggled is connected, so showing the stored state does not count as a user's
    // change.
    privacy_floor_check->setChecked(controls_.privacy_floor);
    column->pack(privacy_floor_check, {15, 5, 0, false, PackLayout::Anchor::West});
    connect(privacy_floor_check, &QCheckBox::toggled, this, [this](bool on) { set_privacy_floor_enabled(on); });

    suggestion_frame = make_frame("suggestion_frame", QStringLiteral("transparent"));
    column->pack(suggestion_frame, fill(15, 5, 0));
    auto* suggestion_column = new PackLayout(suggestion_frame);
    suggestion_label = make_label("suggestion_label", QStringLiteral("✨ Akıllı Öneri: (Henüz yok)"), italic(11),
                                  QStringLiteral("#FFA500"), 200, true);
    suggestion_column->pack(suggestion_label, west(0));
    apply_suggestion_btn = make_button("apply_suggestion_btn", QStringLiteral("🪄 Öneriyi Uygula"), plain(11),
                                       QStringLiteral("#34495E"), QStringLiteral("#2C3E50"), 100, 24);
    // Packed into the sidebar column and not into suggestion_frame, so the frame's visibility does
    // not affect the button.
    column->pack(apply_suggestion_btn, {15, 2, 2, false, Anchor::East});
    // There is no suggestion to apply when the window opens, so the button starts disabled.
    apply_suggestion_btn->setEnabled(false);
    connect(apply_suggestion_btn, &QPushButton::clicked, this, [this] { apply_smart_suggestion(); });
    separator_margin = make_rule("separator_margin");
    column->pack(separator_margin, fill(15, 10, 10));
}

// Margin.
void FaceBlurApp::_build_margin_section(PackLayout* column) {
    margin_label = make_label("margin_label", QStringLiteral("Yüz Alanı Genişletme (%)"), bold(14));
    column->pack(margin_label, west(15));
    // %1 is replaced by the number and the last percent sign stays as it is: a margin of 20 reads
    // "20%".
    margin_value_label = make_label("margin_value_label", QStringLiteral("%1%").arg(controls_.face_margin.get()),
                                    bold(20), QStringLiteral("#2ECC71"));
    column->pack(margin_value_label, centre(5, 5));
    margin_slider = named(new QSlider(Qt::Horizontal), "margin_slider");
    // Unlike strength, 0 is allowed here. The range is again set before the binding, so that 100
    // is not clamped.
    margin_slider->setRange(0, 100);
    margin_slider->setCursor(Qt::PointingHandCursor);
    column->pack(margin_slider, fill(15, 0, 0));
    bind_slider(margin_slider, controls_.face_margin, [this](double v) { on_margin_change(v); });
    separator3 = make_rule("separator3");
    column->pack(separator3, fill(15, 10, 10));
}

// Actions.
void FaceBlurApp::_build_action_section(PackLayout* column) {
    detect_btn = make_button("detect_btn", QStringLiteral("🔍 Yüzleri Algıla"), plain(14), QStringLiteral("#2D7D46"),
                             QStringLiteral("#236B38"), 0, 40);
    column->pack(detect_btn, fill(15, 5, 5));
    connect(detect_btn, &QPushButton::clicked, this, [this] { detect_faces(); });
    // Called between two pack calls so that the option lands directly under the detect button. It
    // starts on unless the settings member is exactly false.
    detection_->build_thorough_option(column, thorough_detection(user_settings));
    draw_mode_btn = make_button("draw_mode_btn", QStringLiteral("✏️ Manuel Yüz Çiz"), plain(14),
                                QStringLiteral("#3498DB"), QStringLiteral("#2980B9"), 0, 40);
    column->pack(draw_mode_btn, fill(15, 5, 5));
    connect(draw_mode_btn, &QPushButton::clicked, this, [this] { toggle_drawing_mode(); });
    draw_mode_label = make_label("draw_mode_label", QString(), plain(11), QStringLiteral("#3498DB"));
    column->pack(draw_mode_label, west(15));
    blur_btn = make_button("blur_btn", QStringLiteral("✨ Seçilenleri Bulanıklaştır"), plain(14),
                           QStringLiteral("#9B59B6"), QStringLiteral("#7D3C98"), 0, 40);
    column->pack(blur_btn, fill(15, 5, 5));
    connect(blur_btn, &QPushButton::clicked, this, [this] { apply_blur(); });
    save_btn = make_button("save_btn", QStringLiteral("💾 Farklı Kaydet"), plain(14), QStringLiteral("#E67E22"),
                           QStringLiteral("#D35400"), 0, 40);
    column->pack(save_btn, fill(15, 5, 5));
    connect(save_btn, &QPushButton::clicked, this, [this] { save_image(); });
    lossless_jpeg_check = named(new QCheckBox(QStringLiteral("💎 JPEG'de yüz dışı kayıpsız")), "lossless_jpeg_check");
    lossless_jpeg_check->setToolTip(
        QStringLiteral("JPEG fotoğraf JPEG olarak kaydedilirken yüzlere dokunmayan bloklar fotoğraftaki gibi kalır; "
                       "yalnızca yüzlerin bulunduğu bloklar yeniden kodlanır."));
    appearance::style_font(lossless_jpeg_check, appearance::plain(12));
    lossless_jpeg_check->setCursor(Qt::PointingHandCursor);
    // Set ahead of the connection, so opening the window does not run set_lossless_jpeg_enabled.
    lossless_jpeg_check->setChecked(controls_.lossless_jpeg);
    column->pack(lossless_jpeg_check, {15, 0, 5, false, PackLayout::Anchor::West});
    connect(lossless_jpeg_check, &QCheckBox::toggled, this, [this](bool on) { set_lossless_jpeg_enabled(on); });
    // Starts unticked and has no toggled connection here, unlike the privacy and lossless boxes,
    // and settings_file_bytes writes no member for it. The choice therefore lives in the widget
    // and is not remembered by the settings file.
    audit_record_check = named(new QCheckBox(QStringLiteral("🧾 Denetim kaydı da yaz")), "audit_record_check");
    audit_record_check->setToolTip(
        QStringLiteral("Kaydedilen fotoğrafın yanına {ad}.json yazılır: girişin ve çıkışın SHA-256'sı, ayarlar, "
                       "her yüz bölgesi ve kaynağı; çıkışın incelenen dosya olduğu buradan denetlenebilir."));
    appearance::style_font(audit_record_check, appearance::plain(12));
    audit_record_check->setCursor(Qt::PointingHandCursor);
    column->pack(audit_record_check, {15, 0, 5, false, PackLayout::Anchor::West});
    reset_btn = make_button("reset_btn", QStringLiteral("🔄 Sıfırla"), plain(14), QStringLiteral("#555555"),
                            QStringLiteral("#444444"), 0, 40);
    column->pack(reset_btn, fill(15, 5, 5));
    connect(reset_btn, &QPushButton::clicked, this, [this] { reset_image(); });
    history_buttons_frame = make_frame("history_buttons_frame", QStringLiteral("transparent"));
    column->pack(history_buttons_frame, fill(15, 5, 5));
    auto* history_row = new QHBoxLayout(history_buttons_frame);
    appearance::style_layout(history_row, 0, 0, 0, 0, 8);
    undo_btn = make_button("undo_btn", QStringLiteral("↩️ Geri Al"), plain(12), QStringLiteral("#555555"),
                           QStringLiteral("#444444"), 0, 30);
    undo_btn->setToolTip(QStringLiteral("Ctrl+Z"));
    history_row->addWidget(undo_btn, 1);
    connect(undo_btn, &QPushButton::clicked, this, [this] { undo(); });
    redo_btn = make_button("redo_btn", QStringLiteral("↪️ Yinele"), plain(12), QStringLiteral("#555555"),
                           QStringLiteral("#444444"), 0, 30);
    redo_btn->setToolTip(QStringLiteral("Ctrl+Y"));
    history_row->addWidget(redo_btn, 1);
    connect(redo_btn, &QPushButton::clicked, this, [this] { redo(); });
    compare_btn = make_button("compare_btn", QStringLiteral("👁️ Orijinal/İşlenmiş (Basılı Tut)"), plain(12),
                              QStringLiteral("#34495E"), QStringLiteral("#2C3E50"), 0, 30);
    column->pack(compare_btn, fill(15, 5, 5));
    // Held down it shows the photo as loaded; released, the result again.
    connect(compare_btn, &QPushButton::pressed, this, [this] { show_original(); });
    // pressed and released are used instead of clicked because the view has to change for the time
    // the button is held. Dragging the pointer off the held button also emits released, so the
    // result returns then too.
    connect(compare_btn, &QPushButton::released, this, [this] { show_processed(); });
    separator4 = make_rule("separator4");
    column->pack(separator4, fill(15, 15, 15));
}

// Status bar: along the window's bottom edge, so the status, a scan's progress and the face
// count stay in view however long the sidebar is.
void FaceBlurApp::_build_status_bar() {
    // A fixed height (two lines of status) so a longer status never resizes the canvas.
    status_frame = make_frame("status_frame", QStringLiteral("gray20"), 0, 56);
    auto* row = new QHBoxLayout(status_frame);
    appearance::style_layout(row, 12, 4, 12, 4, 12);
    status_label =
        make_label("status_label", QStringLiteral("📷 Bir fotoğraf seçin"), plain(12), QStringLiteral("gray"), 0, true);
    status_label->setProperty("gz_on_dark", true);  // the status bar is dark in both modes
    // make_label has already styled the label by the time the property is set, so it is styled
    // once more with the property in place.
    appearance::restyle(status_label);
    row->addWidget(status_label, 1);
    status_detail_label = make_label("status_detail_label", QString(), plain(12), QStringLiteral("gray"), 0, true);
    status_detail_label->setProperty("gz_on_dark", true);
    appearance::restyle(status_detail_label);
    // Hidden until show_status_detail gets a text, which leaves the whole stretch to the main
    // status.
    status_detail_label->hide();
    // Long lines wrap within the bar's two lines instead of pushing the face count out of view.
    status_label->setWordWrap(true);
    status_detail_label->setWordWrap(true);
    row->addWidget(status_detail_label, 1);
    status_progress = named(new QProgressBar, "status_progress");
    status_progress->setRange(0, 100);
    status_progress->setFixedWidth(appearance::scaled(180));
    // QProgressBar replaces %p with the percentage and keeps the sign after it, so 45 of 100 shows
    // "45%".
    status_progress->setFormat(QStringLiteral("%p%"));
    status_progress->hide();
    row->addWidget(status_progress);
    face_count_label = make_label("face_count_label", QString(), bold(14), QStringLiteral("#3B8ED0"));
    row->addWidget(face_count_label);
    auto* bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("status_bar"));
    bar->setSizeGripEnabled(false);
    // The stretch gives the frame the full width of the bar. It is an ordinary status bar item, so
    // a temporary QStatusBar::showMessage text would cover it while shown.
    bar->addWidget(status_frame, 1);
    setStatusBar(bar);
}

// An empty text hides the label, so its half of the row goes back to the main status. A null label
// makes the call do nothing.
void FaceBlurApp::show_status_detail(const QString& text) {
    if (!status_detail_label) return;
    status_detail_label->setText(text);
    status_detail_label->setVisible(!text.isEmpty());
}

// A negative percent means no progress to show and hides the bar; 0 and above shows it. A null bar
// makes the call do nothing.
void FaceBlurApp::show_status_progress(int percent) {
    if (!status_progress) return;
    if (percent < 0) {
        status_progress->hide();
        return;
    }
    // QProgressBar ignores a value outside its range, so 130 passed on as it is would leave the
    // old figure standing; capped, it shows 100. The value is set before show, so a bar coming
    // back does not first appear with its previous figure.
    status_progress->setValue(std::min(percent, 100));
    status_progress->show();
}

// Appearance settings.
void FaceBlurApp::_build_appearance_section(PackLayout* column) {
    separator_theme = make_rule("separator_theme");
    column->pack(separator_theme, fill(15, 15, 15));
    theme_label = make_label("theme_label", QStringLiteral("🎨 Görünüm Ayarları"), bold(14));
    column->pack(theme_label, west(15));
    theme_mode_label = make_label("theme_mode_label", QStringLiteral("Tema Modu:"), plain(12));
    column->pack(theme_mode_label, west(25, 5, 0));
    // The entry texts are also the values: bind_menu stores the chosen text and passes it to
    // change_appearance_mode. Renaming an entry changes what is stored, not just what is shown.
    auto* mode_menu = named(new OptionMenu({"System", "Dark", "Light"}), "theme_mode_menu");
    appearance::style_font(mode_menu, {});
    theme_mode_menu = mode_menu;
    column->pack(mode_menu, fill(25, 5, 5));
    bind_menu(mode_menu, controls_.appearance_mode, [this](const QString& t) { change_appearance_mode(t); });
    color_theme_label = make_label("color_theme_label", QStringLiteral("Renk Paleti:"), plain(12));
    column->pack(color_theme_label, west(25, 5, 0));
    auto* theme_menu = named(new OptionMenu({"blue", "green", "dark-blue"}), "color_theme_menu");
    appearance::style_font(theme_menu, {});
    color_theme_menu = theme_menu;
    column->pack(theme_menu, fill(25, 5, 5));
    bind_menu(theme_menu, controls_.color_theme, [this](const QString& t) { change_color_theme(t); });
    scaling_label = make_label("scaling_label", QStringLiteral("Arayüz Ölçeği:"), plain(12));
    column->pack(scaling_label, west(25, 5, 0));
    // The offered scales all lie within parse_scaling's 50 to 300 percent, "120%" giving 1.2. The
    // range is wider than the menu, so a hand-written "150%" in the settings file is accepted
    // although it is not an entry.
    auto* scale_menu = named(new OptionMenu({"80%", "90%", "100%", "110%", "120%"}), "scaling_menu");
    appearance::style_font(scale_menu, {});
    scaling_menu = scale_menu;
    column->pack(scale_menu, fill(25, 5, 5));
    bind_menu(scale_menu, controls_.ui_scaling, [this](const QString& t) { change_scaling(t); });
    // The version is joined to the text by literal concatenation, so GIZLOVA_VERSION has to be a
    // macro holding a string literal; a variable would not compile.
    version_label =
        make_label("version_label", QStringLiteral("Gizlova v" GIZLOVA_VERSION), plain(10), QStringLiteral("gray40"));
    column->pack(version_label, centre(20, 20));
}

// Help.
void FaceBlurApp::_build_help_section(PackLayout* column) {
    shortcuts_frame = make_frame("shortcuts_frame", QStringLiteral("gray20"), 6);
    column->pack(shortcuts_frame, fill(10, 5, 5));
    auto* shortcuts_column = new PackLayout(shortcuts_frame);
    shortcuts_title = make_label("shortcuts_title", QStringLiteral("⌨️ Klavye Kısayolları"), bold(12),
                                 QStringLiteral("#3B8ED0"));
    shortcuts_column->pack(shortcuts_title, centre(10, 5));
    shortcuts_label = make_label("shortcuts_label", kShortcutsText, plain(10), QStringLiteral("gray70"), 0, true);
    shortcuts_column->pack(shortcuts_label, centre(0, 10, 10));
    tip_label = make_label("tip_label", QStringLiteral("💡 Hızlı Başlangıç: Ctrl+O ile fotoğraf açın!"), plain(10),
                           QStringLiteral("#FFA500"), 260);
    column->pack(tip_label, centre(10, 10, 15));
}

// Main area: frame, rounded image frame, canvas.
void FaceBlurApp::_build_main_area(QGridLayout* window_grid) {
    main_frame = make_frame("main_frame", QStringLiteral("gray10"), 0);
    // An extra layout whose purpose is the margin round main_frame. window_grid has no margins of
    // its own, so that the sidebar can touch the window's edge.
    auto* main_pad = new QGridLayout;
    appearance::style_layout(main_pad, 10, 10, 10, 10);
    main_pad->addWidget(main_frame, 0, 0);
    window_grid->addLayout(main_pad, 0, 1);
    auto* main_grid = new QGridLayout(main_frame);
    appearance::style_layout(main_grid, 20, 20, 20, 20);
    main_grid->setRowStretch(0, 1);
    main_grid->setColumnStretch(0, 1);
    image_frame = make_frame("image_frame", QStringLiteral("gray15"), 15);
    main_grid->addWidget(image_frame, 0, 0);
    auto* image_grid = new QGridLayout(image_frame);
    appearance::style_layout(image_grid, 10, 10, 10, 10);
    image_grid->setRowStretch(0, 1);
    image_grid->setColumnStretch(0, 1);
    canvas = named(new Canvas, "canvas");
    canvas->setBackgroundBrush(QColor(0x25, 0x25, 0x25));
    canvas->setStyleSheet(QStringLiteral("QGraphicsView#canvas { background: #252525; border: none; }"));
    canvas->setFrameShape(QFrame::NoFrame);
    // A focused view would take key presses for itself, such as the arrows for scrolling. Without
    // focus it leaves them to the rest of the window.
    canvas->setFocusPolicy(Qt::NoFocus);
    canvas->viewport()->setCursor(Qt::ArrowCursor);
    // Files dropped on the photo go to the window, which opens them.
    canvas->setAcceptDrops(false);
    // A scroll area receives drops on its viewport, so switching off the outer widget alone would
    // not let them through to the window.
    canvas->viewport()->setAcceptDrops(false);
    image_grid->addWidget(canvas, 0, 0);

    // A photo opened before the window was laid out, a new interface scale or a resized window:
    // fit the picture to the new size once the resizes of this layout pass are over.
    connect(canvas, &Canvas::resized, this, [this] {
        // One refit is enough for a burst of resizes: three in the same layout pass set the flag
        // once and queue a single timer, and the two later ones return here.
        if (refit_pending_) return;
        refit_pending_ = true;
        // A zero timeout runs when control is back in the event loop, after the current layout
        // pass. With the window as context the call is dropped if the window is destroyed first.
        QTimer::singleShot(0, this, [this] {
            // Cleared before the refit, so a resize that the refit itself causes can queue another
            // one instead of being lost.
            refit_pending_ = false;
            refit_picture();
        });
    });

    // Plain left-button gestures select and draw; Shift+left is the pan gesture bound with the shortcuts.
    // Where the pointer is tells the Delete key which face is meant.
    const auto note_pointer = [this](const CanvasEvent& e) {
        // Recorded before the routing check, so the position is also kept for gestures that the
        // selection handlers do not get, such as Shift+left or another button.
        drawing_.pointer_on_canvas = true;
        drawing_.pointer_x = e.x;
        drawing_.pointer_y = e.y;
    };
    connect(canvas, &Canvas::mouse_pressed, this, [this, note_pointer](const CanvasEvent& e) {
        note_pointer(e);
        if (routes_to_canvas_press(e)) on_canvas_press(e);
    });
    connect(canvas, &Canvas::mouse_moved, this, [this, note_pointer](const CanvasEvent& e) {
        note_pointer(e);
        // A move event carries no button of its own, so the drag test looks at the buttons held
        // down, where the press test looks at the one that caused the event. A move with nothing
        // held just updates the pointer position.
        if (routes_to_canvas_drag(e)) on_canvas_drag(e);
    });
    // The coordinates keep their last values, so they mean something only while pointer_on_canvas
    // is true.
    connect(canvas, &Canvas::pointer_left, this, [this] { drawing_.pointer_on_canvas = false; });
    connect(canvas, &Canvas::mouse_released, this, [this](const CanvasEvent& e) {
        // Shift is not checked on release: a drag begun without it still gets its end if Shift
        // goes down midway, and the release after a Shift+left pan arrives here as well.
        if (routes_to_canvas_release(e)) on_canvas_release(e);
    });

    QFont placeholder_font(QStringLiteral("Segoe UI"));
    placeholder_font.setPointSizeF(14);
    // The position is a fixed point on the canvas, and the id is kept in a field so that later
    // code can refer to this text item.
    placeholder_text_id = canvas->create_text(400, 300, kPlaceholderText,
                                              appearance::named_color(QStringLiteral("gray")), placeholder_font);

    auto* wheel_filter = new WheelToScrollBar(sidebar_scroll->verticalScrollBar(), sidebar);
    // The list's type is spelled out because the pointers have different classes and have to be
    // converted to QWidget* to share one list.
    for (QWidget* w :
         std::initializer_list<QWidget*>{blur_slider, margin_slider, theme_mode_menu, color_theme_menu, scaling_menu}) {
        // The filter sits on the closed menu widget; the list a menu opens is a separate widget,
        // so the wheel still scrolls inside it.
        w->installEventFilter(wheel_filter);
    }

    // The window starts with no photo drawn: a null image and id 0, with just the placeholder text
    // on the canvas.
    canvas_image = QImage();
    canvas_image_id = 0;
}

}  // namespace gizlova
