// The review window: the thumbnail strip, the photo in hand with its faces, and the edits.

#include "app/batch/ui_review_window.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <tuple>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <opencv2/imgproc.hpp>

#include "app/dialogs.h"
#include "app/ui_background.h"
#include "app/ui_marked_picture.h"
#include "common/console.h"
#include "editing/overlay.h"
#include "imaging/image_io.h"
#include "toolkit/ui_appearance.h"

namespace gizlova {

namespace {

// A drag shorter than this (screen pixels) on either side draws nothing, as on the main canvas.
constexpr int kMinDrawDrag = 10;
// A press that moves less than this is a click.
constexpr int kClickSlop = 4;

// Joins the texts of the set bits in the fixed order below. Small face and crowd together give
// "küçük yüz, kalabalık"; no bits give an empty string.
QString look_text(unsigned reasons) {
    QStringList parts;
    if (reasons & kLookNoFace) parts << QStringLiteral("yüz bulunamadı");
    if (reasons & kLookSmallFace) parts << QStringLiteral("küçük yüz");
    if (reasons & kLookNearThreshold) parts << QStringLiteral("eşiğe yakın puan");
    if (reasons & kLookSingleDetector) parts << QStringLiteral("tek algılayıcı");
    if (reasons & kLookCandidate) parts << QStringLiteral("kontrol edilecek yer");
    if (reasons & kLookCrowd) parts << QStringLiteral("kalabalık");
    return parts.join(QStringLiteral(", "));
}

QImage thumbnail_of(const std::string& path) {
    const ReviewShownPhoto photo = prepare_review_photo(path, kReviewThumbSide);
    if (photo.rgb.empty()) return {};
    // This QImage constructor only wraps the buffer, which is released with the local photo, so
    // copy() is needed to give the returned image its own pixels.
    return QImage(photo.rgb.data, photo.rgb.cols, photo.rgb.rows, static_cast<qsizetype>(photo.rgb.step),
                  QImage::Format_RGB888)
        .copy();
}

}  // namespace

// Reads a photo no larger than max_side on its longer side. With a limit of 1000, a 4000x3000
// photo gets scale 0.25 and becomes 1000x750; a smaller one is not enlarged. Failures do not
// throw: the pixels come back empty and error holds the reason, so it can be called from a worker.
ReviewShownPhoto prepare_review_photo(const std::string& path, int max_side) {
    ReviewShownPhoto shown;
    try {
        ReducedPhoto read = read_photo_rgb_reduced(path, max_side);
        const int side = std::max(read.full_size.width, read.full_size.height);
        if (side > max_side) {
            shown.scale = static_cast<double>(max_side) / side;
            // The size is worked out from the full photo, not from the reduced read. A very narrow
            // photo could round to nothing, as 8000x2 at 0.125 gives a height of 0.25, hence the
            // floor of one pixel.
            const cv::Size size(std::max(1, static_cast<int>(read.full_size.width * shown.scale)),
                                std::max(1, static_cast<int>(read.full_size.height * shown.scale)));
            // The reduced read may already have the wanted size, and then the resize is spared.
            if (read.rgb.size() == size) shown.rgb = std::move(read.rgb);
            else cv::resize(read.rgb, shown.rgb, size, 0, 0, cv::INTER_AREA);
        } else {
            shown.rgb = std::move(read.rgb);
        }
    } catch (const std::exception& e) {
        shown.rgb.release();
        shown.error = QString::fromUtf8(e.what());
    }
    return shown;
}

ReviewHeader add_review_header(QWidget* window, QVBoxLayout* root) {
    ReviewHeader header;
    auto* top = new QHBoxLayout();
    header.title = new QLabel(window);
    appearance::style_label(header.title, appearance::bold(13));
    header.count = new QLabel(window);
    appearance::style_label(header.count, appearance::bold(13), QStringLiteral("#2D7D46"));
    // The stretch goes to the title, so the count stays at the right edge.
    top->addWidget(header.title, 1);
    top->addWidget(header.count);
    root->addLayout(top);
    return header;
}

ReviewFooter add_review_footer(QWidget* window, QVBoxLayout* root, const QString& hint, const QString& save_text,
                               const std::vector<QPushButton*>& extra) {
    using appearance::bold;
    using appearance::plain;
    ReviewFooter footer;
    footer.hint = new QLabel(hint, window);
    appearance::style_label(footer.hint, plain(10), QStringLiteral("gray"));
    footer.hint->setWordWrap(true);
    root->addWidget(footer.hint);
    auto* buttons = new QHBoxLayout();
    footer.save = new QPushButton(save_text, window);
    appearance::style_button(footer.save, plain(0), QStringLiteral("#3498DB"), QStringLiteral("#2980B9"), 200, 40);
    footer.write = new QPushButton(QStringLiteral("💾 Kaydet ve Yaz"), window);
    appearance::style_button(footer.write, bold(14), QStringLiteral("#2D7D46"), QStringLiteral("#236B38"), 260, 45);
    buttons->addWidget(footer.save);
    for (QPushButton* button : extra) buttons->addWidget(button);
    buttons->addStretch(1);
    buttons->addWidget(footer.write);
    root->addLayout(buttons);
    // Reaches the buttons that exist in the window at this moment, so ones added later are not
    // covered. Without focus or auto-default, Enter and the arrow keys are not taken by a button
    // and remain free for stepping through the photos.
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setFocusPolicy(Qt::NoFocus);
    }
    return footer;
}

