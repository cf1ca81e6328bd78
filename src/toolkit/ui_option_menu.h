#pragma once

#include <QComboBox>
#include <QString>

namespace gizlova {

// A drop-down of fixed entries that shows whatever text its bound value holds, even one
// that is not among the entries (a settings file may hold "dark" where the entries say "Dark").
class OptionMenu : public QComboBox {
    Q_OBJECT
public:
    explicit OptionMenu(const QStringList& entries, QWidget* parent = nullptr);

    void set_shown_text(const QString& text);
    const QString& shown_text() const { return shown_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // A focused menu only opens (Space, Return, F4, Alt+Down); arrows and letters never change it.
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString shown_;
    bool hovered_ = false;
};

}  // namespace gizlova
