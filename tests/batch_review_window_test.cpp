// The batch's review window driven by real input: finding the faces, unticking, drawing,
// deleting, moving, marking reviewed, saving the review, writing the photos and resuming.

#include <QCoreApplication>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "app/batch/ui_batch_windows.h"
#include "app/batch/ui_review_window.h"
#include "batch/faces_file.h"
#include "support/app_fixture.h"
#include "support/batch_test_images.h"
#include "toolkit/ui_appearance.h"

namespace gizlova::testing {
namespace {

const cv::Vec3b kColor{200, 150, 100};
const cv::Vec3b kBlack{0, 0, 0};

class BatchReviewWindowTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        QDir(tmp_.path()).mkdir("out");
        // No scores: with the network's method, only the photo without faces needs a look.
        app->controls().detection_method = DetectionMethod::MediaPipe;
        app->controls().blur_style.set("black");
        app->batch()->batch_detect_override = [this](const cv::Mat& rgb) {
            if (++detections == hold_call) {
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            const auto found = faces_by_width.find(rgb.cols);
            return found == faces_by_width.end() ? FaceList{} : found->second;
        };
        app->batch()->batch_folder_launcher = [](const QString&, const QStringList&) { return QString(); };
        // a: two faces, b: none, c: one; told apart by their widths.
        faces_by_width[80] = {{8, 8, 28, 28}, {50, 8, 70, 28}};
        faces_by_width[88] = {{30, 20, 50, 40}};
        for (const auto& [name, width] : {std::pair{"a.png", 80}, {"b.png", 84}, {"c.png", 88}}) {
            photos << path(name);
            write_test_photo(photos.back(), width, 60, kColor);
        }
    }

    QString out() const { return path("out"); }

    BatchPreviewWindow* open_preview() {
        dialogs->files_answers.push_back(photos);
        dialogs->folder_answers.push_back(out());
        app->batch_process();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !app->batch()->preview_loading(); }, 20000));
        return app->batch()->batch_preview;
    }

    // Waits until the photo in hand is read and every thumbnail made.
    void wait_ready(ReviewWindow* window) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return window->photo_ready(window->current_photo()) &&
                       window->thumbnails_done() == window->model().photo_count();
            },
            20000));
    }
    void go_to_photo(ReviewWindow* window, int photo) {
        for (int i = 0; i < 3 && window->current_photo() != photo; ++i) QTest::keyClick(window->view, Qt::Key_Right);
        ASSERT_EQ(window->current_photo(), photo);
    }
    QPoint on_screen(ReviewWindow* window, double x, double y) { return window->view->to_screen({x, y}).toPoint(); }
    void drag(ReviewWindow* window, QPointF from, QPointF to) {
        const QPoint a = on_screen(window, from.x(), from.y()), b = on_screen(window, to.x(), to.y());
        QTest::mousePress(window->view->viewport(), Qt::LeftButton, {}, a);
        QTest::mouseMove(window->view->viewport(), (a + b) / 2);
        QTest::mouseMove(window->view->viewport(), b);
        QTest::mouseRelease(window->view->viewport(), Qt::LeftButton, {}, b);
    }

    QStringList photos;
    std::map<int, FaceList> faces_by_width;
    std::atomic<int> detections{0};
    int hold_call = 0;
    std::atomic<bool> release{false};
};

