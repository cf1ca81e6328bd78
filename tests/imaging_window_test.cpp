/*
 * Drives the photo window end to end (load, tick faces, blur, undo, save, reset) and checks the
 * session's pixels, the status line, the dialogs shown and the files written. A test scripts the
 * user by queuing answers in the dialogs object, calls the app, then runs finish_jobs() before it
 * looks at what a job left behind, because loading, blurring and saving complete later than the
 * call that starts them. A dialog with no queued file answer counts as cancelled. Settings go
 * through the shared user_settings and are read back with load_settings() to show what was really
 * stored. The SaveDialogName tests need no window: they run the naming functions of the save
 * dialog over tables of cases.
 */
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/settings.h"
#include "app/ui_startup.h"
#include "imaging/jpeg_lossless.h"
#include "imaging/margin.h"
#include "support/exif_fixture.h"
#include "support/photo_app_fixture.h"
#include "support/sanitizers.h"

namespace gizlova::testing {
namespace {

// NORM_INF is the largest absolute difference over all pixels and channels, so 0 means identical.
// Size and type are compared first because cv::norm throws on matrices that differ in either.
bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Adds a photo with a mixed selection to the base fixture, so that a test can tell the ticked
// faces from those merely detected.
class ImagingWindow : public PhotoAppTest {
protected:
    // The faces are set after the load because loading clears them. The middle box is unticked,
    // which is why later status texts speak of 2 faces while the session holds 3. The last box
    // reaches x 520 and y 340, so a smaller photo must still be larger than that to contain it. A
    // failed ASSERT here only leaves this helper; the calling test runs on.
    void load_with_faces(int width = 600, int height = 400) {
        ASSERT_TRUE(load_photo(write_photo("photo.png", width, height)));
        app->session().set_faces({{20, 20, 120, 140}, {200, 50, 300, 170}, {400, 200, 520, 340}}, {true, false, true});
    }
};

// A JPEG saved as JPEG keeps the photo's blocks outside the faces unless the box under the save
// button is unticked; the dialog names the metadata the saved photo no longer carries.
TEST_F(ImagingWindow, AJpegSavedAsJpegKeepsItsBlocksOutsideTheFacesAndNamesWhatItDrops) {
    cv::Mat bgr = cv::imread(GIZLOVA_SHARED_DIR "/faces/usgov_two_people.jpg");
    ASSERT_FALSE(bgr.empty());
    std::vector<unsigned char> jpeg;
    // Both sides of the crop are multiples of 16 (30 by 20 units of 16 pixels), so the JPEG has no
    // partly filled blocks at its edges.
    ASSERT_TRUE(cv::imencode(".jpg", bgr(cv::Rect(0, 0, 480, 320)), jpeg, {cv::IMWRITE_JPEG_QUALITY, 88}));
    // The model text and the GPS entry added here are the two items the success dialog has to name
    // after the save.
    jpeg = with_segment(jpeg, 0xE1,
                        exif_payload(exif_block({exif_text(0x0110, "Telefon X")}, {}, {{0x0001, 2, {'N', 0}}})));
    QFile in(path("gezi.jpg"));
    ASSERT_TRUE(in.open(QIODevice::WriteOnly));
    in.write(reinterpret_cast<const char*>(jpeg.data()), qint64(jpeg.size()));
    in.close();
    ASSERT_TRUE(load_photo(path("gezi.jpg")));
    // The box ends at y 240 of 320, which leaves 72 rows below it for the margin grown round a
    // face before the bottom blocks are touched.
    app->session().set_faces({{228, 28, 380, 240}}, {true});
    app->apply_blur();
    finish_jobs();
    // Without changed pixels the comparison of untouched blocks below would prove nothing.
    ASSERT_FALSE(same_pixels(app->session().processed_image(), app->session().original_image()));

    ASSERT_TRUE(app->widgets().lossless_jpeg_check->isChecked());
    dialogs->file_answers.push_back(path("kayipsiz.jpg"));
    app->save_image();
    finish_jobs();
    EXPECT_EQ(dialogs->last()->text,
              QStringLiteral("Görüntü başarıyla kaydedildi:\n") + path("kayipsiz.jpg") +
                  QStringLiteral("\n\n🧹 Kaldırılan üst veriler: GPS konumu, kamera marka/modeli"));
    // The source coefficients come from the bytes in memory and the others from the saved file, so
    // the two are compared without decoding to pixels, where rounding could hide or invent
    // differences.
    const auto source = read_jpeg_coefficients(jpeg);
    const auto kept = read_jpeg_coefficients(read_photo_file(path("kayipsiz.jpg").toStdString()));
    ASSERT_TRUE(source && kept);
    // The luma's last block row lies below the face: kept as it was.
    const auto& y_in = source->components[0];
    const auto& y_out = kept->components[0];
    // At 320 pixels the luma has 40 block rows, so this is row 39, covering y 312 to 319. It holds
    // 60 blocks of 64 coefficients, and the comparison of 3840 values relies on the blocks of a
    // row lying next to each other in memory.
    const int last = y_in.height_in_blocks - 1;
    EXPECT_TRUE(std::equal(y_in.block(0, last), y_in.block(0, last) + 64 * y_in.width_in_blocks, y_out.block(0, last)));
    // The coefficients as a whole must differ, or the save could have passed by copying the input
    // file with the face still in it.
    EXPECT_NE(y_in.coefficients, y_out.coefficients);

    app->widgets().lossless_jpeg_check->setChecked(false);
    dialogs->file_answers.push_back(path("yeniden.jpg"));
    app->save_image();
    finish_jobs();
    // With the box unticked the file must match a plain encoding of the result byte for byte, so
    // nothing of the source JPEG's blocks is reused.
    EXPECT_EQ(read_photo_file(path("yeniden.jpg").toStdString()),
              encode_photo_rgb(app->session().processed_image(), ".jpg"));
    // Unticking the box also has to reach the settings, not just this one save.
    EXPECT_FALSE(lossless_jpeg(user_settings));
}

TEST_F(ImagingWindow, LoadingReplacesThePhotoAndStartsAFreshEpisode) {
    // cv::Mat takes rows first, so this is 60 wide and 40 high. The scalar is in BGRA order: pure
    // red at alpha 128.
    cv::Mat bgra(40, 60, CV_8UC4, cv::Scalar(0, 0, 255, 128));
    ASSERT_TRUE(cv::imwrite(path("şeffaf.png").toStdString(), bgra));
    const Canvas::ItemId hint = app->widgets().placeholder_text_id;  // create_ui's hint on the empty canvas
    ASSERT_TRUE(app->widgets().canvas->has_item(hint));
    // Faces and history are filled in before the load so that finding them empty afterwards shows
    // that loading cleared them.
    app->session().set_faces({{1, 1, 5, 5}}, {true});
    // Three saved states and one undo leave 2 entries to undo and 1 to redo, so both stacks have
    // something to lose.
    for (int i = 0; i < 3; ++i) app->session()._save_state();
    app->session().undo();
    ASSERT_EQ(app->session().undo_stack().size(), 2u);
    ASSERT_EQ(app->session().redo_stack().size(), 1u);
    const auto photo_before = app->session().photo_id();

    dialogs->file_answers.push_back(path("şeffaf.png"));
    app->load_image();
    finish_jobs();

    const auto* open = dialogs->last();
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->kind, "open_file");
    EXPECT_EQ(open->title, QStringLiteral("Fotoğraf Seç"));
    EXPECT_EQ(open->filters, (QStringList{QStringLiteral("Görüntü Dosyaları (*.png *.jpg *.jpeg *.bmp *.gif *.webp)"),
                                          QStringLiteral("Tüm Dosyalar (*.*)")}));
    ASSERT_EQ(app->session().original_image().size(), cv::Size(60, 40));
    // The transparent photo is laid over white: red stays 255, while green and blue become 0 *
    // 128/255 + 255 * 127/255 = 127. Red coming first shows that the session holds RGB, unlike the
    // BGRA that was written.
    EXPECT_EQ(app->session().original_image().at<cv::Vec3b>(5, 5), cv::Vec3b(255, 127, 127));
    EXPECT_TRUE(same_pixels(app->session().processed_image(), app->session().original_image()));
    EXPECT_NE(app->session().photo_id(), photo_before) << "a detection run of the old photo would still count";
    // Copying a cv::Mat copies only its header, so this write goes into the session's own result.
    // If the original used the same buffer, its first pixel would change too.
    cv::Mat shown_result = app->session().processed_image();
    shown_result.at<cv::Vec3b>(0, 0) = {1, 2, 3};
    EXPECT_EQ(app->session().original_image().at<cv::Vec3b>(0, 0), cv::Vec3b(255, 127, 127))
        << "result shares the photo";
    EXPECT_TRUE(app->session().face_locations().empty());
    EXPECT_TRUE(app->session().selected_faces().empty());
    EXPECT_TRUE(app->session().undo_stack().empty());
    EXPECT_TRUE(app->session().redo_stack().empty());
    EXPECT_FALSE(app->widgets().canvas->has_item(hint));
    EXPECT_NE(picture_item(), nullptr);
    EXPECT_EQ(status(), QStringLiteral("📷 şeffaf.png"));
    EXPECT_EQ(app->widgets().face_count_label->text(), QString());