// ---- ReviewPhotoView ----

ReviewPhotoView::ReviewPhotoView(QWidget* parent) : Canvas(parent) {
    setBackgroundBrush(appearance::named_color(QStringLiteral("#252525")));
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(appearance::scaled(300), appearance::scaled(200));
    // The canvas reports raw mouse events; press, move and release sort them into clicks, drawn
    // ovals and pans. A resize needs a redraw because the fitted scale depends on the canvas size.
    connect(this, &Canvas::mouse_pressed, this, [this](const CanvasEvent& event) { press(event); });
    connect(this, &Canvas::mouse_moved, this, [this](const CanvasEvent& event) { move(event); });
    connect(this, &Canvas::mouse_released, this, [this](const CanvasEvent& event) { release(event); });
    connect(this, &Canvas::wheel_turned, this, [this](const CanvasEvent& event) { turn(event); });
    connect(this, &Canvas::resized, this, [this] { redraw(); });
}

// Switches to another photo, with its pixels if they are already loaded. Zoom, pan and a
// half-drawn oval belong to the photo left behind, so they are reset before set_pixels draws the
// new one.
void ReviewPhotoView::show_photo(std::optional<ReviewPhoto> photo, std::shared_ptr<const ReviewShownPhoto> shown,
                                 double margin) {
    photo_ = std::move(photo);
    margin_ = margin;
    view_ = ViewState();  // fitted and centred, no pan in progress
    end_drag();
    set_pixels(std::move(shown));
}

// Takes the edited faces of the photo already shown; zoom and pan stay as they are, unlike in
// show_photo.
void ReviewPhotoView::update_entry(const ReviewPhoto& photo) {
    photo_ = photo;
    redraw();
}

void ReviewPhotoView::set_pixels(std::shared_ptr<const ReviewShownPhoto> shown) {
    // The photo left behind is not held through the picture either.
    if (shown != shown_) picture_.clear();
    shown_ = std::move(shown);
    redraw();
}

// Computed afresh on each call from the canvas size, the photo's recorded size and the view state,
// so drawing and pointer positions agree. Without a photo or with an unusable size, only the
// canvas size is filled in.
CanvasLayout ReviewPhotoView::layout() const {
    CanvasLayout layout;
    const auto [cw, ch] = effective_canvas_size(canvas_width(), canvas_height());
    layout.canvas_width = cw;
    layout.canvas_height = ch;
    if (!photo_ || photo_->width <= 0 || photo_->height <= 0) return layout;
    // Assigns only the base part, which leaves the canvas size set above in place.
    static_cast<ViewLayout&>(layout) = compute_view_layout(cw, ch, photo_->width, photo_->height, view_.zoom_level,
                                                           view_.pan_offset_x, view_.pan_offset_y);
    return layout;
}

QPointF ReviewPhotoView::to_photo(QPointF screen) const {
    const CanvasLayout l = layout();
    const auto [x, y] = canvas_to_image(screen.x(), screen.y(), l.scale, l.offset_x, l.offset_y);
    return {x, y};
}

