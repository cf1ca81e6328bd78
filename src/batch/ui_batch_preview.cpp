// Choosing the photos and the output folder, and the preview of the first photo.

#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include <opencv2/imgproc.hpp>

#include "batch/batch_runner.h"
#include "batch/ui_batch_windows.h"
#include "imaging/image_io.h"

namespace gizlova {

// ---- BatchWindow ----

BatchWindow::BatchWindow(QWidget* parent, bool escape_closes) : QDialog(parent), escape_closes_(escape_closes) {
    // close() deletes the window instead of only hiding it, so whoever keeps a pointer to one must
    // clear it from the destroyed signal, as show_batch_preview and _start_batch_processing do.
    setAttribute(Qt::WA_DeleteOnClose);
}

// Shortcut override events go to the focused widget, so event() alone would miss those sent to a
// child. Only children that exist at this call get the filter, which is why it comes after the
// widgets are built.
void BatchWindow::keep_keys_inside() {
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

bool BatchWindow::event(QEvent* event) {
    // Claiming the key before the shortcut map sees it keeps application-wide shortcuts of the
    // main window from firing while this window has the focus.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    return QDialog::event(event);
}

// Returning true ends the event here, so the child can't ignore it and let the shortcut fire. The
// key press that follows still reaches the child as usual.
bool BatchWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Escape closes, and so deletes, the window only when the constructor was told to allow it; the
// progress window passes false, so Escape does nothing there.
void BatchWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && escape_closes_) close();
    event->accept();  // never passed on, and Return presses no default button
}

// The size is in pixels before scaling: 11 at a scale of 1.5 gives 16.5, rounded to 17. The lower
// bound is there because QFont refuses a pixel size of 0, to which a tiny scale could round.
QFont batch_font(double scale, int size, bool bold) {
    QFont font;
    font.setPixelSize(std::max(1, qRound(size * scale)));
    font.setBold(bold);
    return font;
}

QString batch_button_style(const QString& color, const QString& hover) {
    return QStringLiteral("QPushButton { background-color: %1; color: white; border: none; border-radius: 6px; "
                          "padding: 4px 10px; } QPushButton:hover { background-color: %2; }")
        .arg(color, hover);
}

namespace {

const QStringList kPhotoFilters = {QStringLiteral("Görüntü Dosyaları (*.png *.jpg *.jpeg *.bmp *.gif *.webp)"),
                                   QStringLiteral("Tüm Dosyalar (*.*)")};

QLabel* make_label(QWidget* parent, const QString& text, const QFont& font, const QString& color = {}) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    if (!color.isEmpty()) label->setStyleSheet(QStringLiteral("color: %1;").arg(color));
    return label;
}

// Adds widget to a vertical layout with space around it, like a packed widget with padding.
void add_padded(QVBoxLayout* layout, QWidget* widget, int left, int top, int right, int bottom, int stretch = 0) {
    // The layouts passed in have zero spacing, so the gaps of neighbours simply add up: 10 below
    // the title and 5 above the subtitle leave 15 pixels. Only the row gets the stretch, so the
    // gaps stay fixed when the window grows.
    layout->addSpacing(top);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addSpacing(left);
    row->addWidget(widget);
    row->addSpacing(right);
    layout->addLayout(row, stretch);
    layout->addSpacing(bottom);
}

}  // namespace

// ---- FaceBlurApp ----

void FaceBlurApp::batch_process() {
    // Checked before any dialog opens, so the user doesn't pick photos and a folder in vain.
    // _start_batch_processing checks again, because start_batch can reach it without passing
    // through here.
    if (batch_running()) {
        dialogs().show_warning(this, QStringLiteral("Uyarı"),
                               QStringLiteral("Bir toplu işlem hâlâ sürüyor. Lütfen bitmesini bekleyin."));
        return;
    }
    const QStringList files =
        dialogs().open_files(this, QStringLiteral("Toplu İşlem İçin Fotoğraflar Seç"), kPhotoFilters);
    if (files.isEmpty()) return;
    const auto folder = dialogs().choose_folder(this, QStringLiteral("İşlenmiş Dosyaların Kaydedileceği Klasörü Seç"));
    if (!folder) return;
    show_batch_preview(files, *folder);
}

