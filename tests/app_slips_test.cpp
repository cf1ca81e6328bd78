// Ordinary actions that must not publish a face, lose work or quality: saving before detecting,
// the rings under zoom and pan, undo and redo of an apply, leaving with unsaved work, drawing
// several faces, and the keyboard on focused controls. Driven by real key and mouse events.

#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <QWheelEvent>

#include <opencv2/imgproc.hpp>

#include "app/batch/ui_batch_windows.h"
#include "app/settings.h"
#include "imaging/image_io.h"
#include "support/photo_app_fixture.h"
#include "view/picture_renderer.h"
#include "view/view_layout.h"

namespace gizlova::testing {
namespace {

class SlipsTest : public PhotoAppTest {
protected:
    // A flat grey photo: any pure green on the canvas is a ring.
    void load_grey(int width = 600, int height = 400) {
        write_photo_rgb(cv::Mat(height, width, CV_8UC3, cv::Scalar(128, 128, 128)), path("grey.png").toStdString());
        ASSERT_TRUE(load_photo(path("grey.png")));
    }
    void load_noise() { ASSERT_TRUE(load_photo(write_photo("noise.png", 600, 400))); }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(app.get(), k, modifiers); }
    QWidget* surface() const { return app->widgets().canvas->viewport(); }
    QPoint on_canvas(double x, double y) const {
        return QPoint(int(std::lround(app->view().display_offset_x + x * app->view().display_scale)),
                      int(std::lround(app->view().display_offset_y + y * app->view().display_scale)));
    }
    // Pixels of the selected rings' colour in what the canvas shows.
    int ring_pixels() const {
        const auto* item = picture_item();
        if (!item) return 0;
        const QImage shown = item->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
        int n = 0;
        for (int y = 0; y < shown.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
            for (int x = 0; x < shown.width(); ++x)
                n += qGreen(line[x]) > 200 && qRed(line[x]) < 60 && qBlue(line[x]) < 60;
        }
        return n;
    }
    // True when the canvas shows image as display_image lays it out, without marks.
    bool canvas_shows(const cv::Mat& image) const {
        const auto* item = picture_item();
        if (!item) return false;
        const ViewLayout layout =
            compute_view_layout(app->widgets().canvas->canvas_width(), app->widgets().canvas->canvas_height(),
                                image.cols, image.rows, app->view().zoom_level, app->view().pan_offset_x,
                                app->view().pan_offset_y);
        const QImage shown = item->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
        const cv::Rect area(int(item->pos().x()) - layout.offset_x, int(item->pos().y()) - layout.offset_y,
                            shown.width(), shown.height());
        if ((area & cv::Rect(0, 0, layout.width, layout.height)) != area) return false;
        PictureRenderer renderer;
        renderer.set_source(image);
        const cv::Mat expected = renderer.render(layout.width, layout.height, area);
        const cv::Mat got(shown.height(), shown.width(), CV_8UC4, const_cast<uchar*>(shown.constBits()),
                          size_t(shown.bytesPerLine()));
        return cv::norm(got, expected, cv::NORM_INF) == 0;
    }
    // Ctrl+S with out as the save dialog's answer.
    void save_as(const QString& out) {
        dialogs->file_answers = {out};
        key(Qt::Key_S, Qt::ControlModifier);
        finish_jobs();
    }
    int files_in_folder() const { return static_cast<int>(QDir(path("")).entryList(QDir::Files).size()); }
};

// Ctrl+S right after opening a photo: the window asks before writing the faces in the clear, and
// the answer Enter gives (no) writes nothing.
TEST_F(SlipsTest, SavingBeforeDetectingAsksAndTheDefaultWritesNothing) {
    load_grey();
    const int files = files_in_folder();
    save_as(path("grey_anonim.png"));  // no answer queued: the default answer
    ASSERT_EQ(dialogs->count("question"), 1);
    EXPECT_TRUE(dialogs->last()->no_by_default) << "Enter must answer no";
    EXPECT_TRUE(dialogs->last()->text.contains(QStringLiteral("hiçbir yüz gizlenmedi")));
    EXPECT_EQ(dialogs->count("save_file"), 0);
    EXPECT_EQ(dialogs->count("info"), 0) << "no success reported";
    EXPECT_EQ(files_in_folder(), files);
    EXPECT_FALSE(QFileInfo::exists(path("grey_anonim.png")));

    // Agreed to, the photo is written as it is.
    dialogs->yes_no_answers = {true};
    save_as(path("grey_anonim.png"));
    EXPECT_TRUE(QFileInfo::exists(path("grey_anonim.png")));
}

// Zooming in to check small faces keeps their rings: +, −, 0, the wheel and a right-button pan.
TEST_F(SlipsTest, RingsStayThroughZoomAndPan) {
    load_grey();
    app->session().set_faces({{100, 100, 200, 220}, {350, 120, 450, 240}}, {true, true});
    ASSERT_GT(ring_pixels(), 0);
    const struct {
        const char* step;
        std::function<void()> act;
    } steps[] = {
        {"+", [this] { key(Qt::Key_Plus); }},
        {"+ again", [this] { key(Qt::Key_Plus); }},
        {"-", [this] { key(Qt::Key_Minus); }},
        {"0", [this] { key(Qt::Key_0); }},
        {"wheel",
         [this] {
             const QPointF at(200, 150);
             QWheelEvent wheel(at, surface()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                               Qt::NoScrollPhase, false);
             QCoreApplication::sendEvent(surface(), &wheel);
         }},
        {"right-drag pan",
         [this] {
             QTest::mousePress(surface(), Qt::RightButton, {}, QPoint(200, 200));
             QMouseEvent move(QEvent::MouseMove, QPointF(240, 230), surface()->mapToGlobal(QPointF(240, 230)),
                              Qt::NoButton, Qt::RightButton, Qt::NoModifier);
             QCoreApplication::sendEvent(surface(), &move);
             QTest::mouseRelease(surface(), Qt::RightButton, {}, QPoint(240, 230));
         }},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        const double zoom = app->view().zoom_level;
        const int pan = app->view().pan_offset_x;
        s.act();
        EXPECT_TRUE(app->view().zoom_level != zoom || app->view().pan_offset_x != pan || std::string(s.step) == "0")
            << "the step did nothing";
        EXPECT_GT(ring_pixels(), 0);
    }
    EXPECT_NE(app->view().pan_offset_x, 0);
}

// Apply, undo, redo: the canvas shows the treated result again, and what is saved then is the
// same PNG, pixel for pixel, as after a fresh apply.
TEST_F(SlipsTest, UndoAndRedoOfAnApplyShowAndSaveTheResultExactly) {
    load_noise();
    app->session().set_faces({{60, 60, 200, 220}, {350, 100, 480, 260}}, {true, true});
    key(Qt::Key_B);
    finish_jobs();
    const cv::Mat applied = app->session().processed_image().clone();
    ASSERT_GT(cv::norm(applied, app->session().original_image(), cv::NORM_INF), 0);
    ASSERT_TRUE(canvas_shows(applied));
    save_as(path("fresh.png"));
    ASSERT_TRUE(QFileInfo::exists(path("fresh.png")));

    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(cv::norm(app->session().processed_image(), app->session().original_image(), cv::NORM_INF), 0);
    key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_TRUE(canvas_shows(app->session().processed_image())) << "the canvas shows the result, not the photo";
    EXPECT_EQ(ring_pixels(), 0);
    save_as(path("redone.png"));

    key(Qt::Key_Z, Qt::ControlModifier);
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    save_as(path("redone_again.png"));
    key(Qt::Key_B);  // a fresh apply of the same faces
    finish_jobs();
    save_as(path("applied_again.png"));

    const cv::Mat fresh = read_photo_rgb(path("fresh.png").toStdString());
    for (const char* name : {"redone.png", "redone_again.png", "applied_again.png"}) {
        SCOPED_TRACE(name);
        const cv::Mat other = read_photo_rgb(path(name).toStdString());
        ASSERT_EQ(other.size(), fresh.size());
        EXPECT_EQ(cv::norm(other, fresh, cv::NORM_INF), 0);
    }
    EXPECT_EQ(dialogs->count("question"), 0) << "every save here hides every ticked face";
}

// Closing the window or opening another photo with an applied result or a hand-drawn face not
// saved asks first; no (the default) keeps the work.
TEST_F(SlipsTest, LeavingUnsavedWorkAsks) {
    app->show();
    load_grey();
    ASSERT_TRUE(app->close()) << "nothing to lose yet";
    app->show();

    // A hand-drawn face.
    key(Qt::Key_D);
    QTest::mousePress(surface(), Qt::LeftButton, {}, on_canvas(100, 100));
    QTest::mouseMove(surface(), on_canvas(200, 220));
    QTest::mouseRelease(surface(), Qt::LeftButton, {}, on_canvas(200, 220));
    key(Qt::Key_Escape);
    ASSERT_EQ(app->session().face_count(), 1u);
    EXPECT_FALSE(app->close());
    ASSERT_EQ(dialogs->count("question"), 1);
    EXPECT_TRUE(dialogs->last()->no_by_default);
    EXPECT_TRUE(dialogs->last()->text.contains(QStringLiteral("Kaydetmeden çıkmak")));
    EXPECT_TRUE(app->isVisible());

    key(Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(dialogs->count("question"), 2);
    EXPECT_TRUE(dialogs->last()->text.contains(QStringLiteral("başka bir fotoğraf")));
    EXPECT_EQ(dialogs->count("open_file"), 0) << "no answered no: nothing opens";

    // An applied result, saved: nothing left to lose.
    key(Qt::Key_B);
    finish_jobs();
    EXPECT_TRUE(app->has_unsaved_work());
    save_as(path("saved.png"));
    EXPECT_FALSE(app->has_unsaved_work());
    const int questions = dialogs->count("question");
    key(Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(dialogs->count("question"), questions);
    EXPECT_EQ(dialogs->count("open_file"), 1);

    // A new apply, and yes to the question: the other photo's dialog opens.
    key(Qt::Key_B);
    finish_jobs();
    dialogs->yes_no_answers = {true};
    key(Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(dialogs->count("open_file"), 2);

    // A reset leaves nothing to lose: closing does not ask.
    QTest::mouseClick(app->widgets().reset_btn, Qt::LeftButton);
    const int asked = dialogs->count("question");
    EXPECT_TRUE(app->close());
    EXPECT_EQ(dialogs->count("question"), asked);
}

// Drawing mode stays on for several faces until Esc; D leaves it too.
TEST_F(SlipsTest, DrawingStaysOnUntilEscape) {
    load_grey();
    key(Qt::Key_D);
    for (int i = 0; i < 3; ++i) {
        QTest::mousePress(surface(), Qt::LeftButton, {}, on_canvas(50 + i * 180, 100));
        QTest::mouseMove(surface(), on_canvas(150 + i * 180, 220));
        QTest::mouseRelease(surface(), Qt::LeftButton, {}, on_canvas(150 + i * 180, 220));
        EXPECT_TRUE(app->drawing().drawing_mode) << "after face " << i + 1;
    }
    EXPECT_EQ(app->session().face_count(), 3u);
    EXPECT_EQ(app->widgets().draw_mode_btn->text(), QStringLiteral("✏️ Çizim Modu: AÇIK"));
    key(Qt::Key_Escape);
    EXPECT_FALSE(app->drawing().drawing_mode);
    EXPECT_EQ(app->widgets().draw_mode_btn->text(), QStringLiteral("✏️ Manuel Yüz Çiz"));
}

// A focused button takes Space and Enter as a press; a focused box ticks with Space. Detection
// keeps Space everywhere else.
TEST_F(SlipsTest, FocusedControlsTakeSpaceAndEnter) {
    QCheckBox* box = app->widgets().privacy_floor_check;
    const bool ticked = box->isChecked();
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Space);
    EXPECT_NE(box->isChecked(), ticked);
    EXPECT_EQ(dialogs->count("warning"), 0) << "Space ran detection";

    QTest::keyClick(app->widgets().load_btn, Qt::Key_Return);
    EXPECT_EQ(dialogs->count("open_file"), 1) << "Enter on the focused button pressed it";
    QTest::keyClick(app->widgets().load_btn, Qt::Key_Space);
    EXPECT_EQ(dialogs->count("open_file"), 2);
    EXPECT_EQ(dialogs->count("warning"), 0);

    QTest::keyClick(app->widgets().canvas, Qt::Key_Space);  // no photo: detection's own warning
    EXPECT_EQ(dialogs->count("warning"), 1);

    // Batch and video have their keys, and undo and redo their buttons. The batch's chooser starts
    // in the last photos' folder and keeps the folder of the photos chosen.
    key(Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(dialogs->count("open_files"), 1);
    EXPECT_EQ(dialogs->last()->start, QString());
    ASSERT_TRUE(QDir(path("")).mkpath("sinif"));
    const QString folder = QDir(path("sinif")).absolutePath();
    dialogs->files_answers = {{write_photo("sinif/1.png", 40, 30), write_photo("sinif/2.png", 40, 30)}};
    key(Qt::Key_T, Qt::ControlModifier);  // then the folder dialog, cancelled
    EXPECT_EQ(dialogs->last()->kind, "folder");
    key(Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(dialogs->last()->kind, "open_files");
    EXPECT_EQ(dialogs->last()->start, folder);
    key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(dialogs->last()->title, QStringLiteral("Video Seç"));
    QTest::mouseClick(app->widgets().undo_btn, Qt::LeftButton);
    EXPECT_EQ(status(), QStringLiteral("ℹ️ Geri alınacak işlem yok"));
    QTest::mouseClick(app->widgets().redo_btn, Qt::LeftButton);
    EXPECT_EQ(status(), QStringLiteral("ℹ️ İleri alınacak işlem yok"));
}

// Files dropped on the window: a photo opens (its name in the title), several photos go to the
// batch once a folder is chosen, and a folder nothing can be written to is refused at once.
TEST_F(SlipsTest, DroppedFilesOpenAndAReadOnlyOutputFolderIsRefused) {
    const auto drop = [this](const QStringList& files) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& f : files) urls << QUrl::fromLocalFile(f);
        data.setUrls(urls);
        // Dropped on the photo area: the canvas passes the drop on to the window.
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(surface(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent dropped(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(surface(), &dropped);
        finish_jobs();
    };
    const QString a = write_photo("a.png", 80, 60), b = write_photo("b.png", 80, 60);
    drop({a});
    ASSERT_TRUE(app->session().has_photo());
    EXPECT_EQ(app->windowTitle(), QStringLiteral("🎭 Gizlova — a.png"));

    // An output "folder" that is a file cannot take the results (as a read-only one cannot).
    dialogs->folder_answers = {a};
    drop({a, b});
    EXPECT_EQ(dialogs->count("folder"), 1);
    ASSERT_EQ(dialogs->last()->kind, "error");
    EXPECT_TRUE(dialogs->last()->text.startsWith(QStringLiteral("Bu klasöre kaydedilemez:\n")))
        << dialogs->last()->text.toStdString();
    EXPECT_FALSE(app->batch()->preview_loading());
    EXPECT_TRUE(app->batch()->batch_preview.isNull()) << "no preview for a folder that cannot be used";

    ASSERT_TRUE(QDir(path("")).mkpath("cikti"));
    app->batch()->batch_detect_override = [](const cv::Mat&) { return FaceList{{10, 10, 40, 40}}; };
    dialogs->folder_answers = {path("cikti")};
    drop({a, b});
    EXPECT_TRUE(QTest::qWaitFor([this] { return !app->batch()->batch_preview.isNull(); }, 20000))
        << "the preview opens";
}

// The photos opened last are listed, newest first, kept in settings.json, and open from the list
// (asking about unsaved work first, as any other way of opening does).
TEST_F(SlipsTest, RecentPhotosOpenFromTheList) {
    QMenu* menu = app->widgets().recent_btn->menu();
    ASSERT_NE(menu, nullptr);
    const auto entries = [menu] {
        emit menu->aboutToShow();
        QStringList names;
        for (QAction* action : menu->actions()) names << action->text();
        return names;
    };
    EXPECT_EQ(entries(), QStringList{QStringLiteral("(Henüz yok)")});
    const QString a = write_photo("a.png", 40, 30), b = write_photo("b.png", 40, 30);
    ASSERT_TRUE(load_photo(a));
    ASSERT_TRUE(load_photo(b));
    ASSERT_TRUE(load_photo(a));
    EXPECT_EQ(entries(), (QStringList{"a.png", "b.png"}));
    EXPECT_EQ(recent_files(load_settings()),
              (QStringList{QFileInfo(a).absoluteFilePath(), QFileInfo(b).absoluteFilePath()}));

    key(Qt::Key_D);  // a hand-drawn face, not saved
    QTest::mousePress(surface(), Qt::LeftButton, {}, on_canvas(5, 5));
    QTest::mouseMove(surface(), on_canvas(35, 25));
    QTest::mouseRelease(surface(), Qt::LeftButton, {}, on_canvas(35, 25));
    key(Qt::Key_Escape);
    ASSERT_EQ(app->session().face_count(), 1u);
    entries();
    menu->actions()[1]->trigger();  // b.png; the question answered no
    finish_jobs();
    EXPECT_EQ(dialogs->count("question"), 1);
    EXPECT_EQ(app->windowTitle(), QStringLiteral("🎭 Gizlova — a.png"));
    dialogs->yes_no_answers = {true};
    menu->actions()[1]->trigger();
    finish_jobs();
    EXPECT_EQ(app->windowTitle(), QStringLiteral("🎭 Gizlova — b.png"));
}

// The status bar keeps the face count in view at the window's smallest width, however long the
// status and the summary beside it are (two lines each, as after applying on a crowd).
TEST_F(SlipsTest, TheStatusBarKeepsTheFaceCountInView) {
    app->resize(app->minimumSize());
    app->widgets().status_label->setText(
        QStringLiteral("✅ 25 yüz - Pikselleştirme\n🛡️ 25 yüzde seviye yüzü gizleyecek kadar artırıldı"));
    app->show_status_detail(
        QStringLiteral("✅ 25 yüz işaretlendi · 🔎 7 yer kontrol edilmeli · 👥 kalabalık: kaçan yüz olabilir"));
    app->widgets().face_count_label->setText(QStringLiteral("🎭 25 yüz bulundu"));
    app->show();
    QCoreApplication::processEvents();
    QWidget* count = app->widgets().face_count_label;
    const QRect in_window(count->mapTo(app.get(), QPoint(0, 0)), count->size());
    EXPECT_TRUE(app->rect().contains(in_window)) << in_window.right() << " of " << app->width();
    EXPECT_GE(count->width(), count->sizeHint().width());
}

}  // namespace
}  // namespace gizlova::testing