// The inverse of to_photo: at scale 0.5 with an offset of 100, photo x 400 lands on screen x 300.
QPointF ReviewPhotoView::to_screen(QPointF photo) const {
    const CanvasLayout l = layout();
    return {photo.x() * l.scale + l.offset_x, photo.y() * l.scale + l.offset_y};
}

// Builds the marks in the order of the photo's faces, so one index serves faces, boxes and marks
// alike. It reads photo_ unchecked; redraw returns earlier when there is none.
std::vector<OverlayMark> ReviewPhotoView::marks() const {
    FaceList boxes;
    std::vector<bool> treat;
    for (const ReviewFace& face : photo_->faces) {
        boxes.push_back(face.box);
        treat.push_back(face.treat);
    }
    std::vector<OverlayMark> marks = overlay_marks(boxes, treat, margin_, photo_->width, photo_->height);
    // A place to check not yet accepted: dashed, as on the main canvas; a click ticks it.
    for (std::size_t i = 0; i < marks.size(); ++i)
        if (photo_->faces[i].source == FaceSource::Candidate && !photo_->faces[i].treat)
            mark_as_candidate(marks[i], boxes[i]);
    // ring_labels may be shorter than the list of marks; the remaining marks keep the label they
    // have.
    for (std::size_t i = 0; i < marks.size() && i < ring_labels.size(); ++i) marks[i].label = ring_labels[i];
    return marks;
}

// Removes the picture or the message and draws the current state again. The oval being dragged is
// a separate item and is left alone, so a redraw during a drag does not lose it.
void ReviewPhotoView::redraw() {
    for (ItemId* id : {&picture_id_, &text_id_}) {
        delete_item(*id);
        *id = 0;
    }
    if (!photo_) return;
    const CanvasLayout l = layout();
    // A null shown_ means the pixels are still being read; an object with no pixels means the read
    // failed and carries the reason.
    if (!shown_ || shown_->rgb.empty()) {
        const QString text =
            shown_ ? QStringLiteral("Okunamadı:\n%1").arg(shown_->error) : QStringLiteral("Yükleniyor…");
        text_id_ = create_text(l.canvas_width / 2.0, l.canvas_height / 2.0, text,
                               appearance::named_color(QStringLiteral("gray")), font());
        return;
    }
    if (!l.drawable()) return;
    // Redraws run inside Qt event handlers, which an exception must not leave, so a failed drawing
    // is logged and the canvas stays without a picture.
    try {
        const QImage image = marked_picture(picture_, shown_->rgb, l, marks(), appearance::scaled(100) / 100.0);
        if (!image.isNull())
            picture_id_ = create_image(l.offset_x + picture_.area().x, l.offset_y + picture_.area().y, image);
    } catch (const std::exception& e) {
        console_line(std::string("Görüntüleme hatası: ") + e.what());
    }
}

void ReviewPhotoView::end_drag() {
    pressed_ = dragging_ = false;
    delete_item(band_id_);
    band_id_ = 0;
}

// The left button starts what may become a click or a drawn oval; the middle and right buttons
// start a pan.
void ReviewPhotoView::press(const CanvasEvent& event) {
    pointer_ = QPoint(static_cast<int>(event.x), static_cast<int>(event.y));
    if (event.button == Qt::LeftButton) {
        pressed_ = true;
        dragging_ = false;
        press_ = pointer_;
    } else if (event.button == Qt::MiddleButton || event.button == Qt::RightButton) {
        begin_pan(view_, pointer_.x(), pointer_.y());
    }
}

void ReviewPhotoView::move(const CanvasEvent& event) {
    pointer_ = QPoint(static_cast<int>(event.x), static_cast<int>(event.y));
    // The distance is the horizontal and vertical moves added: 3 across and 2 down make 5 and
    // start a drag. Once set, the flag stays until the button is released, so coming back to the
    // start does not turn the drag into a click.
    if (pressed_ && (pointer_ - press_).manhattanLength() > kClickSlop) dragging_ = true;
    if (dragging_) {
        // The dashed oval is created on the first step of the drag and then only moved.
        if (band_id_) set_oval_coords(band_id_, press_.x(), press_.y(), pointer_.x(), pointer_.y());
        else band_id_ = create_oval(press_.x(), press_.y(), pointer_.x(), pointer_.y(), QColor("#00FF00"), 2, {5, 3});
    }
    if (pan_to(view_, pointer_.x(), pointer_.y())) redraw();
}

