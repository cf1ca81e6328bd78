// The batch from the window: choosing, the preview, the progress window, cancel and the report.

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "app/batch/ui_batch_windows.h"
#include "batch/batch_runner.h"
#include "support/app_fixture.h"
#include "support/batch_test_images.h"
#include "toolkit/ui_appearance.h"

namespace gizlova::testing {
namespace {

// Drives a batch from the main window's button through scripted dialogs and the preview to the
// written files and the closing report. The fixture replaces the face detector and the folder
// launcher, so a test decides what is found, when a photo is done and what gets recorded. Answers
// go into the dialogs queues before the call that asks for them. Photos are examined off the UI
// thread, so the tests wait for a condition, then let posted events and deletions run before
// looking at windows. Held calls let a test act while a known photo is in hand.
const QStringList kFilters = {QStringLiteral("Görüntü Dosyaları (*.png *.jpg *.jpeg *.bmp *.gif *.webp)"),
                              QStringLiteral("Tüm Dosyalar (*.*)")};

class BatchWindowTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        QDir(tmp_.path()).mkdir("out");
        // Faces by the photo's width; a photo may be held back until the test releases it.
        app->batch()->batch_detect_override = [this](const cv::Mat& rgb) {
            // Calls are numbered from 1 because the counter is raised first, so the default
            // hold_call of 0 matches no call. The preview's look at the first photo counts as a
            // call too.
            const int call = ++detections;
            if (call == hold_call) {
                // The hold ends on the test's release or on the run's cancel, so a test that
                // closes the main window needs no release. The pointer is checked first because a
                // call may come when no cancel flag exists.
                while (!release && !(app->batch()->batch_cancelled && app->batch()->batch_cancelled->cancelled())) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            // find() leaves the map unchanged for an unknown width. A 20 pixel wide photo has no
            // entry and gets an empty list, while a 40 pixel wide one gets the box set by
            // photos_with_faces().
            const auto found = faces_by_width.find(rgb.cols);
            return found == faces_by_width.end() ? FaceList{} : found->second;
        };
        app->batch()->batch_folder_launcher = [this](const QString& program, const QStringList& arguments) {
            // Nothing is started here. The call is kept as one string, so opening folder F with
            // xdg-open is recorded as "xdg-open | F".
            launches.push_back(program + " | " + arguments.join(" | "));
            return QString();
        };
    }

    QString out() const { return path("out"); }

    // Photos named p1.png, p2.png, ... with one face each.
    QStringList photos_with_faces(int count) {
        QStringList paths;
        // The key must equal the width passed to write_test_photo() below, or the detector finds
        // no face in these photos.
        faces_by_width[40] = {{10, 10, 25, 25}};
        // Counting from 1 keeps photo names and detector calls in step when a run starts without a
        // preview: call 2 then examines p2.png.
        for (int i = 1; i <= count; ++i) {
            paths << path(QStringLiteral("p%1.png").arg(i));
            write_test_photo(paths.back(), 40, 30, {200, 150, 100});
        }
        return paths;
    }

    // processEvents() alone does not carry out deleteLater(), so the deferred deletions are sent
    // explicitly; without that, the window pointers would not yet read as null. Several rounds are
    // made because handling one event can post another.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // ASSERT_TRUE needs a void function and leaves just this helper. After a timeout settle() is
    // skipped, but the calling test carries on with its next line.
    void wait_for_run() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !app->batch()->batch_running(); }, 20000));
        settle();
    }
    // Both answers are queued first because batch_process() asks for the files and then the
    // folder. The result is null when no preview opened, for instance after a "no" to the question
    // about a photo without faces, so callers check it before use.
    BatchPreviewWindow* open_preview(const QStringList& paths) {
        dialogs->files_answers.push_back(paths);
        dialogs->folder_answers.push_back(out());
        app->batch_process();
        // The first photo is read and examined off the UI thread.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !app->batch()->preview_loading(); }, 20000));
        return app->batch()->batch_preview;
    }

    // Read by the detector on the worker's thread without a lock, so it is filled before a run or
    // preview starts.
    std::map<int, FaceList> faces_by_width;
    std::atomic<int> detections{0};
    // A plain int that the worker reads, unlike the two atomics around it: set it before starting
    // the run and leave it alone while photos are examined.
    int hold_call = 0;
    std::atomic<bool> release{false};
    std::vector<QString> launches;
};

