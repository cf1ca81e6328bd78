#pragma once

#include <QColor>
#include <QFont>
#include <QGraphicsView>
#include <QImage>
#include <QPixmap>
#include <QVector>
#include <map>

class QGraphicsItem;
class QGraphicsScene;

namespace gizlova {

// A mouse or wheel event on the canvas, in canvas pixels (origin at the top-left corner).
struct CanvasEvent {
    double x = 0;
    double y = 0;
    Qt::MouseButton button = Qt::NoButton;  // the button that changed (press/release)
    Qt::MouseButtons buttons = Qt::NoButton;  // the buttons held
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    int wheel_delta = 0;  // angle delta of a wheel event (positive: away from the user)
};

// A plain drawing surface with numbered items (pictures, texts, ovals): canvas coordinates
// are viewport pixels, nothing scrolls or scales.
class Canvas : public QGraphicsView {
    Q_OBJECT
public:
    using ItemId = int;  // 0 means no item

    explicit Canvas(QWidget* parent = nullptr);

    // Picture with its top-left corner at (x, y).
    ItemId create_image(double x, double y, const QImage& image);
    // The same for a picture already converted for the screen (no copy).
    ItemId create_image(double x, double y, const QPixmap& pixmap);
    // Multi-line text, lines centred, the whole block centred on (cx, cy).
    ItemId create_text(double cx, double cy, const QString& text, const QColor& color, const QFont& font);
    // Outline of the ellipse inscribed in (x1, y1)-(x2, y2); dash as on/off lengths in pixels, empty for solid.
    ItemId create_oval(double x1, double y1, double x2, double y2, const QColor& outline, int width,
                       const QVector<qreal>& dash = {});
    // Moves an oval to a new bounding box.
    void set_oval_coords(ItemId id, double x1, double y1, double x2, double y2);
    void delete_item(ItemId id);
    void delete_all();
    bool has_item(ItemId id) const;
    QGraphicsItem* item(ItemId id) const;
    int item_count() const { return static_cast<int>(items_.size()); }

    // Cursor over the whole drawing surface; clear_cursor restores the default arrow.
    void set_cursor_shape(Qt::CursorShape shape);
    void clear_cursor();
    Qt::CursorShape cursor_shape() const;

    // The canvas's current size in canvas pixels (1 × 1 before it is laid out).
    int canvas_width() const;
    int canvas_height() const;

signals:
    void mouse_pressed(const gizlova::CanvasEvent& event);
    void mouse_moved(const gizlova::CanvasEvent& event);
    void mouse_released(const gizlova::CanvasEvent& event);
    void wheel_turned(const gizlova::CanvasEvent& event);
    // The pointer left the drawing surface.
    void pointer_left();
    // The canvas's size changed (laid out for the first time, window resized, interface scaled).
    void resized();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ItemId add(QGraphicsItem* item);
    CanvasEvent make_event(const QMouseEvent* event) const;

    QGraphicsScene* scene_;
    std::map<ItemId, QGraphicsItem*> items_;
    ItemId next_id_ = 1;
};

}  // namespace gizlova
