/*
 * Draws numbered items on a graphics scene and passes mouse and wheel input on as signals. The
 * create functions build a Qt item and hand it to add, which puts it into the scene and files it
 * under a new id; later calls find it again through that id. The scene rectangle follows the
 * viewport's size from (0, 0), so item positions and event positions use the same pixels. Input
 * handlers only translate and emit, leaving it to the receivers to decide what a click means.
 */
#include "toolkit/ui_canvas.h"

#include <QGraphicsEllipseItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QMouseEvent>
#include <QPen>
#include <QTextDocument>
#include <QTextOption>
#include <QWheelEvent>

namespace gizlova {

// Top-left alignment, no anchors and hidden scroll bars together keep scene point (0, 0) on the
// viewport's corner. The 1 x 1 scene rectangle holds until the first resizeEvent.
Canvas::Canvas(QWidget* parent) : QGraphicsView(parent), scene_(new QGraphicsScene(this)) {
    setScene(scene_);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTransformationAnchor(QGraphicsView::NoAnchor);
    setResizeAnchor(QGraphicsView::NoAnchor);
    setViewportUpdateMode(QGraphicsView::MinimalViewportUpdate);
    setFocusPolicy(Qt::NoFocus);
    // Moves without a button held are reported too: the window keeps track of what the pointer is on.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    scene_->setSceneRect(0, 0, 1, 1);
}

// The scene owns the item from here on, and the map only points to it. Ids count up from 1 and are
// not reused, even after delete_all, so an old id finds nothing instead of a newer item.
Canvas::ItemId Canvas::add(QGraphicsItem* item) {
    scene_->addItem(item);
    const ItemId id = next_id_++;
    items_[id] = item;
    return id;
}

Canvas::ItemId Canvas::create_image(double x, double y, const QImage& image) {
    return create_image(x, y, QPixmap::fromImage(image));
}

Canvas::ItemId Canvas::create_image(double x, double y, const QPixmap& pixmap) {
    auto* item = new QGraphicsPixmapItem(pixmap);
    item->setPos(x, y);
    item->setTransformationMode(Qt::FastTransformation);
    return add(item);
}

// Centred alignment shows only once a text width is set, so the width is fixed to the ideal one
// after font, text and margin are in place. The block is measured last: one of 80 x 30 centred on
// (100, 50) is placed at (60, 35).
Canvas::ItemId Canvas::create_text(double cx, double cy, const QString& text, const QColor& color, const QFont& font) {
    auto* item = new QGraphicsTextItem();
    item->setFont(font);
    item->setDefaultTextColor(color);
    QTextOption option = item->document()->defaultTextOption();
    option.setAlignment(Qt::AlignHCenter);
    item->document()->setDefaultTextOption(option);
    item->setPlainText(text);
    item->document()->setDocumentMargin(0);
    item->setTextWidth(item->document()->idealWidth());
    const QRectF box = item->boundingRect();
    item->setPos(cx - box.width() / 2.0, cy - box.height() / 2.0);
    return add(item);
}

Canvas::ItemId Canvas::create_oval(double x1, double y1, double x2, double y2, const QColor& outline, int width,
                                   const QVector<qreal>& dash) {
    // normalized() lets the two corners come in any order.
    auto* item = new QGraphicsEllipseItem(QRectF(QPointF(x1, y1), QPointF(x2, y2)).normalized());
    QPen pen(outline);
    pen.setWidth(width);
    if (!dash.isEmpty()) {
        // Qt measures dash lengths in pen widths.
        QVector<qreal> pattern;
        // With width 2, dashes of 6 and 4 pixels become 3 and 2. The lower bound of 1 avoids
        // dividing by a width of 0.
        for (qreal d : dash) pattern << d / std::max(1, width);
        pen.setDashPattern(pattern);
    }
    item->setPen(pen);
    item->setBrush(Qt::NoBrush);
    return add(item);
}

// An unknown id, or one of a picture or text, changes nothing.
void Canvas::set_oval_coords(ItemId id, double x1, double y1, double x2, double y2) {
    if (auto* oval = dynamic_cast<QGraphicsEllipseItem*>(item(id))) {
        oval->setRect(QRectF(QPointF(x1, y1), QPointF(x2, y2)).normalized());
    }
}

void Canvas::delete_item(ItemId id) {
    auto it = items_.find(id);
    if (it == items_.end()) return;
    // removeItem gives ownership back to the caller, so the item has to be deleted here. Pointers
    // obtained earlier from item() are then invalid.
    scene_->removeItem(it->second);
    delete it->second;
    items_.erase(it);
}

void Canvas::delete_all() {
    for (auto& [id, item] : items_) {
        scene_->removeItem(item);
        delete item;
    }
    items_.clear();
}

bool Canvas::has_item(ItemId id) const { return items_.count(id) != 0; }

QGraphicsItem* Canvas::item(ItemId id) const {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
}

void Canvas::set_cursor_shape(Qt::CursorShape shape) {
    // The viewport shows the cursor; the view keeps the same so either reads back the same.
    setCursor(shape);
    viewport()->setCursor(shape);
}

void Canvas::clear_cursor() {
    unsetCursor();
    viewport()->unsetCursor();
}

Qt::CursorShape Canvas::cursor_shape() const { return viewport()->cursor().shape(); }

// Reads 1 while the canvas is hidden, and is at least 1 otherwise, so callers can divide by it.
int Canvas::canvas_width() const { return isVisible() ? std::max(1, viewport()->width()) : 1; }
int Canvas::canvas_height() const { return isVisible() ? std::max(1, viewport()->height()) : 1; }

// For a move, button is NoButton and only buttons tells what is held.
CanvasEvent Canvas::make_event(const QMouseEvent* event) const {
    CanvasEvent e;
    e.x = event->position().x();
    e.y = event->position().y();
    e.button = event->button();
    e.buttons = event->buttons();
    e.modifiers = event->modifiers();
    return e;
}

// QGraphicsView's own handler is not called, so scene items get no mouse events.
void Canvas::mousePressEvent(QMouseEvent* event) {
    emit mouse_pressed(make_event(event));
    event->accept();
}

void Canvas::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second click of a double click is a press like the first (two quick clicks on a face
    // tick and untick it).
    mousePressEvent(event);
}

void Canvas::mouseMoveEvent(QMouseEvent* event) {
    emit mouse_moved(make_event(event));
    event->accept();
}

void Canvas::leaveEvent(QEvent* event) {
    emit pointer_left();
    QGraphicsView::leaveEvent(event);
}

void Canvas::mouseReleaseEvent(QMouseEvent* event) {
    emit mouse_released(make_event(event));
    event->accept();
}

void Canvas::wheelEvent(QWheelEvent* event) {
    CanvasEvent e;
    e.x = event->position().x();
    e.y = event->position().y();
    e.buttons = event->buttons();
    e.modifiers = event->modifiers();
    // A vertical turn wins, and the horizontal one counts only when there is none: (0, 120) gives
    // 120 and (-120, 0) gives -120.
    e.wheel_delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
    emit wheel_turned(e);
    event->accept();
}

void Canvas::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    // The scene rectangle is updated before the signal, so receivers that redraw on resized
    // already find it matching the viewport.
    scene_->setSceneRect(0, 0, std::max(1, viewport()->width()), std::max(1, viewport()->height()));
    emit resized();
}

}  // namespace gizlova