TEST_F(BatchWindowTest, CancellingEitherChoiceDoesNothing) {
    ASSERT_NE(app->widgets().batch_btn, nullptr);
    // No answer is queued, so the file dialog counts as cancelled and the folder question does not
    // follow: one dialog in all.
    app->widgets().batch_btn->click();
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].kind, "open_files");
    EXPECT_EQ(dialogs->shown[0].title, "Toplu İşlem İçin Fotoğraflar Seç");
    EXPECT_EQ(dialogs->shown[0].filters, kFilters);

    dialogs->files_answers.push_back({path("a.png")});
    app->batch_process();
    // One dialog came from the click and two from this call, 1 + 2 = 3, which puts the folder
    // question at index 2.
    ASSERT_EQ(dialogs->shown.size(), 3u);
    EXPECT_EQ(dialogs->shown[2].kind, "folder");
    EXPECT_EQ(dialogs->shown[2].title, "İşlenmiş Dosyaların Kaydedileceği Klasörü Seç");
    EXPECT_TRUE(app->batch()->batch_preview.isNull());
    EXPECT_EQ(detections, 0);
}

TEST_F(BatchWindowTest, PreviewShowsTheFirstPhotoWithTheCurrentSettings) {
    const QStringList paths = photos_with_faces(2);
    BatchPreviewWindow* preview = open_preview(paths);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->windowTitle(), "Toplu İşlem Önizleme - 2 Dosya");
    EXPECT_EQ(preview->size(), QSize(900, 700));
    EXPECT_EQ(preview->parentWidget(), app.get());
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->title_label->text(), "📊 2 fotoğraf işlenecek");
    EXPECT_EQ(preview->subtitle_label->text(), "İlk dosya önizlemesi: p1.png\n🎭 1 yüz bulundu");
    EXPECT_EQ(preview->preview_label->text(), "Önizleme");
    EXPECT_EQ(preview->settings_label->text(), "⚙️ Ayarlar");
    EXPECT_EQ(preview->settings_info->text(), "Ayarları değiştirin ve\nönizlemeyi güncelleyin:");
    EXPECT_EQ(preview->method_info->text(), "Algılama: thorough");  // the default
    EXPECT_EQ(preview->style_info->text(), "Stil: gaussian");
    EXPECT_EQ(preview->strength_label->text(), "Seviye: 3");
    EXPECT_EQ(preview->update_btn->text(), "🔄 Önizlemeyi Güncelle");
    EXPECT_EQ(preview->info_label->text(), "💡 İpucu:\nAyarları ana pencereden\ndeğiştirebilirsiniz.");
    EXPECT_EQ(preview->cancel_btn->text(), "❌ İptal");
    EXPECT_EQ(preview->start_btn->text(), "✅ İşleme Başla (2 dosya)");
    EXPECT_EQ(preview->right_frame->width(), 300);

    // First rendering from the timer, then again with the settings of that moment.
    EXPECT_EQ(preview->preview_canvas->item_count(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->preview_canvas->item_count() == 1; }, 5000));
    app->controls().blur_style.set("black");
    app->controls().blur_strength.set(7);
    QTest::mouseClick(preview->update_btn, Qt::LeftButton);
    EXPECT_EQ(preview->style_info->text(), "Stil: black");
    EXPECT_EQ(preview->strength_label->text(), "Seviye: 7");
    // Still one item: the new rendering takes the place of the old one and is not stacked on top
    // of it.
    EXPECT_EQ(preview->preview_canvas->item_count(), 1);
    EXPECT_EQ(detections, 1);  // the faces are found once, when the window opens

    QTest::mouseClick(preview->cancel_btn, Qt::LeftButton);
    settle();
    EXPECT_TRUE(app->batch()->batch_preview.isNull());
    EXPECT_FALSE(app->batch()->batch_running());
    EXPECT_TRUE(files_in(out()).empty());
}