// Finds the faces of the first photo on the calling thread, builds the window around them and
// leaves the first drawing to update_preview. Image and faces are stored in the window, so a
// refresh neither reads the file nor detects again.
void FaceBlurApp::show_batch_preview(const QStringList& file_paths, const QString& output_dir) {
    if (file_paths.isEmpty()) return;
    const QString name = QFileInfo(file_paths.first()).fileName();
    const int count = static_cast<int>(file_paths.size());
    BatchPreview* window = nullptr;
    try {
        cv::Mat image = read_photo_rgb(file_paths.first().toStdString());
        FaceList faces = batch_detect_override ? batch_detect_override(image) : _detect_faces_sync(image);
        // The question is asked only when no face was found. A no returns before the previous
        // preview is closed, so that one survives.
        if (faces.empty() &&
            !dialogs().ask_yes_no(this, QStringLiteral("Önizleme"),
                                  QStringLiteral("İlk dosyada (%1) yüz bulunamadı.\n\n"
                                                 "Yine de devam etmek istiyor musunuz?")
                                      .arg(name))) {
            return;
        }

        // One preview at a time: a new choice replaces the window of the previous one.
        if (batch_preview) batch_preview->close();
        const double s = scale_factor();
        window = new BatchPreview(this);
        window->file_paths = file_paths;
        window->output_dir = output_dir;
        window->preview_image = image;
        window->face_locations = faces;
        window->setWindowTitle(QStringLiteral("Toplu İşlem Önizleme - %1 Dosya").arg(count));
        window->resize(qRound(900 * s), qRound(700 * s));

        // Title, subtitle, content and buttons are stacked. The content row alone has a stretch of
        // 1, so extra height goes to it; extra width goes to the canvas, as the right column is
        // fixed.
        auto* root = new QVBoxLayout(window);
        root->setContentsMargins(0, 0, 0, 0);
        root->setSpacing(0);
        window->title_label =
            make_label(window, QStringLiteral("📊 %1 fotoğraf işlenecek").arg(count), batch_font(s, 18, true));
        add_padded(root, window->title_label, 0, 10, 0, 10);
        window->subtitle_label = make_label(
            window, QStringLiteral("İlk dosya önizlemesi: %1\n🎭 %2 yüz bulundu").arg(name).arg(faces.size()),
            batch_font(s, 12), QStringLiteral("gray"));
        add_padded(root, window->subtitle_label, 0, 5, 0, 5);

        window->content_frame = new QFrame(window);
        auto* content = new QHBoxLayout(window->content_frame);
        content->setContentsMargins(0, 0, 0, 0);
        content->setSpacing(0);
        add_padded(root, window->content_frame, 20, 10, 20, 10, 1);

        window->left_frame = new QFrame(window->content_frame);
        auto* left = new QVBoxLayout(window->left_frame);
        left->setContentsMargins(0, 0, 0, 0);
        left->setSpacing(0);
        content->addWidget(window->left_frame, 1);
        content->addSpacing(10);
        window->preview_label = make_label(window->left_frame, QStringLiteral("Önizleme"), batch_font(s, 14, true));
        add_padded(left, window->preview_label, 0, 10, 0, 10);
        window->canvas_frame = new QFrame(window->left_frame);
        window->canvas_frame->setObjectName(QStringLiteral("canvas_frame"));
        window->canvas_frame->setStyleSheet(QStringLiteral("#canvas_frame { background-color: #262626; border-radius: 6px; }"));
        add_padded(left, window->canvas_frame, 10, 10, 10, 10, 1);
        auto* canvas_box = new QVBoxLayout(window->canvas_frame);
        canvas_box->setContentsMargins(5, 5, 5, 5);
        window->preview_canvas = new Canvas(window->canvas_frame);
        window->preview_canvas->setBackgroundBrush(QColor(QStringLiteral("#252525")));
        window->preview_canvas->setStyleSheet(QStringLiteral("border: none;"));
        canvas_box->addWidget(window->preview_canvas);

        window->right_frame = new QFrame(window->content_frame);
        window->right_frame->setFixedWidth(qRound(300 * s));
        auto* right = new QVBoxLayout(window->right_frame);
        right->setContentsMargins(0, 0, 0, 0);
        right->setSpacing(0);
        content->addWidget(window->right_frame);
        window->settings_label = make_label(window->right_frame, QStringLiteral("⚙️ Ayarlar"), batch_font(s, 14, true));
        add_padded(right, window->settings_label, 0, 10, 0, 10);
        window->settings_info =
            make_label(window->right_frame, QStringLiteral("Ayarları değiştirin ve\nönizlemeyi güncelleyin:"),
                       batch_font(s, 11), QStringLiteral("gray"));
        add_padded(right, window->settings_info, 0, 5, 0, 5);
        window->method_info = make_label(window->right_frame, QString(), batch_font(s, 11));
        add_padded(right, window->method_info, 0, 2, 0, 2);
        window->style_info = make_label(window->right_frame, QString(), batch_font(s, 11));
        add_padded(right, window->style_info, 0, 2, 0, 2);
        window->strength_label = make_label(window->right_frame, QString(), batch_font(s, 11));
        add_padded(right, window->strength_label, 0, 2, 0, 2);
        window->update_btn = new QPushButton(QStringLiteral("🔄 Önizlemeyi Güncelle"), window->right_frame);
        window->update_btn->setFixedHeight(qRound(40 * s));
        window->update_btn->setStyleSheet(batch_button_style(QStringLiteral("#3498DB"), QStringLiteral("#2980B9")));
        add_padded(right, window->update_btn, 10, 15, 10, 15);
        window->separator = new QFrame(window->right_frame);
        window->separator->setFixedHeight(qRound(2 * s));
        window->separator->setStyleSheet(QStringLiteral("background-color: #4d4d4d;"));
        add_padded(right, window->separator, 10, 10, 10, 10);
        window->info_label =
            make_label(window->right_frame,
                       QStringLiteral("💡 İpucu:\nAyarları ana pencereden\ndeğiştirebilirsiniz."),
                       batch_font(s, 10), QStringLiteral("#FFA500"));
        window->info_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        add_padded(right, window->info_label, 0, 10, 0, 10);
        right->addStretch(1);

        window->button_frame = new QFrame(window);
        auto* buttons = new QHBoxLayout(window->button_frame);
        buttons->setContentsMargins(0, 0, 0, 0);
        buttons->setSpacing(0);
        add_padded(root, window->button_frame, 20, 10, 20, 10);
        window->cancel_btn = new QPushButton(QStringLiteral("❌ İptal"), window->button_frame);
        window->cancel_btn->setFixedWidth(qRound(150 * s));
        window->cancel_btn->setStyleSheet(batch_button_style(QStringLiteral("red"), QStringLiteral("darkred")));
        window->start_btn =
            new QPushButton(QStringLiteral("✅ İşleme Başla (%1 dosya)").arg(count), window->button_frame);
        window->start_btn->setFixedSize(qRound(300 * s), qRound(45 * s));
        window->start_btn->setFont(batch_font(s, 14, true));
        window->start_btn->setStyleSheet(batch_button_style(QStringLiteral("#2D7D46"), QStringLiteral("#236B38")));
        buttons->addSpacing(5);
        buttons->addWidget(window->cancel_btn);
        buttons->addSpacing(5);
        buttons->addStretch(1);
        buttons->addSpacing(5);
        buttons->addWidget(window->start_btn);
        buttons->addSpacing(5);
        // QDialog makes its push buttons auto-default, so Return could press one of them. The loop
        // has to come after the last button is created.
        for (QPushButton* button : window->findChildren<QPushButton*>()) button->setAutoDefault(false);

        // The settings as they are now; update_preview refreshes them.
        window->method_info->setText(QStringLiteral("Algılama: %1").arg(detection_method.get()));
        window->style_info->setText(QStringLiteral("Stil: %1").arg(blur_style.get()));
        window->strength_label->setText(QStringLiteral("Seviye: %1").arg(blur_strength.get()));

        connect(window->update_btn, &QPushButton::clicked, window, [this] { update_preview(); });
        connect(window->cancel_btn, &QPushButton::clicked, window, &QWidget::close);
        connect(window->start_btn, &QPushButton::clicked, window,
                [this, window] { start_batch(window, window->file_paths, window->output_dir); });
        // The deletion comes later than close(), so batch_preview may already point to a newer
        // window when this runs. The comparison keeps that one; window is only compared here, not
        // used, since it is being destroyed.
        connect(window, &QObject::destroyed, this, [this, window] {
            if (batch_preview == window) batch_preview = nullptr;
        });
        window->keep_keys_inside();

        // Not modal: the style, strength and margin stay adjustable in the main window while the
        // preview is open, which is what its update button is for.
        batch_preview = window;
        window->show();
        // The delay lets the event loop lay out the window first, so display_preview finds the
        // canvas at its real size. With window as context the timer is dropped once the window is
        // deleted; the check covers one that was replaced but not yet deleted.
        QTimer::singleShot(100, window, [this, window] {
            if (batch_preview == window) update_preview();
        });
    } catch (const std::exception& e) {
        // When reading or detection failed, window is still null and only the dialog is shown.
        // Otherwise the half-built window goes together with its child widgets, after
        // batch_preview has let go of it.
        if (window) {
            if (batch_preview == window) batch_preview = nullptr;
            delete window;
        }
        dialogs().show_error(this, QStringLiteral("Önizleme Hatası"),
                             QStringLiteral("Önizleme oluşturulamadı:\n%1").arg(QString::fromUtf8(e.what())));
    }
}