TEST_F(BatchReviewWindowTest, ReviewEditsSavesAndWritesWhatTheReviewerTicked) {
    BatchPreviewWindow* preview = open_preview();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->review_btn->text(), "🔍 Gözden Geçir");
    hold_call = detections + 2;  // the second photo waits until the progress was seen
    QTest::mouseClick(preview->review_btn, Qt::LeftButton);
    ASSERT_NE(app->batch()->batch_window, nullptr);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return app->batch()->batch_window->batch_status_label->text() == "Yüzler aranıyor… 1/3"; }, 20000));
    EXPECT_TRUE(app->batch()->batch_running());  // the detectors serve one run at a time
    EXPECT_EQ(app->batch()->batch_window->batch_cancel_btn->text(), "İptal");
    release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->batch()->review_window.isNull(); }, 20000));
    ReviewWindow* review = app->batch()->review_window;
    EXPECT_TRUE(app->batch()->batch_preview.isNull());
    wait_ready(review);

    // The photo without faces first, marked; each with its face count and a thumbnail.
    EXPECT_EQ(review->current_photo(), 1);
    EXPECT_EQ(review->strip->item(0)->text(), "⚠️ b.png\n🎭 0 yüz");
    EXPECT_EQ(review->strip->item(1)->text(), "a.png\n🎭 2 yüz");
    EXPECT_FALSE(review->strip->item(2)->icon().isNull());
    EXPECT_EQ(review->reviewed_label->text(), "İncelenen: 0/3");

    // Enter: b reviewed, on to a; a click on a's second face unticks it.
    QTest::keyClick(review->view, Qt::Key_Return);
    EXPECT_EQ(review->reviewed_label->text(), "İncelenen: 1/3");
    EXPECT_EQ(review->current_photo(), 0);
    EXPECT_EQ(review->strip->item(0)->text(), "✅ b.png\n🎭 0 yüz");
    QTest::mouseClick(review->view->viewport(), Qt::LeftButton, {}, on_screen(review, 60, 18));
    EXPECT_FALSE(review->model().photo(0).faces[1].treat);
    EXPECT_TRUE(review->model().photo(0).faces[0].treat);
    EXPECT_EQ(review->strip->item(1)->text(), "a.png\n🎭 1/2 yüz");

    // On c: draw a missed face, draw a stray one and delete it from under the pointer.
    go_to_photo(review, 2);
    drag(review, {60, 10}, {80, 30});
    drag(review, {4, 44}, {20, 56});
    ASSERT_EQ(review->model().photo(2).faces.size(), 3u);
    QTest::mouseMove(review->view->viewport(), on_screen(review, 12, 50));
    QTest::keyClick(review->view, Qt::Key_Delete);
    ASSERT_EQ(review->model().photo(2).faces.size(), 2u);
    const ReviewFace& drawn = review->model().photo(2).faces[1];
    EXPECT_EQ(drawn.source, FaceSource::Manual);
    EXPECT_NEAR(drawn.box.x1, 60, 1);
    EXPECT_NEAR(drawn.box.y2, 30, 1);

    // The review saved as a faces file.
    dialogs->file_answers.push_back(path("inceleme.json"));
    QTest::mouseClick(review->save_btn, Qt::LeftButton);
    EXPECT_EQ(dialogs->last()->kind, "save_file");
    EXPECT_EQ(dialogs->last()->title, "İncelemeyi Kaydet");
    const FacesFile saved = read_faces_file(path("inceleme.json").toStdString());
    ASSERT_EQ(saved.photos.size(), 3u);
    EXPECT_TRUE(saved.photos[1].reviewed);
    EXPECT_FALSE(saved.photos[0].faces[1].treat);
    EXPECT_EQ(saved.photos[2].faces.size(), 2u);
    EXPECT_FALSE(review->model().dirty());

    // Written through the batch run: the unticked face untouched, the drawn one treated.
    QTest::mouseClick(review->write_btn, Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(app->batch()->review_window.isNull());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->batch()->batch_running(); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs->count("info") == 1; }, 20000));
    EXPECT_EQ(files_in(out()), (std::vector<std::string>{"noface_b.png", "processed_a.png", "processed_c.png"}));
    const cv::Mat a = read_test_photo(QDir(out()).filePath("processed_a.png"));
    EXPECT_EQ(a.at<cv::Vec3b>(18, 18), kBlack);
    EXPECT_EQ(a.at<cv::Vec3b>(18, 60), kColor);
    const cv::Mat c = read_test_photo(QDir(out()).filePath("processed_c.png"));
    EXPECT_EQ(c.at<cv::Vec3b>(30, 40), kBlack);
    EXPECT_EQ(c.at<cv::Vec3b>(20, 70), kBlack);
    EXPECT_EQ(c.at<cv::Vec3b>(50, 12), kColor);  // the deleted face
    EXPECT_EQ(detections, 4);  // the preview's first photo, then the review's three
}

