#pragma once

// A video from the main window: choosing the file, the preview of its first frame with the faces
// found, the save dialog, the run on a worker with a progress window, cancel and the report.
// The windows are the batch's (same look), titled and worded for one video. The run has a pool
// of its own so that closing the main window can cancel it and wait for it alone.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <optional>

#include "app/batch/ui_batch_windows.h"
#include "app/ui_background.h"
#include "common/cancel.h"
#include "detection/method.h"
#include "video/video_job.h"
#include "video/video_tracks.h"

namespace gizlova {

class Dialogs;
class VideoReviewWindow;

// What a video run takes from the main window when it starts: the anonymisation settings, the
// detection method and its name, and the detector.
struct VideoChoice {
    AnonymiseSettings anonymise;
    DetectionMethod method = DetectionMethod::Thorough;
    QString method_name;
    VideoDetectFn detect;
};

// Frame counts of a running video, posted on the run's thread and shown on the UI thread.
class VideoRunReports : public ReportMailbox {
public:
    using ReportMailbox::ReportMailbox;
    // Set before the run starts; called on the UI thread.
    std::function<void(qint64 frames_done, qint64 frames_total, double seconds_left)> show;
};

class VideoRunController : public QObject {
    Q_OBJECT
public:
    // window: parent of the windows and the dialogs; current: the main window's settings when asked.
    VideoRunController(QWidget* window, Dialogs& dialogs, std::function<VideoChoice()> current);
    ~VideoRunController() override;

    // "🎬 Video İşle": choose a video, then its preview.
    void open_video();
    // Reads the first frame and finds its faces off the UI thread, then opens the preview.
    void show_video_preview(const QString& video_path);
    // The save dialog of the preview's start button; nullopt when cancelled.
    std::optional<QString> choose_output(const QString& video_path);
    // Writes the video: found and tracked as it goes, or from reviewed tracks when given
    // (tracks_file names them in the errors).
    void start_video_run(const QString& video_path, const QString& output_path,
                         std::optional<VideoTracks> tracks = std::nullopt, const QString& tracks_file = {});
    // The preview's "🔍 Gözden Geçir": analyses the video on a worker with the progress window,
    // then opens its review.
    void start_video_review(const QString& video_path);
    // The preview's "📂 İzleri Aç": a tracks file of this video, opened in the review.
    void open_tracks_review(const QString& video_path);
    void cancel_video_run();
    // The window is closing: cancels the run, waits for it, drops what is still queued and
    // deletes the video's windows.
    void stop();

    bool preview_loading() const { return preview_loading_; }
    bool video_running() const { return running_; }

    QPointer<BatchPreviewWindow> video_preview;
    QPointer<BatchProgressWindow> video_window;
    QPointer<VideoReviewWindow> video_review;
    CancelToken video_cancelled;
    // Finds faces for the preview and the run instead of the main window's detectors when set.
    VideoDetectFn video_detect_override;
    // The open dialog's start folder, and a chosen video's folder to keep for next time.
    std::function<QString()> last_folder;
    std::function<void(const QString&)> remember_folder;
    // Called with the status line's text when a run ends.
    std::function<void(const QString&)> on_status;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    VideoChoice _choice() const;
    void _open_preview(const QString& video_path, const cv::Mat& frame, const FaceList& faces,
                       std::int64_t frame_count);
    void _status(const QString& text);
    // The progress window of a run or an analysis, and the reports that feed it.
    VideoRunReports* _open_progress(const QString& video_path, const QString& title);
    void _open_review(const QString& video_path, VideoTracks tracks, const QString& tracks_file);

    QWidget* window_;
    Dialogs& dialogs_;
    std::function<VideoChoice()> current_;
    QThreadPool pool_;  // the preview's first frame and the run
    bool running_ = false;
    bool stopping_ = false;
    bool preview_loading_ = false;
    quint64 preview_request_ = 0;  // the latest choice; older previews still loading are dropped
};

// Whether a file's name ends as a video's the open dialog offers (.mp4, .mov, .mkv, .avi,
// .webm, .m4v, in any letter case).
bool has_video_extension(const QString& path);

// The name the save dialog proposes: "anonim_{name}.mp4" beside the video.
QString proposed_video_output(const QString& video_path);

}  // namespace gizlova
