#pragma once

// The batch's secondary windows: the preview of the first photo and the progress window.

#include <QDialog>
#include <QImage>
#include <QStringList>

#include <opencv2/core.hpp>

#include "app/face_blur_app.h"

class QFrame;
class QLabel;
class QPushButton;

namespace gizlova {

// A window of the batch, transient for the main window. Keys typed in it stay in it: they
// never reach the main window's shortcuts, and Return does not press a button by itself.
class BatchWindow : public QDialog {
public:
    // escape_closes: Escape closes the window like the frame's close control.
    BatchWindow(QWidget* parent, bool escape_closes);

    // Watches every child for shortcut keys; call once the widgets exist.
    void keep_keys_inside();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool escape_closes_;
};

// The preview window of one choice of photos; deleted when it closes.
struct FaceBlurApp::BatchPreview : BatchWindow {
    explicit BatchPreview(QWidget* parent) : BatchWindow(parent, true) {}

    QStringList file_paths;
    QString output_dir;
    cv::Mat preview_image;  // the first photo, normalised to RGB
    FaceList face_locations;  // its faces, found once when the window opened
    QImage shown_picture;   // what preview_canvas shows, held while it shows it

    QLabel* title_label = nullptr;
    QLabel* subtitle_label = nullptr;
    QFrame* content_frame = nullptr;
    QFrame* left_frame = nullptr;
    QLabel* preview_label = nullptr;
    QFrame* canvas_frame = nullptr;
    Canvas* preview_canvas = nullptr;
    QFrame* right_frame = nullptr;
    QLabel* settings_label = nullptr;
    QLabel* settings_info = nullptr;
    QLabel* method_info = nullptr;
    QLabel* style_info = nullptr;
    QLabel* strength_label = nullptr;
    QPushButton* update_btn = nullptr;
    QFrame* separator = nullptr;
    QLabel* info_label = nullptr;
    QFrame* button_frame = nullptr;
    QPushButton* cancel_btn = nullptr;
    QPushButton* start_btn = nullptr;
};

// Looks shared by both windows.
QFont batch_font(double scale, int size, bool bold = false);
QString batch_button_style(const QString& color, const QString& hover);

}  // namespace gizlova