void ReviewPhotoView::release(const CanvasEvent& event) {
    pointer_ = QPoint(static_cast<int>(event.x), static_cast<int>(event.y));
    if (event.button == Qt::LeftButton && pressed_) {
        // Measured again here, because the release may lie further away than the last move that
        // was reported.
        const bool dragged = dragging_ || (pointer_ - press_).manhattanLength() > kClickSlop;
        // The drag is cleared before the callbacks run, as they may change the photo or redraw.
        // The start point in press_ is kept and still used below.
        end_drag();
        if (!photo_) return;
        if (!dragged) {
            const QPointF p = to_photo(pointer_);
            if (on_click) on_click(static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y())));
        } else if (std::abs(pointer_.x() - press_.x()) >= kMinDrawDrag &&
                   std::abs(pointer_.y() - press_.y()) >= kMinDrawDrag) {
            const QPointF a = to_photo(press_), b = to_photo(pointer_);
            // The corners are sorted, so the drag may go in any direction, and rounded outwards so
            // the box covers all that was circled: 10.4 to 50.2 becomes 10 to 51.
            const FaceBox box{static_cast<int>(std::floor(std::min(a.x(), b.x()))),
                              static_cast<int>(std::floor(std::min(a.y(), b.y()))),
                              static_cast<int>(std::ceil(std::max(a.x(), b.x()))),
                              static_cast<int>(std::ceil(std::max(a.y(), b.y())))};
            if (on_draw) on_draw(box);
        }
    } else if (event.button == Qt::MiddleButton || event.button == Qt::RightButton) {
        end_pan(view_);
    }
}

void ReviewPhotoView::turn(const CanvasEvent& event) {
    if (!photo_ || event.wheel_delta == 0) return;
    // One step per event, whatever the size of the turn, as on the main canvas; the photo point
    // under the pointer stays under it.
    const double zoom = event.wheel_delta > 0 ? zoomed_in(view_.zoom_level) : zoomed_out(view_.zoom_level);
    // At the end of the zoom range the step gives the same level back, and there is nothing to
    // redraw.
    if (zoom == view_.zoom_level) return;
    const CanvasLayout l = layout();
    // The pan is worked out from the old zoom and offsets, so zoom_level may be replaced only
    // after this.
    std::tie(view_.pan_offset_x, view_.pan_offset_y) =
        pan_about_point(l.canvas_width, l.canvas_height, photo_->width, photo_->height, view_.zoom_level,
                        view_.pan_offset_x, view_.pan_offset_y, zoom, event.x, event.y);
    view_.zoom_level = zoom;
    redraw();
}

// ---- ReviewWindow ----

ReviewWindow::ReviewWindow(QWidget* parent, Dialogs& dialogs, QThreadPool& pool, ReviewModel model, QString output)
    : BatchWindow(parent, false), output_dir(std::move(output)), dialogs_(dialogs), pool_(pool),
      model_(std::move(model)), order_(model_.review_order()) {
    setWindowTitle(QStringLiteral("Gözden Geçir - %1 Fotoğraf").arg(model_.photo_count()));
    resize(appearance::scaled(1100), appearance::scaled(760));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(appearance::scaled(10), appearance::scaled(10), appearance::scaled(10),
                             appearance::scaled(10));
    const ReviewHeader header = add_review_header(this, root);
    photo_label = header.title;
    reviewed_label = header.count;
    // A long name or many reasons are cut rather than widening the window (the tooltip has it all).
    photo_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The strip and the view must exist before the steps below, which fill and connect them.
    build_strip_and_view(root);
    build_footer(root);
    // Needed before fill_strip, since the item texts already use the names with their folder.
    note_repeated_names();
    fill_strip();
    // Connected after the strip is filled, so adding items cannot set off a jump between photos.
    connect_edits();
    keep_keys_inside();
    update_labels();
    // An empty review shows no photo; the labels set above then stand as they are.
    if (!order_.empty()) go_to(0);
    next_thumbnail();
}