TEST_F(BatchReviewWindowTest, CancelledSearchOpensNoReview) {
    BatchPreviewWindow* preview = open_preview();
    ASSERT_NE(preview, nullptr);
    hold_call = detections + 1;
    QTest::mouseClick(preview->review_btn, Qt::LeftButton);
    ASSERT_NE(app->batch()->batch_window, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return detections == hold_call; }, 20000));
    QTest::mouseClick(app->batch()->batch_window->batch_cancel_btn, Qt::LeftButton);
    release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->batch()->batch_running(); }, 20000));
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(app->batch()->review_window.isNull());
    EXPECT_EQ(detections, 2);  // the photo in hand is finished, no other is looked at
}

TEST_F(BatchReviewWindowTest, ResumedReviewAsksBeforeDroppingUnsavedEdits) {
    FacesFile file;
    file.method = DetectionMethod::MediaPipe;
    file.photos = {{"a.png", 80, 60, true, {{{8, 8, 28, 28}, FaceSource::MediaPipe, 0.9, true}}},
                   {"c.png", 88, 60, false, {}}};
    write_faces_file(path("devam.json").toStdString(), file);
    BatchPreviewWindow* preview = open_preview();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->resume_btn->text(), "📂 İncelemeye Devam");
    dialogs->file_answers.push_back(path("devam.json"));
    QTest::mouseClick(preview->resume_btn, Qt::LeftButton);
    EXPECT_EQ(dialogs->last()->kind, "open_file");
    ASSERT_FALSE(app->batch()->review_window.isNull());
    ReviewWindow* review = app->batch()->review_window;
    wait_ready(review);
    EXPECT_EQ(review->reviewed_label->text(), "İncelenen: 1/2");
    EXPECT_EQ(review->current_photo(), 1);  // no face: first

    QTest::keyClick(review->view, Qt::Key_Left);
    QTest::keyClick(review->view, Qt::Key_PageDown);
    EXPECT_EQ(review->current_photo(), 0);
    EXPECT_LE(review->held_photos(), 3);
    QTest::mouseClick(review->view->viewport(), Qt::LeftButton, {}, on_screen(review, 18, 18));
    EXPECT_FALSE(review->model().photo(0).faces[0].treat);
    const int questions = dialogs->count("question");
    dialogs->yes_no_answers.push_back(false);
    review->close();
    EXPECT_EQ(dialogs->count("question"), questions + 1);
    EXPECT_TRUE(dialogs->last()->no_by_default);
    EXPECT_TRUE(review->isVisible());
    // Closing the main window asks the same, and "no" keeps both open.
    dialogs->yes_no_answers.push_back(false);
    EXPECT_FALSE(app->close());
    EXPECT_EQ(dialogs->count("question"), questions + 2);
    EXPECT_TRUE(review->isVisible());
    dialogs->yes_no_answers.push_back(true);
    review->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(app->batch()->review_window.isNull());
    // Nothing was saved.
    EXPECT_TRUE(read_faces_file(path("devam.json").toStdString()).photos[0].faces[0].treat);
}

// Saving replaces nothing the view still draws from: the photo in hand is painted after each
// save, after an edit between saves, and after a save to another folder (which rewrites paths).
TEST_F(BatchReviewWindowTest, ReviewSavedTwiceEditedAndSavedAgainKeepsDrawing) {
    FacesFile file;
    file.method = DetectionMethod::MediaPipe;
    file.photos = {{"a.png", 80, 60, false, {{{8, 8, 28, 28}, FaceSource::MediaPipe, 0.9, true}}},
                   {"c.png", 88, 60, false, {{{30, 20, 50, 40}, FaceSource::MediaPipe, 0.9, true}}}};
    write_faces_file(path("devam.json").toStdString(), file);
    BatchPreviewWindow* preview = open_preview();
    ASSERT_NE(preview, nullptr);
    dialogs->file_answers.push_back(path("devam.json"));
    QTest::mouseClick(preview->resume_btn, Qt::LeftButton);
    ASSERT_FALSE(app->batch()->review_window.isNull());
    ReviewWindow* review = app->batch()->review_window;
    review->show();
    wait_ready(review);
    const int photo = review->current_photo();
    ASSERT_GE(photo, 0);
    QDir(tmp_.path()).mkdir("elsewhere");
    const QString saves[] = {path("inceleme.json"), path("inceleme.json"), path("elsewhere/inceleme.json")};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        dialogs->file_answers.push_back(saves[round]);
        QTest::mouseClick(review->save_btn, Qt::LeftButton);
        ASSERT_FALSE(review->model().dirty());
        review->view->repaint();
        // An edit after the save is drawn from the model's present entry.
        QTest::mouseClick(review->view->viewport(), Qt::LeftButton, {}, on_screen(review, 18, 18));
        review->view->repaint();
    }
    dialogs->file_answers.push_back(saves[2]);
    QTest::mouseClick(review->save_btn, Qt::LeftButton);
    review->view->repaint();
    const FacesFile saved = read_faces_file(saves[2].toStdString());
    ASSERT_EQ(saved.photos.size(), 2u);
    EXPECT_EQ(saved.photos[0].path, "../a.png");
    // Three clicks on one face: unticked in the end, whichever photo is in hand.
    const ReviewPhoto& shown = saved.photos[photo];
    ASSERT_FALSE(shown.faces.empty());
    EXPECT_FALSE(shown.faces[0].treat);
    dialogs->yes_no_answers.push_back(true);
    review->close();
}

