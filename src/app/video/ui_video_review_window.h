#pragma once

// The video's review window: every track of the analysis, one per person, ticked or unticked
// once for all its frames; a timeline with the frame in hand and its rings; faces the detector
// missed drawn on one frame and carried through the video; ghost tracks deleted; the tracks
// saved as a tracks file or written as the video.
//
// Frames are read off the UI thread through one reader that decodes forward (it seeks to go back
// or far ahead, also into stretches not read yet) and reduced for the screen; no more than a few
// are held.

#include <QImage>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/batch/ui_batch_windows.h"
#include "app/batch/ui_review_window.h"
#include "common/cancel.h"
#include "video/box_carrier.h"
#include "video/video_tracks.h"

class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSlider;

namespace gizlova {

class Dialogs;

// How many frames read for showing are held at once.
inline constexpr int kVideoReviewHeldFrames = 4;

class VideoReviewWindow : public BatchWindow {
public:
    // tracks_file: where the tracks were read from ("" for a fresh analysis); margin: the
    // settings' margin, for the rings.
    VideoReviewWindow(QWidget* parent, Dialogs& dialogs, QString video_path, VideoTracks tracks, QString tracks_file,
                      double margin);
    ~VideoReviewWindow() override;

    const VideoTracks& tracks() const { return tracks_; }
    const QString& video_path() const { return video_path_; }
    const QString& tracks_file() const { return tracks_file_; }
    bool dirty() const { return dirty_; }

    std::int64_t frame() const { return frame_; }
    void go_to_frame(std::int64_t frame);
    // The track of the strip's selected row; -1 when none.
    int selected_track() const;
    void toggle_track(int index);
    void delete_track(int index);
    // Moves to the start of the next stretch a ticked track was only held; false when none.
    bool next_held_stretch();
    // Moves to the next frame where a ticked track, inside its span, has no box; false when none.
    bool next_gap();
    // Makes the strip's two selected tracks one (merge_tracks); false unless exactly two are.
    bool merge_selected();
    // The selected track's carrying stopped at the frame in hand: its boxes beyond it, on the side
    // away from where it was drawn (else first found), go. False when none would.
    bool stop_carrying();
    // The selected track carried on from its box in the frame in hand, away from where it was
    // drawn (both ways at that frame), a carried box replacing its own in a frame. False when it
    // has no box here.
    bool extend_carrying();
    // The sound: "[" marks a span's start at the frame in hand, "]" its end (that frame
    // included), treated as the form's choice; false when no start is marked or the span clashes.
    void mark_audio_start();
    bool mark_audio_end();
    void clear_audio();
    // The save dialog for the tracks file; true once saved.
    bool save_tracks();

    // Work in hand: a frame being read, a box being carried, the thumbnails.
    bool frame_ready() const { return frames_.count(frame_) > 0; }
    bool carrying() const { return carrying_; }
    int thumbnails_done() const { return thumbnails_done_; }
    int held_frames() const { return static_cast<int>(frames_.size()); }
    // The frame in hand's pixels once read (reduced for the screen), else null.
    const ReviewShownPhoto* frame_pixels() const {
        const auto found = frames_.find(frame_);
        return found == frames_.end() ? nullptr : found->second.get();
    }
    // Frames the shown frames' reader decoded so far (those passed on the way included).
    std::int64_t frames_decoded() const;

    // Called by "💾 Kaydet ve Yaz" once the tracks are saved where they have a file.
    std::function<void(VideoReviewWindow* window)> on_write;
    // The review was handed to a run: closing asks no more.
    void set_written() { written_ = true; }

    QListWidget* strip = nullptr;
    ReviewPhotoView* view = nullptr;
    QSlider* timeline = nullptr;
    QLabel* title_label = nullptr;
    QLabel* count_label = nullptr;
    QLabel* frame_label = nullptr;
    QLabel* hint_label = nullptr;
    QPushButton* save_btn = nullptr;
    QPushButton* merge_btn = nullptr;
    QComboBox* audio_treat = nullptr;  // by AudioTreat: mute, beep, disguise
    QLabel* audio_label = nullptr;
    QLabel* audio_warning = nullptr;  // the disguise's honest line
    QPushButton* audio_clear_btn = nullptr;
    QPushButton* write_btn = nullptr;

protected:
    bool take_key(const QKeyEvent& key) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct FrameSource;
    // The window's pieces, built in this order after the header.
    void build_strip_and_view(QVBoxLayout* root);
    void build_timeline(QVBoxLayout* root);
    void build_sound(QVBoxLayout* root);
    void build_footer(QVBoxLayout* root);
    void connect_edits();
    // Writes the tracks to path and keeps them as that file's; false, with the reason shown, when
    // they could not be written.
    bool save_tracks_to(const QString& path);
    bool handle_key(int key);
    void fill_strip();
    void update_item(int index);
    void update_labels();
    void update_audio();
    void show_frame();
    void request_frame();
    // Carries box from the frame in hand: a new track (onto 0), or onto track `onto`'s id.
    void carry(const FaceBox& box, const CarrySettings& settings = {}, int onto = 0);
    // Boxes carried from frame `from` joined to track `id`.
    void join_carried(int id, std::int64_t from, const std::vector<VideoTrackBox>& carried);
    void edited();
    void write();
    void read_thumbnails();
    ReviewPhoto frame_entry() const;

    Dialogs& dialogs_;
    QString video_path_;
    VideoTracks tracks_;
    QString tracks_file_;
    double margin_;
    QThreadPool pool_;
    CancelToken cancel_;
    std::shared_ptr<FrameSource> source_;
    std::int64_t frame_ = 0;
    std::map<std::int64_t, std::shared_ptr<const ReviewShownPhoto>> frames_;
    bool reading_ = false;
    bool carrying_ = false;
    int thumbnails_done_ = 0;
    std::map<int, QImage> thumbnails_;  // by track id
    std::vector<int> frame_faces_;  // the shown rings' tracks, by ring
    bool dirty_ = false;
    std::optional<std::int64_t> audio_start_;  // the frame "[" marked
    bool written_ = false;
};

}  // namespace gizlova
