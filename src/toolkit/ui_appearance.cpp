/*
 * Turns one process-wide state (colour theme, mode, scale, default font family) into a palette,
 * style sheets, fonts and pixel sizes for Qt widgets. The style functions write a widget's
 * unscaled wishes into dynamic properties named gz_ and then call restyle, which derives font,
 * size limits and sheet from them. Changing the mode or scale stores the new value and runs
 * restyle_all, which redoes the application's font, palette and sheet before it goes through the
 * existing widgets and layouts. Pixels are computed from the stored unscaled numbers, not from a
 * widget's present size, so repeated scale changes don't pile up rounding errors.
 */
#include "toolkit/ui_appearance.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QPushButton>
#include <QRect>
#include <QStyleOption>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace gizlova::appearance {

namespace {

// Filled by position in kDark and kLight: a field added or moved here must move in both lists too,
// as two swapped colours would still compile.
struct ModeColors {
    QColor window, frame, text, secondary_text, track, scrollbar, scrollbar_hover, radio_border, disabled_text, entry;
};

// Light and dark in these names mean the appearance mode the colour is used in, not a lighter or
// darker shade of one button.
struct ThemeColors {
    QColor button_light, button_dark, hover_light, hover_dark;
};

const ModeColors kDark{QColor("#242424"), QColor("#2B2B2B"), QColor("#DCE4EE"), QColor("#9E9E9E"), QColor("#4A4D50"),
                       QColor("#696969"), QColor("#878787"), QColor("#565B5E"), QColor("#8C8C8C"), QColor("#343638")};
const ModeColors kLight{QColor("#EBEBEB"), QColor("#DBDBDB"), QColor("#1A1A1A"), QColor("#5C5C5C"), QColor("#939BA2"),
                        QColor("#AAB0B5"), QColor("#8C9194"), QColor("#3E454A"), QColor("#8C8C8C"), QColor("#F9F9FA")};
const QColor kButtonText("#DCE4EE");
// Text of a disabled button: dimmed, yet readable on every fill the sidebar uses.
const QColor kDisabledText("#9A9A9A");

// The setters keep mode at "system", "light" or "dark" in lower case, theme at one of the three
// known names and scale above zero, so readers compare and multiply without checking again.
// default_family stays empty until default_family() is first called.
struct State {
    QString theme = QStringLiteral("blue");
    QString mode = QStringLiteral("dark");
    double scale = 1.0;
    QString default_family;
};

// Callers get a reference to the single copy. Writing to it changes nothing on screen until a
// restyle runs.
State& state() {
    static State s;
    return s;
}

// Whether the platform's own palette is dark; read once, before this file changes the palette.
bool platform_prefers_dark() {
    // The static is filled on the first call, so set_appearance_mode and set_scaling call this
    // before restyle_all installs its own palette. Otherwise "system" would read back the colours
    // set here instead of the platform's. Lightness runs from 0 to 255, and below the middle
    // counts as dark.
    static const bool dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    return dark;
}

const QString& default_family() {
    State& s = state();
    // Taken from the application font on first use and kept, so later changes to that font don't
    // alter what an empty family means.
    if (s.default_family.isEmpty()) s.default_family = QApplication::font().family();
    return s.default_family;
}

const ModeColors& mode_colors() { return is_dark() ? kDark : kLight; }

// The last line serves "blue", the one remaining name that set_default_color_theme stores.
ThemeColors theme_colors() {
    const QString& t = state().theme;
    if (t == "green") return {QColor("#2CC985"), QColor("#2FA572"), QColor("#0C955A"), QColor("#106A43")};
    if (t == "dark-blue") return {QColor("#3A7EBF"), QColor("#1F538D"), QColor("#325882"), QColor("#14375E")};
    return {QColor("#3B8ED0"), QColor("#1F6AA5"), QColor("#36719F"), QColor("#144870")};
}

QColor theme_button() { return is_dark() ? theme_colors().button_dark : theme_colors().button_light; }
QColor theme_hover() { return is_dark() ? theme_colors().hover_dark : theme_colors().hover_light; }

// HexRgb drops the alpha channel, so a see-through colour comes out opaque; apply_colors handles
// "transparent" frames separately for this reason.
QString css(const QColor& c) { return c.name(QColor::HexRgb); }
// Rounds to whole pixels after scaling: px(6) is "6px" at scale 1.0 and "9px" at 1.5.
QString px(double size) { return QString::number(scaled(size)) + QStringLiteral("px"); }

// A selector that matches this widget only, never its children.
QString self_selector(QWidget* w, const char* type) {
    // A name already given is kept, and a made-up one is set only once. The selector therefore
    // stays the same between restyles, which lets set_sheet recognise an unchanged sheet.
    if (w->objectName().isEmpty()) {
        static int counter = 0;
        w->setObjectName(QStringLiteral("gz_widget_%1").arg(++counter));
    }
    return QString::fromLatin1(type) + QLatin1Char('#') + w->objectName();
}

// Re-polishing is the costly part of a restyle; skip widgets whose sheet stays the same.
// A widget whose sheet was since replaced by other code (a mode toggle colouring a button)
// keeps that sheet: restyling must not undo it.
void set_sheet(QWidget* w, const QString& sheet) {
    // gz_sheet remembers the last sheet written here. With no such property, as on the first
    // styling, the new sheet replaces whatever is there; set_button_colors clears the property to
    // get the same effect.
    const QVariant mine = w->property("gz_sheet");
    if (mine.isValid() && w->styleSheet() != mine.toString()) return;
    w->setProperty("gz_sheet", sheet);
    if (w->styleSheet() != sheet) w->setStyleSheet(sheet);
}

// An unknown colour name gives the fallback, just like an empty one, so a misspelt colour shows as
// the default and not as black.
QColor resolve(const QString& name, const QColor& fallback) {
    if (name.isEmpty()) return fallback;
    const QColor c = named_color(name);
    return c.isValid() ? c : fallback;
}

// A style sheet can fill a check box's indicator but draws no tick mark in it without an image
// file, so the box is drawn here: the mode's border, the theme's fill and a tick once ticked.
class TickStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    // Colours are looked up at each paint and not stored in the style, so after a mode or theme
    // change a repaint is enough. The other primitives go to the base style untouched.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_IndicatorCheckBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const ModeColors& m = mode_colors();
        const bool on = option->state.testFlag(State_On), partly = option->state.testFlag(State_NoChange);
        const bool hover = option->state.testFlag(State_MouseOver);
        const bool enabled = option->state.testFlag(State_Enabled);
        // The pen is centred on the outline, so the box is drawn in by half the border to keep the
        // stroke inside the option's rectangle. A 20 px indicator with a 3 px border is inset by
        // 1.5 on each side, which leaves 17 px and a corner radius of 4.25.
        const double border = std::max(1, scaled(3));
        const QRectF box = QRectF(option->rect).adjusted(border / 2, border / 2, -border / 2, -border / 2);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (!enabled) painter->setOpacity(0.5);
        // Ticked and partly ticked boxes take the theme's colour for edge and fill alike. An empty
        // box shows it only under the pointer, and otherwise has the mode's neutral border.
        const QColor edge = on || partly ? (hover ? theme_hover() : theme_button())
                            : hover      ? theme_hover()
                                         : m.radio_border;
        painter->setPen(QPen(edge, border));
        painter->setBrush(on || partly ? QBrush(edge) : Qt::NoBrush);
        const double radius = std::min(box.width(), box.height()) / 4;
        painter->drawRoundedRect(box, radius, radius);
        if (on || partly) {
            QPen mark(kButtonText, std::max(2.0, box.width() / 6));
            mark.setCapStyle(Qt::RoundCap);
            mark.setJoinStyle(Qt::RoundJoin);
            painter->setPen(mark);
            painter->setBrush(Qt::NoBrush);
            const QRectF r = QRectF(option->rect);
            if (on) {
                // The points are fractions of the whole indicator, so the tick grows with the
                // scale. In a 20 px box at the origin it runs from (5.2, 10.4) down to (8.6, 14)
                // and up to (15, 6.4).
                const QPointF tick[] = {{r.left() + r.width() * 0.26, r.top() + r.height() * 0.52},
                                        {r.left() + r.width() * 0.43, r.top() + r.height() * 0.70},
                                        {r.left() + r.width() * 0.75, r.top() + r.height() * 0.32}};
                painter->drawPolyline(tick, 3);
            } else {
                painter->drawLine(QPointF(r.left() + r.width() * 0.28, r.center().y()),
                                  QPointF(r.right() - r.width() * 0.28, r.center().y()));
            }
        }
        painter->restore();
    }
};