// The strip tells every photo apart: a name repeated in another folder shows its folder, a long
// one goes on over a second line and keeps its start and its end; the tooltip has the whole path.
// The window keeps its size whatever the names and reasons of the photo in hand.
TEST_F(BatchReviewWindowTest, StripTellsNamesApartAndTheWindowKeepsItsSize) {
    QDir(tmp_.path()).mkpath("x");
    QDir(tmp_.path()).mkpath("y");
    const QString series = QStringLiteral("kalabalik_meydan_gun%1_sabah_cekimi_%2.png");
    const QStringList names = {"x/" + series.arg(1).arg("001"), "y/" + series.arg(1).arg("001"),
                               "x/" + series.arg(2).arg("001"), "x/" + series.arg(1).arg("002"),
                               "x/" + QString(150, 'u') + "_son.png"};
    FacesFile file;
    file.method = DetectionMethod::MediaPipe;
    for (const QString& name : names) {
        write_test_photo(path(name), 80, 60, kColor);
        file.photos.push_back({name.toStdString(), 80, 60, false, {}});
    }
    write_faces_file(path("liste.json").toStdString(), file);
    app->batch()->open_review(ReviewModel::load(path("liste.json").toStdString()), out());
    ASSERT_FALSE(app->batch()->review_window.isNull());
    ReviewWindow* review = app->batch()->review_window;
    wait_ready(review);
    QCoreApplication::processEvents();
    const QSize size = review->size();
    EXPECT_LE(size.width(), appearance::scaled(1100));

    const QFontMetrics metrics(review->strip->font());
    std::set<QString> shown;
    for (int position = 0; position < review->strip->count(); ++position) {
        const QListWidgetItem* item = review->strip->item(position);
        QStringList lines = item->text().split('\n');
        SCOPED_TRACE(item->text().toStdString());
        ASSERT_GE(lines.size(), 2);
        lines.removeLast();  // the face count
        for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), item->sizeHint().width());
        const QString name = lines.join(QString()).remove(QStringLiteral("⚠️ "));
        EXPECT_TRUE(name.endsWith(".png"));
        EXPECT_TRUE(shown.insert(name).second) << "two photos look alike";
        EXPECT_TRUE(item->toolTip().startsWith(QDir::toNativeSeparators(path(names[position]))) ||
                    std::any_of(names.begin(), names.end(), [&](const QString& n) {
                        return item->toolTip().startsWith(QDir::toNativeSeparators(path(n)));
                    }));
    }
    // The start (with the folder where the name repeats), the part where the series differ and
    // the end are kept.
    const QString all = QStringList(shown.begin(), shown.end()).join(" | ");
    const struct {
        const char *start, *inside, *end;
    } expected[] = {{"x/kalabalik", "gun1", "001.png"},
                    {"y/kalabalik", "gun1", "001.png"},
                    {"kalabalik", "gun2", "001.png"},
                    {"kalabalik", "gun1", "002.png"},
                    {"uuuu", "", "son.png"}};
    for (const auto& e : expected) {
        EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                                [&](const QString& n) {
                                    return n.startsWith(e.start) && n.contains(e.inside) && n.endsWith(e.end);
                                }),
                  1)
            << e.start << " " << e.inside << " " << e.end << " in " << all.toStdString();
    }

    for (int step = 0; step < review->strip->count(); ++step) {
        QTest::keyClick(review->view, Qt::Key_Right);
        QCoreApplication::processEvents();
        EXPECT_EQ(review->size(), size) << "at photo " << review->current_photo();
    }
    review->close();
}