void ReviewWindow::build_strip_and_view(QVBoxLayout* root) {
    auto* middle = new QHBoxLayout();
    strip = new QListWidget(this);
    strip->setViewMode(QListView::IconMode);
    strip->setFlow(QListView::TopToBottom);
    strip->setWrapping(false);
    strip->setMovement(QListView::Static);
    strip->setIconSize(QSize(kReviewThumbSide, kReviewThumbSide));
    strip->setFixedWidth(appearance::scaled(190));
    strip->setSpacing(appearance::scaled(4));
    // With focus, the list would take the arrow and page keys itself.
    strip->setFocusPolicy(Qt::NoFocus);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setTextElideMode(Qt::ElideMiddle);
    middle->addWidget(strip);
    view = new ReviewPhotoView(this);
    middle->addWidget(view, 1);
    root->addLayout(middle, 1);
}

void ReviewWindow::build_footer(QVBoxLayout* root) {
    const ReviewFooter footer = add_review_footer(
        this, root,
        QStringLiteral("Tıklama: yüzü seç/bırak · Sürükleme: kaçan yüzü çiz · Delete: imlecin altındaki yüzü sil · "
                       "←/→, Page Up/Down: fotoğraflar · Enter: incelendi, sonraki · "
                       "Ctrl+Z, Backspace: son işareti geri al · Tekerlek: yakınlaştır"),
        QStringLiteral("İncelemeyi Kaydet"));
    hint_label = footer.hint;
    save_btn = footer.save;
    write_btn = footer.write;
}

// Collects the file names that occur more than once, so photo_name can set them apart by folder:
// a/1.jpg and b/1.jpg are both counted under 1.jpg.
void ReviewWindow::note_repeated_names() {
    std::map<QString, int> name_counts;
    for (int photo = 0; photo < model_.photo_count(); ++photo)
        ++name_counts[QFileInfo(QString::fromStdString(model_.photo(photo).path)).fileName()];
    for (const auto& [name, count] : name_counts)
        if (count > 1) repeated_names_.insert(name);
}

void ReviewWindow::fill_strip() {
    for (int position = 0; position < static_cast<int>(order_.size()); ++position) {
        auto* item = new QListWidgetItem(strip);
        // The item is already in the list and must get its size before update_item, which fetches
        // it by position and measures the name against the first item's width.
        item->setSizeHint(QSize(appearance::scaled(170), kReviewThumbSide + appearance::scaled(62)));  // three lines
        update_item(position);
    }
}

void ReviewWindow::connect_edits() {
    connect(strip, &QListWidget::currentRowChanged, this, [this](int row) {
        // A row of -1 means no row is current, and the row already in hand needs no second visit.
        if (row >= 0 && row != position_) go_to(row);
    });
    connect(save_btn, &QPushButton::clicked, this, [this] { save_review(); });
    connect(write_btn, &QPushButton::clicked, this, [this] { write(); });
    // The view hands over photo pixels. A click outside the faces changes nothing; on a face it
    // flips whether that face is treated, which is also how a place to check is accepted.
    view->on_click = [this](int x, int y) {
        const int photo = current_photo();
        if (photo < 0) return;
        const int face = model_.face_at(photo, x, y);
        if (face < 0) return;
        model_.toggle(photo, face);
        after_edit();
    };
    view->on_draw = [this](const FaceBox& box) {
        const int photo = current_photo();
        if (photo < 0) return;
        // A negative result means the box was not added, so there is nothing to refresh.
        if (model_.add_face(photo, box) >= 0) after_edit();
    };
}

ReviewWindow::~ReviewWindow() {
    // Queued reads see no wanted photo and return at once.
    wanted_position_->store(-100);
}

// Translates the position in the strip to the photo's index in the model; the two differ because
// the strip follows the review order. Returns -1 when there is no photo.
int ReviewWindow::current_photo() const {
    return position_ >= 0 && position_ < static_cast<int>(order_.size()) ? order_[position_] : -1;
}

// The photo in hand and one on each side as model indexes; fewer at either end of the strip.
std::set<int> ReviewWindow::wanted_photos() const {
    std::set<int> wanted;
    for (int p = position_ - 1; p <= position_ + 1; ++p)
        if (p >= 0 && p < static_cast<int>(order_.size())) wanted.insert(order_[p]);
    return wanted;
}

