/*
 * Places a column of widgets one under another. pack() or addItem() records an entry with its
 * gaps, and arrange() turns the entries into rectangles for a given width. The size questions and
 * setGeometry() share that one calculation, so the height reported for a width is the height the
 * placed column takes. Empty items, such as hidden widgets, take no room.
 */
#include "toolkit/ui_pack_layout.h"

#include <QLabel>
#include <QWidget>
#include <algorithm>

#include "toolkit/ui_appearance.h"

namespace gizlova {

using appearance::scaled;

PackLayout::~PackLayout() {
    while (!items_.isEmpty()) delete items_.takeFirst().item;
}

void PackLayout::pack(QWidget* widget, const Options& options) {
    addChildWidget(widget);
    items_.append({new QWidgetItem(widget), options});
    invalidate();
}

void PackLayout::addItem(QLayoutItem* item) { items_.append({item, Options{}}); }

QLayoutItem* PackLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_[index].item : nullptr;
}

QLayoutItem* PackLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    return items_.takeAt(index).item;
}

int PackLayout::natural_width(const Entry& entry, int available) const {
    QWidget* w = entry.item->widget();
    if (auto* label = qobject_cast<QLabel*>(w); label && label->wordWrap()) {
        // A wrapped label is as wide as its longest wrapped line.
        const int limit = std::min(available, label->maximumWidth());
        // The box is tall enough not to limit the text, and its width is at least 1 so that a
        // column squeezed to nothing still gives a valid rectangle.
        const QRect box = label->fontMetrics().boundingRect(QRect(0, 0, std::max(1, limit), 100000),
                                                            Qt::TextWordWrap | int(label->alignment()), label->text());
        const QMargins m = label->contentsMargins();
        return std::min(limit, box.width() + m.left() + m.right() + 2 * label->margin() + 1);
    }
    return std::min(available, entry.item->sizeHint().width());
}

int PackLayout::arrange(int width, QList<Placed>* out) const {
    const QMargins margins = contentsMargins();
    int y = margins.top();
    const int inner = std::max(0, width - margins.left() - margins.right());
    for (const Entry& e : items_) {
        if (e.item->isEmpty()) continue;
        const int padx = scaled(e.options.padx);
        const int available = std::max(0, inner - 2 * padx);
        const int w = e.options.fill_x ? available : natural_width(e, available);
        int h = e.item->hasHeightForWidth() ? e.item->heightForWidth(w) : e.item->sizeHint().height();
        h = std::clamp(h, e.item->minimumSize().height(), e.item->maximumSize().height());
        int x = margins.left() + padx;
        // With no margins, an inner width of 200, a gap of 10 and a widget 50 wide, East gives x =
        // 200 - 10 - 50 = 140 and Center gives 75; the gap cancels out of a centred position and
        // just limits the width.
        if (!e.options.fill_x) {
            if (e.options.anchor == Anchor::Center) x = margins.left() + (inner - w) / 2;
            if (e.options.anchor == Anchor::East) x = margins.left() + inner - padx - w;
        }
        y += scaled(e.options.pady_top);
        if (out) out->append({x, y, w, h});
        y += h + scaled(e.options.pady_bottom);
    }
    return y + margins.bottom();
}

QSize PackLayout::sizeHint() const {
    int width = 0;
    for (const Entry& e : items_) {
        if (!e.item->isEmpty()) width = std::max(width, e.item->sizeHint().width() + 2 * scaled(e.options.padx));
    }
    const QMargins m = contentsMargins();
    width += m.left() + m.right();
    return {width, arrange(width, nullptr)};
}

// Zero lets the parent shrink the column below its widgets' hints; arrange() then narrows the
// entries to fit.
QSize PackLayout::minimumSize() const { return {0, 0}; }

int PackLayout::heightForWidth(int width) const { return arrange(width, nullptr); }

void PackLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    QList<Placed> placed;
    arrange(rect.width(), &placed);
    int i = 0;
    for (const Entry& e : items_) {
        if (e.item->isEmpty()) continue;
        // arrange() adds nothing for an empty item, so i moves on for the non-empty ones alone;
        // both loops must skip the same entries, or widgets get their neighbours' places.
        const Placed& p = placed[i++];
        e.item->setGeometry(QRect(rect.x() + p.x, rect.y() + p.y, p.w, p.h));
    }
}

}  // namespace gizlova