    // Cancelling the dialog changes nothing.
    const cv::Mat before = app->session().original_image();
    // No file answer is left in the queue, so this dialog is cancelled.
    app->load_image();
    finish_jobs();
    // An equal data pointer shows that the photo was not even reloaded. The local copy keeps the
    // old buffer alive, so a new photo could not turn up at the same address.
    EXPECT_EQ(app->session().original_image().data, before.data);
}

TEST_F(ImagingWindow, AFailedLoadLeavesEverythingAsItWas) {
    load_with_faces();
    app->widgets().status_label->setText("önceki durum");
    // Buffer addresses are kept instead of pixels, so replacing the photo or the result by an
    // equal copy would fail as well.
    const uchar* photo = app->session().original_image().data;
    const uchar* result = app->session().processed_image().data;
    const auto item = app->widgets().canvas_image_id;
    QFile text(path("not_a_photo.jpg"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("merhaba\n");
    text.close();
    // Three ways to fail: a file with a photo's extension but text inside, a name that does not
    // exist, and the test folder itself.
    for (const QString& bad : {path("not_a_photo.jpg"), path("missing.png"), path("")}) {
        EXPECT_FALSE(load_photo(bad));
        ASSERT_EQ(dialogs->last()->kind, "error");
        EXPECT_EQ(dialogs->last()->title, "Hata");
        EXPECT_TRUE(dialogs->last()->text.startsWith(QStringLiteral("Görüntü yüklenirken hata oluştu:\n")));
        // The fixed first line is 33 characters with its line break, so more than 36 asks for at
        // least 4 characters of the underlying error.
        EXPECT_GT(dialogs->last()->text.size(), 36) << "the error's own text is missing";
    }
    EXPECT_EQ(app->session().original_image().data, photo);
    EXPECT_EQ(app->session().processed_image().data, result);
    EXPECT_EQ(app->session().face_locations().size(), 3u);
    EXPECT_EQ(app->widgets().canvas_image_id, item);
    EXPECT_EQ(status(), "önceki durum");
}

// A name typed without extension is saved in the format whose filter was chosen.
TEST(SaveDialogName, ANameWithoutExtensionTakesTheChosenFiltersExtension) {
    // A trailing dot counts as no extension and is not doubled, and a dot in a folder name is
    // ignored. Of several patterns the first one wins, so *.jpeg before *.jpg gives .jpeg. A
    // filter of *.* or an empty one falls back to the default passed as third argument. An
    // extension already typed is kept with its case, even against the chosen filter.
    const struct {
        const char* name;
        const char* filter;
        const char* expected;
    } cases[] = {
        {"/tmp/sonuc", "JPEG (*.jpg)", "/tmp/sonuc.jpg"},
        {"/tmp/sonuc", "BMP (*.bmp)", "/tmp/sonuc.bmp"},
        {"/tmp/sonuc", "PNG (*.png)", "/tmp/sonuc.png"},
        {"/tmp/sonuc.", "JPEG (*.jpg)", "/tmp/sonuc.jpg"},
        {"/tmp/a.b/sonuc", "JPEG (*.jpg)", "/tmp/a.b/sonuc.jpg"},
        {"/tmp/sonuc", "Görüntü Dosyaları (*.jpeg *.jpg)", "/tmp/sonuc.jpeg"},
        {"/tmp/sonuc", "Tüm Dosyalar (*.*)", "/tmp/sonuc.png"},
        {"/tmp/sonuc", "", "/tmp/sonuc.png"},
        {"/tmp/sonuc.bmp", "JPEG (*.jpg)", "/tmp/sonuc.bmp"},
        {"/tmp/sonuc.JPG", "PNG (*.png)", "/tmp/sonuc.JPG"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(with_filter_extension(QString::fromUtf8(c.name), QString::fromUtf8(c.filter), ".png"),
                  QString::fromUtf8(c.expected))
            << c.name << " with " << c.filter;
}

TEST(SaveDialogName, SaveProposesTheAnonymisedNameBesideThePhoto) {
    // The suffix goes in before the last dot only, so tören.2024.png keeps its 2024, and the
    // extension keeps its case. The .webp and .gif names turn into .png, a type the save dialog
    // offers. An empty path stays empty.
    const struct {
        const char* photo;
        const char* proposed;
    } cases[] = {
        {"/foto/etkinlik.jpg", "/foto/etkinlik_anonim.jpg"},
        {"/foto/Etkinlik.JPEG", "/foto/Etkinlik_anonim.JPEG"},
        {"/foto/tören.2024.png", "/foto/tören.2024_anonim.png"},
        {"/foto/a.bmp", "/foto/a_anonim.bmp"},
        {"/foto/telefon.webp", "/foto/telefon_anonim.png"},
        {"/foto/hareketli.gif", "/foto/hareketli_anonim.png"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(proposed_save_path(QString::fromUtf8(c.photo)), QString::fromUtf8(c.proposed)) << c.photo;
}

// The save dialog's type menu starts at the type of the name it proposes.
TEST(SaveDialogName, TheTypeMenuFollowsTheProposedName) {
    const QStringList filters{"PNG (*.png)", "JPEG (*.jpg)", "BMP (*.bmp)", QStringLiteral("Tüm Dosyalar (*.*)")};
    // Matching ignores case and treats .JPEG as the type of the *.jpg filter. A type that is not
    // listed, such as .tif, gives an empty string and not the filter for all files.
    const struct {
        const char* path;
        const char* filter;
    } cases[] = {
        {"/foto/grup_anonim.jpg", "JPEG (*.jpg)"},
        {"/foto/grup_anonim.JPEG", "JPEG (*.jpg)"},
        {"/foto/a_anonim.png", "PNG (*.png)"},
        {"/foto/a_anonim.bmp", "BMP (*.bmp)"},
        {"/foto/a_anonim.tif", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filter_for_path(filters, QString::fromUtf8(c.path)), QString::fromUtf8(c.filter)) << c.path;
}

// Open starts in the last photo's folder (also after a restart), Save beside the photo.
TEST_F(ImagingWindow, DialogsStartInTheLastPhotosFolder) {
    app->load_image();  // cancelled: no folder yet
    // The dialog opens inside load_image() itself, so its start folder can be read without
    // finishing jobs first.
    EXPECT_EQ(dialogs->last()->start, QString());
    ASSERT_TRUE(QDir(path("")).mkpath("etkinlik fotoğrafları"));
    const QString folder = QDir(path("etkinlik fotoğrafları")).absolutePath();
    write_photo("etkinlik fotoğrafları/grup.jpg", 64, 48);
    dialogs->file_answers.push_back(folder + "/grup.jpg");
    app->load_image();
    finish_jobs();
    ASSERT_TRUE(app->session().has_photo());
    app->load_image();
    EXPECT_EQ(dialogs->last()->kind, "open_file");
    EXPECT_EQ(dialogs->last()->start, folder);
    // The yes lets the save go past the question to the file dialog, which is then cancelled for
    // want of an answer. That makes the file dialog the last one recorded.
    dialogs->yes_no_answers = {true};  // nothing hidden in the photo: saving asks first
    app->save_image();
    EXPECT_EQ(dialogs->last()->kind, "save_file");
    EXPECT_EQ(dialogs->last()->start, folder + "/grup_anonim.jpg");

    // Reading the settings back from storage stands in for a restart, so the second app sees only
    // what was saved.
    user_settings = load_settings();
    EXPECT_EQ(last_open_folder(user_settings), folder);
    FaceBlurApp second(dialogs);
    second.maximize_window();
    second.load_image();
    EXPECT_EQ(dialogs->last()->start, folder) << "kept between starts";

    // A folder that has gone is not offered.
    ASSERT_TRUE(QFile::remove(folder + "/grup.jpg"));
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // With the folder deleted, the start is empty again, just as before the first photo.
    second.load_image();
    EXPECT_EQ(dialogs->last()->start, QString());
}

TEST_F(ImagingWindow, SavingWritesTheResultAndReportsFailures) {
    app->save_image();
    finish_jobs();
    // Exactly one dialog means that the warning came instead of the save dialog, not in addition
    // to it.
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->last()->kind, "warning");
    EXPECT_EQ(dialogs->last()->title, "Uyarı");
    EXPECT_EQ(dialogs->last()->text, QStringLiteral("Kaydedilecek görüntü yok!"));

    ASSERT_TRUE(load_photo(write_photo("in.png", 64, 48)));
    app->widgets().status_label->setText("önce");
    // Nothing is hidden in this photo: each save below is agreed to first.
    dialogs->yes_no_answers.assign(8, true);
    app->save_image();  // cancelled
    finish_jobs();
    EXPECT_EQ(dialogs->last()->kind, "save_file");
    EXPECT_EQ(dialogs->last()->title, QStringLiteral("Farklı Kaydet"));
    EXPECT_EQ(dialogs->last()->default_extension, ".png");
    EXPECT_EQ(dialogs->last()->filters,
              (QStringList{"PNG (*.png)", "JPEG (*.jpg)", "BMP (*.bmp)", QStringLiteral("Tüm Dosyalar (*.*)")}));
    EXPECT_EQ(status(), "önce");

    // The first bytes of the file show which encoder ran. The loaded photo is a PNG, so the format
    // has to come from the chosen name, and sonuc.JPG shows that case does not matter.
    const struct {
        const char* name;
        QByteArray magic;
    } formats[] = {{"sonuc.JPG", "\xFF\xD8\xFF"},
                   {"sonuc.jpeg", "\xFF\xD8\xFF"},
                   {"sonuc.png", "\x89PNG"},
                   {"sonuc.bmp", "BM"}};
    for (const auto& f : formats) {
        dialogs->file_answers.push_back(path(f.name));
        app->save_image();
        finish_jobs();
        QFile out(path(f.name));
        ASSERT_TRUE(out.open(QIODevice::ReadOnly)) << f.name;
        EXPECT_TRUE(out.readAll().startsWith(f.magic)) << f.name;
        EXPECT_EQ(dialogs->last()->kind, "info");
        EXPECT_EQ(dialogs->last()->title, QStringLiteral("Başarılı"));
        // The photo made by the test carries no metadata, and the dialog says so.
        EXPECT_EQ(dialogs->last()->text,
                  QStringLiteral("Görüntü başarıyla kaydedildi:\n") + path(f.name) +
                      QStringLiteral("\n\n🧹 Kaldırılan üst veri yok: fotoğrafta üst veri bulunmuyordu"));
        EXPECT_EQ(status(), QStringLiteral("💾 Kaydedildi"));
    }

    // The last good save left its own status text, so it is overwritten here to make a change by a
    // failed save visible.
    app->widgets().status_label->setText("önce");
    // The first path lies in a folder that does not exist. The second has .png in the middle, but
    // only its last extension counts, and no encoder knows that one.
    for (const QString& bad : {path("yok/klasör/sonuc.png"), path("sonuc.png.bilinmeyen")}) {
        dialogs->file_answers.push_back(bad);
        app->save_image();
        finish_jobs();
        EXPECT_EQ(dialogs->last()->kind, "error");
        EXPECT_EQ(dialogs->last()->title, "Hata");
        EXPECT_TRUE(dialogs->last()->text.startsWith(QStringLiteral("Kaydetme hatası:\n")))
            << dialogs->last()->text.toStdString();
        EXPECT_EQ(status(), "önce");
    }
}

TEST_F(ImagingWindow, ApplyWarnsInOrderAndChangesNothing) {
    // The steps build on each other and must stay in this order: no photo, then a photo without
    // faces, then faces of which none is ticked. Each one removes the cause of the warning before
    // it.
    const struct {
        std::function<void()> prepare;
        QString text;
    } steps[] = {
        {[] {}, QStringLiteral("Önce bir fotoğraf yükleyin!")},
        {[this] { ASSERT_TRUE(load_photo(write_photo("p.png", 80, 60))); },
         QStringLiteral("Önce yüz algılayın veya manuel çizin!")},
        {[this] {
             app->session().set_faces({{1, 1, 20, 20}, {30, 30, 50, 50}}, {false, false});
         },
         QStringLiteral("Bulanıklaştırmak için en az bir yüz seçin!")},
    };
    for (const auto& step : steps) {
        step.prepare();
        app->widgets().status_label->setText("durum");
        const uchar* result = app->session().processed_image().data;
        app->apply_blur();
        finish_jobs();
        ASSERT_EQ(dialogs->last()->kind, "warning");
        EXPECT_EQ(dialogs->last()->title, QStringLiteral("Uyarı"));
        EXPECT_EQ(dialogs->last()->text, step.text);
        EXPECT_EQ(app->session().processed_image().data, result);
        EXPECT_EQ(status(), "durum");
        // A refused apply must not record a state, or undo would have a step that changes nothing.
        EXPECT_TRUE(app->session().undo_stack().empty());
    }
}

TEST_F(ImagingWindow, ApplyRebuildsFromThePhotoForTheSelectedFaces) {
    load_with_faces();
    // The clone has its own pixels, so it would reveal a style that wrote into the session's
    // original.
    const cv::Mat photo = app->session().original_image().clone();
    // The order matters twice: gaussian follows color so that leftovers of the fill would show,
    // and the unknown style comes last because the check after the loop looks at its result. Where
    // the strength was raised to hide the face, the status gains a second line.
    const struct {
        const char* style;
        const char* status;
    } styles[] = {
        {"emoji", "✅ 2 yüz - Emoji"},
        {"pixelate", "✅ 2 yüz - Pikselleştirme\n🛡️ 2 yüzde seviye yüzü gizleyecek kadar artırıldı"},
        {"black", "✅ 2 yüz - Siyah Kutu"},
        {"color", "✅ 2 yüz - Renk Dolgusu"},
        {"gaussian", "✅ 2 yüz - Blur\n🛡️ 2 yüzde seviye yüzü gizleyecek kadar artırıldı"},
        {"sepia", "✅ 2 yüz - İşlem"},
    };
    for (const auto& s : styles) {
        app->controls().blur_style.set(QString::fromUtf8(s.style));
        app->apply_blur();
        finish_jobs();
        EXPECT_EQ(status(), QString::fromUtf8(s.status));
        EXPECT_TRUE(same_pixels(app->session().original_image(), photo)) << "the photo as loaded was changed";
        // Built from the photo: what is outside the two grown regions is the photo itself.
        cv::Mat expected = photo.clone();
        // Only the ticked boxes are exempted, so a change to the unticked middle face fails the
        // comparison.
        for (size_t i : {0u, 2u}) {
            // The result is copied into the expected image inside the grown region, which makes
            // those pixels equal by construction and leaves only the pixels outside to be judged.
            const FaceBox r = _expand_face_box(app->session().face_locations()[i], 0.15, photo.cols, photo.rows);
            app->session()
                .processed_image()(cv::Rect(r.x1, r.y1, r.width(), r.height()))
                .copyTo(expected(cv::Rect(r.x1, r.y1, r.width(), r.height())));
        }
        EXPECT_TRUE(same_pixels(app->session().processed_image(), expected)) << s.style;
        // Row 80, column 70 is the centre of the first box: (20 + 120) / 2 = 70 and (20 + 140) / 2
        // = 80. A sum above 150 means an average above 50 per channel.
        if (std::string(s.style) == "gaussian") {
            // The colour fill before it is gone: the blur started from the photo's noise.
            const cv::Vec3b centre = app->session().processed_image().at<cv::Vec3b>(80, 70);
            EXPECT_GT(centre[0] + centre[1] + centre[2], 150);
        }
    }
    // The result is now that of the unknown style. It equals the bare photo, so the styles applied
    // before it have left no trace either.
    EXPECT_TRUE(same_pixels(app->session().processed_image(), photo)) << "an unknown style changed pixels";
    EXPECT_EQ(app->session().face_locations().size(), 3u);
    EXPECT_EQ(app->session().selected_faces(), (std::vector<bool>{true, false, true}));
}

// Saving a result that leaves ticked faces as they are would publish them: the window asks first,
// with no as the answer Enter gives.
TEST_F(ImagingWindow, SavingAsksBeforeWritingTickedFacesInTheClear) {
    const QString ticked =
        QStringLiteral("⚠️ İşaretli 2 yüz henüz bulanıklaştırılmadı. Yine de kaydedilsin mi?");
    const QString none_hidden = QStringLiteral(
        "⚠️ Bu görüntüde hiçbir yüz gizlenmedi: yüzler algılanıp bulanıklaştırılmadan kaydedilirse "
        "fotoğraf olduğu gibi, yüzler açıkta kaydedilir.\n\nYine de kaydedilsin mi?");
    // The answer matters only where a question is expected. The applied cases carry a no on
    // purpose: their file must be written all the same, which shows that nobody was asked.
    const struct {
        const char* name;
        std::function<void()> prepare;
        bool asked;
        bool answer;
        QString question;
    } cases[] = {
        {"ticked, not applied, no", [] {}, true, false, ticked},
        {"ticked, not applied, yes", [] {}, true, true, ticked},
        {"applied",
         [this] {
             app->apply_blur();
             finish_jobs();
         },
         false,
         false,
         {}},
        {"applied, then undone",
         [this] {
             app->apply_blur();
             finish_jobs();
             app->undo();
         },
         true, false, ticked},
        {"applied, then undone and redone",
         [this] {
             app->apply_blur();
             finish_jobs();
             app->undo();
             app->redo();
         },
         false,
         false,
         {}},
        {"none ticked, no",
         [this] {
             app->session().set_selection({false, false, false});
         },
         true, false, none_hidden},
        {"none ticked, yes",
         [this] {
             app->session().set_selection({false, false, false});
         },
         true, true, none_hidden},
        {"nothing detected", [this] { app->session().set_faces({}, {}); }, true, false, none_hidden},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load_with_faces();
        c.prepare();
        // Cleared after the preparation, so that the first entry is the first dialog of the save
        // itself.
        dialogs->shown.clear();
        // Both answer lists are replaced, not extended, because a case may leave its answer
        // unused: a declined question never reaches the file dialog, and an applied result never
        // asks.
        dialogs->yes_no_answers = {c.answer};
        // Since c refers into the array, the pointer difference is the index of the case. Each
        // case gets its own file name, so a file from an earlier case cannot satisfy the check for
        // existence.
        const QString out = path(QStringLiteral("kayit-%1.png").arg(&c - cases));
        dialogs->file_answers = {out};
        app->save_image();
        finish_jobs();
        ASSERT_FALSE(dialogs->shown.empty());
        const auto& first = dialogs->shown.front();
        if (c.asked) {
            EXPECT_EQ(first.kind, "question");
            EXPECT_EQ(first.title, QStringLiteral("Uyarı"));
            EXPECT_EQ(first.text, c.question);
            EXPECT_TRUE(first.no_by_default);
        } else {
            EXPECT_EQ(first.kind, "save_file");
        }
        // The file exists if there was no question or if it was answered with yes. For the first
        // case that is !true || false, so no file may appear.
        EXPECT_EQ(QFileInfo::exists(out), !c.asked || c.answer);
    }
}

TEST_F(ImagingWindow, ThePrivacyFloorBoxSwitchesTheFloorAndIsKept) {
    ASSERT_NE(app->widgets().privacy_floor_check, nullptr);
    EXPECT_EQ(app->widgets().privacy_floor_check->text(), QStringLiteral("🛡️ Tanınmazlık güvencesi"));
    EXPECT_TRUE(app->widgets().privacy_floor_check->isChecked());
    load_with_faces();
    app->apply_blur();
    finish_jobs();
    // Cloned so that the comparison after the second apply still has the pixels made with the
    // floor on.
    const cv::Mat floored = app->session().processed_image().clone();

    // click() goes through the button as a user would and emits clicked, which setChecked() does
    // not.
    app->widgets().privacy_floor_check->click();
    EXPECT_FALSE(app->controls().privacy_floor);
    EXPECT_FALSE(privacy_floor(load_settings()));
    app->apply_blur();
    finish_jobs();
    // With the floor off, the line about raised strength is missing from the status.
    EXPECT_EQ(status(), QStringLiteral("✅ 2 yüz - Blur"));
    EXPECT_FALSE(same_pixels(app->session().processed_image(), floored)) << "strength 3 alone is the weaker blur";

    app->widgets().privacy_floor_check->click();
    EXPECT_TRUE(privacy_floor(load_settings()));
}

TEST_F(ImagingWindow, ApplyErrorsAreReported) {
    load_with_faces();
    const uchar* result = app->session().processed_image().data;
    // The color style is chosen because it needs blur_color, and the text set next cannot be read
    // as a colour.
    app->controls().blur_style.set("color");
    app->controls().blur_color = "renk değil";
    const QString before = status();
    app->apply_blur();
    finish_jobs();
    EXPECT_EQ(dialogs->last()->kind, "error");
    EXPECT_EQ(dialogs->last()->title, "Hata");
    EXPECT_TRUE(dialogs->last()->text.startsWith(QStringLiteral("İşlem hatası:\n")));
    // The failed job must leave the old result in place, not a half-finished or empty one.
    EXPECT_EQ(app->session().processed_image().data, result);
    EXPECT_EQ(status(), before) << "the status returns to the text before the work";
}

TEST_F(ImagingWindow, ResetStartsOverFromThePhoto) {
    app->widgets().status_label->setText("boş");
    // Without a photo, reset does nothing and stays silent, unlike save and apply, which warn.
    app->reset_image();
    EXPECT_EQ(status(), "boş");
    EXPECT_TRUE(dialogs->shown.empty());

    load_with_faces();
    app->controls().blur_style.set("black");
    app->apply_blur();
    finish_jobs();
    // Set by hand so that the empty label at the end shows that reset cleared it.
    app->widgets().face_count_label->setText("3 yüz");
    app->reset_image();
    EXPECT_TRUE(same_pixels(app->session().processed_image(), app->session().original_image()));
    // Equal pixels are not enough: the result needs a buffer of its own, or drawing into it would
    // alter the photo.
    EXPECT_NE(app->session().processed_image().data, app->session().original_image().data);
    EXPECT_TRUE(app->session().face_locations().empty());
    EXPECT_TRUE(app->session().selected_faces().empty());
    EXPECT_EQ(status(), QStringLiteral("🔄 Sıfırlandı"));
    EXPECT_EQ(app->widgets().face_count_label->text(), QString());
}

// Loading, applying a style to and saving a 24 MP photo run off the UI thread: each call
// returns with its work still in flight, the conflicting buttons wait, and the event loop keeps
// serving a timer until the result lands.
TEST_F(ImagingWindow, LargePhotoLoadsAppliesAndSavesWhileTheEventLoopRuns) {
    GIZLOVA_PLAIN_SUITE_ONLY("a 24 MP photo is too slow under the sanitizers");
    cv::Mat large(4000, 6000, CV_8UC3, cv::Scalar(90, 140, 200));
    cv::circle(large, {3000, 2000}, 900, cv::Scalar(20, 40, 60), cv::FILLED);
    const QString in = path("buyuk.bmp");
    write_photo_rgb(large, in.toStdString());
    // Frees the 72 MB of pixels before the app loads its own copy.
    large.release();

    int ticks = 0;
    QTimer ticker;
    // An interval of 0 fires each time the event loop has dealt with its pending events, so the
    // count shows whether the loop was running.
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start();
    // Starts a job, checks that it is still in flight, then counts the ticks until it lands.
    const auto while_in_flight = [&](const char* job, const std::function<void()>& start,
                                     const std::function<bool()>& landed) {
        start();
        EXPECT_TRUE(app->busy()) << job;
        // No events are processed between the start and this check, so a result that is already
        // there must have been made inside the call.
        EXPECT_FALSE(landed()) << job << " ran on the UI thread";
        EXPECT_FALSE(app->widgets().blur_btn->isEnabled()) << job;
        EXPECT_FALSE(app->widgets().save_btn->isEnabled()) << job;
        EXPECT_FALSE(app->widgets().reset_btn->isEnabled()) << job;
        // Counting restarts here, so ticks from the start of the job do not hide a loop that
        // stalls while the work runs.
        ticks = 0;
        finish_jobs();
        EXPECT_TRUE(landed()) << job;
        EXPECT_GT(ticks, 0) << job << ": the event loop stood still";
        EXPECT_TRUE(app->widgets().blur_btn->isEnabled()) << job;
    };

    while_in_flight(
        "load", [&] { app->load_image_from_path(in); }, [&] { return app->session().original_image().cols == 6000; });

    // The photo is encoded for the edit history on a worker, so the snapshot the apply records
    // costs the UI thread no encoding.
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->session().engine().snapshot_encoding_ready(); }, 30000));
    app->session().set_faces({{2200, 1200, 3800, 2800}}, {true});
    // Holding the old result keeps its buffer in use, so a new one must have a different address
    // and the pointer comparison can be relied on.
    const cv::Mat before = app->session().processed_image();
    while_in_flight(
        "apply", [&] { app->apply_blur(); }, [&] { return app->session().processed_image().data != before.data; });
    EXPECT_EQ(app->session().engine().snapshot_encodings(), 0) << "a snapshot was encoded on the UI thread";
    EXPECT_TRUE(QTest::qWaitFor([&] { return app->session().engine().snapshot_encoding_ready(); }, 30000))
        << "the result is encoded for the next snapshot too";
    EXPECT_TRUE(status().startsWith(QStringLiteral("✅ 1 yüz - Blur"))) << status().toStdString();

    const QString out = path("sonuc.bmp");
    dialogs->file_answers.push_back(out);
    while_in_flight(
        "save", [&] { app->save_image(); }, [&] { return dialogs->last()->kind == "info"; });
    // The pixels alone take 6000 * 4000 * 3 = 72,000,000 bytes in an uncompressed BMP, and the
    // header puts a complete file above that.
    EXPECT_GT(QFileInfo(out).size(), 72'000'000);
    EXPECT_EQ(status(), QStringLiteral("💾 Kaydedildi"));
}

// A later load wins: the earlier photo, read after it, never replaces it.
TEST_F(ImagingWindow, ALaterLoadWins) {
    // The first photo has 630,000 pixels and the second 600, so the first is likely to be ready
    // last, which is the order that could overwrite the newer photo.
    const QString first = write_photo("birinci.png", 900, 700);
    const QString second = write_photo("ikinci.png", 30, 20);
    app->load_image_from_path(first);
    // Started before any job is finished, so both loads are under way together.
    app->load_image_from_path(second);
    finish_jobs();
    EXPECT_EQ(app->session().original_image().size(), cv::Size(30, 20));
    EXPECT_EQ(status(), QStringLiteral("📷 ikinci.png"));
    // The load that was overtaken is dropped without an error dialog.
    EXPECT_TRUE(dialogs->shown.empty());
}

}  // namespace
}  // namespace gizlova::testing
