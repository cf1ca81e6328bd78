/*
 * Keeps the visible text of a drop-down apart from the combo box's own selection. set_shown_text
 * stores the text and selects the equal entry if there is one; painting reads the stored text, so
 * a value outside the list still appears. Choosing from the list moves the index alone, and the
 * drawn text follows only through set_shown_text. Hovering switches a flag that darkens the
 * arrow's field at the next repaint.
 */
#include "toolkit/ui_option_menu.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "toolkit/ui_appearance.h"

namespace gizlova {

namespace {
// The colour theme's button colours, read from the application palette the look sets.
QColor fill_color(const QWidget* w) { return w->palette().color(QPalette::Button); }
}  // namespace

OptionMenu::OptionMenu(const QStringList& entries, QWidget* parent) : QComboBox(parent) {
    addItems(entries);
    // Filling an empty combo box makes its first entry current; -1 undoes that, so nothing counts
    // as chosen yet.
    setCurrentIndex(-1);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover, true);
    // A setting changes only when an entry is chosen: a click gives no keyboard focus, and
    // Tab focus only lets the keyboard open the list.
    setFocusPolicy(Qt::TabFocus);
}

void OptionMenu::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool alt_arrow = (event->modifiers() & Qt::AltModifier) && (key == Qt::Key_Down || key == Qt::Key_Up);
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_F4 || alt_arrow) {
        showPopup();
        event->accept();
        return;
    }
    // Other keys go on to the parent widget. QComboBox's own handler is not called, since it would
    // step through the entries or search them by letter.
    event->ignore();
}

void OptionMenu::set_shown_text(const QString& text) {
    shown_ = text;
    const int index = findText(text);
    // findText compares case-sensitively and gives -1 for no match, which clears the selection
    // while shown_ keeps the text.
    setCurrentIndex(index);
    // Needed when the index stays the same, for instance from one unlisted text to another.
    update();
}

QSize OptionMenu::sizeHint() const {
    const int h = std::max(appearance::scaled(28), fontMetrics().height() + appearance::scaled(8));
    int w = fontMetrics().horizontalAdvance(shown_);
    for (int i = 0; i < count(); ++i) w = std::max(w, fontMetrics().horizontalAdvance(itemText(i)));
    // The extra h reserves the square arrow field that paintEvent cuts from the right end.
    return {w + appearance::scaled(16) + h, h};
}

QSize OptionMenu::minimumSizeHint() const { return {sizeHint().height() * 2, sizeHint().height()}; }

void OptionMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = appearance::scaled(6);
    const double arrow_box = r.height();
    QColor fill = fill_color(this);
    QColor arrow_fill = fill.darker(hovered_ ? 150 : 125);
    if (!isEnabled()) fill.setAlpha(150);

    QPainterPath body;
    body.addRoundedRect(r, radius, radius);
    p.fillPath(body, fill);
    p.save();
    // Clipping the same rounded path keeps the right corners round and the field's left edge
    // straight.
    p.setClipRect(QRectF(r.right() - arrow_box, r.top(), arrow_box, r.height()));
    p.fillPath(body, arrow_fill);
    p.restore();

    // Down arrow.
    const QPointF c(r.right() - arrow_box / 2, r.center().y());
    const double a = std::max(3.0, arrow_box / 7);
    QPainterPath arrow;
    arrow.moveTo(c.x() - a, c.y() - a / 2);
    arrow.lineTo(c.x() + a, c.y() - a / 2);
    arrow.lineTo(c.x(), c.y() + a / 2 + 1);
    arrow.closeSubpath();
    p.fillPath(arrow, palette().color(QPalette::ButtonText));

    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    p.setFont(font());
    const QRectF text_rect(r.left() + appearance::scaled(8), r.top(), r.width() - arrow_box - appearance::scaled(10),
                           r.height());
    p.drawText(text_rect, Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(shown_, Qt::ElideRight, static_cast<int>(text_rect.width())));
}

void OptionMenu::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QComboBox::enterEvent(event);
}

void OptionMenu::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QComboBox::leaveEvent(event);
}

}  // namespace gizlova