TEST_F(BatchWindowTest, PreviewAndRunUseTheWindowsThoroughChoice) {
    ASSERT_NE(app->detection()->thorough_check(), nullptr);
    // The box is set before the preview opens, because the label takes its value at opening. After
    // the change below, it is read again when the update button is clicked.
    app->detection()->thorough_check()->setChecked(true);
    BatchPreviewWindow* preview = open_preview(photos_with_faces(1));
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->method_info->text(), "Algılama: thorough");
    app->detection()->thorough_check()->setChecked(false);
    preview->update_btn->click();
    EXPECT_EQ(preview->method_info->text(), "Algılama: hybrid");
}

TEST_F(BatchWindowTest, FirstPhotoWithoutFacesAsksBeforeThePreview) {
    // Width 20 has no entry in faces_by_width, so the detector reports no face and the question is
    // asked.
    write_test_photo(path("bos.png"), 20, 20, {1, 2, 3});
    open_preview({path("bos.png")});  // answered no
    EXPECT_TRUE(app->batch()->batch_preview.isNull());
    ASSERT_NE(dialogs->last(), nullptr);
    EXPECT_EQ(dialogs->last()->kind, "question");
    EXPECT_EQ(dialogs->last()->title, "Önizleme");
    EXPECT_EQ(dialogs->last()->text, "İlk dosyada (bos.png) yüz bulunamadı.\n\nYine de devam etmek istiyor musunuz?");

    // The queued "yes" answers the same question on the second attempt, so the window opens with 0
    // faces and no file is written yet.
    dialogs->yes_no_answers.push_back(true);
    BatchPreviewWindow* preview = open_preview({path("bos.png")});
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->title_label->text(), "📊 1 fotoğraf işlenecek");
    EXPECT_EQ(preview->subtitle_label->text(), "İlk dosya önizlemesi: bos.png\n🎭 0 yüz bulundu");
    EXPECT_EQ(preview->start_btn->text(), "✅ İşleme Başla (1 dosya)");
    EXPECT_TRUE(files_in(out()).empty());
}

