// The batch windows' common key handling and the preview of the first photo.

#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include <opencv2/imgproc.hpp>

#include "app/batch/ui_batch_windows.h"
#include "imaging/anonymise.h"
#include "toolkit/ui_appearance.h"
#include "toolkit/ui_canvas.h"

namespace gizlova {

// ---- BatchWindow ----

BatchWindow::BatchWindow(QWidget* parent, bool escape_closes) : QDialog(parent), escape_closes_(escape_closes) {
    // close() now schedules deletion of the window, so a pointer kept past closing has to be a
    // QPointer, as the controller's members are.
    setAttribute(Qt::WA_DeleteOnClose);
}

void BatchWindow::keep_keys_inside() {
    // findChildren searches the whole tree below the window, but only as it stands now: a child
    // made after this call has no filter, so each constructor calls it last.
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

bool BatchWindow::event(QEvent* event) {
    // Claiming the key before the shortcut map sees it keeps application-wide shortcuts of the
    // main window from firing while this window has the focus.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting a ShortcutOverride tells Qt to deliver the key as an ordinary KeyPress instead
        // of firing a shortcut. The key then reaches the focused widget or keyPressEvent.
        event->accept();
        return true;
    }
    return QDialog::event(event);
}

// Key events go to the focused child first, so event() alone would not see them in time. The
// filter claims the override on the child's behalf and offers each key press to take_key before
// the child handles it. Returning true ends delivery; the base take_key returns false, so by
// default the child gets its key.
bool BatchWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress && take_key(*static_cast<QKeyEvent*>(event))) return true;
    return QDialog::eventFilter(watched, event);
}

// Gets keys typed on the window itself and those a child ignored. The latter were already refused
// by take_key in eventFilter, so an override of take_key may be asked more than once about the
// same press and must not act when it returns false.
void BatchWindow::keyPressEvent(QKeyEvent* event) {
    if (take_key(*event)) {
        event->accept();
        return;
    }
    // QDialog's own handler, which would reject the dialog on Escape, is not called from here.
    // With escape_closes_ false the key therefore does nothing.
    if (event->key() == Qt::Key_Escape && escape_closes_) close();
    event->accept();  // never passed on, and Return presses no default button
}