// Builds the rules for widgets that have no sheet of their own. QString's multi-argument arg fills
// the lowest-numbered markers first and takes at most nine strings, so the blocks with %10 or %11
// chain a second arg call; the order of the arguments must follow the marker numbers.
QString application_style_sheet() {
    const ModeColors& m = mode_colors();
    const QString btn = css(theme_button()), hover = css(theme_hover());
    QString s;
    s += QStringLiteral("QMainWindow, QDialog { background-color: %1; }\n").arg(css(m.window));
    s += QStringLiteral("QLabel { color: %1; background: transparent; }\n").arg(css(m.text));
    s += QStringLiteral(
             "QPushButton { background-color: %1; color: %2; border: none; border-radius: %4; padding: %5 %6; }\n"
             "QPushButton:hover { background-color: %3; }\n"
             "QPushButton:pressed { background-color: %3; }\n"
             "QPushButton:disabled { color: %7; }\n")
             .arg(btn, css(kButtonText), hover, px(6), px(2), px(10), css(m.disabled_text));
    // Round shapes need a radius of at most half their scaled size, or the style draws them square.
    const int box = scaled(14), border = std::max(1, scaled(3)), outer = box + 2 * border;
    // A checked radio button is a thick border around a smaller hole, with the outer size kept so
    // that the text beside it doesn't shift. At scale 1.0, box 14 and border 3 give outer 20; the
    // checked border is 20 / 4 = 5 and the hole 20 - 10 = 10, which adds up to 20 again.
    const int checked_border = std::max(2, outer / 4), checked_box = outer - 2 * checked_border;
    s += QStringLiteral(
             "QRadioButton, QCheckBox { color: %1; background: transparent; spacing: %2; }\n"
             "QRadioButton::indicator { width: %3px; height: %3px; border-radius: %4px; border: %5px solid %6; "
             "background: transparent; }\n"
             "QRadioButton::indicator:hover { border-color: %8; }\n"
             "QRadioButton::indicator:checked { width: %9px; height: %9px; border: %10px solid %7; }\n"
             // Only the size: TickStyle draws the box and its tick mark.
             "QCheckBox::indicator { width: %11px; height: %11px; }\n")
             .arg(css(m.text), px(8), QString::number(box), QString::number(outer / 2), QString::number(border),
                  css(m.radio_border), btn, hover, QString::number(checked_box))
             .arg(QString::number(checked_border), QString::number(outer));
    // The handle is at least 4 px thicker than the groove, so it sticks out by 2 px or more on
    // both sides even at very small scales.
    const int groove = std::max(2, scaled(6)), handle = std::max(groove + 4, scaled(18));
    // The negative margin lets the handle reach beyond the groove, and integer division can make
    // it a pixel lower than it is wide. At scale 1.25 the groove is 8 and the handle 23, so the
    // margin is 7 and the height 22; the radius is therefore taken from the smaller side, giving
    // 11.
    const int handle_margin = (handle - groove) / 2, handle_height = groove + 2 * handle_margin;
    s += QStringLiteral(
             "QSlider { background: transparent; min-height: %1px; }\n"
             "QSlider::groove:horizontal { height: %2px; background: %3; border-radius: %4px; }\n"
             "QSlider::sub-page:horizontal { background: %5; border-radius: %4px; }\n"
             "QSlider::handle:horizontal { background: %6; width: %7px; margin: -%8px 0; border-radius: %9px; }\n"
             "QSlider::handle:horizontal:hover { background: %10; }\n")
             .arg(QString::number(handle + 4), QString::number(groove), css(m.track), QString::number(groove / 2),
                  css(is_dark() ? QColor("#AAB0B5") : QColor("#666666")), btn, QString::number(handle),
                  QString::number(handle_margin), QString::number(std::min(handle, handle_height) / 2))
             .arg(hover);
    s += QStringLiteral(
             "QScrollArea { background: transparent; border: none; }\n"
             "QScrollBar:vertical { background: transparent; width: %1; margin: 0; }\n"
             "QScrollBar::handle:vertical { background: %2; border-radius: %3; min-height: %4; margin: %5; }\n"
             "QScrollBar::handle:vertical:hover { background: %6; }\n"
             "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }\n"
             "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }\n")
             .arg(px(12), css(m.scrollbar), px(4), px(30), px(2), css(m.scrollbar_hover));
    s += QStringLiteral(
             "QProgressBar { background: %1; border: none; border-radius: %2; color: %3; text-align: center; }\n"
             "QProgressBar::chunk { background: %4; border-radius: %2; }\n")
             .arg(css(m.track), px(4), css(m.text), btn);
    // For combo boxes only the drop-down list has a rule; the closed box has none in this sheet.
    s += QStringLiteral(
             "QComboBox QAbstractItemView { background: %1; color: %2; selection-background-color: %3; "
             "selection-color: %4; border: none; outline: none; }\n"
             "QLineEdit { background: %5; color: %2; border: %6 solid %7; border-radius: %8; padding: %9; }\n")
             .arg(css(m.frame), css(m.text), hover, css(kButtonText), css(m.entry), px(2), css(m.radio_border), px(6),
                  px(3));
    return s;
}