TEST_F(BatchWindowTest, FirstFileNotAnImageShowsThePreviewError) {
    QFile text(path("not.png"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    // Plain text under a .png name: the extension passes for a picture, and the failure comes from
    // reading the content.
    text.write("metin");
    text.close();
    open_preview({path("not.png")});
    EXPECT_TRUE(app->batch()->batch_preview.isNull());
    ASSERT_NE(dialogs->last(), nullptr);
    EXPECT_EQ(dialogs->last()->kind, "error");
    EXPECT_EQ(dialogs->last()->title, "Önizleme Hatası");
    EXPECT_TRUE(dialogs->last()->text.startsWith("Önizleme oluşturulamadı:\n"));
    // The text must be longer than its heading, so a reason follows it. The wording of that reason
    // is left open.
    EXPECT_GT(dialogs->last()->text.size(), QString("Önizleme oluşturulamadı:\n").size());
}

TEST_F(BatchWindowTest, PreviewPictureIsFittedAndCentredOrNotDrawnBelowOnePixel) {
    BatchPreviewWindow* preview = open_preview(photos_with_faces(1));
    ASSERT_NE(preview, nullptr);
    Canvas* canvas = preview->preview_canvas;
    // The timer's first drawing has to be over, or it could replace the picture this test draws by
    // hand.
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->item_count() == 1; }, 5000));
    const int cw = canvas->canvas_width(), ch = canvas->canvas_height();
    ASSERT_GT(cw, 1);

    // cv::Mat takes rows first, so this picture is 100 wide and 50 high.
    preview->display_preview(cv::Mat(50, 100, CV_8UC3, cv::Scalar(9, 9, 9)));
    // The tighter side sets the scale and a tenth is left free. A 600 by 500 canvas gives min(6,
    // 10) * 0.9 = 5.4, hence a picture of 540 by 270.
    const double scale = std::min(cw / 100.0, ch / 50.0) * 0.9;
    const int w = int(100 * scale), h = int(50 * scale);
    ASSERT_EQ(canvas->item_count(), 1);
    ASSERT_EQ(canvas->scene()->items().size(), 1);
    const QGraphicsItem* item = canvas->scene()->items().first();
    // The halves are whole-number divisions taken separately, so odd sizes round down before the
    // subtraction. With a 600 by 500 canvas and a 540 by 270 picture the corner is at (30, 115).
    EXPECT_EQ(item->pos(), QPointF(cw / 2 - w / 2, ch / 2 - h / 2));
    EXPECT_EQ(item->boundingRect().size().toSize(), QSize(w, h));
    EXPECT_EQ(preview->shown_picture.size(), QSize(w, h));

    // So elongated that one side would fall below a pixel: the canvas keeps what it showed.
    preview->display_preview(cv::Mat(1, 20000, CV_8UC3, cv::Scalar(9, 9, 9)));
    ASSERT_EQ(canvas->scene()->items().size(), 1);
    EXPECT_EQ(canvas->scene()->items().first(), item);
    EXPECT_EQ(preview->shown_picture.size(), QSize(w, h));
}

TEST_F(BatchWindowTest, RunFromThePreviewToTheReportAndTheFolder) {
    // bos.png comes second, so the preview examines p1.png, finds its face and asks no question
    // that would use up the answer queued below.
    const QStringList paths = photos_with_faces(1) << path("bos.png");
    write_test_photo(path("bos.png"), 20, 20, {1, 2, 3});
    BatchPreviewWindow* preview = open_preview(paths);
    ASSERT_NE(preview, nullptr);
    // The report and its question appear inside wait_for_run(), so the answer must be waiting
    // before the run starts.
    dialogs->yes_no_answers.push_back(true);  // "Klasörü Aç"

    QTest::mouseClick(preview->start_btn, Qt::LeftButton);
    ASSERT_FALSE(app->batch()->batch_window.isNull());
    EXPECT_EQ(app->batch()->batch_window->windowTitle(), "Toplu İşlem");
    EXPECT_EQ(app->batch()->batch_window->size(), QSize(500, 300));
    EXPECT_EQ(app->batch()->batch_window->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(app->batch()->batch_window->parentWidget(), app.get());
    // These are the starting texts, read before wait_for_run() gives the run's progress a chance
    // to replace them.
    EXPECT_EQ(app->batch()->batch_window->batch_status_label->text(), "İşlem başlatılıyor...");
    EXPECT_EQ(app->batch()->batch_window->batch_progress->value(), 0);
    EXPECT_EQ(app->batch()->batch_window->batch_percent_label->text(), "0%");
    EXPECT_EQ(app->batch()->batch_window->batch_detail_label->text(), "");
    EXPECT_EQ(app->batch()->batch_window->batch_cancel_btn->text(), "İptal");

    wait_for_run();
    EXPECT_TRUE(app->batch()->batch_preview.isNull());
    EXPECT_TRUE(app->batch()->batch_window.isNull());
    // The prefix tells the results apart: the photo with a face is saved as processed_, the one
    // without as noface_.
    EXPECT_EQ(files_in(out()), (std::vector<std::string>{"noface_bos.png", "processed_p1.png"}));
    // This also protects the lookup below: with no info dialog, find_if would return end() and
    // info could not be read.
    ASSERT_EQ(dialogs->count("info"), 1);
    const auto info =
        std::find_if(dialogs->shown.begin(), dialogs->shown.end(), [](auto& s) { return s.kind == "info"; });
    EXPECT_EQ(info->title, "Toplu İşlem Tamamlandı");
    // The expected text comes from batch_report_text() itself, so this checks the figures and
    // names handed to the report, not its wording.
    EXPECT_EQ(info->text.toStdString(),
              batch_report_text(2, 1, 1, 1, {{"bos.png", "Yüz bulunamadı"}}, out().toStdString(),
                                "🧹 Kaldırılan üst veri yok: fotoğraflarda üst veri bulunmuyordu"));
    EXPECT_EQ(dialogs->last()->title, "Klasörü Aç");
    EXPECT_EQ(dialogs->last()->text, "İşlenmiş dosyaların olduğu klasörü açmak ister misiniz?");
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0], "xdg-open | " + out());
    if (app->widgets().status_label) {
        EXPECT_EQ(app->widgets().status_label->text(), "✅ 2 dosya işlendi");
    }

    // On Windows the folder goes to Explorer in its backslash form; "no" starts nothing.
    app->batch()->system = "Windows";
    dialogs->yes_no_answers.push_back(true);
    app->batch()->_show_batch_results(1, 1, 0, 1, {}, "C:/Foto/Cikti");
    dialogs->yes_no_answers.push_back(false);
    app->batch()->_show_batch_results(1, 1, 0, 1, {}, "C:/Foto/Cikti");
    // One launch from the run and one from the "yes" make 2. The "no" adds none.
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[1], "explorer | C:\\Foto\\Cikti");
}

