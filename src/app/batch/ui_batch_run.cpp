// The batch from the main window: choosing, the preview's first photo, the run on the window's
// thread pool, the progress window, cancel and the final report.

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

#include "app/batch/ui_batch_windows.h"
#include "app/batch/ui_file_manager.h"
#include "app/batch/ui_review_window.h"
#include "app/dialogs.h"
#include "app/ui_background.h"
#include "app/user_texts.h"
#include "cli/output_paths.h"
#include "imaging/image_io.h"
#include "toolkit/ui_appearance.h"

namespace gizlova {

namespace {

constexpr int kProgressSteps = 10000;  // resolution of the progress bar, which shows a fraction

// Adds widget centred or stretched to a vertical layout with space above and below (unscaled).
void add_spaced(QVBoxLayout* layout, QWidget* widget, int space, Qt::Alignment alignment = {}) {
    // The space is added on both sides, so two neighbours with 10 each stand 20 units apart.
    // Without an alignment the widget fills the width; with one it keeps its own size.
    layout->addSpacing(appearance::scaled(space));
    layout->addWidget(widget, 0, alignment);
    layout->addSpacing(appearance::scaled(space));
}

// The first photo of a choice, read and examined off the UI thread.
struct PreviewPhoto {
    cv::Mat image;
    FaceList faces;
    // The background job stores an exception's text here for the UI thread to show. It has to be
    // tested before the other fields: when detection fails, image is already filled but faces is
    // not.
    QString error;  // empty when it was read and examined
};

}  // namespace

// ---- BatchProgressWindow ----

BatchProgressWindow::BatchProgressWindow(QWidget* parent) : BatchWindow(parent, false) {
    using appearance::bold;
    using appearance::plain;
    setWindowTitle(QStringLiteral("Toplu İşlem"));
    resize(appearance::scaled(500), appearance::scaled(300));
    // Blocks input to the other windows while this one is open. It can still be closed from its
    // frame during a run, after which the main window is usable again, so the controller guards
    // against a second run by itself.
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    batch_status_label = new QLabel(QStringLiteral("İşlem başlatılıyor..."), this);
    appearance::style_label(batch_status_label, plain(14));
    batch_status_label->setAlignment(Qt::AlignCenter);
    layout->addSpacing(appearance::scaled(10));
    add_spaced(layout, batch_status_label, 10);

    batch_progress = new QProgressBar(this);
    // QProgressBar counts in whole numbers, so the fraction is spread over this range to let the
    // bar move in steps finer than a percent.
    batch_progress->setRange(0, kProgressSteps);
    batch_progress->setValue(0);
    batch_progress->setTextVisible(false);
    batch_progress->setFixedSize(appearance::scaled(400), appearance::scaled(20));
    add_spaced(layout, batch_progress, 10, Qt::AlignHCenter);

    batch_percent_label = new QLabel(QStringLiteral("0%"), this);
    appearance::style_label(batch_percent_label, bold(24));
    batch_percent_label->setAlignment(Qt::AlignCenter);
    add_spaced(layout, batch_percent_label, 10);

    batch_detail_label = new QLabel(QString(), this);
    appearance::style_label(batch_detail_label, plain(11), QStringLiteral("gray"));
    batch_detail_label->setAlignment(Qt::AlignCenter);
    // A long folder path wraps or is cut; it never widens the window.
    batch_detail_label->setWordWrap(true);
    // With the Ignored policy the layout disregards the text's preferred width; together with word
    // wrap, the label takes the width it is given.
    batch_detail_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    add_spaced(layout, batch_detail_label, 10);

    batch_cancel_btn = new QPushButton(QStringLiteral("İptal"), this);
    batch_cancel_btn->setAutoDefault(false);
    // A button's size, not the bare text's: the style puts no padding above and below the text.
    appearance::style_button(batch_cancel_btn, plain(0), QStringLiteral("red"), QStringLiteral("darkred"), 150, 36);
    add_spaced(layout, batch_cancel_btn, 10, Qt::AlignHCenter);
    layout->addStretch(1);
    // Last, because only children that exist by now get the key filter.
    keep_keys_inside();
}

void BatchProgressWindow::show_photo(const QString& file_name) {
    batch_status_label->setText(QStringLiteral("İşleniyor: %1").arg(file_name));
    batch_detail_label->setText(QStringLiteral("Dosya: %1").arg(file_name));
}

void BatchProgressWindow::show_progress(double fraction, int percent) {
    // A fraction of 0.25 becomes step 2500. The percentage arrives ready-made from the caller and
    // is not derived from the bar.
    batch_progress->setValue(qRound(fraction * kProgressSteps));
    batch_percent_label->setText(QStringLiteral("%1%").arg(percent));
}

void BatchProgressWindow::cancel_with(std::function<void()> cancel) {
    // One connection serves both roles of the button: the flag is read at click time, so the first
    // click cancels and a click after show_closable closes. Call this once per window, since a
    // second call would add another handler beside the first.
    connect(batch_cancel_btn, &QPushButton::clicked, this, [this, cancel = std::move(cancel)] {
        if (closes_on_button_) {
            close();
        } else {
            cancel();
        }
    });
}

void BatchProgressWindow::show_cancelling() {
    // Shown as soon as the cancel is requested, while the run may still be finishing a photo. The
    // button already closes the window, so the user need not wait for the run to stop.
    batch_status_label->setText(QStringLiteral("İptal ediliyor..."));
    show_closable();
}

void BatchProgressWindow::show_closable() {
    closes_on_button_ = true;
    batch_cancel_btn->setText(QStringLiteral("Kapat"));
}

// Called once for each finished photo that is reported. The totals are read only by
// show_cancelled; skipped photos are left out, as they are neither written nor failed.
void BatchProgressWindow::count_photo(BatchPhotoStatus status) {
    switch (status) {
        case BatchPhotoStatus::Processed: ++processed_; break;
        case BatchPhotoStatus::NoFace: ++noface_; break;
        case BatchPhotoStatus::Failed: ++failed_; break;
        case BatchPhotoStatus::Skipped: break;
    }
}

void BatchProgressWindow::show_cancelled() {
    batch_status_label->setText(QStringLiteral("❌ İptal edildi"));
    // The photos written stay: say which, so nobody has to count the folder.
    const int written = processed_ + noface_;
    // Photos without a face count as written too. With 3 processed, 2 without a face and 1 failed,
    // the text says 5 files (3 and 2), followed by 1 failed.
    QString account = written == 0 ? QStringLiteral("İptalden önce hiçbir dosya yazılmadı")
                                   : QStringLiteral("İptalden önce yazılan: %1 dosya (%2 işlenmiş, %3 yüzsüz)")
                                         .arg(written)
                                         .arg(processed_)
                                         .arg(noface_);
    if (failed_ > 0) account += QStringLiteral(" · %1 başarısız").arg(failed_);
    // The controller sets output_dir after construction; while it is empty the folder line is left
    // out.
    if (!output_dir.isEmpty()) account += QStringLiteral("\n📁 %1").arg(QDir::toNativeSeparators(output_dir));
    batch_detail_label->setText(account);
    show_closable();
}

// ---- BatchController ----

BatchController::BatchController(QWidget* window, Dialogs& dialogs, QThreadPool& workers,
                                 std::function<BatchChoice()> current)
    : QObject(window), window_(window), dialogs_(dialogs), workers_(workers), current_(std::move(current)) {}

// Asks the main window afresh on each call, so the preview, its updates and the run each see the
// settings of their own moment.
BatchChoice BatchController::_choice() const {
    BatchChoice choice = current_();
    if (batch_detect_override) {
        choice.detect = batch_detect_override;
        // A review prefers detect_scored when it is set. Leaving it would let a review use the
        // main window's detector in spite of the override; null sends it to detect.
        choice.detect_scored = nullptr;
    }
    return choice;
}

bool BatchController::batch_running() const { return running_; }

bool BatchController::preview_loading() const { return preview_loading_; }

void BatchController::batch_process() {
    // Checked before the file dialog, so the user does not choose photos in vain. batch_files
    // checks again because dropped photos arrive there directly.
    if (batch_running()) {
        dialogs_.show_warning(window_, texts::kWarningTitle, texts::kBatchStillRunning);
        return;
    }
    QString start = last_folder ? last_folder() : QString();
    // A remembered folder may have been removed or unplugged since; an empty start leaves the
    // starting place to the dialog.
    if (!start.isEmpty() && !QFileInfo(start).isDir()) start.clear();
    const QStringList files = dialogs_.open_files(window_, QStringLiteral("Toplu İşlem İçin Fotoğraflar Seç"),
                                                  texts::photo_open_filters(), start);
    // The emptiness test has to come first, since a cancelled dialog gives an empty list and
    // front() needs an element. batch_files then returns without a message.
    if (!files.isEmpty() && remember_folder) remember_folder(QFileInfo(files.front()).absolutePath());
    batch_files(files);
}

void BatchController::batch_files(const QStringList& files) {
    if (files.isEmpty()) return;
    if (batch_running()) {
        dialogs_.show_warning(window_, texts::kWarningTitle, texts::kBatchStillRunning);
        return;
    }
    const auto folder =
        dialogs_.choose_folder(window_, QStringLiteral("İşlenmiş Dosyaların Kaydedileceği Klasörü Seç"));
    // No value means the folder dialog was cancelled, which ends the batch quietly.
    if (!folder) return;
    // A folder nothing can be written to would fail every photo: refuse it before the run. (One
    // still missing is made by the run.)
    if (const std::string problem =
            QFileInfo::exists(*folder) ? prepare_batch_output_dir(folder->toStdString()) : std::string();
        !problem.empty()) {
        // The problem text is empty for a usable folder and for one that does not exist yet, so
        // only an existing folder that failed the check gets here.
        dialogs_.show_error(window_, texts::kErrorTitle,
                            QStringLiteral("Bu klasöre kaydedilemez:\n") + QString::fromStdString(problem));
        return;
    }
    show_batch_preview(files, *folder);
}

void BatchController::show_batch_preview(const QStringList& file_paths, const QString& output_dir) {
    if (file_paths.isEmpty()) return;
    // Numbers this request so a late result can be told from the current one. If choice 2 is made
    // while choice 1 is loading, the counter is 2 when result 1 arrives, and that result is
    // dropped.
    const quint64 request = ++preview_request_;
    preview_loading_ = true;
    // The first function runs on the pool, the second on the UI thread with its result. The
    // detector is fetched while the arguments are built, still on the UI thread, because _choice
    // asks the main window.
    run_in_background(
        &workers_, this,
        [path = file_paths.first().toStdString(), detect = _choice().detect] {
            PreviewPhoto photo;
            // Reading and detection may both throw. The failure travels back as text, so the UI
            // thread can report it in a dialog.
            try {
                photo.image = read_photo_rgb(path);
                photo.faces = detect(photo.image);
            } catch (const std::exception& e) {
                photo.error = QString::fromUtf8(e.what());
            }
            return photo;
        },
        [this, request, file_paths, output_dir](const PreviewPhoto& photo) {
            if (request != preview_request_ || stopping_) return;  // a newer choice replaced this one
            // Cleared only after the check above: a replaced request must leave the flag set for
            // the newer one that is still loading.
            preview_loading_ = false;
            if (!photo.error.isEmpty()) {
                dialogs_.show_error(window_, QStringLiteral("Önizleme Hatası"),
                                    QStringLiteral("Önizleme oluşturulamadı:\n%1").arg(photo.error));
                return;
            }
            _open_preview(file_paths, output_dir, photo.image, photo.faces);
        });
}

void BatchController::_open_preview(const QStringList& file_paths, const QString& output_dir, const cv::Mat& image,
                                    const FaceList& faces) {
    const QString name = QFileInfo(file_paths.first()).fileName();
    // The question is asked only when no face was found. Answering no returns before the previous
    // preview is closed, so that window stays as it was.
    if (faces.empty() && !dialogs_.ask_yes_no(window_, QStringLiteral("Önizleme"),
                                              QStringLiteral("İlk dosyada (%1) yüz bulunamadı.\n\n"
                                                             "Yine de devam etmek istiyor musunuz?")
                                                  .arg(name))) {
        return;
    }
    // One preview at a time: a new choice replaces the window of the previous one.
    if (batch_preview) batch_preview->close();
    // The window gets a function and not a fixed choice, so its update button sees later changes
    // in the main window, including a detector override.
    auto* window = new BatchPreviewWindow(window_, file_paths, output_dir, image, faces, [this] { return _choice(); });
    // The window is also the context object of these connections, so they end with it and the
    // captured pointer is not used after its deletion.
    connect(window->start_btn, &QPushButton::clicked, window,
            [this, window] { start_batch(window, window->file_paths, window->output_dir); });
    connect(window->review_btn, &QPushButton::clicked, window,
            [this, window] { review_batch(window, window->file_paths, window->output_dir); });
    connect(window->resume_btn, &QPushButton::clicked, window,
            [this, window] { resume_review(window, window->output_dir); });
    // Not modal: the style, strength and margin stay adjustable in the main window while the
    // preview is open, which is what its update button is for.
    batch_preview = window;
    window->show();
    // The delay lets the window be shown and laid out, so that display_preview measures the real
    // canvas and not its fallback size. With the window as context, the call is dropped if the
    // window is deleted first.
    QTimer::singleShot(100, window, [window] { window->update_preview(); });
}

void BatchController::start_batch(QWidget* window, const QStringList& paths, const QString& output) {
    // Qt defers the deletion that follows close(). This matters because paths and output may refer
    // to the window's own members, as they do when the start button calls this, and are still read
    // on the next line.
    if (window) window->close();
    _start_batch_processing(paths, output);
}

void BatchController::_start_batch_processing(const QStringList& file_paths, const QString& output_dir,
                                              const BatchFacesFn& faces) {
    // One run at a time, also when the progress window of the running one was closed.
    if (batch_running()) {
        // The running batch is left alone and the new one is refused, not queued.
        dialogs_.show_warning(window_, texts::kWarningTitle, texts::kBatchStillRunning);
        return;
    }
    // A progress window left open by an earlier run goes first, so batch_window refers to one
    // window at a time.
    if (batch_window) batch_window->close();
    auto* progress = new BatchProgressWindow(window_);
    // show_cancelled names this folder in its account.
    progress->output_dir = output_dir;
    batch_window = progress;
    progress->cancel_with([this] { cancel_batch_process(); });
    // Modal without a local event loop: the UI thread keeps serving the run's reports.
    progress->show();

    // Each run gets a fresh token; one left over from a cancelled run would stop this run at its
    // start. The flag below is raised before the job is queued, so a second start is refused even
    // while the pool has not begun the first.
    batch_cancelled = CancelToken();
    running_ = true;
    // Taken once for the whole run: changes made in the main window from here on do not affect
    // photos still waiting.
    const BatchChoice choice = _choice();
    std::vector<std::string> paths;
    paths.reserve(file_paths.size());
    for (const QString& path : file_paths) paths.push_back(path.toStdString());

    // The reports reach the progress window of this run only while it is open. The run's events
    // post them to the UI thread.
    auto* mailbox = new ReportMailbox(this);
    // Refers to this run's own window and turns null when that is deleted. The reports use it in
    // place of batch_window, which may already point to a later run's window.
    const QPointer<BatchProgressWindow> shown(progress);
    BatchEvents reports;
    // The events fire on the worker thread, where widgets must not be touched. The name is
    // converted and captured by value, because the referenced argument may be gone by the time the
    // UI thread runs the posted call.
    reports.photo_started = [mailbox, shown](const std::string& file_name) {
        mailbox->post([shown, name = QString::fromStdString(file_name)] {
            if (shown) shown->show_photo(name);
        });
    };
    reports.photo_finished = [mailbox, shown](const BatchPhotoResult& result) {
        mailbox->post([shown, status = result.status] {
            if (shown) shown->count_photo(status);
        });
    };
    reports.progress = [mailbox, shown](const Progress& p) {
        // Both numbers are worked out before posting, for the same reason: p is only a reference.
        mailbox->post([shown, fraction = p.fraction(), percent = batch_percent(int(p.done), int(p.total))] {
            if (shown) shown->show_progress(fraction, percent);
        });
    };
    reports.cancelled = [mailbox, shown] {
        mailbox->post([shown] {
            if (shown) shown->show_cancelled();
        });
    };
    // Unlike the progress reports, this one does not depend on the progress window: a run whose
    // window was closed still ends with its report. It is dropped only when the main window is
    // closing.
    reports.finished = [this, mailbox, output_dir](const BatchReport& report) {
        mailbox->post([this, output_dir, report] {
            if (stopping_) return;
            std::vector<std::pair<QString, QString>> failed;
            for (const BatchFailure& f : report.failed_files) {
                failed.emplace_back(QString::fromStdString(f.file_name), QString::fromStdString(f.reason));
            }
            _show_batch_results(report.total_files, report.success_count, static_cast<int>(report.failed_files.size()),
                                report.total_faces, failed, output_dir,
                                QString::fromStdString(removed_metadata_summary(report.photos)));
        });
    };
    reports.aborted = [this, mailbox, shown](const std::string& error) {
        mailbox->post([this, shown, error = QString::fromStdString(error)] {
            if (stopping_) return;
            dialogs_.show_error(window_, QStringLiteral("Toplu İşlem Hatası"),
                                QStringLiteral("Beklenmeyen hata:\n%1").arg(error));
            // Tested after the error dialog, since the progress window may have gone while the
            // dialog was open.
            if (shown) shown->close();
        });
    };

    // The job holds its inputs by value because this function returns long before the run ends.
    run_in_background(
        &workers_, this,
        [paths, output = output_dir.toStdString(), settings = choice.settings, detect = choice.detect,
         keep_jpeg_blocks = choice.keep_jpeg_blocks, cancel = *batch_cancelled, reports, faces] {
            const BatchEvents& events = reports;
            BatchRunOptions options;
            // Empty for an ordinary batch, which makes the run detect faces itself; a review
            // passes its own source here.
            options.faces = faces;
            options.keep_jpeg_blocks = keep_jpeg_blocks;
            return run_batch(paths, output, settings, detect, cancel, events, options);
        },
        [this, mailbox](BatchOutcome) {
            // Lowered when the job has ended, not when a cancel is requested or the progress
            // window closes. Until a cancelled run has wound down, a new start still gets the
            // warning.
            running_ = false;
            // Reports posted before the end are delivered ahead of this call, so none is lost.
            mailbox->deleteLater();
        });
}

void BatchController::cancel_batch_process() {
    if (!batch_running() || !batch_cancelled) return;
    // Only raises the request; the run stops by itself, and its cancelled report later replaces
    // the interim text with the final account.
    batch_cancelled->cancel();
    if (batch_window) batch_window->show_cancelling();
}

void BatchController::_show_batch_results(int total, int success, int failed, int faces,
                                          const std::vector<std::pair<QString, QString>>& failed_files,
                                          const QString& output_dir, const QString& removed_metadata) {
    // The progress window is application-modal and has nothing more to show, so it goes before the
    // report dialog opens.
    if (batch_window) batch_window->close();
    // Turns the Qt strings back into the standard ones batch_report_text takes, keeping the order
    // in which the photos were treated.
    std::vector<BatchFailure> failures;
    failures.reserve(failed_files.size());
    for (const auto& [name, reason] : failed_files) failures.push_back({name.toStdString(), reason.toStdString()});
    const QString report =
        QString::fromStdString(batch_report_text(total, success, failed, faces, failures, output_dir.toStdString(),
                                                 removed_metadata.toStdString()));
    dialogs_.show_info(window_, QStringLiteral("Toplu İşlem Tamamlandı"), report);
    if (dialogs_.ask_yes_no(window_, QStringLiteral("Klasörü Aç"),
                            QStringLiteral("İşlenmiş dosyaların olduğu klasörü açmak ister misiniz?"))) {
        const FileManagerCommand command = file_manager_command(system, output_dir.toStdString());
        const QString program = QString::fromStdString(command.program);
        const QStringList arguments{QString::fromStdString(command.argument)};
        // An injected launcher takes precedence over start_file_manager. Either one returns an
        // empty string on success, and the folder travels as an argument of its own, so spaces in
        // it need no quoting.
        const QString error =
            batch_folder_launcher ? batch_folder_launcher(program, arguments) : start_file_manager(program, arguments);
        if (!error.isEmpty()) {
            dialogs_.show_error(window_, texts::kErrorTitle, QStringLiteral("Klasör açılamadı:\n%1").arg(error));
        }
    }
    // Comes after the dialogs, so the status line changes once the user has answered them. The
    // callback is optional.
    if (on_status) on_status(QStringLiteral("✅ %1 dosya işlendi").arg(total));
}

void BatchController::stop() {
    // Raised before the cancel, so that results reaching the UI thread from now on are dropped and
    // open no dialog. Nothing is waited for here; the windows are deleted later by close_windows.
    stopping_ = true;
    if (batch_cancelled) batch_cancelled->cancel();
}

bool BatchController::close_review() {
    // The tests short-circuit: no review, or a hidden one, counts as closed. Otherwise close()
    // decides, and it returns false when the window's close event is refused.
    return review_window.isNull() || !review_window->isVisible() || review_window->close();
}

void BatchController::close_windows() {
    // Has to come first: queued results would otherwise still be delivered and could use the
    // windows deleted below.
    silence_background_work(this);
    // The callbacks that normally lower these two flags have just been silenced, so they are reset
    // by hand.
    running_ = false;
    preview_loading_ = false;
    // Deleted now, while the main window's watchers of them can still run.
    delete batch_preview;
    // A window already closed has left its QPointer null, and deleting null does nothing. These
    // deletes need the full class definitions, which is why the review window's header is
    // included.
    delete batch_window;
    delete review_window;
}

}  // namespace gizlova
