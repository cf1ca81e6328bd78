#pragma once

// The batch's windows and the controller behind the main window's batch button.
//
// BatchController runs the whole batch for the main window: choosing photos and folder, the
// preview (whose first photo is read and examined off the UI thread), the run on the window's
// thread pool, cancel, the report and opening the folder. The two windows own their widgets
// and only show what the controller tells them.

#include <QDialog>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "batch/batch_runner.h"
#include "imaging/face_box.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QThreadPool;
class QVBoxLayout;

namespace gizlova {

class Canvas;
class Dialogs;
class ReviewModel;
class ReviewWindow;

// A window of the batch, transient for the main window. Keys typed in it stay in it: they
// never reach the main window's shortcuts, and Return does not press a button by itself.
class BatchWindow : public QDialog {
public:
    // escape_closes: Escape closes the window like the frame's close control.
    BatchWindow(QWidget* parent, bool escape_closes);

    // Watches every child for shortcut keys; call once the widgets exist.
    void keep_keys_inside();

protected:
    // A window's own keys, wherever in it they are typed; true when taken.
    virtual bool take_key(const QKeyEvent&) { return false; }
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool escape_closes_;
};

// What the batch takes from the main window at the moment it asks: the anonymisation settings,
// the detection method's name and the detector to use.
struct BatchChoice {
    BatchSettings settings;
    QString method;
    BatchDetectFn detect;
    // The same detection with the detectors' scores and the places to check, for a review (null:
    // detect, without scores).
    std::function<DetectionResult(const cv::Mat& rgb)> detect_scored;
    bool keep_jpeg_blocks = true;  // BatchRunOptions::keep_jpeg_blocks
};

// The preview window of one choice of photos; deleted when it closes.
class BatchPreviewWindow : public BatchWindow {
public:
    // current: the main window's settings when asked (the update button asks again).
    BatchPreviewWindow(QWidget* parent, QStringList file_paths, QString output_dir, cv::Mat preview_image,
                       FaceList faces, std::function<BatchChoice()> current);

    // Shows the current settings and the first photo treated with them.
    void update_preview();
    // Shows rgb_image fitted into the canvas (90%), centred; nothing when a side would be below a pixel.
    void display_preview(const cv::Mat& rgb_image);

    QStringList file_paths;
    QString output_dir;
    cv::Mat preview_image;  // the first photo, normalised to RGB
    FaceList face_locations;  // its faces, found once when the window opened
    QImage shown_picture;  // what preview_canvas shows, held while it shows it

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
    QPushButton* review_btn = nullptr;
    QPushButton* resume_btn = nullptr;
    QPushButton* start_btn = nullptr;

private:
    void _build_header(QVBoxLayout* root);
    void _build_picture_column(QFrame* parent);
    void _build_settings_column(QFrame* parent);
    void _build_buttons(QVBoxLayout* root);

    std::function<BatchChoice()> current_;
};

// The progress window of one run; deleted when it closes. The run goes on without it.
class BatchProgressWindow : public BatchWindow {
public:
    explicit BatchProgressWindow(QWidget* parent);

    void show_photo(const QString& file_name);
    void show_progress(double fraction, int percent);
    void show_cancelling();
    // "❌ İptal edildi", with what the run wrote before it stopped and where.
    void show_cancelled();
    // Counts a photo the run is done with, for the cancelled run's account.
    void count_photo(BatchPhotoStatus status);
    // After a cancel, "İptal" reads "Kapat" and closes the window.
    void show_closable();
    bool closes_on_button() const { return closes_on_button_; }
    // "İptal" calls cancel; once the run is cancelled, the same button closes the window.
    void cancel_with(std::function<void()> cancel);