TEST_F(BatchWindowTest, FolderOpensDetachedAndAFailedStartIsReported) {
    app->batch()->batch_folder_launcher = nullptr;  // the real launcher
    app->batch()->system = "Linux";
    // Puts the old PATH back when the test ends, also when a failed ASSERT leaves it early, so
    // later tests find their programs again.
    struct PathGuard {
        QByteArray old = qgetenv("PATH");
        ~PathGuard() { qputenv("PATH", old); }
    } path_guard;
    // A file manager that notes its argument and stays open until the test lets it go.
    ASSERT_TRUE(QDir(tmp_.path()).mkdir("bin"));
    const QString manager = path("bin/xdg-open");
    {
        QFile script(manager);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The script writes its first argument to a .arg file beside itself, then checks for a
        // .stop file every 0.1 seconds, at most 600 times, so about a minute. Last it creates
        // .done, which tells the test it has gone.
        script.write(
            "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.arg\"\n"
            "i=0; while [ ! -e \"$0.stop\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
            "touch \"$0.done\"\n");
    }
    QFile::setPermissions(manager, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The test's folder comes first so that its xdg-open is the one found. The old PATH stays
    // behind it because the script needs sleep and touch.
    qputenv("PATH", path("bin").toLocal8Bit() + ":" + path_guard.old);

    dialogs->yes_no_answers.push_back(true);
    QElapsedTimer clock;
    clock.start();
    app->batch()->_show_batch_results(1, 1, 0, 1, {}, out());
    // The script is still waiting for its stop file at this point, so a launcher that waited for
    // it to exit would take about a minute and miss this limit.
    EXPECT_LT(clock.elapsed(), 20000) << "the window waited for the file manager to exit";
    EXPECT_EQ(dialogs->count("error"), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(manager + ".arg"); }, 20000));
    QFile argument(manager + ".arg");
    // The shell creates the file before printf fills it, so its existence alone does not mean the
    // argument can be read.
    EXPECT_TRUE(QTest::qWaitFor([&] { return argument.size() > 0; }, 5000));
    ASSERT_TRUE(argument.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromLocal8Bit(argument.readAll()), out());
    // Opening for writing creates the stop file, and the temporary QFile closes it at the end of
    // the statement.
    QFile(manager + ".stop").open(QIODevice::WriteOnly);
    // Let it go before the temporary folder (and its stop file) is removed: a manager left
    // waiting would hold the test runner's output open.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(manager + ".done"); }, 20000));

    // No program to start: the error, and the rest of the report goes on.
    qputenv("PATH", path("nowhere").toLocal8Bit());
    dialogs->yes_no_answers.push_back(true);
    app->batch()->_show_batch_results(1, 1, 0, 1, {}, out());
    ASSERT_EQ(dialogs->count("error"), 1);
    EXPECT_EQ(dialogs->last()->title, "Hata");
    EXPECT_TRUE(dialogs->last()->text.startsWith("Klasör açılamadı:\n")) << dialogs->last()->text.toStdString();
    EXPECT_GT(dialogs->last()->text.size(), QStringLiteral("Klasör açılamadı:\n").size());
}

