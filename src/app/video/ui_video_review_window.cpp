// The video review window: the strip of tracks, the timeline with the frame in hand, the edits.

#include "app/video/ui_video_review_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>

#include <opencv2/imgproc.hpp>

#include "app/dialogs.h"
#include "app/ui_background.h"
#include "toolkit/ui_appearance.h"
#include "video/video_codec.h"

namespace gizlova {

namespace {

// Longest side of a thumbnail in pixels; the strip's icon size and row height are built on it too.
constexpr int kThumbSide = 64;

// The box of a track in a frame, or null.
const VideoTrackBox* box_at(const VideoTrack& track, std::int64_t frame) {
    // The binary search needs the boxes sorted by frame. It stops at the first box not before the
    // frame, and the equality test then rules out a gap: with boxes at 3, 4 and 9, frame 5 lands
    // on 9 and gives null. The pointer leads into the track's own vector, so it must not be kept
    // across a change of the boxes.
    const auto it = std::lower_bound(track.boxes.begin(), track.boxes.end(), frame,
                                     [](const VideoTrackBox& b, std::int64_t f) { return b.frame < f; });
    return it != track.boxes.end() && it->frame == frame ? &*it : nullptr;
}

// Minutes, then seconds padded to two digits with one decimal: frame 1900 at 25 fps is 76 seconds
// and reads 1:16.0. An fps of zero or less gives 0:00.0 instead of a division by zero.
QString time_text(std::int64_t frame, double fps) {
    const double seconds = fps > 0 ? static_cast<double>(frame) / fps : 0.0;
    const int minutes = static_cast<int>(seconds / 60);
    return QStringLiteral("%1:%2").arg(minutes).arg(seconds - minutes * 60, 4, 'f', 1, QLatin1Char('0'));
}

// Which side of a track a frame is on, seen from where it was drawn (else first found): 1 after,
// -1 before, 0 at that frame.
int side_of(const VideoTrack& track, std::int64_t frame) {
    // The anchor is the first drawn box, else the first detected one, else the first box at all.
    // With a box drawn at frame 40, frame 50 gives 1 and frame 30 gives -1. A track without boxes
    // has no side and gives 0.
    auto anchor = std::find_if(track.boxes.begin(), track.boxes.end(),
                               [](const VideoTrackBox& b) { return b.source == TrackBoxSource::Drawn; });
    if (anchor == track.boxes.end())
        anchor = std::find_if(track.boxes.begin(), track.boxes.end(),
                              [](const VideoTrackBox& b) { return b.source == TrackBoxSource::Detected; });
    if (anchor == track.boxes.end()) anchor = track.boxes.begin();
    if (anchor == track.boxes.end()) return 0;
    return frame > anchor->frame ? 1 : frame < anchor->frame ? -1 : 0;
}

// One drawn box anywhere is enough, even among detected ones.
bool was_drawn(const VideoTrack& track) {
    return std::any_of(track.boxes.begin(), track.boxes.end(),
                       [](const VideoTrackBox& b) { return b.source == TrackBoxSource::Drawn; });
}

// A square around the face, reduced to a thumbnail.
QImage face_thumbnail(const cv::Mat& rgb, const FaceBox& box) {
    // The square is one and a half times the face's longer side, centred on the face: a 40 x 60
    // box asks for 90 x 90 pixels starting 45 left of and above its centre.
    const int side = std::max(box.x2 - box.x1, box.y2 - box.y1);
    const int cx = (box.x1 + box.x2) / 2, cy = (box.y1 + box.y2) / 2;
    const cv::Rect wanted(cx - side * 3 / 4, cy - side * 3 / 4, std::max(1, side * 3 / 2), std::max(1, side * 3 / 2));
    // Near the border the square is cut to the picture, so the thumbnail may not be square. A box
    // wholly outside leaves nothing to crop and gives a null image.
    const cv::Rect crop = wanted & cv::Rect(0, 0, rgb.cols, rgb.rows);
    if (crop.empty()) return {};
    cv::Mat thumb;
    // Brings the longer side of the crop to kThumbSide and keeps the proportions: 128 x 64 becomes
    // 64 x 32. Small crops are enlarged, hence the choice of interpolation below.
    const double f = static_cast<double>(kThumbSide) / std::max(crop.width, crop.height);
    cv::resize(rgb(crop), thumb,
               cv::Size(std::max(1, static_cast<int>(crop.width * f)), std::max(1, static_cast<int>(crop.height * f))),
               0, 0, f < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    // The QImage built here only borrows thumb's pixels, which are gone when the function returns;
    // copy() gives the result its own.
    return QImage(thumb.data, thumb.cols, thumb.rows, static_cast<qsizetype>(thumb.step), QImage::Format_RGB888).copy();
}

// The frame reduced for the screen, as the photo review shows its photos.
std::shared_ptr<const ReviewShownPhoto> shown_frame(const cv::Mat& rgb) {
    auto shown = std::make_shared<ReviewShownPhoto>();
    const int side = std::max(rgb.cols, rgb.rows);
    if (side > kReviewShowSide) {
        // Kept with the pixels because boxes are in full video coordinates; carry() multiplies by
        // it to find a face in the reduced picture.
        shown->scale = static_cast<double>(kReviewShowSide) / side;
        cv::resize(rgb, shown->rgb,
                   cv::Size(std::max(1, static_cast<int>(rgb.cols * shown->scale)),
                            std::max(1, static_cast<int>(rgb.rows * shown->scale))),
                   0, 0, cv::INTER_AREA);
    } else {
        // A copy of its own, so the shared result does not hold on to the caller's buffer.
        shown->rgb = rgb.clone();
    }
    return shown;
}

}  // namespace

// The one reader of the frames shown: used by one read at a time (the window starts the next
// once the last is back), it decodes forward and seeks to go back or far ahead. A frame far past
// those read so far is sought too once the reader has learnt the file's timestamps.
struct VideoReviewWindow::FrameSource {
    std::string path;
    std::int64_t frames = 0;  // the clip's, as the analysis read them
    // Opened by the first read and dropped after a failed one, so the next read starts on a
    // freshly opened file.
    std::unique_ptr<VideoReader> reader;
    bool learnt = false;  // learning the timestamps was tried
    // Written by the pool thread that reads and fetched by the window through frames_decoded(),
    // hence atomic.
    std::atomic<std::int64_t> decoded{0};

