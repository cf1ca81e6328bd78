// The review's photo view on its own: the main canvas's zoom rules, zooming about the pointer,
// panning, clicks landing on the photo point under them, and a repaint that resamples nothing.

#include <gtest/gtest.h>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <memory>

#include "app/batch/ui_review_window.h"
#include "view/view_layout.h"

namespace gizlova {
namespace {

class ReviewViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        view = std::make_unique<ReviewPhotoView>(nullptr);
        view->resize(600, 400);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        ReviewPhoto photo;
        photo.path = "a.png";
        photo.width = 400;
        photo.height = 200;
        ReviewFace face;
        face.box = FaceBox{100, 50, 160, 110};
        photo.faces.push_back(face);
        // The shown copy is half the photo's size, as a large photo's is.
        auto shown = std::make_shared<ReviewShownPhoto>();
        shown->rgb = cv::Mat(100, 200, CV_8UC3, cv::Scalar(90, 120, 150));
        shown->scale = 0.5;
        view->show_photo(photo, shown, 0.15);
    }

    QWidget* surface() const { return view->viewport(); }

    void wheel(QPointF at, int delta) {
        QWheelEvent event(at, surface()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(surface(), &event);
    }

    std::unique_ptr<ReviewPhotoView> view;
};

TEST_F(ReviewViewTest, ZoomsInStepsOfTheMainCanvasWithinItsBounds) {
    const QPointF centre(300, 200);
    wheel(centre, 120);
    EXPECT_DOUBLE_EQ(view->zoom(), kZoomStep);
    // A large turn is one step, as on the main canvas.
    wheel(centre, 600);
    EXPECT_DOUBLE_EQ(view->zoom(), kZoomStep * kZoomStep);
    for (int i = 0; i < 40; ++i) wheel(centre, 120);
    EXPECT_DOUBLE_EQ(view->zoom(), kZoomMax);
    for (int i = 0; i < 80; ++i) wheel(centre, -120);
    EXPECT_DOUBLE_EQ(view->zoom(), kZoomMin);
}

TEST_F(ReviewViewTest, TheWheelKeepsThePhotoPointUnderThePointer) {
    const QPointF at(200, 150);
    const QPointF before = view->to_photo(at);
    for (int i = 0; i < 3; ++i) wheel(at, 120);
    const QPointF after = view->to_photo(at);
    // Within a canvas pixel: the pan is whole pixels.
    EXPECT_NEAR(after.x(), before.x(), 1.0 / view->scale());
    EXPECT_NEAR(after.y(), before.y(), 1.0 / view->scale());
    EXPECT_NEAR(view->to_screen(before).x(), at.x(), 1.0);
}

TEST_F(ReviewViewTest, ARightDragPansThePhotoWithThePointerAndALeftClickDoesNotEndIt) {
    const QPoint from(300, 200), to(340, 230);
    const QPointF grabbed = view->to_photo(from);
    QTest::mousePress(surface(), Qt::RightButton, {}, from);
    QTest::mouseMove(surface(), (from + to) / 2);
    QTest::mouseClick(surface(), Qt::LeftButton, {}, (from + to) / 2);
    QTest::mouseMove(surface(), to);
    QTest::mouseRelease(surface(), Qt::RightButton, {}, to);
    EXPECT_NEAR(view->to_photo(to).x(), grabbed.x(), 1e-9);
    EXPECT_NEAR(view->to_photo(to).y(), grabbed.y(), 1e-9);
    // Once released, moving the pointer pans no more.
    QTest::mouseMove(surface(), from);
    EXPECT_NEAR(view->to_photo(to).x(), grabbed.x(), 1e-9);
}

TEST_F(ReviewViewTest, AClickNamesThePhotoPointAndARepaintResamplesNothing) {
    int clicked_x = -1, clicked_y = -1;
    view->on_click = [&](int x, int y) {
        clicked_x = x;
        clicked_y = y;
    };
    const int renders = view->renders();
    EXPECT_GT(renders, 0);
    view->repaint();
    view->viewport()->repaint();
    EXPECT_EQ(view->renders(), renders);
    QTest::mouseClick(surface(), Qt::LeftButton, {}, view->to_screen({130.5, 80.5}).toPoint());
    EXPECT_NEAR(clicked_x, 130, 1);
    EXPECT_NEAR(clicked_y, 80, 1);
    EXPECT_EQ(view->renders(), renders) << "a click on no face changes nothing on the screen";
}

}  // namespace
}  // namespace gizlova