TEST_F(BatchWindowTest, RealDetectorsTreatARealPhoto) {
    GIZLOVA_REQUIRE_SHARED();
    app->batch()->batch_detect_override = nullptr;
    app->set_thorough_detection_enabled(false);  // the cascades this fixture loads, through the hybrid
    const QString photo = QString::fromStdString(shared_path("faces/usgov_obama-1080p.jpg"));
    // Starts the run directly, without dialogs or a preview, so the detectors' first photo is the
    // run's own.
    app->batch()->_start_batch_processing({photo}, out());
    wait_for_run();
    EXPECT_EQ(files_in(out()), (std::vector<std::string>{"processed_usgov_obama-1080p.jpg"}));
    ASSERT_EQ(dialogs->count("info"), 1);
    for (const auto& shown : dialogs->shown) {
        if (shown.kind == "info") {
            // The line break after the 1 belongs to the search: without it, a count such as 10
            // would match too.
            EXPECT_TRUE(shown.text.contains("✔️ Başarılı: 1\n")) << shown.text.toStdString();
        }
    }
}

TEST_F(BatchWindowTest, CancelFinishesThePhotoInHandAndKeepsTheWindow) {
    const QStringList paths = photos_with_faces(5);
    hold_call = 2;
    app->batch()->_start_batch_processing(paths, out());
    ASSERT_TRUE(QTest::qWaitFor([&] { return detections == 2; }, 10000));
    // Call 2 is already held on the worker's side, but the labels change on the UI thread, so the
    // pending events must be handled before they are read.
    settle();
    EXPECT_EQ(app->batch()->batch_window->batch_status_label->text(), "İşleniyor: p2.png");
    EXPECT_EQ(app->batch()->batch_window->batch_detail_label->text(), "Dosya: p2.png");

    QTest::mouseClick(app->batch()->batch_window->batch_cancel_btn, Qt::LeftButton);
    EXPECT_EQ(app->batch()->batch_window->batch_status_label->text(), "İptal ediliyor...");
    EXPECT_EQ(app->batch()->batch_window->batch_cancel_btn->text(), "Kapat");
    // The cancel has already reached the run, so the held photo is finished and saved and p3.png
    // is not begun.
    release = true;
    wait_for_run();

    ASSERT_FALSE(app->batch()->batch_window.isNull());
    EXPECT_TRUE(app->batch()->batch_window->isVisible());
    EXPECT_EQ(app->batch()->batch_window->batch_status_label->text(), "❌ İptal edildi");
    // What was written before the cancel, and where.
    EXPECT_EQ(app->batch()->batch_window->batch_detail_label->text(),
              QStringLiteral("İptalden önce yazılan: 2 dosya (2 işlenmiş, 0 yüzsüz)\n📁 ") +
                  QDir::toNativeSeparators(out()));
    EXPECT_EQ(app->batch()->batch_window->batch_percent_label->text(), "40%");
    // Two of five photos are done. The multiplication comes first because 2 / 5 in whole numbers
    // is 0; a maximum of 100 gives 200 / 5 = 40.
    EXPECT_EQ(app->batch()->batch_window->batch_progress->value(),
              app->batch()->batch_window->batch_progress->maximum() * 2 / 5);
    EXPECT_EQ(dialogs->count("info"), 0);
    EXPECT_EQ(files_in(out()), (std::vector<std::string>{"processed_p1.png", "processed_p2.png"}));

    // Escape does not close the progress window; once cancelled, its button does.
    QTest::keyClick(app->batch()->batch_window, Qt::Key_Escape);
    EXPECT_TRUE(app->batch()->batch_window->isVisible());
    EXPECT_EQ(app->batch()->batch_window->batch_cancel_btn->text(), "Kapat");
    EXPECT_TRUE(app->batch()->batch_window->batch_cancel_btn->isEnabled());
    QTest::mouseClick(app->batch()->batch_window->batch_cancel_btn, Qt::LeftButton);
    settle();
    EXPECT_TRUE(app->batch()->batch_window.isNull());
}

