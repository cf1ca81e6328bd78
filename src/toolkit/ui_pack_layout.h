#pragma once

#include <QLayout>
#include <QList>

namespace gizlova {

// Stacks widgets top to bottom: each has its own horizontal gap on
// both sides, its own gaps above and below, and either stretches to the column's width or
// sits at its natural width on the left, on the right or in the middle. Gaps are unscaled
// and follow the interface scale. A column never asks to be wider than its parent gives it.
class PackLayout : public QLayout {
public:
    enum class Anchor { Center, West, East };
    struct Options {
        int padx = 0;
        int pady_top = 0;
        int pady_bottom = 0;
        bool fill_x = false;
        Anchor anchor = Anchor::Center;
    };

    explicit PackLayout(QWidget* parent = nullptr) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
    ~PackLayout() override;

    void pack(QWidget* widget, const Options& options);

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    void setGeometry(const QRect& rect) override;

private:
    struct Entry {
        QLayoutItem* item;
        Options options;
    };
    struct Placed {
        int x, y, w, h;
    };
    // Lays the entries out in a column of the given width; returns the total height.
    int arrange(int width, QList<Placed>* out) const;
    int natural_width(const Entry& entry, int available) const;

    QList<Entry> items_;
};

}  // namespace gizlova
