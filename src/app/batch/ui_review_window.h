#pragma once

// The batch's review window: every photo's faces shown before anything is written, ticked,
// unticked, drawn or deleted by the reviewer, saved as a faces file or written as the batch.
//
// The model (batch/review_model.h) holds the review; the window shows it. Photos are read off
// the UI thread: the thumbnails one after another, and the photo in hand with the one before
// and after it in the strip, as copies reduced for the screen. No more than those three are held.

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "app/batch/ui_batch_windows.h"
#include "batch/review_model.h"
#include "editing/overlay.h"
#include "toolkit/ui_canvas.h"
#include "view/picture_renderer.h"
#include "view/view_layout.h"

class QKeyEvent;
class QLabel;
class QListWidget;
class QPushButton;
class QThreadPool;
class QVBoxLayout;

namespace gizlova {

class Dialogs;

// Longest side of the copy of a photo the review shows (3 MP for a 4:3 photo): half a 12 MP
// photo's side, so its JPEG is decoded at half size and never held whole.
inline constexpr int kReviewShowSide = 2000;
// Longest side of a thumbnail in the strip.
inline constexpr int kReviewThumbSide = 112;

// A photo read and reduced for the review, RGB; empty with error set when it could not be read.
struct ReviewShownPhoto {
    cv::Mat rgb;
    double scale = 1.0;  // pixels of rgb per pixel of the photo
    QString error;
};

// Reads the photo at path reduced to at most max_side on its longer side (never enlarged).
ReviewShownPhoto prepare_review_photo(const std::string& path, int max_side);

// The head of a review window, photo or video: a bold title at the left, a green count at the right.
struct ReviewHeader {
    QLabel* title = nullptr;
    QLabel* count = nullptr;
};
ReviewHeader add_review_header(QWidget* window, QVBoxLayout* root);

// The foot of a review window, photo or video: the hint line, then the save button (extra
// buttons after it) and, at the right, "💾 Kaydet ve Yaz". Buttons take no focus and are never
// default, so Enter and Space stay the review's keys.
struct ReviewFooter {
    QLabel* hint = nullptr;
    QPushButton* save = nullptr;
    QPushButton* write = nullptr;
};
ReviewFooter add_review_footer(QWidget* window, QVBoxLayout* root, const QString& hint, const QString& save_text,
                               const std::vector<QPushButton*>& extra = {});

// Whether a review window may close: at once when nothing is unsaved, else as the reviewer
// answers "{unsaved_in} kaydedilmemiş değişiklikler var. …" in a dialog titled title.
bool may_close_review(Dialogs& dialogs, QWidget* window, bool unsaved, const QString& title, const QString& unsaved_in);

// The photo in hand, large, with its faces ringed and numbered as on the main canvas, drawn on
// the main window's canvas with its layout and zoom steps. A click hands the photo point to
// on_click, a drag the box it drew to on_draw; the wheel zooms about the pointer and the middle
// or right button pans. The picture is resampled only when the photo, its size on the screen or
// the part in view changes; an edit draws the rings anew over the picture already resampled.
class ReviewPhotoView : public Canvas {
public:
    explicit ReviewPhotoView(QWidget* parent);

    // photo: the entry shown (none: nothing); shown: its pixels, null while they are being read.
    // The view keeps its own copy of the entry: the model may replace its photo list (a save
    // does), so an address into it would not stay valid.
    void show_photo(std::optional<ReviewPhoto> photo, std::shared_ptr<const ReviewShownPhoto> shown, double margin);
    // The same photo after an edit: its faces are drawn anew, the zoom and pan stay.
    void update_entry(const ReviewPhoto& photo);
    void set_pixels(std::shared_ptr<const ReviewShownPhoto> shown);
    // Screen point to photo point and back, for the photo in hand at the present zoom.
    QPointF to_photo(QPointF screen) const;
    QPointF to_screen(QPointF photo) const;
    double zoom() const { return view_.zoom_level; }
    // Screen pixels per photo pixel at the present zoom.
    double scale() const { return layout().scale; }
    // The last place of the pointer over the view, in view coordinates.
    QPoint pointer() const { return pointer_; }
    // How many times the picture was resampled for the screen.
    int renders() const { return picture_.renders(); }