// Gives the mode's colours to whatever is painted from the palette and not from a style sheet
// rule.
QPalette application_palette() {
    const ModeColors& m = mode_colors();
    QPalette p;
    p.setColor(QPalette::Window, m.window);
    p.setColor(QPalette::WindowText, m.text);
    p.setColor(QPalette::Base, m.entry);
    p.setColor(QPalette::AlternateBase, m.frame);
    p.setColor(QPalette::Text, m.text);
    p.setColor(QPalette::Button, theme_button());
    p.setColor(QPalette::ButtonText, kButtonText);
    p.setColor(QPalette::Highlight, theme_button());
    p.setColor(QPalette::HighlightedText, kButtonText);
    p.setColor(QPalette::ToolTipBase, m.frame);
    p.setColor(QPalette::ToolTipText, m.text);
    p.setColor(QPalette::PlaceholderText, m.secondary_text);
    // The calls above without a group set the role for all groups, disabled included. These three
    // must come after them or they would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::WindowText, m.disabled_text);
    p.setColor(QPalette::Disabled, QPalette::Text, m.disabled_text);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, m.disabled_text);
    return p;
}

// Skips widgets without a font mark, such as a button that was only given colours by
// set_button_colors.
void apply_font(QWidget* w) {
    if (!w->property("gz_font").toBool()) return;
    QFont font(w->property("gz_family").toString().isEmpty() ? default_family() : w->property("gz_family").toString());
    const double size = w->property("gz_size").toDouble();
    // A stored size of 0 means the default, so at scale 1.5 it gives 12 * 1.5 = 18 points. The
    // result stays above zero, as QFont requires, because the scale does.
    font.setPointSizeF((size > 0 ? size : kDefaultFontSize) * scaling());
    font.setBold(w->property("gz_bold").toBool());
    font.setItalic(w->property("gz_italic").toBool());
    w->setFont(font);
}

