// A video from the main window: the choice, the first frame's preview, the run on a worker with
// its progress window, cancel and the report.

#include "app/video/ui_video_run.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <exception>
#include <optional>

#include "app/dialogs.h"
#include "app/ui_background.h"
#include "app/user_texts.h"
#include "app/video/ui_video_review_window.h"
#include "batch/batch_runner.h"
#include "cli/progress_line.h"
#include "video/edge_detection.h"
#include "video/video_cli.h"

namespace gizlova {

namespace {

// Shown by open_video, start_video_run and start_video_review when running_ is still set, so that
// a second job does not start beside the first.
const QString kVideoStillRunning = QStringLiteral("Bir video hâlâ işleniyor. Lütfen bitmesini bekleyin.");
// Progress reports faster than this are merged: a small clip runs at hundreds of frames a second.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// The extensions the open dialog offers, and by which a file given at start is taken for a video.
const QStringList& video_extensions() {
    // The suffixes stand without a dot, because has_video_extension compares them with
    // QFileInfo::suffix and the open filter adds its own "*." to each.
    static const QStringList extensions{"mp4", "mov", "mkv", "avi", "webm", "m4v"};
    return extensions;
}

QStringList video_open_filters() {
    // The pattern supplies the first "*." and the separator the others, which gives "*.mp4 *.mov
    // *.mkv" and so on. A suffix added to the list therefore reaches the dialog with no change
    // here.
    return {QStringLiteral("Video Dosyaları (*.%1)").arg(video_extensions().join(QStringLiteral(" *."))),
            QStringLiteral("Tüm Dosyalar (*.*)")};
}

QStringList video_save_filters() { return {QStringLiteral("MP4 Video (*.mp4)"), QStringLiteral("MKV Video (*.mkv)")}; }

// The first frame of a video, read and examined off the UI thread.
struct FirstFrame {
    cv::Mat image;
    FaceList faces;
    std::int64_t frame_count = 0;  // announced by the file; 0 when unknown
    QString error;  // empty when it was read and examined
};

// The worker's result as the UI thread reads it: cancelled first, then error, and the report only
// when neither is set.
struct VideoRunOutcome {
    bool cancelled = false;
    VideoReport report;
    QString error;  // empty unless the run failed
};

// Read in the same order as VideoRunOutcome: the tracks go to the review window only when the
// analysis was neither cancelled nor failed.
struct VideoAnalysisOutcome {
    bool cancelled = false;
    VideoTracks tracks;
    QString error;
};

QString file_name(const QString& path) { return QFileInfo(path).fileName(); }

// The job's progress handed to the UI thread, merged to one report per interval.
VideoJobEvents reported_progress(VideoRunReports* reports) {
    VideoJobEvents events;
    // The time of the last report lives inside the closure, which is why it is mutable. It starts
    // at the clock's zero point, so the first report normally passes at once.
    events.progress = [reports, last_report = std::chrono::steady_clock::time_point{}](const Progress& p,
                                                                                       const VideoPace& pace) mutable {
        const auto now = std::chrono::steady_clock::now();
        // A report that comes too soon is dropped unless done has reached total, so the final
        // count still gets through. With reports at 0, 40 and 120 ms, the one at 40 is dropped and
        // the one at 120 is passed on.
        if (now - last_report < kProgressInterval && p.done < p.total) return;
        last_report = now;
        // The numbers are copied into the posted closure, because p and pace are references that
        // need not outlive this call while show runs later on the UI thread.
        reports->post(
            [reports, done = p.done, total = p.total, left = pace.seconds_left] { reports->show(done, total, left); });
    };
    return events;
}

}  // namespace

QString proposed_video_output(const QString& video_path) {
    const QFileInfo video(video_path);
    // completeBaseName cuts only the last suffix, so "tatil.2.mov" is proposed as
    // "anonim_tatil.2.mp4" in the video's own folder. The "anonim_" prefix keeps the proposal from
    // being the source file itself, also when that is an MP4.
    return video.dir().filePath(QStringLiteral("anonim_%1.mp4").arg(video.completeBaseName()));
}

VideoRunController::VideoRunController(QWidget* window, Dialogs& dialogs, std::function<VideoChoice()> current)
    : QObject(window), window_(window), dialogs_(dialogs), current_(std::move(current)) {
    // One video at a time, plus the preview of the next choice.
    pool_.setMaxThreadCount(2);
    // A filter sees an event before the window's own handlers do, and eventFilter depends on that
    // to stop the work first.
    window_->installEventFilter(this);
}

// When the window's Close event has already stopped the work, this second call returns at once
// through stopping_.
VideoRunController::~VideoRunController() { stop(); }

VideoChoice VideoRunController::_choice() const {
    // The settings are asked for anew on each call, so a job takes them as they stand when it
    // starts. The override replaces the detector alone; the method and the other settings remain
    // those of the window.
    VideoChoice choice = current_();
    if (video_detect_override) choice.detect = video_detect_override;
    return choice;
}

void VideoRunController::_status(const QString& text) {
    if (on_status) on_status(text);
}

bool VideoRunController::eventFilter(QObject* watched, QEvent* event) {
    // Before the main window's own close handling: the run must not outlive the detectors it uses.
    if (watched == window_ && event->type() == QEvent::Close) stop();
    // The Close event is passed on rather than swallowed, so the window still goes through its own
    // closing.
    return QObject::eventFilter(watched, event);
}

void VideoRunController::open_video() {
    if (running_) {
        dialogs_.show_warning(window_, texts::kWarningTitle, kVideoStillRunning);
        return;
    }
    QString start = last_folder ? last_folder() : QString();
    // A remembered folder may have been deleted or unmounted since; the dialog is then given no
    // start folder instead of a missing one.
    if (!start.isEmpty() && !QFileInfo(start).isDir()) start.clear();
    const auto path = dialogs_.open_file(window_, QStringLiteral("Video Seç"), video_open_filters(), start);
    if (!path || path->isEmpty()) return;
    // The folder is remembered before the video is read, so a file that turns out to be unreadable
    // still leaves its folder for the next choice.
    if (remember_folder) remember_folder(QFileInfo(*path).absolutePath());
    show_video_preview(*path);
}

void VideoRunController::show_video_preview(const QString& video_path) {
    // Each request takes a number, and a result whose number is no longer the latest is thrown
    // away. If request 2 is made while 1 is being read, the result of 1 is ignored whenever it
    // arrives, and preview_loading_ stays set until 2 is done.
    const quint64 request = ++preview_request_;
    preview_loading_ = true;
    run_in_background(
        &pool_, this,
        [path = video_path.toStdString(), detect = _choice().detect] {
            FirstFrame first;
            try {
                VideoReader reader(path);
                std::int64_t pts = 0;
                // A file that opens but gives no frame is turned into an exception, so it ends in
                // the same error text as one that cannot be opened.
                if (!reader.read(first.image, pts, {})) throw video_error(path, "videoda okunabilen kare yok");
                first.frame_count = reader.info().frame_count;
                // As the run examines every frame, so the preview shows what the run covers.
                first.faces = detect_with_mirrored_border(detect, first.image);
            } catch (const std::exception& e) {
                first.error = QString::fromUtf8(e.what());
            }
            return first;
        },
        [this, request, video_path](const FirstFrame& first) {
            if (request != preview_request_ || stopping_) return;  // a newer choice replaced this one
            preview_loading_ = false;
            if (!first.error.isEmpty()) {
                dialogs_.show_error(
                    window_, QStringLiteral("Video Hatası"),
                    QStringLiteral("Video açılamadı (%1):\n%2").arg(file_name(video_path), first.error));
                return;
            }
            _open_preview(video_path, first.image, first.faces, first.frame_count);
        });
}

void VideoRunController::_open_preview(const QString& video_path, const cv::Mat& frame, const FaceList& faces,
                                       std::int64_t frame_count) {
    if (video_preview) video_preview->close();
    // The preview window is given a callback rather than fixed values, so settings changed while
    // it is open are seen the next time it asks.
    const auto batch_choice = [this] {
        const VideoChoice choice = _choice();
        return BatchChoice{choice.anonymise, choice.method_name, choice.detect, {}};
    };
    // The batch's preview window is reused with a list of one file; the title, labels and buttons
    // are then reworded for a video.
    auto* window =
        new BatchPreviewWindow(window_, {video_path}, QFileInfo(video_path).absolutePath(), frame, faces, batch_choice);
    const QString name = file_name(video_path);
    const QString frames =
        frame_count > 0 ? QStringLiteral("%1 kare").arg(frame_count) : QStringLiteral("kare sayısı bilinmiyor");
    window->setWindowTitle(QStringLiteral("Video Önizleme - %1").arg(name));
    window->title_label->setText(QStringLiteral("🎬 Video işlenecek (%1)").arg(frames));
    window->subtitle_label->setText(
        QStringLiteral("İlk kare önizlemesi: %1\n🎭 İlk karede %2 yüz bulundu; yüzler her karede aranır ve izlenir")
            .arg(name)
            .arg(faces.size()));
    window->start_btn->setText(QStringLiteral("✅ İşleme Başla"));
    // The review of a video is of its tracks: analysed first, or read from a tracks file.
    window->review_btn->setText(QStringLiteral("🔍 Gözden Geçir"));
    window->resume_btn->setText(QStringLiteral("📂 İzleri Aç"));
    connect(window->review_btn, &QPushButton::clicked, window, [this, window, video_path] {
        window->close();
        start_video_review(video_path);
    });
    // The preview is not closed here: open_tracks_review closes it once the chosen file has been
    // read and matched to the video, so a cancelled dialog or an unsuitable file leaves it open.
    connect(window->resume_btn, &QPushButton::clicked, window, [this, video_path] { open_tracks_review(video_path); });
    // The preview stays open when the save dialog is cancelled.
    connect(window->start_btn, &QPushButton::clicked, window, [this, window, video_path] {
        const std::optional<QString> output = choose_output(video_path);
        if (!output) return;
        window->close();
        start_video_run(video_path, *output);
    });
    // Not modal, like the batch's: the settings stay adjustable in the main window meanwhile.
    video_preview = window;
    window->show();
    // The window is the timer's context object, so the call is dropped if the window is deleted
    // before the 100 ms are over.
    QTimer::singleShot(100, window, [window] { window->update_preview(); });
}

std::optional<QString> VideoRunController::choose_output(const QString& video_path) {
    const auto output = dialogs_.save_file(window_, QStringLiteral("Anonim Videoyu Kaydet"), QStringLiteral(".mp4"),
                                           video_save_filters(), proposed_video_output(video_path));
    // A cancelled dialog and an empty path both become nullopt, so callers have a single case to
    // test before they close their window.
    if (!output || output->isEmpty()) return std::nullopt;
    return output;
}

// Sets up what a run and an analysis share: the progress window, a new cancel token and the object
// that carries reports to the window. Callers must call it before they copy video_cancelled for
// their worker, since the token is replaced here.
VideoRunReports* VideoRunController::_open_progress(const QString& video_path, const QString& title) {
    if (video_window) video_window->close();
    auto* progress = new BatchProgressWindow(window_);
    video_window = progress;
    progress->setWindowTitle(title);
    progress->show_photo(file_name(video_path));
    // A token that was cancelled for an earlier job cannot serve the next one, so each job gets
    // its own.
    video_cancelled = CancelToken();
    // Closing the window cancels too: nothing would be left to stop the run with.
    progress->cancel_with([this] { cancel_video_run(); });
    // The lambda holds a copy of this job's token, not the member. A window destroyed late thus
    // cancels only the job it belonged to, even if video_cancelled already stands for a newer one;
    // after a finished job it has no effect.
    connect(progress, &QObject::destroyed, this, [cancel = video_cancelled] { cancel.cancel(); });
    progress->show();  // modal without a local event loop: the UI thread keeps serving the reports

    auto* reports = new VideoRunReports(this);
    // The window can be closed while the worker is still on its way to stopping, so it is held by
    // a QPointer and reports that arrive after its deletion are skipped.
    reports->show = [progress = QPointer<BatchProgressWindow>(progress)](qint64 done, qint64 total,
                                                                         double seconds_left) {
        if (!progress) return;
        // Without the file's frame count (often so in MKV and WebM) neither a share nor
        // a time left can be told: the bar only shows that the run goes on.
        if (seconds_left < 0) {
            // A range of 0 to 0 turns a QProgressBar into a busy indicator without a percentage.
            progress->batch_progress->setRange(0, 0);
            progress->batch_percent_label->clear();
            progress->batch_detail_label->setText(QStringLiteral("Kare %1").arg(done));
            return;
        }
        // Whole-number division rounds down: 999 of 1000 frames show 99, and 100 appears only when
        // done reaches total. The test on total avoids a division by zero.
        const int percent = total > 0 ? int(done * 100 / total) : 0;
        progress->show_progress(total > 0 ? double(done) / double(total) : 0.0, percent);
        progress->batch_detail_label->setText(QStringLiteral("Kare %1 / %2 · ~%3 kaldı")
                                                  .arg(done)
                                                  .arg(total)
                                                  .arg(QString::fromStdString(format_batch_duration(seconds_left))));
    };
    return reports;
}

void VideoRunController::start_video_run(const QString& video_path, const QString& output_path,
                                         std::optional<VideoTracks> tracks, const QString& tracks_file) {
    if (running_) {
        dialogs_.show_warning(window_, texts::kWarningTitle, kVideoStillRunning);
        return;
    }
    VideoRunReports* reports = _open_progress(video_path, QStringLiteral("Video İşle"));
    running_ = true;
    // The settings are read once for the whole run; a change in the main window while it goes on
    // affects the next run.
    const VideoChoice choice = _choice();
    VideoJobSettings settings;
    settings.anonymise = choice.anonymise;
    settings.method = choice.method;
    // The sound's spans chosen in the review are treated as the command line's.
    if (tracks) settings.audio_spans.insert(settings.audio_spans.end(), tracks->audio.begin(), tracks->audio.end());

    // The tracks are moved into the worker, so their audio spans had to be copied into the
    // settings before this. The raw reports pointer stays valid because it is released only by the
    // callback below or with the controller, whose stop waits for the pool first.
    run_in_background(
        &pool_, this,
        [input = video_path.toStdString(), output = output_path.toStdString(), settings, detect = choice.detect,
         cancel = video_cancelled, reports, tracks = std::move(tracks), tracks_file = tracks_file.toStdString()] {
            VideoRunOutcome outcome;
            const VideoJobEvents events = reported_progress(reports);
            try {
                // With tracks from a review the video is written from them and the detector is not
                // passed on; without them the job is given the detector and works from the video
                // itself.
                const VideoJobResult result =
                    tracks ? write_video_from_tracks(input, output, settings, *tracks, tracks_file, cancel, events)
                           : run_video_job(input, output, settings, detect, cancel, events);
                outcome.cancelled = result.outcome == VideoOutcome::Cancelled;
                outcome.report = result.report;
            } catch (const std::exception& e) {
                // A failure travels back as text, since the message box has to be opened on the UI
                // thread.
                outcome.error = QString::fromUtf8(e.what());
            }
            return outcome;
        },
        [this, reports, video_path, output_path](const VideoRunOutcome& outcome) {
            running_ = false;
            // Reports posted before the end are delivered ahead of this call, so none is lost.
            reports->deleteLater();
            if (outcome.cancelled) {
                // A cancelled job leaves its window open to say so; success and failure close it
                // before their message box appears.
                if (video_window) video_window->show_cancelled();
                _status(QStringLiteral("❌ Video işleme iptal edildi"));
                return;
            }
            if (video_window) video_window->close();
            if (!outcome.error.isEmpty()) {
                dialogs_.show_error(
                    window_, QStringLiteral("Video İşleme Hatası"),
                    QStringLiteral("Video işlenemedi (%1):\n%2").arg(file_name(video_path), outcome.error));
                _status(QStringLiteral("❌ Video işlenemedi: %1").arg(file_name(video_path)));
                return;
            }
            dialogs_.show_info(window_, QStringLiteral("Video İşleme Tamamlandı"),
                               QString::fromStdString(video_summary_text(outcome.report, false)).trimmed());
            _status(QStringLiteral("✅ Video işlendi: %1").arg(file_name(output_path)));
        });
}

// The first half of a reviewed video: it only analyses and writes no output. The tracks go to the
// review window, whose on_write later hands them to start_video_run for the second half.
void VideoRunController::start_video_review(const QString& video_path) {
    if (running_) {
        dialogs_.show_warning(window_, texts::kWarningTitle, kVideoStillRunning);
        return;
    }
    VideoRunReports* reports = _open_progress(video_path, QStringLiteral("Video Analizi"));
    running_ = true;
    const VideoChoice choice = _choice();
    VideoJobSettings settings;
    settings.anonymise = choice.anonymise;
    settings.method = choice.method;
    run_in_background(
        &pool_, this,
        [input = video_path.toStdString(), settings, detect = choice.detect, cancel = video_cancelled, reports] {
            VideoAnalysisOutcome outcome;
            try {
                VideoAnalysis analysis = analyse_video(input, settings, detect, cancel, reported_progress(reports));
                outcome.cancelled = analysis.outcome == VideoOutcome::Cancelled;
                outcome.tracks = std::move(analysis.tracks);
            } catch (const std::exception& e) {
                outcome.error = QString::fromUtf8(e.what());
            }
            return outcome;
        },
        [this, reports, video_path](const VideoAnalysisOutcome& outcome) {
            running_ = false;
            reports->deleteLater();
            if (outcome.cancelled) {
                if (video_window) video_window->show_cancelled();
                _status(QStringLiteral("❌ Video analizi iptal edildi"));
                return;
            }
            if (video_window) video_window->close();
            if (!outcome.error.isEmpty()) {
                dialogs_.show_error(
                    window_, QStringLiteral("Video Analizi Hatası"),
                    QStringLiteral("Video analiz edilemedi (%1):\n%2").arg(file_name(video_path), outcome.error));
                return;
            }
            // The empty path tells the review window that these tracks come from a fresh analysis
            // and have no file yet.
            _open_review(video_path, outcome.tracks, QString());
        });
}

void VideoRunController::open_tracks_review(const QString& video_path) {
    const auto path = dialogs_.open_file(window_, QStringLiteral("İzleri Aç"), {QStringLiteral("İz Dosyası (*.json)")},
                                         QFileInfo(video_path).absolutePath());
    if (!path || path->isEmpty()) return;
    try {
        VideoTracks tracks = read_tracks_file(path->toStdString());
        // Throws when the tracks do not fit this video, which leads to the same error message as
        // an unreadable file. Both checks come before the preview is closed, so a failure leaves
        // the user where they were.
        check_tracks_video(tracks, video_path.toStdString(), path->toStdString());
        if (video_preview) video_preview->close();
        _open_review(video_path, std::move(tracks), *path);
    } catch (const std::exception& e) {
        dialogs_.show_error(window_, QStringLiteral("Hata"),
                            QStringLiteral("İz dosyası açılamadı:\n%1").arg(QString::fromUtf8(e.what())));
    }
}

void VideoRunController::_open_review(const QString& video_path, VideoTracks tracks, const QString& tracks_file) {
    if (video_review) video_review->close();
    // The margin is passed as a plain number when the window opens, so its rings do not follow a
    // later change in the settings.
    auto* review = new VideoReviewWindow(window_, dialogs_, video_path, std::move(tracks), tracks_file,
                                         _choice().anonymise.margin);
    review->on_write = [this, video_path](VideoReviewWindow* window) {
        // The output is asked for first, so cancelling the save dialog returns to the review with
        // nothing closed or marked.
        const std::optional<QString> output = choose_output(video_path);
        if (!output) return;
        // The tracks and their file name are copied out before close, as the window may not
        // outlast it. set_written also has to come before close, or closing could still ask about
        // unsaved edits.
        VideoTracks reviewed = window->tracks();
        const QString file = window->tracks_file();
        window->set_written();
        window->close();
        start_video_run(video_path, *output, std::move(reviewed), file);
    };
    video_review = review;
    review->show();
}

void VideoRunController::cancel_video_run() {
    if (!running_) return;
    // This only requests the stop. running_ stays set until the worker has returned and its
    // callback has run, so no new job can start in between.
    video_cancelled.cancel();
    if (video_window) video_window->show_cancelling();
}

// Ends all work for good: once stopping_ is set, it is not cleared again here and later calls
// return at once. The wait blocks the UI thread until the workers are done, as they hold a raw
// pointer to the reports object that this controller owns.
void VideoRunController::stop() {
    if (stopping_) return;
    stopping_ = true;
    // Cancelling comes before the wait, otherwise closing the window would have to sit through the
    // rest of the video.
    video_cancelled.cancel();
    ++preview_request_;
    pool_.waitForDone();
    silence_background_work(this);
    // The flags are cleared by hand because the callbacks that would normally do it are not relied
    // on after a stop.
    running_ = false;
    preview_loading_ = false;
    delete video_preview;
    delete video_window;
    delete video_review;
}

bool has_video_extension(const QString& path) {
    // Only the part after the last dot counts, in either case: "TATIL.MP4" is taken for a video,
    // "arsiv.mp4.zip" is not. The file's content is not looked at.
    return video_extensions().contains(QFileInfo(path).suffix(), Qt::CaseInsensitive);
}

}  // namespace gizlova
