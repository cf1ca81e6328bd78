/*
 * Loads, anonymises, saves and resets the photo, with the slow work done on background workers.
 * Each job follows one path: the window checks its preconditions, copies what the worker needs,
 * calls _begin_job(), and the finishing callback calls _end_job() before it touches the session or
 * the widgets. Workers use only their captured values and return failures as text, because the
 * dialogs belong to the window. Loading stays possible during other jobs, so late results are
 * recognised by load_serial_ or the session's photo id and dropped. The session holds the pixels
 * and faces, while the members set here describe the file and the settings behind the result.
 */
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <exception>

#include "app/detection_controller.h"
#include "app/face_blur_app.h"
#include "app/settings.h"
#include "app/ui_background.h"
#include "app/ui_startup.h"
#include "app/user_texts.h"
#include "batch/batch_report.h"
#include "history/snapshot.h"
#include "imaging/anonymise.h"
#include "imaging/image_io.h"
#include "imaging/metadata.h"
#include "imaging/styles.h"

namespace gizlova {

namespace {

// An unknown style id gets a general word instead of failing. The length is passed on because a
// string_view need not end in a null character.
QString style_status_name(const QString& style) {
    const auto known = style_from_id(style.toStdString());
    if (!known) return QStringLiteral("İşlem");
    const std::string_view name = known->info().status_name;
    return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

// What a background read of a photo hands back.
struct LoadOutcome {
    // Use this only after checking error: decoding may succeed and a later step, such as reading
    // the metadata, may still fail.
    cv::Mat rgb;
    QString error;  // the reader's failure text; empty when the photo was read
    // Null for other formats. A save hands these bytes to the writer when lossless JPEG is on;
    // sharing them avoids copying the whole file.
    std::shared_ptr<const std::vector<unsigned char>> jpeg;  // the file, when it is a JPEG
    std::vector<MetadataItem> metadata;
    std::string sha256;  // of the file, for a save's record
};

// Goes by the content, not the file extension: a JPEG opens with the start marker FF D8, followed
// by the FF of the next marker. The size test comes first so that short or empty files are not
// read past their end.
bool is_jpeg_file(const std::vector<unsigned char>& bytes) {
    return bytes.size() > 2 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// What a background application of a style hands back.
struct ApplyOutcome {
    // After a failure the picture is released and treated stays empty, so a half-finished result
    // cannot be taken for a finished one.
    cv::Mat result;
    FaceList treated;
    int raised_by_floor = 0;
    QString error;
};

}  // namespace

// Returns true when the caller may go on, which without unsaved work is at once and without a
// question. No is the default answer, so a hasty Enter keeps the work.
bool FaceBlurApp::_confirm_discard(const QString& question) {
    if (!has_unsaved_work()) return true;
    return dialogs().ask_yes_no(
        this, texts::kWarningTitle,
        QStringLiteral("Kaydedilmemiş çalışma var (uygulanan sonuç veya elle çizilen yüzler).\n\n") + question,
        /*no_by_default=*/true);
}

bool FaceBlurApp::_confirm_leaving_photo() {
    return _confirm_discard(QStringLiteral("Kaydetmeden başka bir fotoğraf açmak istiyor musunuz?"));
}

void FaceBlurApp::load_image() {
    if (!_confirm_leaving_photo()) return;
    // The last photo's folder, while it is still there.
    QString start = last_open_folder(user_settings);
    if (!start.isEmpty() && !QFileInfo(start).isDir()) start.clear();
    const auto path = dialogs().open_file(this, QStringLiteral("Fotoğraf Seç"), texts::photo_open_filters(), start);
    if (!path || path->isEmpty()) return;
    load_image_from_path(*path);
}

// Starts the read and returns before the photo is shown. It does not ask about unsaved work;
// load_image() does that before calling it.
void FaceBlurApp::load_image_from_path(const QString& file_path) {
    // Numbers the loads so that the newest wins whatever order they finish in. If load 1 is slow
    // and load 2 starts meanwhile, load_serial_ is 2 when load 1 reports, and its photo or error
    // is dropped.
    const std::uint64_t load = ++load_serial_;
    _begin_job();
    run_in_background(
        &workers_, this,
        [path = file_path.toStdString()] {
            LoadOutcome outcome;
            try {
                auto file = std::make_shared<std::vector<unsigned char>>(read_photo_file(path));
                outcome.rgb = decode_photo_rgb(*file, path);
                outcome.metadata = photo_metadata(*file);
                outcome.sha256 = sha256_hex(*file);
                // Moved last, because the decoder, the metadata reader and the hash above all read
                // through this pointer.
                if (is_jpeg_file(*file)) outcome.jpeg = std::move(file);
            } catch (const std::exception& e) {
                outcome.error = QString::fromUtf8(e.what());
            }
            return outcome;
        },
        [this, load, file_path](const LoadOutcome& outcome) {
            // Comes before the early returns, so that dropped and failed loads are counted off
            // too.
            _end_job();
            if (load != load_serial_) return;  // a later load wins
            if (!outcome.error.isEmpty()) {
                dialogs().show_error(this, texts::kErrorTitle,
                                     QStringLiteral("Görüntü yüklenirken hata oluştu:\n") + outcome.error);
                return;
            }
            // Must run before the assignments below: it clears photo_sha256_, and the new hash
            // would be lost if it were set first.
            _show_loaded_photo(outcome.rgb, file_path);
            photo_jpeg_ = outcome.jpeg;
            photo_metadata_ = outcome.metadata;
            photo_sha256_ = outcome.sha256;
        });
}

void FaceBlurApp::_show_loaded_photo(const cv::Mat& rgb, const QString& file_path) {
    // Only a fully decoded photo replaces the current one; the session's signal shows it.
    session_.load(rgb);
    photo_path_ = file_path;
    unsaved_work_ = false;
    photo_sha256_.clear();
    // These entries name the detector behind boxes of the previous photo; an equal box in the new
    // one would be given a false source in save_record().
    detected_by_.clear();
    set_last_open_folder(user_settings, QFileInfo(file_path).absolutePath());
    add_recent_file(user_settings, QFileInfo(file_path).absoluteFilePath());
    // Has to follow the two calls above, since it copies the last folder and the recent files out
    // of user_settings.
    _save_app_settings();
    _stop_detection_runs();
    // The call is a toggle, so it is made only while drawing is on; otherwise it would switch
    // drawing on.
    if (drawing_.drawing_mode) toggle_drawing_mode();
    if (canvas && placeholder_text_id) {
        canvas->delete_item(placeholder_text_id);
        placeholder_text_id = 0;
    }
    if (status_label) status_label->setText(QStringLiteral("📷 ") + QFileInfo(file_path).fileName());
    setWindowTitle(QStringLiteral("🎭 Gizlova — ") + QFileInfo(file_path).fileName());
    show_status_detail(QString());  // a summary of the previous photo's faces
    show_status_progress(-1);
}

// At most one of the two warnings is asked. With three ticked faces and no result yet, the
// untreated question names the three and the general one is skipped.
void FaceBlurApp::save_image() {
    if (session_.processed_image().empty()) {
        dialogs().show_warning(this, texts::kWarningTitle, QStringLiteral("Kaydedilecek görüntü yok!"));
        return;
    }
    if (busy()) return;  // its button waits too; a key press gets here
    // Ticked faces the result has not treated would be published in the clear.
    if (const int untreated = session_.untreated_selected_count(); untreated > 0) {
        const QString question =
            QStringLiteral("⚠️ İşaretli %1 yüz henüz bulanıklaştırılmadı. Yine de kaydedilsin mi?")
                .arg(untreated);
        if (!dialogs().ask_yes_no(this, texts::kWarningTitle, question, /*no_by_default=*/true)) return;
    } else if (session_.treated_faces().empty()) {
        // A result that hides no face (nothing detected or applied yet) is the photo in the clear.
        const QString question = QStringLiteral(
            "⚠️ Bu görüntüde hiçbir yüz gizlenmedi: yüzler algılanıp bulanıklaştırılmadan kaydedilirse "
            "fotoğraf olduğu gibi, yüzler açıkta kaydedilir.\n\nYine de kaydedilsin mi?");
        if (!dialogs().ask_yes_no(this, texts::kWarningTitle, question, /*no_by_default=*/true)) return;
    }
    const auto path = dialogs().save_file(this, QStringLiteral("Farklı Kaydet"), QStringLiteral(".png"),
                                          {QStringLiteral("PNG (*.png)"), QStringLiteral("JPEG (*.jpg)"),
                                           QStringLiteral("BMP (*.bmp)"), QStringLiteral("Tüm Dosyalar (*.*)")},
                                          proposed_save_path(photo_path_));
    if (!path || path->isEmpty()) return;
    // Filled in before the worker starts, so it describes the session at this moment even if
    // another photo is loaded during the write. It stays empty when the box is off or absent.
    std::optional<BatchPhotoResult> record;
    if (audit_record_check && audit_record_check->isChecked()) record = save_record(path->toStdString());
    _begin_job();
    run_in_background(
        &workers_, this,
        [image = session_.processed_image(), file = path->toStdString(),
         source = controls_.lossless_jpeg ? photo_jpeg_ : nullptr, requested = std::move(record)] {
            QString error;
            try {
                // The source bytes are null when lossless JPEG is off or the photo was not a JPEG.
                const std::vector<unsigned char> written = write_photo_rgb(image, file, source.get());
                // Works on a copy, because values captured by a lambda that is not mutable are
                // const and the output hash is still to be filled in.
                if (std::optional<BatchPhotoResult> record = requested) {
                    // The hash of the very bytes written, and the record beside them.
                    record->output_sha256 = sha256_hex(written);
                    const std::string json = batch_photo_record_json(*record);
                    // Caught separately because the photo is already on disk here; the text tells
                    // the user that only the record failed.
                    try {
                        write_report_file(audit_record_path(file),
                                          std::vector<unsigned char>(json.begin(), json.end()));
                    } catch (const std::exception& e) {
                        error = QStringLiteral("Denetim kaydı yazılamadı:\n") + QString::fromUtf8(e.what());
                    }
                }
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
            }
            return error;
        },
        [this, path = *path, saved = session_.processed_image(),
         removed = QString::fromStdString(removed_metadata_line(photo_metadata_))](const QString& error) {
            // The picture and the metadata line were captured when the save began, so a photo
            // loaded meanwhile changes neither the comparison nor the message below.
            _end_job();
            if (!error.isEmpty()) {
                dialogs().show_error(this, texts::kErrorTitle, QStringLiteral("Kaydetme hatası:\n") + error);
                return;
            }
            // The work is safe once the result as it stands now is on disk.
            if (is_same_image(saved, session_.processed_image())) unsaved_work_ = false;
            if (status_label) status_label->setText(QStringLiteral("💾 Kaydedildi"));
            // What the saved photo no longer carries of the file it came from.
            dialogs().show_info(this, QStringLiteral("Başarılı"),
                                QStringLiteral("Görüntü başarıyla kaydedildi:\n") + path + QStringLiteral("\n\n") +
                                    removed);
        });
}

// Describes the current result for the audit file; the output hash is added by save_image() once
// the bytes exist.
BatchPhotoResult FaceBlurApp::save_record(const std::string& output) const {
    BatchPhotoResult record;
    record.input_path = photo_path_.toStdString();
    record.output_path = output;
    record.input_sha256 = photo_sha256_;
    record.settings = applied_settings_;
    record.lossless_jpeg = controls_.lossless_jpeg;
    record.removed_metadata = photo_metadata_;
    record.reviewed = true;  // a person chose every face the result treats
    // The order decides: a box among the candidates counts as a candidate even if a detector is
    // also noted for it. Boxes are matched by equality, and one found in neither list counts as
    // drawn by hand.
    const auto source_of = [&](const FaceBox& box) {
        const FaceList& candidates = detection_->candidates();
        if (std::find(candidates.begin(), candidates.end(), box) != candidates.end()) return FaceSource::Candidate;
        for (const auto& [found, method] : detected_by_)
            if (found == box) return face_source_of(method);
        return FaceSource::Manual;
    };
    // What the result treated, then the listed faces it left and the places still to check.
    const FaceList& treated = session_.treated_faces();
    for (const FaceBox& box : treated) record.regions.push_back({box, source_of(box), std::nullopt, true});
    // Skips boxes already entered as treated, so a face does not appear twice.
    for (const FaceBox& box : session_.face_locations())
        if (std::find(treated.begin(), treated.end(), box) == treated.end())
            record.regions.push_back({box, source_of(box), std::nullopt, false});
    for (const FaceBox& box : open_candidates())
        record.regions.push_back({box, FaceSource::Candidate, std::nullopt, false});
    // Adds one flag per region, in the same order. Two treated faces, one left alone and one open
    // candidate give four regions and four flags, the last two false. The applied settings are
    // used, as the controls may have moved since.
    const cv::Mat& photo = session_.original_image();
    for (const ReviewFace& region : record.regions)
        record.floor_raised.push_back(
            region.treat && faces_raised_by_floor({region.box}, applied_settings_, photo.cols, photo.rows) > 0);
    record.faces = static_cast<int>(treated.size());
    record.candidates = static_cast<int>(open_candidates().size());
    record.status = treated.empty() ? BatchPhotoStatus::NoFace : BatchPhotoStatus::Processed;
    // The model's hash is recorded only if a region came from a model; a photo with only
    // hand-drawn faces goes without it.
    const bool detected = std::any_of(record.regions.begin(), record.regions.end(),
                                      [](const ReviewFace& r) { return face_source_info(r.source).uses_model; });
    if (detected) record.model_sha256 = face_model_sha256(detectors_);
    return record;
}

void FaceBlurApp::apply_blur() {
    if (!session_.has_photo()) {
        dialogs().show_warning(this, texts::kWarningTitle, texts::kLoadPhotoFirst);
        return;
    }
    if (session_.face_locations().empty()) {
        dialogs().show_warning(this, texts::kWarningTitle, QStringLiteral("Önce yüz algılayın veya manuel çizin!"));
        return;
    }
    if (!session_.any_selected()) {
        dialogs().show_warning(this, texts::kWarningTitle,
                               QStringLiteral("Bulanıklaştırmak için en az bir yüz seçin!"));
        return;
    }
    if (busy()) return;  // its button waits too; a key press gets here
    // Style and settings are read once before the job, so changing a control while it runs affects
    // neither the result nor its status line.
    const QString style = controls_.blur_style.get();
    const QString status_before = status_label ? status_label->text() : QString();
    if (status_label) status_label->setText(QStringLiteral("✨ İşleniyor..."));
    // The state before, as PhotoSession::apply_style records it; the result replaces it once made.
    session_._save_state();
    // Compared when the job ends, because a load may replace the photo while the worker runs.
    const std::uint64_t photo = session_.photo_id();
    const AnonymiseSettings settings = anonymise_settings();
    _begin_job();
    // Starts from the original photo, not the last result, so applying again replaces the earlier
    // effect instead of adding to it.
    run_in_background(
        &workers_, this,
        [image = session_.original_image(), faces = session_.selected_face_boxes(), settings] {
            ApplyOutcome outcome;
            try {
                // Copying a cv::Mat shares its pixels. Without the clone the faces would be
                // altered in the session's original photo.
                outcome.result = image.clone();
                outcome.raised_by_floor = anonymise_faces(outcome.result, faces, settings).raised_by_floor;
                outcome.treated = faces;
            } catch (const std::exception& e) {
                outcome.result.release();
                outcome.error = QString::fromUtf8(e.what());
            }
            return outcome;
        },
        [this, photo, style, status_before, settings](const ApplyOutcome& outcome) {
            _end_job();
            // The old status text is not put back here, since the newer photo has already set its
            // own.
            if (photo != session_.photo_id()) return;  // another photo was loaded meanwhile
            if (!outcome.error.isEmpty()) {
                if (status_label) status_label->setText(status_before);
                dialogs().show_error(this, texts::kErrorTitle, QStringLiteral("İşlem hatası:\n") + outcome.error);
                return;
            }
            // Kept together with the result, so that save_record() reports the settings that made
            // it rather than the current controls.
            applied_settings_ = settings;
            session_.set_result(outcome.result, outcome.treated);
            unsaved_work_ = true;
            if (status_label) {
                QString text =
                    QStringLiteral("✅ %1 yüz - %2").arg(outcome.treated.size()).arg(style_status_name(style));
                QString floor_line;
                if (outcome.raised_by_floor > 0)
                    floor_line = QStringLiteral("🛡️ %1 yüzde seviye yüzü gizleyecek kadar artırıldı")
                                     .arg(outcome.raised_by_floor);
                if (!floor_line.isEmpty()) text += QStringLiteral("\n") + floor_line;
                status_label->setText(text);
            }
            show_check_line();
        });
}

// The control value is set before saving because _save_app_settings() reads it from there;
// save_image() reads the same value.
void FaceBlurApp::set_lossless_jpeg_enabled(bool on) {
    controls_.lossless_jpeg = on;
    set_lossless_jpeg(user_settings, on);
    _save_app_settings();
}

bool FaceBlurApp::busy() const { return jobs_in_flight_ > 0; }

// Counts jobs instead of keeping a flag, because loads can overlap. Two of them take the count
// through 1, 2, 1, 0, and the busy display changes only at the first and last step. Each call
// needs exactly one _end_job(), or the buttons stay disabled.
void FaceBlurApp::_begin_job() {
    if (jobs_in_flight_++ == 0) _show_busy(true);
}

void FaceBlurApp::_end_job() {
    if (--jobs_in_flight_ == 0) _show_busy(false);
}

void FaceBlurApp::_show_busy(bool busy) {
    // A load may follow a load (the later wins); applying, saving, resetting and undoing wait.
    for (QPushButton* button : {blur_btn, save_btn, reset_btn}) {
        if (button) button->setEnabled(!busy);
    }
    if (busy) {
        setCursor(Qt::BusyCursor);
    } else {
        unsetCursor();
    }
}

// The values are given by position, so their order must match the struct. The margin control holds
// a percentage: 25 becomes 0.25.
AnonymiseSettings FaceBlurApp::anonymise_settings() const {
    return {style_from_id(controls_.blur_style.get().toStdString()), controls_.blur_strength.get(),
            controls_.face_margin.get() / 100.0, controls_.blur_color.toStdString(), controls_.privacy_floor};
}

void FaceBlurApp::reset_image() {
    if (busy()) return;  // its button waits too; a key press gets here
    // When the session reports nothing to reset, drawing mode and the status text are left as they
    // are.
    if (!session_.reset()) return;
    if (drawing_.drawing_mode) toggle_drawing_mode();
    if (status_label) status_label->setText(QStringLiteral("🔄 Sıfırlandı"));
}

}  // namespace gizlova