TEST_F(BatchWindowTest, NoSecondRunWhileOneIsWorkingWithItsWindowClosed) {
    const QStringList paths = photos_with_faces(2);
    hold_call = 1;
    app->batch()->_start_batch_processing(paths, out());
    ASSERT_TRUE(QTest::qWaitFor([&] { return detections == 1; }, 10000));
    app->batch()->batch_window->close();  // the frame's control: the run goes on
    settle();
    EXPECT_TRUE(app->batch()->batch_window.isNull());

    app->batch_process();
    app->batch()->_start_batch_processing(paths, out());
    // One warning for each of the two ways to start. batch_process() refuses before its file
    // dialog, as the open_files count of 0 shows.
    EXPECT_EQ(dialogs->count("warning"), 2);
    EXPECT_EQ(dialogs->last()->title, "Uyarı");
    EXPECT_EQ(dialogs->count("open_files"), 0);
    EXPECT_TRUE(app->batch()->batch_window.isNull());

    release = true;
    wait_for_run();
    EXPECT_EQ(dialogs->count("info"), 1);  // the report of the one run
    // Two photos, two calls: neither refused start examined a photo.
    EXPECT_EQ(detections, 2);
}

TEST_F(BatchWindowTest, ClosingTheMainWindowStopsTheRunAfterThePhotoInHand) {
    const QStringList paths = photos_with_faces(3);
    hold_call = 1;  // held until the run is cancelled
    app->batch()->_start_batch_processing(paths, out());
    ASSERT_TRUE(QTest::qWaitFor([&] { return detections == 1; }, 10000));

    app->close();
    // Checked before any further events are handled: close() returns with the run already over.
    EXPECT_FALSE(app->batch()->batch_running());
    settle();
    EXPECT_EQ(files_in(out()), (std::vector<std::string>{"processed_p1.png"}));
    EXPECT_EQ(dialogs->count("info"), 0);
    EXPECT_EQ(dialogs->count("error"), 0);
}

TEST_F(BatchWindowTest, PreviewExaminesTheFirstPhotoOffTheUiThread) {
    // Starts as true, so the test also fails if the detector is not called at all.
    std::atomic<bool> on_ui_thread{true};
    // A copy of the fixture's detector, taken before the override is replaced. Calling the member
    // from inside the new one would make it call itself.
    const BatchDetectFn faces = app->batch()->batch_detect_override;
    app->batch()->batch_detect_override = [&, faces](const cv::Mat& rgb) {
        on_ui_thread = QThread::currentThread() == app->thread();
        return faces(rgb);
    };
    dialogs->files_answers.push_back(photos_with_faces(1));
    dialogs->folder_answers.push_back(out());
    app->batch_process();
    EXPECT_TRUE(app->batch()->batch_preview.isNull()) << "the window opens once the photo was examined";
    EXPECT_TRUE(app->batch()->preview_loading());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->batch()->batch_preview.isNull(); }, 20000));
    EXPECT_FALSE(on_ui_thread);
    EXPECT_EQ(detections, 1);
}