// Moves to a position in the strip, held within its ends, so a step past the last photo shows the
// last one again, fitted afresh. Loaded photos out of reach are dropped and the missing ones
// requested.
void ReviewWindow::go_to(int position) {
    if (order_.empty()) return;
    position_ = std::clamp(position, 0, static_cast<int>(order_.size()) - 1);
    // Published before new reads are queued, since the workers compare their own position with it.
    wanted_position_->store(position_);
    {
        // Selecting the row from code must not come back as a user's choice through
        // currentRowChanged.
        const QSignalBlocker block(strip);
        strip->setCurrentRow(position_);
    }
    const std::set<int> wanted = wanted_photos();
    // Only the photo in hand and its neighbours in the strip are held.
    [[maybe_unused]] bool dropped = false;
    for (auto it = shown_.begin(); it != shown_.end();) {
        // Going from position 5 to 6 keeps the photos at 5 and 6, drops the one at 4 and leaves
        // the one at 7 to be requested below.
        const bool keep = wanted.count(it->first) > 0;
        dropped |= !keep;
        it = keep ? std::next(it) : shown_.erase(it);
    }
#if defined(__GLIBC__)
    // The copies were made on the pool's threads, whose allocator keeps freed pages for its
    // own reuse; over a long review that holds two or three photos' worth beside the ones shown.
    // Handing them back adds about 10 ms to a step; on the pool it slows steps more.
    if (dropped) malloc_trim(0);
#endif
    const int photo = current_photo();
    const auto found = shown_.find(photo);
    // Pixels not loaded yet are passed as null, which the view shows as loading until
    // request_photo delivers them.
    view->show_photo(model_.photo(photo), found == shown_.end() ? nullptr : found->second,
                     model_.file().settings.margin);
    // Asked for first so it is queued ahead of its neighbours; the loop then meets it again and
    // request_photo returns at once.
    request_photo(photo);
    for (int other : wanted) request_photo(other);
    update_labels();
}

// Reads one photo on the pool unless it is already held or on its way. loading_ and shown_ are
// touched only here on the window's side and in the finish callback, never in the worker.
void ReviewWindow::request_photo(int photo) {
    if (shown_.count(photo) || loading_.count(photo)) return;
    loading_.insert(photo);
    // The worker needs the position in the strip, not the model index, to judge how far away the
    // photo is now.
    const int position = static_cast<int>(std::find(order_.begin(), order_.end(), photo) - order_.begin());
    run_in_background(
        &pool_, this,
        [path = model_.photo_path(photo), position, wanted = wanted_position_] {
            // Passed by already: not read.
            if (std::abs(wanted->load() - position) > 1) return std::shared_ptr<ReviewShownPhoto>();
            return std::make_shared<ReviewShownPhoto>(prepare_review_photo(path, kReviewShowSide));
        },
        [this, photo](const std::shared_ptr<ReviewShownPhoto>& shown) {
            // Cleared first, otherwise the repeated request below would be turned away as still
            // loading.
            loading_.erase(photo);
            const std::set<int> wanted = wanted_photos();
            // The user has moved on while it was being read, so the pixels are let go instead of
            // being kept outside the wanted set.
            if (!wanted.count(photo)) return;
            if (!shown) {
                request_photo(photo);  // skipped while it was out of reach, wanted again now
                return;
            }
            // A photo that failed to read is stored too, with its error, so it is not read again
            // while it stays within reach.
            shown_[photo] = shown;
            if (photo == current_photo()) view->set_pixels(shown);
        });
}

// Loads the thumbnail at thumbnails_done_ and calls itself again from the finish callback until
// the strip is complete.
void ReviewWindow::next_thumbnail() {
    if (thumbnails_done_ >= static_cast<int>(order_.size())) return;
    const int position = thumbnails_done_;
    // One at a time, so the photo in hand is never kept waiting behind the strip.
    run_in_background(
        &pool_, this, [path = model_.photo_path(order_[position])] { return thumbnail_of(path); },
        [this, position](const QImage& thumb) {
            // An unreadable photo leaves its item without a picture; the count still advances, so
            // the chain goes on.
            if (!thumb.isNull()) strip->item(position)->setIcon(QIcon(QPixmap::fromImage(thumb)));
            ++thumbnails_done_;
            next_thumbnail();
        });
}