    // Gives null when cancelled and a photo carrying an error text when reading fails, so the
    // caller can tell closing from a bad frame and no standard exception leaves the job.
    std::shared_ptr<const ReviewShownPhoto> read(std::int64_t frame, const CancelToken& cancel) {
        try {
            if (cancel.cancelled()) return nullptr;
            if (!reader) {
                reader = std::make_unique<VideoReader>(path);
                learnt = false;
            }
            cv::Mat rgb;
            std::int64_t pts = 0;
            // With 100 frames known, a request for frame 150 is simply read, while one for 164 or
            // beyond tries to learn the timestamps first. The flag is set before the call, so an
            // opened reader tries this once.
            if (!learnt && frame >= reader->frames_known() + 64) {
                learnt = true;
                reader->learn_timestamps(frames, cancel);
            }
            // Frames not read yet are decoded on to: a step at a time, so that closing need not wait.
            for (std::int64_t at = reader->frames_known() + 64; at < frame; at += 64) {
                // With 100 frames known and frame 300 wanted, the steps are 164, 228 and 292, and
                // cancelling is noticed between them.
                if (cancel.cancelled()) return nullptr;
                // A step that fails only ends the loop; the read of the wanted frame below decides
                // whether there is an error to report.
                if (!reader->read_frame(at, rgb, pts)) break;
            }
            const bool got = reader->read_frame(frame, rgb, pts);
            // Stored before the check, so the work of a failed read is counted as well.
            decoded = reader->frames_decoded();
            if (!got) throw video_error(path, "kare " + std::to_string(frame) + " okunamadı");
            return shown_frame(rgb);
        } catch (const std::exception& e) {
            reader.reset();
            auto failed = std::make_shared<ReviewShownPhoto>();
            failed->error = QString::fromUtf8(e.what());
            return failed;
        }
    }
};

// The order of the setup matters. All widgets exist before the strip and labels are filled, the
// strip is filled before its signals are connected, and the first frame is requested before the
// thumbnails so that its read is queued ahead of their long pass.
VideoReviewWindow::VideoReviewWindow(QWidget* parent, Dialogs& dialogs, QString video_path, VideoTracks tracks,
                                     QString tracks_file, double margin)
    : BatchWindow(parent, false), dialogs_(dialogs), video_path_(std::move(video_path)), tracks_(std::move(tracks)),
      tracks_file_(std::move(tracks_file)), margin_(margin), source_(std::make_shared<FrameSource>()) {
    source_->path = video_path_.toStdString();
    source_->frames = tracks_.frames;
    // A frame read, a box carried and the thumbnails' pass, side by side.
    pool_.setMaxThreadCount(3);
    // Closing the window also destroys it, and the destructor then ends the background work.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Video Gözden Geçir - %1").arg(QFileInfo(video_path_).fileName()));
    resize(appearance::scaled(1100), appearance::scaled(760));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(appearance::scaled(10), appearance::scaled(10), appearance::scaled(10),
                             appearance::scaled(10));
    const ReviewHeader header = add_review_header(this, root);
    title_label = header.title;
    count_label = header.count;
    build_strip_and_view(root);
    build_timeline(root);
    build_sound(root);
    build_footer(root);
    fill_strip();
    connect_edits();
    keep_keys_inside();
    update_labels();
    update_audio();
    // Nothing is held or being read yet, so this call also hands the view its first entry and the
    // margin.
    go_to_frame(0);
    read_thumbnails();
}

void VideoReviewWindow::build_strip_and_view(QVBoxLayout* root) {
    auto* middle = new QHBoxLayout();
    strip = new QListWidget(this);
    // The strip's rows stand in the order of tracks_.tracks; the handlers use a row number
    // directly as a track index.
    strip->setIconSize(QSize(kThumbSide, kThumbSide));
    strip->setFixedWidth(appearance::scaled(340));
    strip->setSpacing(appearance::scaled(2));
    // Ctrl+click picks a second track, for a merge.
    strip->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Without focus the list does not take the arrow keys and Space for itself; they belong to
    // handle_key.
    strip->setFocusPolicy(Qt::NoFocus);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    middle->addWidget(strip);
    view = new ReviewPhotoView(this);
    middle->addWidget(view, 1);
    root->addLayout(middle, 1);
}

void VideoReviewWindow::build_timeline(QVBoxLayout* root) {
    auto* line = new QHBoxLayout();
    timeline = new QSlider(Qt::Horizontal, this);
    // Frames count from 0, so the last position is frames - 1; an empty clip leaves the single
    // position 0.
    timeline->setRange(0, static_cast<int>(std::max<std::int64_t>(0, tracks_.frames - 1)));
    timeline->setFocusPolicy(Qt::NoFocus);
    // A click beside the handle moves a second.
    timeline->setPageStep(std::max(1, static_cast<int>(std::lround(tracks_.fps))));
    frame_label = new QLabel(this);
    appearance::style_label(frame_label, appearance::plain(11));
    // A minimum width keeps the slider from changing length while short texts change.
    frame_label->setMinimumWidth(appearance::scaled(190));
    line->addWidget(timeline, 1);
    line->addWidget(frame_label);
    root->addLayout(line);
}

void VideoReviewWindow::build_sound(QVBoxLayout* root) {
    using appearance::plain;
    auto* sound = new QHBoxLayout();
    audio_treat = new QComboBox(this);
    // The order of the items must match the values of AudioTreat, because update_audio and
    // mark_audio_end convert between the index and the enum by a plain cast.
    audio_treat->addItems(
        {QStringLiteral("🔇 Sustur (güvenli)"), QStringLiteral("📢 Bip"), QStringLiteral("🎭 Sesi değiştir")});
    audio_treat->setFocusPolicy(Qt::NoFocus);
    audio_label = new QLabel(this);
    appearance::style_label(audio_label, plain(11));
    audio_label->setWordWrap(true);
    audio_clear_btn = new QPushButton(QStringLiteral("Ses Aralıklarını Sil"), this);
    appearance::style_button(audio_clear_btn, plain(0), QStringLiteral("#7F8C8D"), QStringLiteral("#707B7C"), 170, 32);
    sound->addWidget(audio_treat);
    sound->addWidget(audio_label, 1);
    sound->addWidget(audio_clear_btn);
    root->addLayout(sound);
    audio_warning = new QLabel(
        QStringLiteral(
            "⚠️ Değiştirilen ses, kararlı bir dinleyici tarafından geri çözülebilir: sesi tanınmaması "
            "gereken biri için güvenli seçim susturmaktır."),
        this);
    appearance::style_label(audio_warning, plain(10), QStringLiteral("#B9770E"));
    audio_warning->setWordWrap(true);
    root->addWidget(audio_warning);
}

void VideoReviewWindow::build_footer(QVBoxLayout* root) {
    // Made before the footer because it is passed in to stand among the footer's buttons.
    merge_btn = new QPushButton(QStringLiteral("🔗 Birleştir"), this);
    appearance::style_button(merge_btn, appearance::plain(0), QStringLiteral("#8E44AD"), QStringLiteral("#7D3C98"), 160,
                             40);
    merge_btn->setToolTip(QStringLiteral("Seçili iki izi tek kişi yapar (M)"));
    const ReviewFooter footer = add_review_footer(
        this, root,
        QStringLiteral(
            "Kutucuk, Boşluk veya halkaya tıklama: kişiyi tüm karelerde işle/bırak · Sürükleme: kaçan yüzü "
            "çiz, ileri ve geri izlenir · K: seçili izi bu karede bitir · U: seçili izi bu kareden öteye izle · "
            "Delete: seçili izi sil · Ctrl+tıklama ve M: iki izi tek kişi yap · "
            "N: sonraki yalnız tutulan bölüm · G: bilinen yüzün kutusuz kaldığı sonraki kare · ←/→: kare · Tekerlek: yakınlaştır · [ ve ]: "
            "sesin işlenecek aralığının başı ve sonu"),
        QStringLiteral("İzleri Kaydet"), {merge_btn});
    hint_label = footer.hint;
    save_btn = footer.save;
    write_btn = footer.write;
}

void VideoReviewWindow::connect_edits() {
    connect(strip, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        const int index = strip->row(item);
        if (index < 0 || index >= static_cast<int>(tracks_.tracks.size())) return;
        const bool ticked = item->checkState() == Qt::Checked;
        // itemChanged also reports changes other than the tick, so only a tick that differs from
        // the track's state counts as an edit.
        if (tracks_.tracks[index].treat != ticked) toggle_track(index);
    });
    // A person chosen in the strip is shown: the frame stays when it has them, else their first.
    connect(strip, &QListWidget::currentRowChanged, this, [this](int index) {
        // The row is -1 when the strip has no current item.
        if (index < 0 || index >= static_cast<int>(tracks_.tracks.size())) return;
        const VideoTrack& track = tracks_.tracks[index];
        if (!track.boxes.empty() && !box_at(track, frame_)) go_to_frame(track.boxes.front().frame);
    });
    connect(timeline, &QSlider::valueChanged, this, [this](int value) {
        if (value != frame_) go_to_frame(value);
    });
    connect(save_btn, &QPushButton::clicked, this, [this] { save_tracks(); });
    connect(merge_btn, &QPushButton::clicked, this, [this] { merge_selected(); });
    connect(audio_clear_btn, &QPushButton::clicked, this, [this] { clear_audio(); });
    // The choice applies to the next span marked; spans already there keep theirs. The refresh is
    // for the warning, which also depends on this choice.
    connect(audio_treat, &QComboBox::currentIndexChanged, this, [this] { update_audio(); });
    connect(write_btn, &QPushButton::clicked, this, [this] { write(); });
    view->on_click = [this](int x, int y) {
        // The smallest ring under the point: a face inside another's margin stays reachable.
        const ReviewPhoto entry = frame_entry();
        int best = -1;
        long best_area = 0;
        for (std::size_t i = 0; i < entry.faces.size(); ++i) {
            const FaceBox& b = entry.faces[i].box;
            const long area = static_cast<long>(b.x2 - b.x1) * (b.y2 - b.y1);
            // The right and bottom edges do not belong to a box. Of two boxes with the same area
            // the earlier track wins, as only a strictly smaller one replaces it.
            if (x >= b.x1 && x < b.x2 && y >= b.y1 && y < b.y2 && (best < 0 || area < best_area)) {
                best = static_cast<int>(i);
                best_area = area;
            }
        }
        if (best < 0) return;
        // This works because frame_entry and show_frame walk the tracks in the same order and take
        // those with a box at frame_. A change to the tracks must therefore be followed by
        // show_frame before the next click.
        const int index = frame_faces_[best];
        // The clicked track has a box in this frame, so the strip's row handler leaves the frame
        // where it is.
        strip->setCurrentRow(index);
        toggle_track(index);
    };
    view->on_draw = [this](const FaceBox& box) { carry(box); };
}

VideoReviewWindow::~VideoReviewWindow() {
    // Cancelling comes before waiting: running jobs can then stop at their next check instead of
    // working to the end while the window waits for them.
    cancel_.cancel();
    pool_.waitForDone();
    silence_background_work(this);
}

// Rebuilds all rows, which also drops the selection; callers that want a current row set it again
// afterwards. Signals are blocked because clearing the list and setting the ticks would otherwise
// reach the edit handlers.
void VideoReviewWindow::fill_strip() {
    const QSignalBlocker block(strip);
    strip->clear();
    for (int index = 0; index < static_cast<int>(tracks_.tracks.size()); ++index) {
        auto* item = new QListWidgetItem(strip);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setSizeHint(QSize(appearance::scaled(320), kThumbSide + appearance::scaled(10)));
        update_item(index);
    }
}

void VideoReviewWindow::update_item(int index) {
    const VideoTrack& track = tracks_.tracks[index];
    // The text below needs a first and a last box, so a track without boxes leaves its row as it
    // is.
    if (track.boxes.empty()) return;
    const auto detected = std::count_if(track.boxes.begin(), track.boxes.end(),
                                        [](const VideoTrackBox& b) { return b.source == TrackBoxSource::Detected; });
    QListWidgetItem* item = strip->item(index);
    // Setting the tick, text and icon would otherwise come back through itemChanged.
    const QSignalBlocker block(strip);
    item->setCheckState(track.treat ? Qt::Checked : Qt::Unchecked);
    const QString name = was_drawn(track) ? QStringLiteral("✏️ Çizilen %1").arg(track.id)
                                          : QStringLiteral("👤 Kişi %1").arg(track.id);
    item->setText(QStringLiteral("%1\n%2 – %3\n%4 bulundu · %5 tutuldu")
                      .arg(name, time_text(track.boxes.front().frame, tracks_.fps),
                           time_text(track.boxes.back().frame, tracks_.fps))
                      .arg(detected)
                      .arg(static_cast<qsizetype>(track.boxes.size()) - detected));
    // Thumbnails are kept by track id rather than by row, so they still fit after a deletion
    // shifts the rows.
    const auto thumb = thumbnails_.find(track.id);
    if (thumb != thumbnails_.end()) item->setIcon(QIcon(QPixmap::fromImage(thumb->second)));
}

void VideoReviewWindow::update_labels() {
    int ticked = 0;
    for (const VideoTrack& track : tracks_.tracks) ticked += track.treat ? 1 : 0;
    title_label->setText(QStringLiteral("🎬 %1 (%2 kare)").arg(QFileInfo(video_path_).fileName()).arg(tracks_.frames));
    count_label->setText(QStringLiteral("🎭 İşlenecek: %1/%2 kişi").arg(ticked).arg(tracks_.tracks.size()));
    // Frames are shown counting from 1, while frame_ counts from 0.
    QString text =
        QStringLiteral("Kare %1 / %2 · %3").arg(frame_ + 1).arg(tracks_.frames).arg(time_text(frame_, tracks_.fps));
    if (carrying_) text += QStringLiteral(" · ✏️ izleniyor…");
    frame_label->setText(text);
}

// The current row, or -1 for none. It is a single row even when Ctrl+click has selected two;
// merge_selected asks for the selection itself.
int VideoReviewWindow::selected_track() const {
    const int row = strip->currentRow();
    return row >= 0 && row < static_cast<int>(tracks_.tracks.size()) ? row : -1;
}

// Presents the frame in hand as a photo of the photo review, so the same view can draw it. The
// faces follow the order of the tracks, which the click handler relies on.
ReviewPhoto VideoReviewWindow::frame_entry() const {
    ReviewPhoto entry;
    entry.path = video_path_.toStdString();
    entry.width = tracks_.width;
    entry.height = tracks_.height;
    for (const VideoTrack& track : tracks_.tracks) {
        if (const VideoTrackBox* b = box_at(track, frame_)) {
            ReviewFace face;
            face.box = b->box;
            // Only drawn boxes are set apart here; detected and held ones go to the view under the
            // same source.
            face.source = b->source == TrackBoxSource::Drawn ? FaceSource::Manual : FaceSource::MediaPipe;
            face.treat = track.treat;
            entry.faces.push_back(face);
        }
    }
    return entry;
}

void VideoReviewWindow::show_frame() {
    // frame_faces_, the ring labels and the entry's faces are parallel lists: position i means the
    // same track in all three, so they are rebuilt together.
    frame_faces_.clear();
    view->ring_labels.clear();
    for (int index = 0; index < static_cast<int>(tracks_.tracks.size()); ++index)
        if (box_at(tracks_.tracks[index], frame_)) {
            frame_faces_.push_back(index);
            view->ring_labels.push_back(QStringLiteral("#%1").arg(tracks_.tracks[index].id).toStdString());
        }
    const auto found = frames_.find(frame_);
    view->update_entry(frame_entry());
    // A frame not read yet passes null pixels; request_frame calls this again when its picture
    // arrives.
    view->set_pixels(found == frames_.end() ? nullptr : found->second);
}

// The frame is clamped to the clip, so callers may pass frame_ - 1 at the start or frame_ + 1 at
// the end.
void VideoReviewWindow::go_to_frame(std::int64_t frame) {
    // Tested before request_frame below sets reading_. Later calls only update the entry the view
    // already has.
    const bool first = frames_.empty() && !reading_;
    frame_ = std::clamp<std::int64_t>(frame, 0, std::max<std::int64_t>(0, tracks_.frames - 1));
    {
        const QSignalBlocker block(timeline);
        timeline->setValue(static_cast<int>(frame_));
    }
    if (first) view->show_photo(frame_entry(), nullptr, margin_);
    show_frame();
    update_labels();
    request_frame();
}

// Only one read runs at a time, since the FrameSource is not made for two. A request during a read
// is dropped, and the finished read asks again for the frame then in hand: scrubbing from 10 to
// 500 while 10 is being read goes on with 500 and skips those between.
void VideoReviewWindow::request_frame() {
    if (reading_ || frames_.count(frame_)) return;
    reading_ = true;
    const std::int64_t wanted = frame_;
    // The job holds copies and a share of the source instead of the window; what touches the
    // window is in the second function.
    run_in_background(
        &pool_, this, [source = source_, wanted, cancel = cancel_] { return source->read(wanted, cancel); },
        [this, wanted](const std::shared_ptr<const ReviewShownPhoto>& shown) {
            reading_ = false;
            // Null means the read was cancelled, so nothing is kept or requested. A failed read
            // arrives as a photo with an error and is stored like any other, which keeps it from
            // being retried while held.
            if (!shown) return;
            // The frames farthest from the one in hand go first.
            frames_[wanted] = shown;
            // Distance is measured from the frame in hand, not from the one just read: at frame 50
            // with 10, 48 and 95 held, 95 goes first. A late picture the user has moved far away
            // from can thus be dropped at once.
            while (static_cast<int>(frames_.size()) > kVideoReviewHeldFrames) {
                auto far = std::max_element(frames_.begin(), frames_.end(), [this](const auto& a, const auto& b) {
                    return std::llabs(a.first - frame_) < std::llabs(b.first - frame_);
                });
                frames_.erase(far);
            }
            if (wanted == frame_) show_frame();
            request_frame();  // the scrubber moved on meanwhile
        });
}

void VideoReviewWindow::read_thumbnails() {
    // One pass through the video, a crop at each track's first detected box (else its first).
    std::map<std::int64_t, std::vector<std::pair<int, FaceBox>>> wanted;
    // Tracks are grouped by frame, so several faces in one frame cost a single decode.
    for (const VideoTrack& track : tracks_.tracks) {
        if (track.boxes.empty() || thumbnails_.count(track.id)) continue;
        const auto detected = std::find_if(track.boxes.begin(), track.boxes.end(),
                                           [](const VideoTrackBox& b) { return b.source != TrackBoxSource::Held; });
        const VideoTrackBox& b = detected != track.boxes.end() ? *detected : track.boxes.front();
        wanted[b.frame].emplace_back(track.id, b.box);
    }
    if (wanted.empty()) return;
    run_in_background(
        &pool_, this,
        [path = video_path_.toStdString(), wanted, cancel = cancel_] {
            std::map<int, QImage> thumbs;
            try {
                // A reader of its own, so this pass can run beside the reads for the view.
                VideoReader reader(path);
                cv::Mat rgb;
                std::int64_t pts = 0, frame = 0;
                // The map is ordered, so its last key is the last frame needed and the pass ends
                // there.
                const std::int64_t last = wanted.rbegin()->first;
                while (frame <= last && !cancel.cancelled() && reader.read(rgb, pts, {})) {
                    if (const auto it = wanted.find(frame); it != wanted.end())
                        for (const auto& [id, box] : it->second) thumbs[id] = face_thumbnail(rgb, box);
                    ++frame;
                }
            } catch (const std::exception&) {
                // Thumbnails are a help only: the strip stays without them.
            }
            // After an error or a cancellation this still holds the thumbnails made up to then.
            return thumbs;
        },
        [this](const std::map<int, QImage>& thumbs) {
            for (const auto& [id, image] : thumbs) thumbnails_[id] = image;
            thumbnails_done_ = static_cast<int>(thumbnails_.size());
            // Rows are redrawn from the tracks as they are now, which edits may have changed
            // during the pass.
            for (int index = 0; index < static_cast<int>(tracks_.tracks.size()); ++index) update_item(index);
        });
}

// The common end of an edit. Besides marking unsaved work it calls show_frame, which rebuilds the
// track indices in frame_faces_; after a deletion the old ones would point at the wrong tracks.
void VideoReviewWindow::edited() {
    dirty_ = true;
    update_labels();
    show_frame();
}

void VideoReviewWindow::toggle_track(int index) {
    // selected_track() gives -1 when nothing is chosen, so Space without a selection does nothing.
    if (index < 0 || index >= static_cast<int>(tracks_.tracks.size())) return;
    tracks_.tracks[index].treat = !tracks_.tracks[index].treat;
    update_item(index);
    edited();
}

void VideoReviewWindow::delete_track(int index) {
    if (index < 0 || index >= static_cast<int>(tracks_.tracks.size())) return;
    tracks_.tracks.erase(tracks_.tracks.begin() + index);
    // Erasing shifts the index of each later track, so the whole strip is rebuilt rather than one
    // row removed.
    fill_strip();
    if (!tracks_.tracks.empty()) {
        const QSignalBlocker block(strip);  // the frame stays where the deleted track was
        // The row that followed takes over; after deleting the last of three, row 1 is chosen.
        strip->setCurrentRow(std::min(index, static_cast<int>(tracks_.tracks.size()) - 1));
    }
    edited();
}

// Looks in each ticked track for its first held stretch that begins after the frame in hand and
// goes to the nearest of them. Without one the frame stays and the result is false.
bool VideoReviewWindow::next_held_stretch() {
    std::optional<std::int64_t> next;
    for (const VideoTrack& track : tracks_.tracks) {
        if (!track.treat) continue;
        for (std::size_t i = 0; i < track.boxes.size(); ++i) {
            const VideoTrackBox& b = track.boxes[i];
            if (b.frame <= frame_ || b.source != TrackBoxSource::Held) continue;
            // A held box starts a stretch unless the box just before it is held in the previous
            // frame. With 11 to 13 held, 14 detected and 15 held, a search from frame 11 passes
            // over 12 and 13 and stops at 15.
            const bool starts =
                i == 0 || track.boxes[i - 1].frame != b.frame - 1 || track.boxes[i - 1].source != TrackBoxSource::Held;
            if (starts) {
                if (!next || b.frame < *next) next = b.frame;
                break;
            }
        }
    }
    if (!next) return false;
    go_to_frame(*next);
    return true;
}

// A gap lies between two boxes of the same ticked track; frames before its first box or after its
// last do not count.
bool VideoReviewWindow::next_gap() {
    std::optional<std::int64_t> next;
    for (const VideoTrack& track : tracks_.tracks) {
        if (!track.treat) continue;
        for (std::size_t i = 1; i < track.boxes.size(); ++i) {
            const std::int64_t start = track.boxes[i - 1].frame + 1;  // the first frame of a gap
            // With boxes at 5, 6 and 10, the pair 5 and 6 gives start 6 and no gap, while 6 and 10
            // gives a gap starting at 7.
            if (start < track.boxes[i].frame && start > frame_) {
                if (!next || start < *next) next = start;
                break;
            }
        }
    }
    if (!next) return false;
    go_to_frame(*next);
    return true;
}

bool VideoReviewWindow::merge_selected() {
    // A box being carried may belong to one of the two tracks, so merging waits until it is back.
    if (carrying_) return false;
    std::vector<int> rows;
    for (const QListWidgetItem* item : strip->selectedItems()) rows.push_back(strip->row(item));
    // The selection does not come in row order, and the order decides which track takes in the
    // other.
    std::sort(rows.begin(), rows.end());
    if (rows.size() != 2 || rows[1] >= static_cast<int>(tracks_.tracks.size())) return false;
    // The upper row's track takes in the lower one's.
    if (!merge_tracks(tracks_, tracks_.tracks[rows[0]].id, tracks_.tracks[rows[1]].id)) return false;
    // The merge changes the list of tracks, so rows and indices must be matched anew before the
    // current row is set.
    fill_strip();
    {
        const QSignalBlocker block(strip);
        strip->setCurrentRow(rows[0]);
    }
    edited();
    return true;
}

void VideoReviewWindow::update_audio() {
    const auto name = [](AudioTreat treat) {
        return treat == AudioTreat::Mute   ? QStringLiteral("sustur")
               : treat == AudioTreat::Beep ? QStringLiteral("bip")
                                           : QStringLiteral("sesi değiştir");
    };
    QStringList spans;
    // Choosing the disguise is enough to show the warning, before a span uses it.
    bool disguised = audio_treat->currentIndex() == static_cast<int>(AudioTreat::Disguise);
    for (const AudioSpan& s : tracks_.audio) {
        spans << QStringLiteral("%1 sn %2").arg(QString::fromStdString(audio_span_text(s)), name(s.treat));
        disguised = disguised || s.treat == AudioTreat::Disguise;
    }
    QString text =
        spans.isEmpty() ? QStringLiteral("🔊 Ses olduğu gibi kalır") : QStringLiteral("🔊 Ses: ") + spans.join(", ");
    if (audio_start_) text += QStringLiteral(" · [ %1'den").arg(time_text(*audio_start_, tracks_.fps));
    audio_label->setText(text);
    audio_warning->setVisible(disguised);
}

// Pressing again moves the start. An open start is not part of the tracks, so it does not count as
// an unsaved edit.
void VideoReviewWindow::mark_audio_start() {
    audio_start_ = frame_;
    update_audio();
}

bool VideoReviewWindow::mark_audio_end() {
    if (!audio_start_ || tracks_.fps <= 0) return false;
    // The end may be marked earlier in the clip than the start; the two are simply put in order.
    const std::int64_t first = std::min(*audio_start_, frame_), last = std::max(*audio_start_, frame_);
    // Worked out on a copy: if the spans are refused, the tracks and the open start stay as they
    // were and the user can mark another end.
    std::vector<AudioSpan> spans = tracks_.audio;
    // The last frame is covered to its end, hence last + 1: frames 50 to 74 at 25 fps give 2.0 to
    // 3.0 seconds.
    spans.push_back(AudioSpan{static_cast<double>(first) / tracks_.fps, static_cast<double>(last + 1) / tracks_.fps,
                              static_cast<AudioTreat>(audio_treat->currentIndex())});
    if (const std::string error = settle_audio_spans(spans, static_cast<double>(tracks_.frames) / tracks_.fps);
        !error.empty()) {
        dialogs_.show_warning(this, QStringLiteral("Ses"), QString::fromStdString(error));
        return false;
    }
    tracks_.audio = std::move(spans);
    audio_start_.reset();
    update_audio();
    edited();
    return true;
}

void VideoReviewWindow::clear_audio() {
    audio_start_.reset();
    // Dropping just an open start leaves the tracks unchanged, so only the removal of real spans
    // counts as an edit.
    if (!tracks_.audio.empty()) {
        tracks_.audio.clear();
        edited();
    }
    update_audio();
}

std::int64_t VideoReviewWindow::frames_decoded() const { return source_->decoded; }

// Cuts the selected track beyond the frame in hand, on the side away from its anchor; the box in
// this frame stays. With a box drawn at 100 and carried over 80 to 140, frame 120 removes 121 to
// 140 and frame 90 removes 80 to 89. The anchor box itself is never removed, so the track does not
// become empty.
bool VideoReviewWindow::stop_carrying() {
    const int index = selected_track();
    if (carrying_ || index < 0) return false;
    VideoTrack& track = tracks_.tracks[index];
    const int side = side_of(track, frame_);
    // At the anchor neither direction is the far one, so nothing is cut.
    if (side == 0) return false;
    // Multiplying by side turns the test around for frames before the anchor. If no box lay
    // beyond, nothing counts as edited.
    if (std::erase_if(track.boxes, [&](const VideoTrackBox& b) { return (b.frame - frame_) * side > 0; }) == 0)
        return false;
    update_item(index);
    edited();
    return true;
}

bool VideoReviewWindow::extend_carrying() {
    const int index = selected_track();
    if (carrying_ || index < 0) return false;
    const VideoTrack& track = tracks_.tracks[index];
    const VideoTrackBox* here = box_at(track, frame_);
    // The box in this frame is where the carrying starts, so the track must have one here.
    if (!here) return false;
    const int side = side_of(track, frame_);
    CarrySettings settings;
    // Carries on away from the anchor: after it only forward, before it only backward, and at the
    // anchor itself both ways.
    settings.forward = side >= 0;
    settings.backward = side <= 0;
    carry(here->box, settings, track.id);
    return true;
}

// The track is looked up by id because rows may have shifted, or the track gone, while the box was
// being carried.
void VideoReviewWindow::join_carried(int id, std::int64_t from, const std::vector<VideoTrackBox>& carried) {
    const auto track =
        std::find_if(tracks_.tracks.begin(), tracks_.tracks.end(), [id](const VideoTrack& t) { return t.id == id; });
    if (track == tracks_.tracks.end()) {  // deleted meanwhile
        // No edit took place, but the label must still lose its note that a box is being carried.
        update_labels();
        return;
    }
    // A carried box fills a frame without one or takes a held box's place; found and drawn boxes
    // stay, and so do boxes the carrying did not reach: extending never uncovers a frame.
    for (const VideoTrackBox& b : carried) {
        // The starting frame already has the track's own box.
        if (b.frame == from) continue;
        // Inserting at this position keeps the boxes sorted, as box_at needs. With 10 detected, 11
        // held and 13 drawn, carrying 10 to 13 replaces 11, adds 12 and leaves 10 and 13.
        const auto at = std::lower_bound(track->boxes.begin(), track->boxes.end(), b.frame,
                                         [](const VideoTrackBox& x, std::int64_t f) { return x.frame < f; });
        if (at == track->boxes.end() || at->frame != b.frame) track->boxes.insert(at, b);
        else if (at->source == TrackBoxSource::Held) *at = b;
    }
    update_item(static_cast<int>(track - tracks_.tracks.begin()));
    edited();
}

// Follows a box from the frame in hand on a pool thread. With onto 0 the result becomes a new
// track, otherwise it joins the track with that id. One carry runs at a time: carrying_ is set
// here and cleared when the result arrives, and cutting, extending, merging and writing are
// refused in between.
void VideoReviewWindow::carry(const FaceBox& box, const CarrySettings& settings, int onto) {
    if (carrying_) return;
    carrying_ = true;
    update_labels();
    const auto found = frames_.find(frame_);
    QImage thumb;
    // The box is in video pixels and the held picture may be reduced: at scale 0.5 an x range of
    // 200 to 300 becomes 100 to 150. If the frame is not held or could not be read, the track is
    // added without a picture.
    if (found != frames_.end() && !found->second->rgb.empty()) {
        const double s = found->second->scale;
        thumb = face_thumbnail(found->second->rgb, FaceBox{static_cast<int>(box.x1 * s), static_cast<int>(box.y1 * s),
                                                           static_cast<int>(box.x2 * s), static_cast<int>(box.y2 * s)});
    }
    struct Carried {
        VideoTrack track;
        QString error;
    };
    run_in_background(
        &pool_, this,
        [path = video_path_.toStdString(), frame = frame_, box, settings, frames = tracks_.frames, cancel = cancel_] {
            Carried carried;
            // The captured settings are const inside the job, so the clip's length is filled in on
            // a copy.
            CarrySettings reach = settings;
            reach.frames = frames;
            try {
                carried.track = carry_drawn_box(path, frame, box, reach, cancel);
            } catch (const std::exception& e) {
                carried.error = QString::fromUtf8(e.what());
            }
            return carried;
        },
        [this, thumb, onto, frame = frame_](const Carried& carried) {
            // Cleared before any of the exits below, so the label they refresh no longer says a
            // box is being carried.
            carrying_ = false;
            // An empty track without an error ends quietly; only an error text opens a dialog.
            if (!carried.error.isEmpty() || carried.track.boxes.empty()) {
                update_labels();
                if (!carried.error.isEmpty())
                    dialogs_.show_error(this, QStringLiteral("Hata"),
                                        QStringLiteral("Çizilen yüz izlenemedi (%1):\n%2")
                                            .arg(QFileInfo(video_path_).fileName(), carried.error));
                return;
            }
            if (onto != 0) {
                join_carried(onto, frame, carried.track.boxes);
                return;
            }
            const int id = add_track(tracks_, carried.track);
            // Stored before the strip is rebuilt, so the new row gets its icon at once.
            if (!thumb.isNull()) thumbnails_[id] = thumb;
            fill_strip();
            // Signals stay on here: if the user has moved to a frame the new track does not cover,
            // the row handler goes to the track's first box.
            strip->setCurrentRow(static_cast<int>(tracks_.tracks.size()) - 1);
            edited();
        });
}

// True means the key belongs to this window, even when its action had nothing to do, such as
// Delete without a selection.
bool VideoReviewWindow::handle_key(int key) {
    switch (key) {
        case Qt::Key_Left: go_to_frame(frame_ - 1); return true;
        case Qt::Key_Right: go_to_frame(frame_ + 1); return true;
        case Qt::Key_Space: toggle_track(selected_track()); return true;
        case Qt::Key_Delete: delete_track(selected_track()); return true;
        case Qt::Key_N: next_held_stretch(); return true;
        case Qt::Key_G: next_gap(); return true;
        case Qt::Key_M: merge_selected(); return true;
        case Qt::Key_K: stop_carrying(); return true;
        case Qt::Key_U: extend_carrying(); return true;
        case Qt::Key_BracketLeft: mark_audio_start(); return true;
        case Qt::Key_BracketRight: mark_audio_end(); return true;
        default: return false;
    }
}

bool VideoReviewWindow::take_key(const QKeyEvent& key) { return handle_key(key.key()); }

bool VideoReviewWindow::save_tracks() {
    const QFileInfo video(video_path_);
    // Proposes the file last used, else a name beside the video: clip.mp4 gives clip_izler.json.
    const QString proposed = !tracks_file_.isEmpty()
                                 ? tracks_file_
                                 : video.dir().filePath(QStringLiteral("%1_izler.json").arg(video.completeBaseName()));
    const auto path = dialogs_.save_file(this, QStringLiteral("İzleri Kaydet"), QStringLiteral(".json"),
                                         {QStringLiteral("İz Dosyası (*.json)")}, proposed);
    // A dialog closed without a choice counts as not saved.
    return path && !path->isEmpty() && save_tracks_to(*path);
}

bool VideoReviewWindow::save_tracks_to(const QString& path) {
    try {
        write_tracks_file(path.toStdString(), tracks_);
    } catch (const std::exception& e) {
        dialogs_.show_error(this, QStringLiteral("Hata"),
                            QStringLiteral("İzler kaydedilemedi (%1):\n%2")
                                .arg(QFileInfo(path).fileName(), QString::fromUtf8(e.what())));
        return false;
    }
    // Reached only after a successful write; a failed one keeps the old file name and the unsaved
    // mark, so closing still asks.
    tracks_file_ = path;
    dirty_ = false;
    return true;
}

void VideoReviewWindow::write() {
    // The carried boxes are not in the tracks yet and would be missing from the result.
    if (carrying_) return;
    // Tracks kept in a file stay what was written.
    if (!tracks_file_.isEmpty() && dirty_ && !save_tracks_to(tracks_file_)) return;
    if (on_write) on_write(this);
}

void VideoReviewWindow::closeEvent(QCloseEvent* event) {
    // Edits count as unsaved here only while the video has not been written. Ignoring the event
    // keeps the window, and with it the edits, alive.
    if (!may_close_review(dialogs_, this, !written_ && dirty_, QStringLiteral("Video Gözden Geçir"),
                          QStringLiteral("İzlerde"))) {
        event->ignore();
        return;
    }
    BatchWindow::closeEvent(event);
}

}  // namespace gizlova
