// The batch run: progress window, worker thread, cancel and the final report.

#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <atomic>
#include <thread>

#include "batch/batch_runner.h"
#include "batch/ui_batch_windows.h"
#include "detection/pipeline.h"

namespace gizlova {

// The worker of the current run.
struct FaceBlurApp::BatchWorker {
    // The thread stays joinable after its function returned, and destroying a joinable std::thread
    // ends the program, so it must be joined before the worker is replaced or dropped.
    std::thread thread;
    // Set by the worker thread as its last step and read by the UI thread.
    std::atomic<bool> done{false};
};

namespace {

constexpr int kProgressSteps = 10000;  // resolution of the progress bar, which shows a fraction

// The progress window of one run, as its posted updates see it: each pointer becomes null
// when its widget is gone, so updates of a closed window are dropped.
struct ProgressWidgets {
    QPointer<QDialog> window;
    QPointer<QLabel> status;
    QPointer<QProgressBar> progress;
    QPointer<QLabel> percent;
    QPointer<QLabel> detail;
};

// Returns the error text when the program can't be started, otherwise an empty string, whatever
// its exit code. The endless wait is needed because process is local: its destructor would kill a
// program that is still running. The caller is blocked until then.
QString start_file_manager(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted()) return process.errorString();
    process.waitForFinished(-1);
    return {};
}

}  // namespace

bool FaceBlurApp::batch_running() const { return batch_worker_ && !batch_worker_->done.load(); }