namespace {

using appearance::bold;
using appearance::Font;
using appearance::plain;

QLabel* make_label(QWidget* parent, const QString& text, const Font& font, const QString& color = {}) {
    auto* label = new QLabel(text, parent);
    appearance::style_label(label, font, color);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QVBoxLayout* column_layout(QWidget* parent) {
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// Adds widget to a vertical layout with space around it (unscaled sizes).
void add_padded(QVBoxLayout* layout, QWidget* widget, int left, int top, int right, int bottom, int stretch = 0) {
    // The stretch goes to the row alone, so extra height reaches the widget while the spacings
    // stay fixed. Spacings of neighbours add up: 10 below the title and 5 above the subtitle leave
    // 15 unscaled units between them.
    layout->addSpacing(appearance::scaled(top));
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addSpacing(appearance::scaled(left));
    row->addWidget(widget);
    row->addSpacing(appearance::scaled(right));
    layout->addLayout(row, stretch);
    layout->addSpacing(appearance::scaled(bottom));
}

}  // namespace

// ---- BatchPreviewWindow ----

BatchPreviewWindow::BatchPreviewWindow(QWidget* parent, QStringList paths, QString output, cv::Mat image,
                                       FaceList faces, std::function<BatchChoice()> current)
    : BatchWindow(parent, true), file_paths(std::move(paths)), output_dir(std::move(output)),
      preview_image(std::move(image)), face_locations(std::move(faces)), current_(std::move(current)) {
    // The list must hold at least one path, because _build_header reads the first;
    // show_batch_preview returns early on an empty one.
    setWindowTitle(QStringLiteral("Toplu İşlem Önizleme - %1 Dosya").arg(file_paths.size()));
    resize(appearance::scaled(900), appearance::scaled(700));

    auto* root = column_layout(this);
    _build_header(root);

    content_frame = new QFrame(this);
    auto* content = new QHBoxLayout(content_frame);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    // Stretch 1 gives this row the window's spare height; the header and the buttons keep theirs.
    add_padded(root, content_frame, 20, 10, 20, 10, 1);
    // Creates left_frame, so it has to run before the frame is added to the row. The same holds
    // for the settings column and right_frame.
    _build_picture_column(content_frame);
    // Only the picture side stretches, so widening the window enlarges the canvas and not the
    // settings.
    content->addWidget(left_frame, 1);
    content->addSpacing(appearance::scaled(10));
    _build_settings_column(content_frame);
    content->addWidget(right_frame);

    _build_buttons(root);
    // Push buttons in a QDialog are auto-default, which lets Return press them. This loop must
    // follow the _build_ calls, since it reaches only buttons that already exist.
    for (QPushButton* button : findChildren<QPushButton*>()) button->setAutoDefault(false);
    connect(update_btn, &QPushButton::clicked, this, &BatchPreviewWindow::update_preview);
    connect(cancel_btn, &QPushButton::clicked, this, &QWidget::close);

    // The settings as they are now; update_preview refreshes them.
    const BatchChoice choice = current_();
    // Only the texts are filled here. The canvas stays without a picture until update_preview
    // runs, which the controller arranges once the window is shown.
    method_info->setText(QStringLiteral("Algılama: %1").arg(choice.method));
    style_info->setText(QStringLiteral("Stil: %1").arg(QString::fromStdString(std::string(style_id(choice.settings)))));
    strength_label->setText(QStringLiteral("Seviye: %1").arg(choice.settings.strength));
    keep_keys_inside();
}

void BatchPreviewWindow::_build_header(QVBoxLayout* root) {
    const QString name = QFileInfo(file_paths.first()).fileName();
    title_label = make_label(this, QStringLiteral("📊 %1 fotoğraf işlenecek").arg(file_paths.size()), bold(18));
    add_padded(root, title_label, 0, 10, 0, 10);
    subtitle_label =
        make_label(this,
                   QStringLiteral("İlk dosya önizlemesi: %1\n🎭 %2 yüz bulundu").arg(name).arg(face_locations.size()),
                   plain(12), QStringLiteral("gray"));
    add_padded(root, subtitle_label, 0, 5, 0, 5);
}

void BatchPreviewWindow::_build_picture_column(QFrame* parent) {
    left_frame = new QFrame(parent);
    auto* left = column_layout(left_frame);
    preview_label = make_label(left_frame, QStringLiteral("Önizleme"), bold(14));
    add_padded(left, preview_label, 0, 10, 0, 10);
    canvas_frame = new QFrame(left_frame);
    appearance::style_frame(canvas_frame, QStringLiteral("#262626"), 6);
    add_padded(left, canvas_frame, 10, 10, 10, 10, 1);
    auto* canvas_box = new QVBoxLayout(canvas_frame);
    appearance::style_layout(canvas_box, 5, 5, 5, 5);
    preview_canvas = new Canvas(canvas_frame);
    preview_canvas->setBackgroundBrush(appearance::named_color(QStringLiteral("#252525")));
    canvas_box->addWidget(preview_canvas);
}

void BatchPreviewWindow::_build_settings_column(QFrame* parent) {
    right_frame = new QFrame(parent);
    appearance::style_frame(right_frame, QStringLiteral("transparent"), 0, 300);
    auto* right = column_layout(right_frame);
    settings_label = make_label(right_frame, QStringLiteral("⚙️ Ayarlar"), bold(14));
    add_padded(right, settings_label, 0, 10, 0, 10);
    settings_info = make_label(right_frame, QStringLiteral("Ayarları değiştirin ve\nönizlemeyi güncelleyin:"),
                               plain(11), QStringLiteral("gray"));
    add_padded(right, settings_info, 0, 5, 0, 5);
    // This label and the two below start empty; the constructor and update_preview write the
    // current settings into them.
    method_info = make_label(right_frame, QString(), plain(11));
    add_padded(right, method_info, 0, 2, 0, 2);
    style_info = make_label(right_frame, QString(), plain(11));
    add_padded(right, style_info, 0, 2, 0, 2);
    strength_label = make_label(right_frame, QString(), plain(11));
    add_padded(right, strength_label, 0, 2, 0, 2);
    update_btn = new QPushButton(QStringLiteral("🔄 Önizlemeyi Güncelle"), right_frame);
    appearance::style_button(update_btn, plain(0), QStringLiteral("#3498DB"), QStringLiteral("#2980B9"), 0, 40);
    add_padded(right, update_btn, 10, 15, 10, 15);
    separator = new QFrame(right_frame);
    appearance::style_frame(separator, QStringLiteral("#4D4D4D"), 0, 0, 2);
    add_padded(right, separator, 10, 10, 10, 10);
    info_label = make_label(right_frame, QStringLiteral("💡 İpucu:\nAyarları ana pencereden\ndeğiştirebilirsiniz."),
                            plain(10), QStringLiteral("#FFA500"));
    // Replaces the centring make_label applied, so the lines of the tip start at the same left
    // edge.
    info_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    add_padded(right, info_label, 0, 10, 0, 10);
    // Takes the leftover height, which keeps the settings together at the top of the column.
    right->addStretch(1);
}

void BatchPreviewWindow::_build_buttons(QVBoxLayout* root) {
    button_frame = new QFrame(this);
    auto* buttons = new QHBoxLayout(button_frame);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    add_padded(root, button_frame, 20, 10, 20, 10);
    cancel_btn = new QPushButton(QStringLiteral("❌ İptal"), button_frame);
    // As high as the row's other buttons, not a bar of the text's height.
    appearance::style_button(cancel_btn, plain(0), QStringLiteral("red"), QStringLiteral("darkred"), 150, 45);
    cancel_btn->setFixedWidth(appearance::scaled(150));
    // Start, review and resume get no handler in this class: the controller connects them after
    // construction, because they act on the batch and not on this window.
    start_btn = new QPushButton(QStringLiteral("✅ İşleme Başla (%1 dosya)").arg(file_paths.size()), button_frame);
    appearance::style_button(start_btn, bold(14), QStringLiteral("#2D7D46"), QStringLiteral("#236B38"), 300, 45);
    start_btn->setFixedSize(appearance::scaled(300), appearance::scaled(45));
    // Looking at every photo's faces before anything is written, now or from a saved review.
    review_btn = new QPushButton(QStringLiteral("🔍 Gözden Geçir"), button_frame);
    appearance::style_button(review_btn, bold(12), QStringLiteral("#3498DB"), QStringLiteral("#2980B9"), 160, 45);
    resume_btn = new QPushButton(QStringLiteral("📂 İncelemeye Devam"), button_frame);
    appearance::style_button(resume_btn, plain(0), QStringLiteral("#555555"), QStringLiteral("#444444"), 160, 45);
    const int gap = appearance::scaled(5);
    buttons->addSpacing(gap);
    buttons->addWidget(cancel_btn);
    buttons->addSpacing(gap);
    // Pushes cancel to the left edge and the other three buttons to the right.
    buttons->addStretch(1);
    buttons->addWidget(resume_btn);
    buttons->addSpacing(gap);
    buttons->addWidget(review_btn);
    buttons->addSpacing(gap);
    buttons->addSpacing(gap);
    buttons->addWidget(start_btn);
    buttons->addSpacing(gap);
}

// Asks the main window for its settings again and redraws from the stored photo. The labels change
// before the drawing is tried, so they show the new settings even when it fails. Detection is not
// repeated; the faces found on opening are used.
void BatchPreviewWindow::update_preview() {
    const BatchChoice choice = current_();
    method_info->setText(QStringLiteral("Algılama: %1").arg(choice.method));
    style_info->setText(QStringLiteral("Stil: %1").arg(QString::fromStdString(std::string(style_id(choice.settings)))));
    strength_label->setText(QStringLiteral("Seviye: %1").arg(choice.settings.strength));
    try {
        // anonymise_faces works on the image it is given. Starting from a clone keeps
        // preview_image untouched, so a second update does not pile its effect on top of the
        // first.
        cv::Mat result = preview_image.clone();
        anonymise_faces(result, face_locations, choice.settings);
        display_preview(result);
    } catch (const std::exception&) {
        // The preview keeps what it showed; the window stays usable.
    }
}

void BatchPreviewWindow::display_preview(const cv::Mat& rgb_image) {
    if (rgb_image.empty()) return;
    // Applies any pending layout first, so that the canvas reports its real size below.
    if (layout()) layout()->activate();
    int canvas_width = preview_canvas->canvas_width();
    int canvas_height = preview_canvas->canvas_height();
    // A canvas not laid out yet can report a side of 1 or less, which would shrink the picture to
    // nothing; 500 stands in for that side.
    if (canvas_width <= 1) canvas_width = 500;
    if (canvas_height <= 1) canvas_height = 500;
    // The smaller ratio makes both sides fit, and 0.9 leaves a margin. A 4000x3000 photo on a
    // 500x500 canvas gets min(0.125, 0.1667) * 0.9 = 0.1125, so 450x337 after truncation. Nothing
    // caps the scale at 1: a 100x100 photo grows to 450x450.
    const double scale = std::min(static_cast<double>(canvas_width) / rgb_image.cols,
                                  static_cast<double>(canvas_height) / rgb_image.rows) *
                         0.9;
    const int width = static_cast<int>(rgb_image.cols * scale);
    const int height = static_cast<int>(rgb_image.rows * scale);
    // A very long, thin photo can lose a side to truncation: 10000x5 on 500x500 gives a height of
    // 0.225, so 0. cv::resize throws on an empty size; returning here also leaves the earlier
    // picture in place.
    if (width < 1 || height < 1) return;
    cv::Mat resized;
    cv::resize(rgb_image, resized, cv::Size(width, height), 0, 0, cv::INTER_LANCZOS4);
    // This QImage only wraps the pixels of resized. The row step is passed because Qt would
    // otherwise assume rows padded to four bytes.
    QImage picture(resized.data, width, height, static_cast<qsizetype>(resized.step), QImage::Format_RGB888);
    // The deep copy is what outlives this function; the buffer behind picture is released with
    // resized.
    shown_picture = picture.copy();
    preview_canvas->delete_all();
    // The top left corner that centres the picture: 450x337 on a 500x500 canvas lands at (25, 82).
    preview_canvas->create_image(canvas_width / 2 - width / 2, canvas_height / 2 - height / 2, shown_picture);
}

}  // namespace gizlova