TEST_F(BatchWindowTest, ClosingTellsTheBatchAndTheDetectionRunsToStopBeforeWaiting) {
    // The held photo ends only when the run is cancelled; it then waits (bounded) until queued
    // detection runs were told to skip too. Waiting for the batch first would time it out.
    std::atomic<bool> runs_told{false};
    hold_call = 1;
    const BatchDetectFn faces = app->batch()->batch_detect_override;
    app->batch()->batch_detect_override = [&, faces](const cv::Mat& rgb) {
        FaceList found = faces(rgb);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The deadline turns a wrong closing order into a failed expectation instead of a hang:
        // after 5 seconds the loop gives up and runs_told stays false.
        while (!app->detection()->runs().detection_cancel_.cancelled() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        runs_told = app->detection()->runs().detection_cancel_.cancelled();
        return found;
    };
    app->batch()->_start_batch_processing(photos_with_faces(2), out());
    ASSERT_TRUE(QTest::qWaitFor([&] { return detections == 1; }, 10000));
    app->close();
    EXPECT_TRUE(runs_told);
    EXPECT_FALSE(app->batch()->batch_running());
    EXPECT_EQ(files_in(out()), (std::vector<std::string>{"processed_p1.png"}));
}

TEST_F(BatchWindowTest, KeysTypedInTheBatchWindowsNeverReachTheMainWindow) {
    int triggered = 0;
    auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+O")), app.get());
    // With this context the shortcut answers to keys in any window of the application, so it would
    // fire from the batch windows if they let the keys through.
    shortcut->setContext(Qt::ApplicationShortcut);
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++triggered; });
    QTest::keyClick(app.get(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(triggered, 1);  // the shortcut works where it belongs
    // Drops whatever the control press opened, so the count below covers the batch windows alone.
    dialogs->shown.clear();

    BatchPreviewWindow* preview = open_preview(photos_with_faces(1));
    ASSERT_NE(preview, nullptr);
    QTest::keyClick(preview, Qt::Key_O, Qt::ControlModifier);
    // The key goes to a child this time: an unhandled key passes from a button to its parent,
    // which must stop it as well.
    QTest::keyClick(preview->update_btn, Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(preview, Qt::Key_Return);
    EXPECT_EQ(triggered, 1);
    EXPECT_EQ(dialogs->count("open_file"), 0);  // the main window's own Ctrl+O did not run either
    EXPECT_FALSE(app->batch()->batch_running());  // Return pressed no button

    QTest::keyClick(preview, Qt::Key_Escape);  // like "❌ İptal"
    settle();
    EXPECT_TRUE(app->batch()->batch_preview.isNull());
}

// The İptal buttons are buttons of a size to hit, not bars of the text's height.
TEST_F(BatchWindowTest, CancelButtonsHaveAButtonsSize) {
    BatchPreviewWindow preview(app.get(), {path("a.png")}, out(), cv::Mat(60, 80, CV_8UC3, cv::Scalar(90, 90, 90)), {},
                               [] { return BatchChoice{}; });
    BatchProgressWindow progress(app.get());
    // Sizes are settled by the layout when a window is shown, so both are shown and their events
    // handled before the buttons are measured.
    preview.show();
    progress.show();
    QCoreApplication::processEvents();
    const struct {
        const char* name;
        QPushButton* button;
        QPushButton* beside;  // a button of the same row, or null
    } buttons[] = {{"preview", preview.cancel_btn, preview.start_btn},
                   {"progress", progress.batch_cancel_btn, nullptr}};
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.name);
        EXPECT_GE(b.button->height(), appearance::scaled(36));
        EXPECT_GE(b.button->width(), appearance::scaled(150));
        if (b.beside) {
            EXPECT_EQ(b.button->height(), b.beside->height());
        }
    }
    // Both windows live on the stack. With this attribute left on, closing one would delete an
    // object that was not made with new.
    preview.setAttribute(Qt::WA_DeleteOnClose, false);
    progress.setAttribute(Qt::WA_DeleteOnClose, false);
}

}  // namespace
}  // namespace gizlova::testing