    std::function<void(int x, int y)> on_click;
    std::function<void(const FaceBox& box)> on_draw;
    // The rings' tags in face order when set (a video's track numbers); else "#1", "#2", ….
    std::vector<std::string> ring_labels;

private:
    CanvasLayout layout() const;
    std::vector<OverlayMark> marks() const;
    void redraw();
    void press(const CanvasEvent& event);
    void move(const CanvasEvent& event);
    void release(const CanvasEvent& event);
    void turn(const CanvasEvent& event);
    void end_drag();

    std::optional<ReviewPhoto> photo_;
    std::shared_ptr<const ReviewShownPhoto> shown_;
    double margin_ = 0.15;
    ViewState view_;
    VisiblePicture picture_;
    ItemId picture_id_ = 0;
    ItemId text_id_ = 0;
    ItemId band_id_ = 0;  // the oval of a drag
    // A press of the left button, and the drag from it.
    bool pressed_ = false;
    bool dragging_ = false;
    QPoint press_;
    QPoint pointer_;
};

class ReviewWindow : public BatchWindow {
public:
    // output_dir: where "💾 Kaydet ve Yaz" writes; pool: where photos are read.
    ReviewWindow(QWidget* parent, Dialogs& dialogs, QThreadPool& pool, ReviewModel model, QString output_dir);
    ~ReviewWindow() override;

    const ReviewModel& model() const { return model_; }
    // The photo in hand (index into the model) and its place in the strip.
    int current_photo() const;
    int position() const { return position_; }
    void go_to(int position);
    // Marks the photo in hand reviewed and moves to the next one in the strip.
    void mark_reviewed_and_next();
    // Takes back the last mark (Ctrl+Z, Backspace) and returns to its photo; false when none is left.
    bool undo_last_mark();
    void remove_face_under_pointer();
    // The save dialog for the faces file; true once saved.
    bool save_review();
    // How many photos are read and held for showing (at most three).
    int held_photos() const { return static_cast<int>(shown_.size()); }
    bool photo_ready(int photo) const { return shown_.count(photo) > 0; }
    int thumbnails_done() const { return thumbnails_done_; }

    // Called by "💾 Kaydet ve Yaz" once the review is saved where it has a file.
    std::function<void(ReviewWindow* window)> on_write;
    // The review was handed to a run: closing asks no more.
    void set_written() { written_ = true; }

    QString output_dir;
    QListWidget* strip = nullptr;
    ReviewPhotoView* view = nullptr;
    QLabel* photo_label = nullptr;
    QLabel* reviewed_label = nullptr;
    QLabel* hint_label = nullptr;
    QPushButton* save_btn = nullptr;
    QPushButton* write_btn = nullptr;

protected:
    bool take_key(const QKeyEvent& key) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The window's pieces, built in this order after the header.
    void build_strip_and_view(QVBoxLayout* root);
    void build_footer(QVBoxLayout* root);
    void note_repeated_names();
    void fill_strip();
    void connect_edits();

    // The photo's file name, with its folder when another photo has the same name.
    QString photo_name(int photo) const;
    // photo_name as the strip shows it after mark: over a second line when it is too long for
    // one, and beyond that cut in the middle, so its start and its end (the extension) stay.
    QString strip_name(int photo, const QString& mark) const;
    // Saves the review at path; false, with the reason shown, when it could not be.
    bool save_to(const std::string& path);
    void after_edit();
    void update_item(int position);
    void update_labels();
    void request_photo(int photo);
    std::set<int> wanted_photos() const;
    void next_thumbnail();
    void write();

    Dialogs& dialogs_;
    QThreadPool& pool_;
    ReviewModel model_;
    std::vector<int> order_;  // the strip's photos, those that need a look first
    int position_ = -1;
    std::map<int, std::shared_ptr<const ReviewShownPhoto>> shown_;
    std::set<int> loading_;
    // The strip place in hand, read by queued reads to skip photos no longer wanted.
    std::shared_ptr<std::atomic<int>> wanted_position_ = std::make_shared<std::atomic<int>>(0);
    int thumbnails_done_ = 0;
    bool written_ = false;
    std::set<QString> repeated_names_;  // file names more than one photo has
    // The marks made with Enter, latest last: the photo and whether it was reviewed before.
    std::vector<std::pair<int, bool>> marks_;
};

}  // namespace gizlova