// Rewrites one strip item from the model: mark, name, face count and tooltip. Five entries with
// one open place to check and three ticked faces give 3/4 and a separate 1.
void ReviewWindow::update_item(int position) {
    const int photo = order_[position];
    const ReviewPhoto& entry = model_.photo(photo);
    int ticked = 0;
    for (const ReviewFace& face : entry.faces) ticked += face.treat ? 1 : 0;
    // Places to check are not faces until accepted: counted on their own.
    const int open = open_candidate_count(entry);
    const int faces = static_cast<int>(entry.faces.size()) - open;
    const unsigned reasons = model_.look_reasons(photo);
    // The reviewed mark takes precedence over the warning; the reasons still appear in the
    // tooltip.
    QString mark = entry.reviewed ? QStringLiteral("✅ ") : reasons ? QStringLiteral("⚠️ ") : QString();
    QListWidgetItem* item = strip->item(position);
    QString count =
        ticked == faces ? QStringLiteral("🎭 %1 yüz").arg(ticked) : QStringLiteral("🎭 %1/%2 yüz").arg(ticked).arg(faces);
    if (open > 0) count += QStringLiteral(" · 🔎 %1").arg(open);
    item->setText(QStringLiteral("%1%2\n%3").arg(mark, strip_name(photo, mark), count));
    QString tip = QDir::toNativeSeparators(QString::fromStdString(model_.photo_path(photo)));
    if (reasons) tip += QStringLiteral("\nBakılmalı: %1").arg(look_text(reasons));
    item->setToolTip(tip);
}

// The bare file name, or folder/name when another photo shares it. Only the last folder is added,
// and a path without one keeps the plain name.
QString ReviewWindow::photo_name(int photo) const {
    const QFileInfo file(QString::fromStdString(model_.photo(photo).path));
    QString name = file.fileName();
    if (repeated_names_.count(name)) {
        const QString folder = QFileInfo(file.path()).fileName();
        if (!folder.isEmpty() && folder != QStringLiteral(".")) name = folder + QLatin1Char('/') + name;
    }
    return name;
}

QString ReviewWindow::strip_name(int photo, const QString& mark) const {
    const QString name = photo_name(photo);
    const QFontMetrics metrics(strip->font());
    // The item's width less the list's own padding.
    const int room = strip->item(0)->sizeHint().width() - appearance::scaled(12);
    if (metrics.horizontalAdvance(mark + name) <= room) return name;
    // Two lines before anything is cut: names of a series differ in the middle (a day, a place)
    // as often as at the end (a counter), so the start and the end, extension and all, stay.
    int first = 0;
    while (first < name.size() && metrics.horizontalAdvance(mark + name.left(first + 1)) <= room) ++first;
    const QString rest = name.mid(first);
    // The mark stands on the first line alone, so the second has the full width; if the rest is
    // still too long, its middle is cut.
    return name.left(first) + QLatin1Char('\n') + metrics.elidedText(rest, Qt::ElideMiddle, room);
}

void ReviewWindow::update_labels() {
    reviewed_label->setText(QStringLiteral("İncelenen: %1/%2").arg(model_.reviewed_count()).arg(model_.photo_count()));
    const int photo = current_photo();
    if (photo < 0) {
        photo_label->setText(QString());
        return;
    }
    const unsigned reasons = model_.look_reasons(photo);
    // Positions count from 0 and are shown from 1, so the first of 12 photos reads (1/12).
    QString text = QStringLiteral("%1 (%2/%3)").arg(photo_name(photo)).arg(position_ + 1).arg(order_.size());
    if (reasons) text += QStringLiteral(" — ⚠️ %1").arg(look_text(reasons));
    photo_label->setText(text);
    photo_label->setToolTip(text);
}

// Brings the strip item, the labels and the view in line with the model after a change. It
// refreshes the photo in hand, so an edit to another photo needs go_to first.
void ReviewWindow::after_edit() {
    update_item(position_);
    update_labels();
    if (const int photo = current_photo(); photo >= 0) view->update_entry(model_.photo(photo));
}

void ReviewWindow::mark_reviewed_and_next() {
    const int photo = current_photo();
    if (photo < 0) return;
    // The earlier state is stored, not just the photo: pressing Enter on a photo already reviewed
    // and then undoing leaves it reviewed.
    marks_.emplace_back(photo, model_.photo(photo).reviewed);
    model_.set_reviewed(photo, true);
    after_edit();
    // On the last photo the window stays where it is.
    if (position_ + 1 < static_cast<int>(order_.size())) go_to(position_ + 1);
}