// A property that was not set reads as 0, and 0 puts no limit on that side.
void apply_sizes(QWidget* w) {
    const int width = w->property("gz_width").toInt();
    const int height = w->property("gz_height").toInt();
    if (w->property("gz_role").toString() == "button") {
        // A button's size is its least size: a longer text makes it wider.
        if (width > 0) w->setMinimumWidth(scaled(width));
        if (height > 0) w->setMinimumHeight(scaled(height));
    } else {
        if (width > 0) w->setFixedWidth(scaled(width));
        if (height > 0) w->setFixedHeight(scaled(height));
    }
    // Only an upper limit, so a short text may still take less width than the wrap.
    if (const int wrap = w->property("gz_wrap").toInt(); wrap > 0) w->setMaximumWidth(scaled(wrap));
}

// Picks the sheet by role. The role "font" matches no branch, so such widgets keep the
// application's look and get only their font.
void apply_colors(QWidget* w) {
    const QString role = w->property("gz_role").toString();
    const ModeColors& m = mode_colors();
    if (role == "label") {
        const QString color = w->property("gz_text").toString();
        QColor text = resolve(color, m.text);
        // Plain "gray" text would vanish on the light sidebar; there it is drawn darker.
        if (!is_dark() && color == "gray" && !w->property("gz_on_dark").toBool()) text = QColor("#6B6B6B");
        // An empty colour clears the widget's own sheet, and the application's QLabel rule then
        // supplies the mode's text colour.
        set_sheet(w, color.isEmpty() ? QString()
                                     : QStringLiteral("%1 { color: %2; background: transparent; }")
                                           .arg(self_selector(w, "QLabel"), css(text)));
    } else if (role == "button") {
        const QString fill = w->property("gz_fill").toString();
        const QString sel = self_selector(w, "QPushButton");
        // Without a fill the stored hover colour is ignored too.
        if (fill.isEmpty()) {
            set_sheet(w, QString());  // the colour theme's look, from the application style
            return;
        }
        const QColor f = resolve(fill, theme_button());
        // With no usable hover colour the button keeps its fill under the pointer.
        const QColor h = resolve(w->property("gz_hover").toString(), f);
        set_sheet(w, QStringLiteral("%1 { background-color: %2; color: %3; border: none; border-radius: %4; "
                                    "padding: %5 %6; }\n"
                                    "%1:hover { background-color: %7; }\n"
                                    "%1:pressed { background-color: %7; }\n"
                                    "%1:disabled { background-color: %2; color: %8; }")
                         .arg(sel, css(f), css(kButtonText), px(6), px(0), px(6), css(h), css(kDisabledText)));
    } else if (role == "frame") {
        const QString fill = w->property("gz_fill").toString();
        // "transparent" must bypass resolve: it is a valid QColor name, and css would turn it into
        // opaque black.
        const QString background = fill == "transparent" ? QStringLiteral("transparent") : css(resolve(fill, m.frame));
        set_sheet(w, QStringLiteral("%1 { background-color: %2; border: none; border-radius: %3; }")
                         .arg(self_selector(w, "QFrame"), background, px(w->property("gz_radius").toInt())));
    }
}

