// Places to check in the window: after a thorough run they are dashed rings, not faces; a click
// on one (or K) makes it a ticked face with an undo step, and the status line counts both.

#include <QLabel>
#include <QThread>
#include <chrono>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "detection/blazeface/blazeface.h"
#include "support/editing_fixture.h"
#include "support/test_portrait.h"

namespace gizlova::testing {
namespace {

const std::string kSource = GIZLOVA_SOURCE_DIR;

// The portrait blurred until its face scores just under the thorough threshold.
cv::Mat blurred_portrait() {
    cv::Mat blurred;
    cv::GaussianBlur(astronaut_rgb(), blurred, cv::Size(0, 0), 3.4);
    return blurred;
}

class CandidatesWindow : public EditingTest {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        app->detectors().face_detector =
            std::make_shared<BlazeFaceDetector>(kSource + "/resources/blaze_face_short_range.tflite");
        app->detectors().face_cascade.reset();
        app->detectors().profile_cascade.reset();
        app->detection()->thorough_check()->setChecked(true);
    }

    void detect() {
        app->detect_faces();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (app->detection_running() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
        ASSERT_FALSE(app->detection_running()) << "detection did not end";
        QCoreApplication::processEvents();
    }

    QPoint canvas_point(double x, double y) const {
        const double scale = app->view().display_scale;
        return QPoint(int(std::lround(app->view().display_offset_x + x * scale)),
                      int(std::lround(app->view().display_offset_y + y * scale)));
    }

    // The summary line in the status bar, beside the status line.
    QString summary() const {
        const QLabel* label = app->widgets().status_detail_label;
        return label->isHidden() ? QString() : label->text();
    }

    static QString line(int marked, std::size_t open) {
        QString text = QStringLiteral("✅ %1 yüz işaretlendi").arg(marked);
        if (open > 0) text += QStringLiteral(" · 🔎 %1 yer kontrol edilmeli").arg(open);
        return text;
    }
};

TEST_F(CandidatesWindow, AClickOnAPlaceToCheckMakesItATickedFaceAndUndoTakesItBack) {
    app->session().load(blurred_portrait());
    detect();
    // Nothing is treated silently: the face under the threshold is no face, but a place to check.
    EXPECT_TRUE(app->session().face_locations().empty());
    const FaceList open = app->open_candidates();
    ASSERT_FALSE(open.empty());
    const auto on_face = std::find_if(open.begin(), open.end(), [](const FaceBox& c) {
        return _box_iou(c, FaceBox{88, 37, 139, 88}) >= 0.5;
    });
    ASSERT_NE(on_face, open.end()) << "the blurred face is a place to check";
    const FaceBox face = *on_face;
    EXPECT_EQ(summary(), line(0, open.size()));
    const std::size_t undo_steps = app->session().undo_stack().size();

    // A real click in the dashed ring.
    QTest::mouseClick(canvas_surface(), Qt::LeftButton, {},
                      canvas_point((face.x1 + face.x2) / 2.0, (face.y1 + face.y2) / 2.0));
    ASSERT_EQ(app->session().face_locations(), FaceList{face});
    EXPECT_EQ(app->session().selected_faces(), std::vector<bool>{true});
    EXPECT_EQ(app->session().undo_stack().size(), undo_steps + 1);
    // The face is no place to check any more, nor is a box around it.
    const FaceList still_open = app->open_candidates();
    EXPECT_EQ(std::count(still_open.begin(), still_open.end(), face), 0);
    EXPECT_LT(still_open.size(), open.size());
    EXPECT_EQ(summary(), line(1, still_open.size()));

    // Applying treats the accepted face.
    app->apply_blur();
    finish_jobs();
    EXPECT_EQ(app->session().treated_faces(), FaceList{face});
    if (!still_open.empty()) {
        EXPECT_EQ(summary(), line(1, still_open.size()));
    }

    // Undo takes the face out again (and the result with it); it is a place to check once more.
    app->undo();
    app->undo();
    EXPECT_TRUE(app->session().face_locations().empty());
    EXPECT_EQ(app->open_candidates().size(), open.size());

    // K accepts the best place still to check.
    key(Qt::Key_K);
    ASSERT_EQ(app->session().face_locations().size(), 1u);
    EXPECT_EQ(app->session().face_locations()[0], open.front());
    EXPECT_EQ(app->session().selected_faces(), std::vector<bool>{true});
    EXPECT_EQ(dialogs->count("error"), 0);
    // The summary follows the ticks: it says what applying will cover.
    const std::size_t left = app->open_candidates().size();
    EXPECT_EQ(summary(), line(1, left));
    app->deselect_all_faces();
    EXPECT_EQ(summary(), line(0, left));
}

TEST_F(CandidatesWindow, APlaceToCheckIsDrawnAsADashedRing) {
    app->session().load(blurred_portrait());
    detect();
    const FaceList open = app->open_candidates();
    ASSERT_FALSE(open.empty());
    // The whole photo is on the canvas, so the canvas picture's pixels are display pixels.
    const QImage picture = app->widgets().canvas_image;
    ASSERT_FALSE(picture.isNull());
    // Sampled around the ring, some points are amber and some are the photo: dashes.
    const FaceBox& c = open.front();
    const double cx = (c.x1 + c.x2) / 2.0, cy = (c.y1 + c.y2) / 2.0;
    const double scale = app->view().display_scale;
    const double ring = 5 + 1.5;  // the ring's middle, in screen pixels outside the box
    const double rx = (c.x2 - c.x1) / 2.0 * scale + ring, ry = (c.y2 - c.y1) / 2.0 * scale + ring;
    int amber = 0, other = 0;
    for (int k = 0; k < 96; ++k) {
        const double a = k * 2 * M_PI / 96;
        const int x = int(std::lround(cx * scale + std::cos(a) * rx));
        const int y = int(std::lround(cy * scale + std::sin(a) * ry));
        if (x < 0 || y < 0 || x >= picture.width() || y >= picture.height()) continue;
        const QColor p = picture.pixelColor(x, y);
        const bool is_amber = std::abs(p.red() - 255) < 40 && std::abs(p.green() - 193) < 40 && p.blue() < 80;
        (is_amber ? amber : other) += 1;
    }
    EXPECT_GT(amber, 10);
    EXPECT_GT(other, 10) << "a full ring, not a dashed one";
}

}  // namespace
}  // namespace gizlova::testing