// Takes back the latest reviewed mark and returns to its photo. Face edits are not recorded in
// marks_, so they are not undone. Returns false when there is nothing to take back.
bool ReviewWindow::undo_last_mark() {
    if (marks_.empty()) return false;
    const auto [photo, was_reviewed] = marks_.back();
    marks_.pop_back();
    model_.set_reviewed(photo, was_reviewed);
    // The jump comes before after_edit, which would otherwise refresh the photo that happened to
    // be in hand.
    go_to(static_cast<int>(std::find(order_.begin(), order_.end(), photo) - order_.begin()));
    after_edit();
    return true;
}

void ReviewWindow::remove_face_under_pointer() {
    const int photo = current_photo();
    if (photo < 0) return;
    // Uses the pointer position last recorded by the view, turned into photo pixels and floored
    // exactly as a click is, so Delete finds the same face a click there would.
    const QPointF p = view->to_photo(view->pointer());
    const int face = model_.face_at(photo, static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y())));
    if (face < 0) return;
    model_.remove_face(photo, face);
    after_edit();
}

// Returns true when the key was used here. Z counts only with Ctrl and then shares the Backspace
// case; Backspace is used up even when there is no mark to undo.
bool ReviewWindow::take_key(const QKeyEvent& event) {
    const bool ctrl = event.modifiers().testFlag(Qt::ControlModifier);
    switch (event.key()) {
        case Qt::Key_Z:
            if (!ctrl) return false;
            [[fallthrough]];
        case Qt::Key_Backspace: undo_last_mark(); return true;
        case Qt::Key_Left:
        case Qt::Key_PageUp: go_to(position_ - 1); return true;
        case Qt::Key_Right:
        case Qt::Key_PageDown: go_to(position_ + 1); return true;
        case Qt::Key_Return:
        case Qt::Key_Enter: mark_reviewed_and_next(); return true;
        case Qt::Key_Delete: remove_face_under_pointer(); return true;
        default: return false;
    }
}

bool ReviewWindow::save_review() {
    // Proposes the file the review already has, otherwise inceleme.json in the output folder,
    // otherwise nothing. Cancelling the dialog returns false, as a failed save does.
    QString proposed = QString::fromStdString(model_.file_path());
    if (proposed.isEmpty() && !output_dir.isEmpty())
        proposed = QDir(output_dir).filePath(QStringLiteral("inceleme.json"));
    const auto path = dialogs_.save_file(this, QStringLiteral("İncelemeyi Kaydet"), QStringLiteral(".json"),
                                         {QStringLiteral("İnceleme Dosyası (*.json)")}, proposed);
    return path && save_to(path->toStdString());
}

// Shows a failed save to the user and reports it as false, so a caller can stop before going
// further.
bool ReviewWindow::save_to(const std::string& path) {
    try {
        model_.save(path);
    } catch (const std::exception& e) {
        dialogs_.show_error(this, QStringLiteral("Hata"),
                            QStringLiteral("İnceleme kaydedilemedi:\n%1").arg(QString::fromUtf8(e.what())));
        return false;
    }
    return true;
}

void ReviewWindow::write() {
    // A review kept in a file stays what was written.
    if (!model_.file_path().empty() && model_.dirty() && !save_to(model_.file_path())) return;
    if (on_write) on_write(this);
}

void ReviewWindow::closeEvent(QCloseEvent* event) {
    // Changes count as unsaved only while the review has not been handed over for writing;
    // refusing the question ignores the event and keeps the window open.
    if (!may_close_review(dialogs_, this, !written_ && model_.dirty(), QStringLiteral("Gözden Geçir"),
                          QStringLiteral("İncelemede"))) {
        event->ignore();
        return;
    }
    BatchWindow::closeEvent(event);
}

bool may_close_review(Dialogs& dialogs, QWidget* window, bool unsaved, const QString& title,
                      const QString& unsaved_in) {
    // The question is asked only when something is unsaved; otherwise closing is allowed at once.
    return !unsaved || dialogs.ask_yes_no(window, title,
                                          QStringLiteral("%1 kaydedilmemiş değişiklikler var.\n\n"
                                                         "Kaydetmeden kapatmak istiyor musunuz?")
                                              .arg(unsaved_in),
                                          true);
}

}  // namespace gizlova