void FaceBlurApp::update_preview() {
    BatchPreview* window = batch_preview;
    if (!window) return;
    window->method_info->setText(QStringLiteral("Algılama: %1").arg(detection_method.get()));
    window->style_info->setText(QStringLiteral("Stil: %1").arg(blur_style.get()));
    window->strength_label->setText(QStringLiteral("Seviye: %1").arg(blur_strength.get()));
    try {
        // anonymise_faces changes the image it gets, so it works on a deep copy. Otherwise each
        // refresh would blur pixels that are already blurred, and a lower strength could not bring
        // detail back.
        cv::Mat result = window->preview_image.clone();
        const BatchSettings settings = _anonymise_settings();
        anonymise_faces(result, window->face_locations, settings);
        display_preview(result);
    } catch (const std::exception&) {
        // The preview keeps what it showed; the window stays usable.
    }
}

void FaceBlurApp::display_preview(const cv::Mat& rgb_image) {
    BatchPreview* window = batch_preview;
    if (!window || rgb_image.empty()) return;
    if (window->layout()) window->layout()->activate();
    int canvas_width = window->preview_canvas->canvas_width();
    int canvas_height = window->preview_canvas->canvas_height();
    // A size of 1 or less means the canvas is not laid out yet; 500 then stands in so that the
    // scale below stays usable.
    if (canvas_width <= 1) canvas_width = 500;
    if (canvas_height <= 1) canvas_height = 500;
    // The smaller ratio keeps the whole photo visible, and 0.9 leaves a border. A 4000 x 3000
    // photo on a 500 x 500 canvas gets min(0.125, 0.167) * 0.9 = 0.1125, so 450 x 337 pixels,
    // placed at 25, 82. Small photos are enlarged the same way.
    const double scale = std::min(static_cast<double>(canvas_width) / rgb_image.cols,
                                  static_cast<double>(canvas_height) / rgb_image.rows) *
                         0.9;
    const int width = static_cast<int>(rgb_image.cols * scale);
    const int height = static_cast<int>(rgb_image.rows * scale);
    // A long, thin photo can shrink to nothing: 10000 x 10 on a 500 x 500 canvas has a scale of
    // 0.045 and so a height of 0, which cv::resize would reject.
    if (width < 1 || height < 1) return;
    cv::Mat resized;
    cv::resize(rgb_image, resized, cv::Size(width, height), 0, 0, cv::INTER_LANCZOS4);
    // QImage only wraps the pixels of resized. The row length has to be given, as QImage otherwise
    // expects rows padded to 4 bytes: 450 pixels take 1350 bytes in resized, not 1352.
    QImage picture(resized.data, width, height, static_cast<qsizetype>(resized.step), QImage::Format_RGB888);
    // The deep copy is needed because resized frees its pixels at the end of this method.
    window->shown_picture = picture.copy();
    window->preview_canvas->delete_all();
    window->preview_canvas->create_image(canvas_width / 2 - width / 2, canvas_height / 2 - height / 2,
                                         window->shown_picture);
}

// close() only schedules the deletion, so paths and output, which the start button passes as
// references into the window, are still valid for the call that follows.
void FaceBlurApp::start_batch(QWidget* window, const QStringList& paths, const QString& output) {
    if (window) window->close();
    _start_batch_processing(paths, output);
}

}  // namespace gizlova
