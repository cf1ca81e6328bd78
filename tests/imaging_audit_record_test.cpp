// The record the window's save writes beside the photo when asked: the bytes in and out, every
// region with its source, the settings and the model, all by clicks on the window.

#include <QCheckBox>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <chrono>
#include <cmath>

#include "detection/blazeface/blazeface.h"
#include "imaging/image_io.h"
#include "support/editing_fixture.h"

namespace gizlova::testing {
namespace {

class AuditRecordWindow : public EditingTest {
protected:
    // Turns photo coordinates into a point on the canvas: with an offset of 10 and a scale of 2,
    // photo x 200 lands on 410. The view is read at each call, so the photo must be loaded first.
    QPoint on_canvas(double x, double y) const {
        return QPoint(int(std::lround(app->view().display_offset_x + x * app->view().display_scale)),
                      int(std::lround(app->view().display_offset_y + y * app->view().display_scale)));
    }
    // A failed ASSERT leaves just this helper, not the calling test; it prevents the click on a
    // null button, and the test then runs on, already marked as failed.
    void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Keeps the event loop turning while detection runs, for 60 seconds at the most, so a hang
    // becomes a failure. The last processEvents handles what was queued as detection ended, before
    // the caller looks at the faces.
    void finish_detection() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (app->detection_running() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
        ASSERT_FALSE(app->detection_running()) << "detection did not end";
        QCoreApplication::processEvents();
    }
    // Uses EXPECT because ASSERT cannot stand in a function that returns a value. A file that does
    // not open fails the test and gives an empty array.
    QByteArray bytes(const QString& file) {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
        return f.readAll();
    }
    std::string sha(const QString& file) {
        return QCryptographicHash::hash(bytes(file), QCryptographicHash::Sha256).toHex().toStdString();
    }
};

TEST_F(AuditRecordWindow, ASaveWritesTheRecordBesideThePhotoOnlyWhenAsked) {
    ASSERT_TRUE(QFile::copy(GIZLOVA_SOURCE_DIR "/tests/data/astronaut_256.jpg", path("uzay.jpg")));
    app->detectors().face_detector =
        std::make_shared<BlazeFaceDetector>(GIZLOVA_SOURCE_DIR "/resources/blaze_face_short_range.tflite");
    // The thorough setting is what the first region's source, "thorough", is checked against
    // further down.
    app->set_thorough_detection_enabled(true);
    ASSERT_TRUE(load_photo(path("uzay.jpg")));

    // A face the detector finds, one drawn by hand, both treated.
    click(app->widgets().detect_btn);
    finish_detection();
    ASSERT_EQ(app->session().face_locations().size(), 1u);
    key(Qt::Key_D);
    drag(on_canvas(200, 200), on_canvas(240, 250));
    ASSERT_EQ(app->session().face_locations().size(), 2u);
    click(app->widgets().blur_btn);
    finish_jobs();
    ASSERT_EQ(app->session().treated_faces().size(), 2u);

    // Off by default: a plain save writes the photo alone.
    ASSERT_FALSE(app->widgets().audit_record_check->isChecked());
    // The answer has to be queued before the click, since the save asks for its file name while
    // the click is being handled.
    dialogs->file_answers.push_back(path("duz.png"));
    click(app->widgets().save_btn);
    finish_jobs();
    ASSERT_TRUE(QFile::exists(path("duz.png")));
    EXPECT_FALSE(QFile::exists(path("duz.png.json")));

    // Clicks near the left edge at mid-height, where the box itself is drawn; the centre of a wide
    // widget can lie beyond its text, where a click does not toggle it.
    QTest::mouseClick(app->widgets().audit_record_check, Qt::LeftButton, {},
                      QPoint(8, app->widgets().audit_record_check->height() / 2));
    ASSERT_TRUE(app->widgets().audit_record_check->isChecked());
    dialogs->file_answers.push_back(path("kayitli.png"));
    click(app->widgets().save_btn);
    finish_jobs();
    EXPECT_EQ(dialogs->last()->kind, "info") << dialogs->last()->text.toStdString();
    ASSERT_TRUE(QFile::exists(path("kayitli.png.json")));
    // Text that is not valid JSON gives an empty object here, and the comparisons below then fail.
    // The record stays in memory, apart from the file it came from.
    const QJsonObject record = QJsonDocument::fromJson(bytes(path("kayitli.png.json"))).object();
    // Both hashes cover the files' bytes as they lie on disk, not the decoded pixels.
    EXPECT_EQ(record["input_sha256"].toString().toStdString(), sha(path("uzay.jpg")));
    EXPECT_EQ(record["output_sha256"].toString().toStdString(), sha(path("kayitli.png")));
    EXPECT_EQ(record["input"].toString(), path("uzay.jpg"));
    EXPECT_EQ(record["output"].toString(), path("kayitli.png"));
    EXPECT_EQ(record["status"].toString(), "processed");
    EXPECT_TRUE(record["reviewed"].toBool());
    EXPECT_EQ(record["program"].toString(), "Gizlova v" GIZLOVA_VERSION);
    EXPECT_EQ(record["model_sha256"].toString(), BlazeFaceDetector::kShippedModelSha256);
    EXPECT_EQ(record["settings"].toObject()["style"].toString(), "gaussian");
    // The treated regions are the result's, each with its source and the floor's raise.
    const QJsonArray regions = record["regions"].toArray();
    ASSERT_EQ(regions.size(), 2);
    const FaceList& treated = app->session().treated_faces();
    // Order matters: the detected face came first and the drawn one second, and region k is
    // compared with treated face k.
    const char* sources[] = {"thorough", "manual"};
    for (int k = 0; k < 2; ++k) {
        const QJsonObject r = regions[k].toObject();
        EXPECT_EQ(r["source"].toString(), sources[k]) << k;
        EXPECT_TRUE(r["treat"].toBool()) << k;
        EXPECT_TRUE(r["floor_raised"].toBool()) << k;  // strength 3 is weaker than these faces need
        // toInt gives 0 for a missing or non-numeric value, so a coordinate written as text would
        // not match its box.
        EXPECT_EQ((FaceBox{r["x1"].toInt(), r["y1"].toInt(), r["x2"].toInt(), r["y2"].toInt()}), treated[k]) << k;
    }
    EXPECT_EQ(record["raised_by_floor"].toInt(), 2);

    // The photo changed afterwards no longer matches its record.
    QFile output(path("kayitli.png"));
    // Append keeps the saved bytes and adds one at the end, enough to change the hash. The file is
    // closed before hashing so that the byte has reached it.
    ASSERT_TRUE(output.open(QIODevice::Append));
    output.write("x");
    output.close();
    EXPECT_NE(record["output_sha256"].toString().toStdString(), sha(path("kayitli.png")));
}

}  // namespace
}  // namespace gizlova::testing