// Layouts that never went through style_layout have no gz_margins, and their gaps are left as they
// are.
void apply_layout(QLayout* layout) {
    const QVariant margins = layout->property("gz_margins");
    if (!margins.isValid()) return;
    const QRect m = margins.toRect();  // left, top, right, bottom kept in x, y, width, height
    layout->setContentsMargins(scaled(m.x()), scaled(m.y()), scaled(m.width()), scaled(m.height()));
    layout->setSpacing(scaled(layout->property("gz_spacing").toInt()));
}

// Keeps the unscaled font on the widget itself, so it is dropped together with the widget and no
// separate list has to be kept in step.
void mark_font(QWidget* w, const Font& font) {
    w->setProperty("gz_font", true);
    w->setProperty("gz_size", font.size);
    w->setProperty("gz_bold", font.bold);
    w->setProperty("gz_italic", font.italic);
    w->setProperty("gz_family", font.family);
}

}  // namespace

void set_appearance_mode(const QString& name) {
    platform_prefers_dark();
    const QString lower = name.toLower();
    // The stored name is the lower-case one, which is_dark compares with; an unknown name becomes
    // "dark".
    state().mode = (lower == "system" || lower == "light" || lower == "dark") ? lower : QStringLiteral("dark");
    restyle_all();
}

// Asks the platform only in "system" mode; of the other modes only "light" is not dark.
bool is_dark() {
    const QString& mode = state().mode;
    if (mode == "system") return platform_prefers_dark();
    return mode != "light";
}

// Names must match exactly, letter case included, unlike the mode's. This only stores the choice:
// widgets take it up at their next restyle, for instance when set_appearance_mode runs afterwards.
void set_default_color_theme(const QString& name) {
    state().theme = (name == "blue" || name == "green" || name == "dark-blue") ? name : QStringLiteral("blue");
}

QString color_theme() { return state().theme; }

// Zero and negative factors fall back to 1.0, since a scale of 0 would collapse sizes and fonts.
void set_scaling(double factor) {
    platform_prefers_dark();
    state().scale = factor > 0 ? factor : 1.0;
    restyle_all();
}

double scaling() { return state().scale; }

// Rounds halves away from zero, so 6 at scale 1.25 is 7.5 and gives 8. Small sizes can round to 0
// (3 at 0.1), which is why borders that must stay visible are wrapped in std::max.
int scaled(double size) { return static_cast<int>(std::lround(size * state().scale)); }

// Greys are worked out here before QColor sees the name, and anything after the prefix that is not
// a number from 0 to 100 gives an invalid colour.
QColor named_color(const QString& name) {
    const QString n = name.trimmed().toLower();
    if (n.startsWith(QLatin1Char('#'))) return QColor(n);
    // X11's greys: grayN is N percent of white; plain "gray" is 190.
    for (const QString& prefix : {QStringLiteral("gray"), QStringLiteral("grey")}) {
        if (!n.startsWith(prefix)) continue;
        const QString rest = n.mid(prefix.size());
        if (rest.isEmpty()) return QColor(190, 190, 190);
        bool ok = false;
        const int percent = rest.toInt(&ok);
        if (!ok || percent < 0 || percent > 100) return QColor();
        // One percent of 255 is 2.55, so "gray20" becomes 51 and "gray100" 255.
        const int v = static_cast<int>(std::lround(percent * 2.55));
        return QColor(v, v, v);
    }
    return QColor(n);
}

