/*
 * Drives a running application window and checks that its sidebar, canvas and status bar start out
 * as laid out and stay in step with the values behind them. Most tests take the window from the
 * AppTest fixture through app, then compare widget pointers, texts, fonts and geometry with what
 * is expected. packed() reads the order of widgets out of a layout and text_of() reads a widget's
 * caption whatever its kind. Two further groups need no window: they check which mouse events are
 * routed to the selection handlers and how colour names resolve.
 */
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsItem>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWheelEvent>
#include <QtTest/QTest>

#include "app/ui_canvas_routing.h"
#include "support/app_fixture.h"
#include "toolkit/ui_appearance.h"
#include "toolkit/ui_option_menu.h"
#include "toolkit/ui_pack_layout.h"

namespace gizlova::testing {
namespace {

// The kinds are tried in this order, so shown_text() is asked only of a widget that is neither a
// QLabel nor a QAbstractButton. Frames, sliders, other widgets and a null pointer give a null
// QString. Qt treats null and empty strings as equal, so such widgets match the {} in the table
// below.
QString text_of(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
    if (auto* menu = dynamic_cast<OptionMenu*>(w)) return menu->shown_text();
    return {};
}

// Lists the widgets the container's layout manages directly, in layout order. Spacers and nested
// layouts have no widget() and are skipped, so what sits inside a nested layout or a child frame
// is not listed. Hidden widgets are included, as a layout keeps their items. A container without a
// layout gives an empty list.
std::vector<QWidget*> packed(QWidget* container) {
    std::vector<QWidget*> out;
    QLayout* layout = container->layout();
    for (int i = 0; layout && i < layout->count(); ++i) {
        if (QWidget* w = layout->itemAt(i)->widget()) out.push_back(w);
    }
    return out;
}

using SidebarTest = AppTest;

// Holds the whole column against one table. A widget added to, moved in or taken out of the
// sidebar's layout needs the same change at the same place in rows, or the size check or the
// pointer comparison fails.
TEST_F(SidebarTest, WidgetsInOrderWithTextsAndFonts) {
    struct Row {
        QWidget* widget;
        // Serves twice: as the label in failure traces and as the objectName the widget must
        // carry.
        const char* name;
        QString text;
        double font_size;  // 0: not checked
        // Compared only together with font_size, so the false in a row whose size is 0 says
        // nothing about that widget's weight.
        bool bold;
    };
    FaceBlurApp& a = *app;
    // The row order is the expected order from top to bottom. The video button is fetched by
    // object name, so renaming it gives a null pointer here, which the ASSERT_NE in the loop
    // reports before anything is read through it.
    const Row rows[] = {
        {a.widgets().logo_label, "logo_label", QStringLiteral("🎭 Gizlova"), 22, true},
        {a.widgets().subtitle_label, "subtitle_label",
         QStringLiteral("Fotoğraflardaki yüzleri otomatik\nalgıla ve bulanıklaştır"), 11, false},
        {a.widgets().load_btn, "load_btn", QStringLiteral("📁 Fotoğraf Seç"), 14, true},
        {a.widgets().batch_row, "batch_row", {}, 0, false},
        {a.findChild<QPushButton*>("video_btn"), "video_btn", QStringLiteral("🎬 Video İşle"), 14, true},
        {a.widgets().recent_btn, "recent_btn", QStringLiteral("🕘 Son Açılanlar"), 12, false},
        {a.widgets().separator1, "separator1", {}, 0, false},
        {a.widgets().separator2, "separator2", {}, 0, false},
        {a.widgets().style_label, "style_label", QStringLiteral("🎨 Bulanıklaştırma Stili"), 14, true},
        {a.widgets().style_gaussian, "style_gaussian", QStringLiteral("🌫️ Gaussian Blur"), 0, false},
        {a.widgets().style_pixelate, "style_pixelate", QStringLiteral("🔲 Pikselleştirme"), 0, false},
        {a.widgets().style_black, "style_black", QStringLiteral("⬛ Siyah Kutu"), 0, false},
        {a.widgets().style_color, "style_color", QStringLiteral("🎨 Renk Dolgusu"), 0, false},
        {a.widgets().style_emoji, "style_emoji", QStringLiteral("😊 Emoji"), 0, false},
        {a.widgets().separator2b, "separator2b", {}, 0, false},
        {a.widgets().blur_label, "blur_label", QStringLiteral("Bulanıklaştırma Seviyesi"), 14, true},
        {a.widgets().blur_value_label, "blur_value_label", QStringLiteral("3"), 20, true},
        {a.widgets().blur_slider, "blur_slider", {}, 0, false},
        {a.widgets().privacy_floor_check, "privacy_floor_check", QStringLiteral("🛡️ Tanınmazlık güvencesi"), 12,
         false},
        {a.widgets().suggestion_frame, "suggestion_frame", {}, 0, false},
        {a.widgets().apply_suggestion_btn, "apply_suggestion_btn", QStringLiteral("🪄 Öneriyi Uygula"), 11, false},
        {a.widgets().separator_margin, "separator_margin", {}, 0, false},
        {a.widgets().margin_label, "margin_label", QStringLiteral("Yüz Alanı Genişletme (%)"), 14, true},
        {a.widgets().margin_value_label, "margin_value_label", QStringLiteral("15%"), 20, true},
        {a.widgets().margin_slider, "margin_slider", {}, 0, false},
        {a.widgets().separator3, "separator3", {}, 0, false},
        {a.widgets().detect_btn, "detect_btn", QStringLiteral("🔍 Yüzleri Algıla"), 14, false},
        {a.detection()->thorough_check(), "thorough_check", QStringLiteral("🔍 Kapsamlı tarama (kalabalık fotoğraflar)"),
         12, false},
        {a.detection()->thorough_hint_label(), "thorough_hint_label",
         QStringLiteral("💡 Bu fotoğrafta kapsamlı tarama daha çok yüz bulabilir."), 11, false},
        {a.widgets().draw_mode_btn, "draw_mode_btn", QStringLiteral("✏️ Manuel Yüz Çiz"), 14, false},
        {a.widgets().draw_mode_label, "draw_mode_label", QString(), 11, false},
        {a.widgets().blur_btn, "blur_btn", QStringLiteral("✨ Seçilenleri Bulanıklaştır"), 14, false},
        {a.widgets().save_btn, "save_btn", QStringLiteral("💾 Farklı Kaydet"), 14, false},
        {a.widgets().lossless_jpeg_check, "lossless_jpeg_check", QStringLiteral("💎 JPEG'de yüz dışı kayıpsız"), 12,
         false},
        {a.widgets().audit_record_check, "audit_record_check", QStringLiteral("🧾 Denetim kaydı da yaz"), 12, false},
        {a.widgets().reset_btn, "reset_btn", QStringLiteral("🔄 Sıfırla"), 14, false},
        {a.widgets().history_buttons_frame, "history_buttons_frame", {}, 0, false},
        {a.widgets().compare_btn, "compare_btn", QStringLiteral("👁️ Orijinal/İşlenmiş (Basılı Tut)"), 12,
         false},
        {a.widgets().separator4, "separator4", {}, 0, false},
        {a.face_list()->title_label(), "face_selection_label", QStringLiteral("🎯 Yüz Listesi"), 14, true},
        {a.face_list()->info_label(), "face_selection_info",
         QStringLiteral("Yüzleri algılayın veya manuel çizin\nSonra bulanıklaştırmak istediklerinizi seçin"), 11,
         false},
        {a.face_list()->select_buttons_frame(), "select_buttons_frame", {}, 0, false},
        {a.face_list()->rows_frame(), "face_checkboxes_frame", {}, 0, false},
        {a.widgets().separator_theme, "separator_theme", {}, 0, false},
        {a.widgets().theme_label, "theme_label", QStringLiteral("🎨 Görünüm Ayarları"), 14, true},
        {a.widgets().theme_mode_label, "theme_mode_label", QStringLiteral("Tema Modu:"), 12, false},
        {a.widgets().theme_mode_menu, "theme_mode_menu", QStringLiteral("dark"), 0, false},
        {a.widgets().color_theme_label, "color_theme_label", QStringLiteral("Renk Paleti:"), 12, false},
        {a.widgets().color_theme_menu, "color_theme_menu", QStringLiteral("blue"), 0, false},
        {a.widgets().scaling_label, "scaling_label", QStringLiteral("Arayüz Ölçeği:"), 12, false},
        {a.widgets().scaling_menu, "scaling_menu", QStringLiteral("100%"), 0, false},
        {a.widgets().version_label, "version_label", QStringLiteral("Gizlova v" GIZLOVA_VERSION), 10, false},
        {a.widgets().shortcuts_frame, "shortcuts_frame", {}, 0, false},
        {a.widgets().tip_label, "tip_label", QStringLiteral("💡 Hızlı Başlangıç: Ctrl+O ile fotoğraf açın!"), 10, false},
    };
    const std::vector<QWidget*> column = packed(a.widgets().sidebar_scroll->widget());
    // Must be an ASSERT: the loop runs over column but indexes rows with the same i, so a column
    // longer than the table would read past its end.
    ASSERT_EQ(column.size(), std::size(rows));
    // Starts at -1 so that a first row at top 0 passes. QRect::bottom() is the last row of pixels
    // inside the rectangle: a widget at top 0 with height 45 has bottom 44, and the next one,
    // starting at 45, passes with 45 >= 44.
    int previous_bottom = -1;
    for (size_t i = 0; i < column.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        ASSERT_NE(row.widget, nullptr);
        EXPECT_EQ(column[i], row.widget);
        EXPECT_EQ(row.widget->objectName(), row.name);
        EXPECT_EQ(text_of(row.widget), row.text);
        if (row.font_size > 0) {
            // pointSizeF() returns -1 for a font sized in pixels, so this also requires that the
            // size was set in points.
            EXPECT_DOUBLE_EQ(row.widget->font().pointSizeF(), row.font_size);
            EXPECT_EQ(row.widget->font().bold(), row.bold);
        }
        // Stacked top to bottom, each inside the column's width; a hidden row takes no place.
        if (row.widget->isHidden()) continue;
        // Geometry is relative to the parent, the scrolled column, so the values do not depend on
        // how far the sidebar is scrolled. previous_bottom is updated only here, so a row after a
        // hidden one is measured against the last row that was not hidden.
        const QRect g = row.widget->geometry();
        EXPECT_GE(g.top(), previous_bottom);
        EXPECT_GE(g.left(), 0);
        EXPECT_LE(g.right(), a.widgets().sidebar_scroll->viewport()->width());
        previous_bottom = g.bottom();
    }

    // Rows inside frames.
    EXPECT_EQ(packed(a.widgets().suggestion_frame), std::vector<QWidget*>{a.widgets().suggestion_label});
    EXPECT_EQ(a.widgets().suggestion_label->text(), QStringLiteral("✨ Akıllı Öneri: (Henüz yok)"));
    EXPECT_TRUE(a.widgets().suggestion_label->font().italic());
    EXPECT_EQ(packed(a.face_list()->select_buttons_frame()),
              (std::vector<QWidget*>{a.face_list()->select_all_button(), a.face_list()->select_none_button()}));
    EXPECT_EQ(a.face_list()->select_all_button()->text(), QStringLiteral("Tümünü Seç"));
    EXPECT_EQ(a.face_list()->select_none_button()->text(), QStringLiteral("Tümünü Kaldır"));
    EXPECT_LT(a.face_list()->select_all_button()->x(), a.face_list()->select_none_button()->x());
    // The batch and the resume of a saved review side by side.
    EXPECT_EQ(packed(a.widgets().batch_row),
              (std::vector<QWidget*>{a.widgets().batch_btn, a.widgets().resume_review_btn}));
    EXPECT_EQ(a.widgets().batch_btn->text(), QStringLiteral("📂 Toplu İşlem"));
    EXPECT_DOUBLE_EQ(a.widgets().batch_btn->font().pointSizeF(), 14);
    EXPECT_TRUE(a.widgets().batch_btn->font().bold());
    EXPECT_EQ(a.widgets().resume_review_btn->text(), QStringLiteral("📂 İncelemeye Devam"));
    EXPECT_LT(a.widgets().batch_btn->x(), a.widgets().resume_review_btn->x());
    EXPECT_EQ(packed(a.widgets().history_buttons_frame),
              (std::vector<QWidget*>{a.widgets().undo_btn, a.widgets().redo_btn}));
    EXPECT_EQ(a.widgets().undo_btn->text(), QStringLiteral("↩️ Geri Al"));
    EXPECT_EQ(a.widgets().redo_btn->text(), QStringLiteral("↪️ Yinele"));
    // The status, the progress and the face count sit in the status bar along the window's bottom.
    ASSERT_NE(a.statusBar(), nullptr);
    // isAncestorOf() accepts any depth, so the frame may sit inside another widget of the status
    // bar.
    EXPECT_TRUE(a.statusBar()->isAncestorOf(a.widgets().status_frame));
    EXPECT_EQ(packed(a.widgets().status_frame),
              (std::vector<QWidget*>{a.widgets().status_label, a.widgets().status_detail_label,
                                     a.widgets().status_progress, a.widgets().face_count_label}));
    EXPECT_EQ(a.widgets().status_label->text(), QStringLiteral("📷 Bir fotoğraf seçin"));
    EXPECT_EQ(a.widgets().face_count_label->text(), QString());
    EXPECT_EQ(packed(a.widgets().shortcuts_frame),
              (std::vector<QWidget*>{a.widgets().shortcuts_title, a.widgets().shortcuts_label}));
    EXPECT_EQ(a.widgets().shortcuts_title->text(), QStringLiteral("⌨️ Klavye Kısayolları"));
    // Every bound shortcut is listed, the first eight as they always were.
    const QString shortcuts = a.widgets().shortcuts_label->text();
    // One literal fixes both the wording and the order of the opening lines. The newline at its
    // end means that further text has to follow on a line of its own.
    EXPECT_TRUE(shortcuts.startsWith(
        QStringLiteral("Ctrl+O: Fotoğraf Aç\nCtrl+S: Kaydet\nSpace: Yüz Algıla\nB: Bulanıklaştır\nD: Çizim Modu\n"
                       "Delete: Seçili Yüzü Sil\nCtrl+A: Tümünü Seç\nEsc: Çizimden Çık\n")));
    // These are looked for anywhere in the text, in no set order. The sign in "− /" is the
    // typographic minus, not the ASCII hyphen, so the label must use the same character.
    for (const char* listed :
         {"K:", "Ctrl+Z", "Ctrl+Y", "+ /", "− /", "0:", "F11", "Ctrl+R", "Ctrl+T", "Ctrl+Shift+V"}) {
        EXPECT_TRUE(shortcuts.contains(QString::fromUtf8(listed))) << listed;
    }
}

TEST_F(SidebarTest, StartStateAndMainArea) {
    FaceBlurApp& a = *app;
    EXPECT_EQ(a.widgets().sidebar->width(), 450);
    EXPECT_FALSE(a.widgets().apply_suggestion_btn->isEnabled());
    // No photo is open at this point, yet these buttons are enabled, so their click handlers have
    // to cope with an empty session.
    for (QPushButton* b :
         {a.widgets().load_btn, a.widgets().batch_btn, a.widgets().detect_btn, a.widgets().draw_mode_btn,
          a.widgets().blur_btn, a.widgets().save_btn, a.widgets().reset_btn, a.widgets().compare_btn,
          a.face_list()->select_all_button(), a.face_list()->select_none_button()}) {
        EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
    }
    // Lower bounds only, so a font or scale that needs more room still passes.
    EXPECT_GE(a.widgets().load_btn->height(), 45);
    EXPECT_GE(a.widgets().apply_suggestion_btn->width(), 100);
    EXPECT_TRUE(a.widgets().style_gaussian->isChecked());
    EXPECT_EQ(a.widgets().blur_slider->minimum(), 1);
    EXPECT_EQ(a.widgets().blur_slider->maximum(), 100);
    EXPECT_EQ(a.widgets().blur_slider->value(), 3);
    EXPECT_EQ(a.widgets().margin_slider->minimum(), 0);
    EXPECT_EQ(a.widgets().margin_slider->value(), 15);
    EXPECT_TRUE(a.face_list()->tick_vars().empty());
    EXPECT_TRUE(a.face_list()->checkboxes().empty());
    EXPECT_TRUE(a.face_list()->delete_buttons().empty());
    EXPECT_TRUE(a.widgets().canvas_image.isNull());
    // Id 0 goes with the null image above: no picture is on the canvas yet. The item count of 1 at
    // the end of the test agrees, leaving room for the placeholder alone.
    EXPECT_EQ(a.widgets().canvas_image_id, 0);

    // The canvas fills the rounded image frame inside the main frame, right of the sidebar.
    EXPECT_EQ(a.widgets().canvas->parentWidget(), a.widgets().image_frame);
    EXPECT_EQ(a.widgets().image_frame->parentWidget(), a.widgets().main_frame);
    // Strictly greater: with a sidebar 450 wide, a main frame starting at 450 fails and one at 451
    // passes, so a gap has to remain.
    EXPECT_GT(a.widgets().main_frame->x(), a.widgets().sidebar->width());
    // With NoFocus neither a click nor Tab gives the canvas the keyboard, so working on the photo
    // does not take focus from another control. The cursor is checked on the viewport because that
    // is the child widget under the mouse in a scroll area.
    EXPECT_EQ(a.widgets().canvas->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(a.widgets().canvas->viewport()->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(a.widgets().canvas->backgroundBrush().color(), QColor("#252525"));

    // The placeholder is centred on canvas point (400, 300) whatever the canvas's size.
    ASSERT_TRUE(a.widgets().canvas->has_item(a.widgets().placeholder_text_id));
    // The bounding rectangle is taken in scene coordinates, the ones the canvas point is given in.
    // The tolerance of 1 leaves room for text bounds that do not centre on whole numbers.
    const QPointF centre = a.widgets().canvas->item(a.widgets().placeholder_text_id)->sceneBoundingRect().center();
    EXPECT_NEAR(centre.x(), 400, 1);
    EXPECT_NEAR(centre.y(), 300, 1);
    EXPECT_EQ(a.widgets().canvas->item_count(), 1);
}

// Each pair is tried in both directions, from widget to value and back. The radio button is
// clicked at x = 5, near its left edge, because it reacts over its mark and text only, and the
// middle of a wide one can be blank.
TEST_F(SidebarTest, ControlsAndValuesFollowEachOther) {
    FaceBlurApp& a = *app;
    // Radio buttons write the style; a style set by code moves the mark.
    QTest::mouseClick(a.widgets().style_black, Qt::LeftButton, {}, QPoint(5, a.widgets().style_black->height() / 2));
    EXPECT_EQ(a.controls().blur_style.get(), "black");
    a.controls().blur_style.set("emoji");
    EXPECT_TRUE(a.widgets().style_emoji->isChecked());
    EXPECT_FALSE(a.widgets().style_black->isChecked());
    // A style that no button stands for must leave them all unmarked, not keep the last mark. Qt
    // refuses to uncheck the checked button of an auto-exclusive group, so for such a group a
    // plain setChecked(false) would not be enough.
    a.controls().blur_style.set("unknown");
    for (QRadioButton* r : {a.widgets().style_gaussian, a.widgets().style_pixelate, a.widgets().style_black,
                            a.widgets().style_color, a.widgets().style_emoji}) {
        EXPECT_FALSE(r->isChecked());
    }

    // Sliders write whole numbers; values set by code move the sliders.
    a.widgets().blur_slider->setFocus();
    // One key press is one single step, from the starting 3 to 4. It has to come before the
    // strength is set to 55 below, or the expected 4 would not hold.
    QTest::keyClick(a.widgets().blur_slider, Qt::Key_Right);
    EXPECT_EQ(a.controls().blur_strength.get(), 4);
    a.widgets().margin_slider->setValue(40);
    EXPECT_EQ(a.controls().face_margin.get(), 40);
    // The reverse direction. A QSlider given the value it already holds emits no valueChanged, so
    // a value echoed back to the slider ends there.
    a.controls().face_margin.set(70);
    EXPECT_EQ(a.widgets().margin_slider->value(), 70);
    a.controls().blur_strength.set(55);
    EXPECT_EQ(a.widgets().blur_slider->value(), 55);

    // Menus show whatever their value holds.
    a.controls().appearance_mode.set("somewhere");
    EXPECT_EQ(dynamic_cast<OptionMenu*>(a.widgets().theme_mode_menu)->shown_text(), "somewhere");
}

TEST_F(SidebarTest, ManyRowsScrollAndKeepTheSidebarWidth) {
    FaceBlurApp& a = *app;
    a.resize(1200, 800);
    for (int i = 0; i < 60; ++i) {
        // addWidget() hands the label to the frame that owns the layout, so the bare new needs no
        // delete.
        a.face_list()->rows_frame()->layout()->addWidget(
            new QLabel(QStringLiteral("Yüz #%1 with a rather long text that must not widen the column").arg(i + 1)));
    }
    // Layouts are recalculated on posted events. Without this the widths and the scroll range
    // checked below would still be those from before the rows were added.
    QCoreApplication::processEvents();
    EXPECT_EQ(a.widgets().sidebar->width(), 450);
    EXPECT_LE(a.widgets().sidebar_scroll->widget()->width(), a.widgets().sidebar_scroll->viewport()->width());
    EXPECT_GT(a.widgets().sidebar_scroll->verticalScrollBar()->maximum(), 0);

    // The wheel over a slider scrolls the column and leaves the strength alone.
    const QPointF at(a.widgets().blur_slider->width() / 2.0, a.widgets().blur_slider->height() / 2.0);
    // An angle delta of -120 is one notch of an ordinary wheel towards the user, which scrolls
    // down. The position is the slider's centre, given both in its own and in global coordinates.
    QWheelEvent wheel(at, a.widgets().blur_slider->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(a.widgets().blur_slider, &wheel);
    // A plain QSlider would take the notch as a change of its value. The strength still at its
    // starting 3, together with a scroll bar that has left 0, shows that the column got the event
    // instead.
    EXPECT_EQ(a.controls().blur_strength.get(), 3);
    EXPECT_GT(a.widgets().sidebar_scroll->verticalScrollBar()->value(), 0);
}

// In these cases press and release follow the button that changed, while drag follows the buttons
// held: the middle button going down with the left one held is a drag but neither a press nor a
// release. Shift stops press and drag but not the release, so a gesture begun without Shift can
// still end with it down. Control changes nothing.
TEST(CanvasRouting, PlainLeftGesturesReachTheSelectionHandlers) {
    const struct {
        Qt::MouseButton button;
        Qt::MouseButtons held;
        Qt::KeyboardModifiers modifiers;
        bool press, drag, release;
    } cases[] = {
        {Qt::LeftButton, Qt::LeftButton, Qt::NoModifier, true, true, true},
        {Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier, false, false, true},
        {Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier, true, true, true},
        {Qt::RightButton, Qt::RightButton, Qt::NoModifier, false, false, false},
        {Qt::NoButton, Qt::NoButton, Qt::NoModifier, false, false, false},
        {Qt::MiddleButton, Qt::LeftButton | Qt::MiddleButton, Qt::NoModifier, false, true, false},
    };
    for (const auto& c : cases) {
        // The same event goes to all three functions, so a row describes one state of the mouse,
        // not a sequence of events.
        CanvasEvent e;
        e.button = c.button;
        e.buttons = c.held;
        e.modifiers = c.modifiers;
        EXPECT_EQ(routes_to_canvas_press(e), c.press);
        EXPECT_EQ(routes_to_canvas_drag(e), c.drag);
        EXPECT_EQ(routes_to_canvas_release(e), c.release);
    }
}

TEST(NamedColors, X11GreysAndHex) {
    // X11 greys are percentages of 255 rounded to the nearest whole: 30% is 76.5, giving 77, and
    // 10% is 25.5, giving 26.
    EXPECT_EQ(appearance::named_color("gray30"), QColor(77, 77, 77));
    EXPECT_EQ(appearance::named_color("gray10"), QColor(26, 26, 26));
    // The X11 value. Qt's own QColor("gray") follows SVG and gives 128, so the name cannot simply
    // be passed on to QColor.
    EXPECT_EQ(appearance::named_color("gray"), QColor(190, 190, 190));
    EXPECT_EQ(appearance::named_color("#F39C12"), QColor(0xF3, 0x9C, 0x12));
    // The numbered greys end at 100, and a number beyond that must give an invalid colour instead
    // of a clamped white.
    EXPECT_FALSE(appearance::named_color("gray101").isValid());
}

// A ticked check box shows a tick mark: light strokes on the theme's fill inside its box, which
// an unticked box has none of.
TEST_F(SidebarTest, ATickedCheckBoxShowsATickMark) {
    QCheckBox* check = app->widgets().lossless_jpeg_check;
    ASSERT_NE(check, nullptr);
    // Renders the check box afresh on each call and counts the light pixels inside its indicator,
    // so the caller only has to change the state between calls.
    const auto light_pixels = [&] {
        QStyleOptionButton option;
        option.initFrom(check);
        // Asks the widget's own style where the indicator lies, so the count leaves out the
        // caption, whose light letters would otherwise be counted too.
        const QRect box = check->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, check);
        const QImage picture = check->grab().toImage();
        // The style answers in logical pixels but the grabbed image is in device pixels. On a
        // screen scaled by 2, a check box 300 wide gives an image 600 wide, the ratio is 2, and a
        // box top of 5 becomes image row 10.
        const double ratio = picture.width() / double(check->width());
        int light = 0;
        // Both loops include their end because bottom() and right() are the last pixels inside the
        // rectangle. Lightness runs from 0 to 255, so the limit of 200 counts only strokes close
        // to white.
        for (int y = int(box.top() * ratio); y <= int(box.bottom() * ratio); ++y)
            for (int x = int(box.left() * ratio); x <= int(box.right() * ratio); ++x)
                light += QColor(picture.pixel(x, y)).lightness() > 200 ? 1 : 0;
        return light;
    };
    // Ticked comes first, so the second pass also shows that unticking removes a mark that was
    // drawn.
    for (const bool ticked : {true, false}) {
        SCOPED_TRACE(ticked);
        check->setChecked(ticked);
        if (ticked) {
            EXPECT_GT(light_pixels(), 6);
        } else {
            // Exactly none: the empty box, its border and whatever background falls within the
            // rectangle must all stay at a lightness of 200 or less, as they do in the dark mode
            // the window starts in.
            EXPECT_EQ(light_pixels(), 0);
        }
    }
}

}  // namespace
}  // namespace gizlova::testing