    QLabel* batch_status_label = nullptr;
    QProgressBar* batch_progress = nullptr;
    QLabel* batch_percent_label = nullptr;
    QLabel* batch_detail_label = nullptr;
    QPushButton* batch_cancel_btn = nullptr;
    QString output_dir;  // the folder the run writes into

private:
    bool closes_on_button_ = false;
    int processed_ = 0;  // written anonymised
    int noface_ = 0;  // written unchanged as "noface_"
    int failed_ = 0;
};

class BatchController : public QObject {
    Q_OBJECT
public:
    // window: parent of the batch windows and the dialogs; workers: the pool the work runs on
    // (the window waits for it when it closes); current: the main window's settings when asked.
    BatchController(QWidget* window, Dialogs& dialogs, QThreadPool& workers, std::function<BatchChoice()> current);

    void batch_process();
    // The photos files, chosen or dropped: asks for the output folder, then shows the preview.
    void batch_files(const QStringList& files);
    // Reads and examines the first photo off the UI thread, then opens the preview.
    void show_batch_preview(const QStringList& file_paths, const QString& output_dir);
    void start_batch(QWidget* window, const QStringList& paths, const QString& output);
    // faces: where the photos' faces come from instead of detection (a review); null: detection.
    void _start_batch_processing(const QStringList& file_paths, const QString& output_dir,
                                 const BatchFacesFn& faces = {});
    // Finds the faces of every photo off the UI thread, with a progress window, then opens the
    // review window on them; a review counts as a run while its faces are being found.
    void review_batch(QWidget* window, const QStringList& file_paths, const QString& output_dir);
    // Opens a faces file chosen in a dialog and reopens the review on it.
    void resume_review(QWidget* window, const QString& output_dir);
    void open_review(ReviewModel model, const QString& output_dir);
    // Writes every photo of the review with its ticked faces, as a batch.
    void write_review(ReviewWindow* window);
    void cancel_batch_process();
    // failed_files: (file name, reason) pairs in the order treated.
    // removed_metadata: removed_metadata_summary's line, or empty.
    void _show_batch_results(int total, int success, int failed, int faces,
                             const std::vector<std::pair<QString, QString>>& failed_files, const QString& output_dir,
                             const QString& removed_metadata = {});
    // True while a run is still treating photos (its progress window may be closed).
    bool batch_running() const;
    // True while the preview's first photo is being read and examined.
    bool preview_loading() const;
    // The window is closing: raises the run's cancel flag; results that arrive later are dropped.
    void stop();
    // Once the pool has ended: drops queued results and deletes the batch windows.
    void close_windows();
    // Closes an open review the way its own close button does: a review with unsaved edits asks
    // first. False when the reviewer chose to keep it open.
    bool close_review();

    // The open preview window (at most one) and the progress window of the last run; null when none.
    QPointer<BatchPreviewWindow> batch_preview;
    QPointer<BatchProgressWindow> batch_window;
    QPointer<ReviewWindow> review_window;
    std::optional<CancelToken> batch_cancelled;  // the stop request of the run in hand
    // "Windows", "Darwin" or another system: how the output folder is opened.
    std::string system;
    // Finds faces for the preview and the run instead of the main window's detectors when set.
    BatchDetectFn batch_detect_override;
    // Starts the file manager with one argument and waits for it; returns the error text, or ""
    // on success. Null: QProcess with an argument list (no shell).
    std::function<QString(const QString& program, const QStringList& arguments)> batch_folder_launcher;
    // The photo chooser's start folder, and the chosen photos' folder to keep for next time.
    std::function<QString()> last_folder;
    std::function<void(const QString&)> remember_folder;
    // Called with the status line's text once a run's report was shown.
    std::function<void(const QString&)> on_status;

private:
    BatchChoice _choice() const;
    void _open_preview(const QStringList& file_paths, const QString& output_dir, const cv::Mat& image,
                       const FaceList& faces);

    QWidget* window_;
    Dialogs& dialogs_;
    QThreadPool& workers_;
    std::function<BatchChoice()> current_;
    bool running_ = false;
    bool stopping_ = false;
    quint64 preview_request_ = 0;  // the latest choice; older previews still loading are dropped
    bool preview_loading_ = false;
};

}  // namespace gizlova