// The properties must be written before restyle, which reads them; the other style functions keep
// the same order.
void style_label(QLabel* label, const Font& font, const QString& text_color, int wrap) {
    label->setProperty("gz_role", QStringLiteral("label"));
    label->setProperty("gz_text", text_color);
    label->setProperty("gz_wrap", wrap);
    if (wrap > 0) label->setWordWrap(true);
    mark_font(label, font);
    restyle(label);
}

void style_button(QPushButton* button, const Font& font, const QString& fill, const QString& hover, int width,
                  int height) {
    button->setProperty("gz_role", QStringLiteral("button"));
    button->setProperty("gz_fill", fill);
    button->setProperty("gz_hover", hover);
    button->setProperty("gz_width", width);
    button->setProperty("gz_height", height);
    button->setCursor(Qt::PointingHandCursor);
    mark_font(button, font);
    restyle(button);
}

void set_button_colors(QPushButton* button, const QString& fill, const QString& hover) {
    // Forgets the remembered sheet so that set_sheet writes the new colours even if other code has
    // since replaced the button's sheet. Font and sizes stay as style_button stored them.
    button->setProperty("gz_sheet", QVariant());
    button->setProperty("gz_role", QStringLiteral("button"));
    button->setProperty("gz_fill", fill);
    button->setProperty("gz_hover", hover);
    restyle(button);
}

void style_frame(QFrame* frame, const QString& fill, int corner_radius, int width, int height) {
    frame->setProperty("gz_role", QStringLiteral("frame"));
    frame->setProperty("gz_fill", fill);
    frame->setProperty("gz_radius", corner_radius);
    frame->setProperty("gz_width", width);
    frame->setProperty("gz_height", height);
    frame->setFrameShape(QFrame::NoFrame);
    frame->setAttribute(Qt::WA_StyledBackground, true);
    restyle(frame);
}

void style_font(QWidget* widget, const Font& font) {
    // restyle ignores widgets without a role, so one is needed here. A role already set is kept,
    // or a styled button would lose its colours and least size.
    if (widget->property("gz_role").toString().isEmpty()) widget->setProperty("gz_role", QStringLiteral("font"));
    mark_font(widget, font);
    restyle(widget);
}

// The QRect is only a holder for four numbers that fits in one property; it is not an area on
// screen. restyle does not touch layouts, so after this call only restyle_all renews the gaps.
void style_layout(QLayout* layout, int left, int top, int right, int bottom, int spacing) {
    layout->setProperty("gz_margins", QRect(left, top, right, bottom));
    layout->setProperty("gz_spacing", spacing);
    apply_layout(layout);
}

// Widgets that were never given a role are left alone, which lets restyle_all call this for every
// widget.
void restyle(QWidget* widget) {
    if (widget->property("gz_role").toString().isEmpty()) return;
    apply_font(widget);
    apply_sizes(widget);
    apply_colors(widget);
}

void restyle_all() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Without a QApplication there are no widgets to restyle; the stored state waits for the next
    // pass.
    if (!app) return;
    QFont font = QApplication::font();
    font.setFamily(default_family());
    font.setPointSizeF(kDefaultFontSize * scaling());
    QApplication::setFont(font);
    QApplication::setPalette(application_palette());
    // Once, before the first style sheet, around the platform's own style.
    if (!app->property("gz_tick_style").toBool()) {
        app->setProperty("gz_tick_style", true);
        // Built from the style's name, so the proxy creates its own base instead of holding on to
        // the style object being replaced. The application takes ownership of the new style.
        QApplication::setStyle(new TickStyle(QApplication::style()->name()));
    }
    const QString sheet = application_style_sheet();
    // Setting an application sheet re-polishes the widgets, so an identical one is not set again.
    if (app->styleSheet() != sheet) app->setStyleSheet(sheet);
    for (QWidget* w : QApplication::allWidgets()) {
        restyle(w);
        if (QLayout* layout = w->layout()) {
            apply_layout(layout);
            // layout() returns only the widget's outermost layout; nested layouts are its child
            // objects and have to be searched for.
            for (QLayout* child : layout->findChildren<QLayout*>()) apply_layout(child);
            layout->invalidate();
        }
    }
    // Runs after the loop above so that the windows are laid out once, with fonts, sizes and gaps
    // already final. The update repaints what reads its colours while painting, such as TickStyle.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->layout()) top->layout()->activate();
        top->update();
    }
}

}  // namespace gizlova::appearance
