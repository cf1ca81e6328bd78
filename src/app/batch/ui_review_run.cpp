// The review from the batch: finding every photo's faces with a progress window, opening the
// review window (fresh or from a saved faces file) and writing the reviewed photos as a batch.

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QThreadPool>
#include <exception>
#include <memory>

#include "app/batch/ui_batch_windows.h"
#include "app/batch/ui_review_window.h"
#include "app/dialogs.h"
#include "app/ui_background.h"
#include "app/user_texts.h"
#include "batch/reviewed_faces.h"
#include "cli/progress_line.h"
#include "imaging/image_io.h"

namespace gizlova {

namespace {

// The faces of a choice of photos, found on a worker.
struct FoundFaces {
    FacesFile file;
    QStringList unread;  // "{name}: {reason}" of the photos that could not be read or examined
    bool cancelled = false;
};

const QStringList kFacesFileFilters = {QStringLiteral("İnceleme Dosyası (*.json)"),
                                       QStringLiteral("Tüm Dosyalar (*.*)")};

}  // namespace

// Closes the choosing window and any open batch window, shows a progress window, then examines the
// photos on a worker thread. The result comes back in the last callback, which reports unreadable
// photos and opens the review window.
void BatchController::review_batch(QWidget* window, const QStringList& file_paths, const QString& output_dir) {
    // The same detectors as a run: never two at once.
    if (batch_running()) {
        dialogs_.show_warning(window_, texts::kWarningTitle, texts::kBatchStillRunning);
        return;
    }
    if (file_paths.isEmpty()) return;
    if (window) window->close();
    if (batch_window) batch_window->close();
    auto* progress = new BatchProgressWindow(window_);
    progress->setWindowTitle(QStringLiteral("Gözden Geçir"));
    progress->batch_status_label->setText(QStringLiteral("Yüzler aranıyor… 0/%1").arg(file_paths.size()));
    batch_window = progress;
    // Each run starts with a new token, so a cancel left over from an earlier run cannot stop this
    // one.
    batch_cancelled = CancelToken();
    progress->cancel_with([this] { cancel_batch_process(); });
    progress->show();
    // Set before the worker is started and cleared first thing in the finish callback, ahead of
    // its early returns, so a cancelled or empty run clears it too.
    running_ = true;

    const BatchChoice choice = _choice();
    FacesFile file;
    file.settings = choice.settings;
    file.method = detection_method_from_id(choice.method.toStdString()).value_or(DetectionMethod::Hybrid);
    std::function<DetectionResult(const cv::Mat&)> detect = choice.detect_scored;
    if (!detect) {
        // A detector that gives boxes alone is wrapped to look like a scoring one; its faces carry
        // no score rather than an invented one.
        detect = [plain = choice.detect](const cv::Mat& rgb) {
            DetectionResult found;
            for (const FaceBox& box : plain(rgb)) found.faces.push_back({box, std::nullopt});
            return found;
        };
    }
    // Widgets may be touched only on the GUI thread, so the worker posts its counts through this
    // mailbox. The QPointer covers a progress window closed while a report was still waiting, and
    // the finish callback disposes of the mailbox.
    auto* mailbox = new ReportMailbox(this);
    const auto reports = [mailbox, shown = QPointer<BatchProgressWindow>(progress)](int done, int total) {
        mailbox->post([shown, done, total] {
            if (!shown) return;
            shown->batch_status_label->setText(QStringLiteral("Yüzler aranıyor… %1/%2").arg(done).arg(total));
            // The division needs total above zero, which the early return on an empty list
            // guarantees.
            shown->show_progress(static_cast<double>(done) / total, batch_percent(done, total));
        });
    };
    std::vector<std::string> paths;
    // Absolute paths keep the review's entries independent of the working directory the program
    // happens to have later.
    for (const QString& path : file_paths) paths.push_back(QFileInfo(path).absoluteFilePath().toStdString());
    run_in_background(
        &workers_, this,
        [paths, file = std::move(file), detect, cancel = *batch_cancelled, reports]() mutable {
            FoundFaces found;
            const int total = static_cast<int>(paths.size());
            for (int i = 0; i < total; ++i) {
                // Cancelling is noticed between photos, so the photo being examined is finished
                // first.
                if (cancel.cancelled()) {
                    found.cancelled = true;
                    break;
                }
                // A failure is caught for each photo on its own: it is listed by name with its
                // reason and the loop goes on with the next one.
                try {
                    // The review belongs to these very bytes: a photo replaced later is refused.
                    const std::vector<unsigned char> bytes = read_photo_file(paths[i]);
                    const cv::Mat rgb = decode_photo_rgb(bytes, paths[i]);
                    ReviewPhoto photo;
                    photo.path = paths[i];
                    photo.width = rgb.cols;
                    photo.height = rgb.rows;
                    // The hash is taken from the same buffer that was decoded, not from a second
                    // read, so it describes exactly the pixels the faces were found in.
                    photo.sha256 = sha256_hex(bytes);
                    photo.faces = review_faces_of(detect(rgb), file.method, rgb.cols, rgb.rows);
                    file.photos.push_back(std::move(photo));
                } catch (const std::exception& e) {
                    found.unread << QStringLiteral("%1: %2").arg(QFileInfo(QString::fromStdString(paths[i])).fileName(),
                                                                 QString::fromUtf8(e.what()));
                }
                // Reported for unreadable photos as well, so the count still reaches the total.
                reports(i + 1, total);
            }
            found.file = std::move(file);
            return found;
        },
        [this, mailbox, progress = QPointer<BatchProgressWindow>(progress), output_dir](const FoundFaces& found) {
            running_ = false;
            mailbox->deleteLater();
            if (stopping_) return;
            if (progress) progress->close();
            // A cancelled search opens no review: the faces found up to that point are dropped.
            if (found.cancelled) return;
            if (!found.unread.isEmpty()) {
                dialogs_.show_warning(window_, texts::kWarningTitle,
                                      QStringLiteral("Bazı dosyalar okunamadı ve incelemeye alınmadı:\n%1")
                                          .arg(found.unread.join(QStringLiteral("\n"))));
            }
            // When no photo could be read, the warning above is all the user gets, as there is
            // nothing to review.
            if (found.file.photos.empty()) return;
            open_review(ReviewModel(found.file, std::string()), output_dir);
        });
}

void BatchController::resume_review(QWidget* window, const QString& output_dir) {
    // From the sidebar there is no output folder yet: the dialog starts where photos were opened last.
    const QString start = !output_dir.isEmpty() ? output_dir : last_folder ? last_folder() : QString();
    const auto path = dialogs_.open_file(window_, QStringLiteral("İncelemeye Devam"), kFacesFileFilters, start);
    if (!path) return;
    try {
        // The file is loaded before the calling window is closed, so a file that cannot be read
        // leaves that window open behind the error message.
        ReviewModel model = ReviewModel::load(path->toStdString());
        if (window) window->close();
        open_review(std::move(model), output_dir);
    } catch (const std::exception& e) {
        dialogs_.show_error(window_, texts::kErrorTitle,
                            QStringLiteral("İnceleme dosyası açılamadı:\n%1").arg(QString::fromUtf8(e.what())));
    }
}

// Takes over the model. If the window already open refuses to close, the new model is discarded
// and nothing changes.
void BatchController::open_review(ReviewModel model, const QString& output_dir) {
    if (review_window) review_window->close();
    if (review_window) return;  // the reviewer kept the open one
    auto* window = new ReviewWindow(window_, dialogs_, workers_, std::move(model), output_dir);
    window->on_write = [this](ReviewWindow* w) { write_review(w); };
    review_window = window;
    window->show();
}

// Turns the review into a batch run: settles the output folder, gathers the reviewed faces, closes
// the review and starts processing. Each early return comes before set_written, so the review
// stays open with its edits.
void BatchController::write_review(ReviewWindow* window) {
    if (batch_running()) {
        dialogs_.show_warning(window, texts::kWarningTitle, texts::kBatchStillRunning);
        return;
    }
    QString output = window->output_dir;
    if (output.isEmpty()) {
        const auto folder =
            dialogs_.choose_folder(window, QStringLiteral("İşlenmiş Dosyaların Kaydedileceği Klasörü Seç"));
        if (!folder) return;
        output = *folder;
    }
    const ReviewModel& model = window->model();
    // The photos the review holds, in its file's order, each with the faces it ticks; a photo
    // changed since it was examined fails on its own.
    std::shared_ptr<ReviewedFaces> reviewed;
    try {
        // Built while the window still exists, since the model belongs to it. The shared pointer
        // is then held by the callback below, so the faces outlive the closed window.
        reviewed = std::make_shared<ReviewedFaces>(model.file_path(), model.file().photos);
    } catch (const std::exception& e) {
        dialogs_.show_error(window, texts::kErrorTitle, QString::fromUtf8(e.what()));
        return;
    }
    const std::vector<std::string> paths = reviewed->paths();
    QStringList file_paths;
    for (const std::string& path : paths) file_paths << QString::fromStdString(path);
    // Must come before close: the written mark keeps closeEvent from asking about unsaved changes.
    window->set_written();
    window->close();
    _start_batch_processing(file_paths, output,
                            [reviewed, paths](int index, const cv::Mat& rgb, const std::string& sha256) {
                                // The index follows the order of file_paths, which was filled from
                                // this same paths list; an index outside it throws instead of
                                // picking another photo's faces.
                                return reviewed->faces_for(paths.at(index), rgb, sha256);
                            });
}

}  // namespace gizlova