// Runs on the UI thread: the window and its fields come first, since the worker's updates are
// bound to them, then the inputs are copied, and the thread starts last.
void FaceBlurApp::_start_batch_processing(const QStringList& file_paths, const QString& output_dir) {
    // One run at a time, also when the progress window of the running one was closed.
    if (batch_running()) {
        dialogs().show_warning(this, QStringLiteral("Uyarı"),
                               QStringLiteral("Bir toplu işlem hâlâ sürüyor. Lütfen bitmesini bekleyin."));
        return;
    }
    // The previous run has already set done, so this join returns almost at once.
    if (batch_worker_ && batch_worker_->thread.joinable()) batch_worker_->thread.join();
    if (batch_window) batch_window->close();

    const double s = scale_factor();
    auto* window = new BatchWindow(this, false);
    window->setWindowTitle(QStringLiteral("Toplu İşlem"));
    window->resize(qRound(500 * s), qRound(300 * s));
    window->setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    batch_status_label = new QLabel(QStringLiteral("İşlem başlatılıyor..."), window);
    batch_status_label->setFont(batch_font(s, 14));
    batch_status_label->setAlignment(Qt::AlignCenter);
    layout->addSpacing(20);
    layout->addWidget(batch_status_label);
    layout->addSpacing(20);

    batch_progress = new QProgressBar(window);
    batch_progress->setRange(0, kProgressSteps);
    batch_progress->setValue(0);
    batch_progress->setTextVisible(false);
    batch_progress->setFixedSize(qRound(400 * s), qRound(20 * s));
    layout->addSpacing(10);
    layout->addWidget(batch_progress, 0, Qt::AlignHCenter);
    layout->addSpacing(10);

    batch_percent_label = new QLabel(QStringLiteral("0%"), window);
    batch_percent_label->setFont(batch_font(s, 24, true));
    batch_percent_label->setAlignment(Qt::AlignCenter);
    layout->addSpacing(10);
    layout->addWidget(batch_percent_label);
    layout->addSpacing(10);

    batch_detail_label = new QLabel(QString(), window);
    batch_detail_label->setFont(batch_font(s, 11));
    batch_detail_label->setStyleSheet(QStringLiteral("color: gray;"));
    batch_detail_label->setAlignment(Qt::AlignCenter);
    layout->addSpacing(10);
    layout->addWidget(batch_detail_label);
    layout->addSpacing(10);

    batch_cancel_btn = new QPushButton(QStringLiteral("İptal"), window);
    batch_cancel_btn->setAutoDefault(false);
    batch_cancel_btn->setStyleSheet(batch_button_style(QStringLiteral("red"), QStringLiteral("darkred")));
    connect(batch_cancel_btn, &QPushButton::clicked, this, &FaceBlurApp::cancel_batch_process);
    layout->addSpacing(10);
    layout->addWidget(batch_cancel_btn, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
    layout->addStretch(1);

    batch_window = window;
    // A closed window is deleted later, when batch_window may already belong to the next run;
    // without the comparison that run's fields would be cleared. Otherwise the pointers into the
    // window go together, so cancel_batch_process finds null instead of a deleted label.
    connect(window, &QObject::destroyed, this, [this, window] {
        if (batch_window != window) return;
        batch_window = nullptr;
        batch_status_label = nullptr;
        batch_progress = nullptr;
        batch_percent_label = nullptr;
        batch_detail_label = nullptr;
        batch_cancel_btn = nullptr;
    });
    window->keep_keys_inside();
    // Modal without a local event loop: the UI thread keeps serving the worker's updates.
    window->show();

    // Each run gets a fresh flag, so an earlier cancel can't stop this one. The worker holds its
    // own share, so its flag lives on when the member is replaced.
    batch_cancelled = std::make_shared<std::atomic<bool>>(false);

    // Everything the worker needs, copied here on the UI thread.
    const BatchSettings settings = _anonymise_settings();
    BatchDetectFn detect;
    if (batch_detect_override) {
        detect = batch_detect_override;
    } else {
        // Detectors and method are captured by value, so choosing another method during the run
        // has no effect on it.
        detect = [detectors = DetectorSet{face_detector, face_cascade, profile_cascade},
                  method = detection_method.get().toStdString()](const cv::Mat& rgb) {
            return detect_faces_sync(detectors, rgb, method);
        };
    }
    std::vector<std::string> paths;
    paths.reserve(file_paths.size());
    for (const QString& path : file_paths) paths.push_back(path.toStdString());
    // Shared so that each posted update copies one pointer rather than five guarded ones.
    const auto widgets = std::make_shared<const ProgressWidgets>(ProgressWidgets{
        window, batch_status_label, batch_progress, batch_percent_label, batch_detail_label});
    auto worker = std::make_shared<BatchWorker>();
    // done starts as false, so batch_running() is true from here on, even before the thread gets
    // going.
    batch_worker_ = worker;

    FaceBlurApp* app = this;
    // The thread gets the bare worker pointer: with a shared one it could end up destroying its
    // own std::thread while that is still joinable. batch_worker_ keeps the worker alive, as it is
    // replaced only after a join. app stays usable for the thread because _shutdown_batch joins
    // too.
    worker->thread = std::thread([app, paths, output_dir, settings, detect, cancel = batch_cancelled, widgets,
                                  worker = worker.get()] {
        BatchEvents events;
        // The callbacks touch no widget themselves. They build plain values and post a closure,
        // which checks its guarded pointers when the UI thread runs it.
        events.photo_started = [app, widgets](const std::string& file_name) {
            const QString name = QString::fromStdString(file_name);
            app->_post_to_ui([widgets, name] {
                if (widgets->status) widgets->status->setText(QStringLiteral("İşleniyor: %1").arg(name));
                if (widgets->detail) widgets->detail->setText(QStringLiteral("Dosya: %1").arg(name));
            });
        };
        events.progress = [app, widgets](double fraction, int percent) {
            app->_post_to_ui([widgets, fraction, percent] {
                // A fraction of 0.125 sets the bar to 1250 of 10000.
                if (widgets->progress) widgets->progress->setValue(qRound(fraction * kProgressSteps));
                if (widgets->percent) widgets->percent->setText(QStringLiteral("%1%").arg(percent));
            });
        };
        events.cancelled = [app, widgets] {
            app->_post_to_ui([widgets] {
                if (widgets->status) widgets->status->setText(QStringLiteral("❌ İptal edildi"));
            });
        };
        events.finished = [app, output_dir](const BatchReport& report) {
            std::vector<std::pair<QString, QString>> failed;
            for (const BatchFailure& f : report.failed_files) {
                failed.emplace_back(QString::fromStdString(f.file_name), QString::fromStdString(f.reason));
            }
            // report is captured by copy, since the reference may not outlive the callback.
            app->_post_to_ui([app, report, failed, output_dir] {
                // A result queued before the shutdown may be delivered after it; no dialog may
                // open then.
                if (app->batch_shutting_down_) return;
                app->_show_batch_results(report.total_files, report.success_count,
                                         static_cast<int>(report.failed_files.size()), report.total_faces, failed,
                                         output_dir);
            });
        };
        events.aborted = [app, widgets](const std::string& error) {
            const QString text = QString::fromStdString(error);
            app->_post_to_ui([app, text] {
                if (app->batch_shutting_down_) return;
                app->dialogs().show_error(app, QStringLiteral("Toplu İşlem Hatası"),
                                          QStringLiteral("Beklenmeyen hata:\n%1").arg(text));
            });
            // Closes this run's own window through the guarded pointer, not batch_window, which
            // may belong to a later run by then.
            app->_post_to_ui([widgets] {
                if (widgets->window) widgets->window->close();
            });
        };
        run_batch(paths, output_dir.toStdString(), settings, detect, *cancel, events);
        // Comes after run_batch has returned, so the run's updates are already posted when
        // batch_running() turns false.
        worker->done.store(true);
    });
}

void FaceBlurApp::cancel_batch_process() {
    // This only asks: the flag is set, the method returns, and the worker ends once run_batch acts
    // on the flag. After the run it does nothing, so a late click can't change the final text.
    if (!batch_running() || !batch_cancelled) return;
    batch_cancelled->store(true);
    if (batch_status_label) batch_status_label->setText(QStringLiteral("İptal ediliyor..."));
}

void FaceBlurApp::_show_batch_results(int total, int success, int failed, int faces,
                                      const std::vector<std::pair<QString, QString>>& failed_files,
                                      const QString& output_dir) {
    // The progress window is application-modal, so it is closed before the report dialog opens.
    if (batch_window) batch_window->close();
    std::vector<BatchFailure> failures;
    failures.reserve(failed_files.size());
    for (const auto& [name, reason] : failed_files) failures.push_back({name.toStdString(), reason.toStdString()});
    const QString report = QString::fromStdString(
        batch_report_text(total, success, failed, faces, failures, output_dir.toStdString()));
    dialogs().show_info(this, QStringLiteral("Toplu İşlem Tamamlandı"), report);
    if (dialogs().ask_yes_no(this, QStringLiteral("Klasörü Aç"),
                             QStringLiteral("İşlenmiş dosyaların olduğu klasörü açmak ister misiniz?"))) {
        const FileManagerCommand command = file_manager_command(system, output_dir.toStdString());
        const QString program = QString::fromStdString(command.program);
        const QStringList arguments{QString::fromStdString(command.argument)};
        // Both ways of launching report an error as text and success as an empty string.
        const QString error =
            batch_folder_launcher ? batch_folder_launcher(program, arguments) : start_file_manager(program, arguments);
        if (!error.isEmpty()) {
            dialogs().show_error(this, QStringLiteral("Hata"), QStringLiteral("Klasör açılamadı:\n%1").arg(error));
        }
    }
    if (status_label) status_label->setText(QStringLiteral("✅ %1 dosya işlendi").arg(total));
}

// The order matters: the first flag silences results still in the queue, the second asks the run
// to stop, and the join makes sure the worker no longer uses this object before the windows go. It
// blocks until run_batch has returned.
void FaceBlurApp::_shutdown_batch() {
    batch_shutting_down_ = true;
    if (batch_cancelled) batch_cancelled->store(true);
    if (batch_worker_ && batch_worker_->thread.joinable()) batch_worker_->thread.join();
    // Deleted now, while their watchers of this window can still run.
    delete batch_preview;
    // Either pointer may be null, for which delete does nothing.
    delete batch_window;
}

}  // namespace gizlova