// An Enter by mistake is taken back: Ctrl+Z or Backspace unmarks the photo and returns to it.
TEST_F(BatchReviewWindowTest, UndoTakesBackTheLastMarkAndReturnsToItsPhoto) {
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } undo_keys[] = {{Qt::Key_Z, Qt::ControlModifier}, {Qt::Key_Backspace, Qt::NoModifier}};
    for (const auto& undo : undo_keys) {
        SCOPED_TRACE(QKeySequence(undo.key | undo.modifiers).toString().toStdString());
        FacesFile file;
        file.method = DetectionMethod::MediaPipe;
        file.photos = {{"a.png", 80, 60, false, {{{8, 8, 28, 28}, FaceSource::MediaPipe, 0.9, true}}},
                       {"c.png", 88, 60, true, {{{30, 20, 50, 40}, FaceSource::MediaPipe, 0.9, true}}}};
        write_faces_file(path("devam.json").toStdString(), file);
        app->batch()->open_review(ReviewModel::load(path("devam.json").toStdString()), out());
        ReviewWindow* review = app->batch()->review_window;
        ASSERT_NE(review, nullptr);
        wait_ready(review);
        const int first = review->current_photo();
        QTest::keyClick(review->view, Qt::Key_Return);
        ASSERT_EQ(review->reviewed_label->text(), "İncelenen: 2/2");
        ASSERT_NE(review->current_photo(), first);
        // c was reviewed already: Enter on it changes nothing, and its undo leaves it reviewed.
        QTest::keyClick(review->view, Qt::Key_Return);
        QTest::keyClick(review->view, undo.key, undo.modifiers);
        EXPECT_EQ(review->reviewed_label->text(), "İncelenen: 2/2");
        QTest::keyClick(review->view, undo.key, undo.modifiers);
        EXPECT_EQ(review->reviewed_label->text(), "İncelenen: 1/2");
        EXPECT_EQ(review->current_photo(), first);
        EXPECT_FALSE(review->model().photo(first).reviewed);
        EXPECT_FALSE(review->strip->item(review->position())->text().startsWith("✅"));
        // Nothing more to take back.
        QTest::keyClick(review->view, undo.key, undo.modifiers);
        EXPECT_EQ(review->reviewed_label->text(), "İncelenen: 1/2");
        dialogs->yes_no_answers.push_back(true);
        review->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// "📂 İncelemeye Devam" in the sidebar: the faces file, then straight into its review; the
// output folder is asked for only when the review is written.
TEST_F(BatchReviewWindowTest, ResumeFromTheSidebarOpensTheFacesFileThenTheReview) {
    FacesFile file;
    file.method = DetectionMethod::MediaPipe;
    file.photos = {{"a.png", 80, 60, true, {{{8, 8, 28, 28}, FaceSource::MediaPipe, 0.9, true}}},
                   {"c.png", 88, 60, false, {{{30, 20, 50, 40}, FaceSource::MediaPipe, 0.9, true}}}};
    write_faces_file(path("devam.json").toStdString(), file);
    dialogs->file_answers.push_back(path("devam.json"));
    QTest::mouseClick(app->widgets().resume_review_btn, Qt::LeftButton);
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].kind, "open_file");
    EXPECT_EQ(dialogs->shown[0].title, "İncelemeye Devam");
    ASSERT_FALSE(app->batch()->review_window.isNull());
    ReviewWindow* review = app->batch()->review_window;
    wait_ready(review);
    EXPECT_EQ(review->reviewed_label->text(), "İncelenen: 1/2");
    EXPECT_TRUE(review->output_dir.isEmpty());
    dialogs->folder_answers.push_back(out());
    QTest::mouseClick(review->write_btn, Qt::LeftButton);
    EXPECT_EQ(dialogs->last()->kind, "folder");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->batch()->batch_running(); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs->count("info") == 1; }, 20000));
    EXPECT_EQ(files_in(out()), (std::vector<std::string>{"processed_a.png", "processed_c.png"}));
}

}  // namespace
}  // namespace gizlova::testing
