/*
 * Drives the application window through loading, zooming, panning, resizing and comparing, and
 * checks what the canvas ends up showing. After an action the tests recompute the layout from the
 * window's current canvas size, zoom and pan, and compare it with the stored view state. The
 * pixels of the canvas item are then compared with a fresh PictureRenderer's output for the same
 * area. Most tests call the window's handlers directly with CanvasEvent values, and the last one
 * sends real Qt events. Background work has to be finished before its result is checked.
 */
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <opencv2/imgproc.hpp>

#include "support/photo_app_fixture.h"
#include "view/picture_renderer.h"
#include "view/view_layout.h"

namespace gizlova::testing {
namespace {

// Adds to the photo fixture the checks that tie three things together: the view state, the layout
// arithmetic and the pixmap on the canvas.
class ViewWindow : public PhotoAppTest {
protected:
    // A failed ASSERT returns from this helper alone; the calling test goes on.
    void load(int width = 600, int height = 400) { ASSERT_TRUE(load_photo(write_photo("photo.bmp", width, height))); }
    // Reads zoom, pan and canvas size at the moment of the call, so call it after the action being
    // tested. Only the size of the image matters, not its pixels.
    ViewLayout expected_layout(const cv::Mat& image) const {
        return compute_view_layout(app->widgets().canvas->canvas_width(), app->widgets().canvas->canvas_height(),
                                   image.cols, image.rows, app->view().zoom_level, app->view().pan_offset_x,
                                   app->view().pan_offset_y);
    }
    // The layout values are those of the arithmetic, and the canvas shows that part of the
    // resampled picture which covers the canvas.
    void expect_shows(const cv::Mat& image) {
        const ViewLayout layout = expected_layout(image);
        EXPECT_DOUBLE_EQ(app->view().display_scale, layout.scale);
        EXPECT_EQ(app->view().display_offset_x, layout.offset_x);
        EXPECT_EQ(app->view().display_offset_y, layout.offset_y);
        const auto* item = picture_item();
        ASSERT_NE(item, nullptr);
        // RGB32 has four bytes per pixel, in the order B, G, R, 255 on a little-endian machine,
        // which matches the renderer's output byte for byte.
        const QImage shown = item->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
        // The item may hold just a part of the picture. Its canvas position minus the picture's
        // offset tells which part: an item at x = 0 with offset -450 starts at column 450 of the
        // resampled picture.
        const cv::Rect area(int(item->pos().x()) - layout.offset_x, int(item->pos().y()) - layout.offset_y,
                            shown.width(), shown.height());
        PictureRenderer renderer;
        renderer.set_source(image);
        // The intersection equals the area only if the area lies wholly inside the picture, which
        // must hold before it is rendered below.
        ASSERT_TRUE((area & cv::Rect(0, 0, layout.width, layout.height)) == area);
        // A fresh renderer: any area of it equals that part of the whole picture (renderer tests).
        const cv::Mat expected = renderer.render(layout.width, layout.height, area);
        // Wraps the image's memory without copying, so shown must outlive it. The step is passed
        // on because a QImage line may be longer than its pixels, and constBits avoids a detached
        // copy.
        const cv::Mat got(shown.height(), shown.width(), CV_8UC4, const_cast<uchar*>(shown.constBits()),
                          size_t(shown.bytesPerLine()));
        EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0);
        // Everything of the picture that falls on the canvas is there.
        const cv::Rect visible = cv::Rect(-layout.offset_x, -layout.offset_y, app->widgets().canvas->canvas_width(),
                                          app->widgets().canvas->canvas_height()) &
                                 cv::Rect(0, 0, layout.width, layout.height);
        EXPECT_TRUE((visible & area) == visible);
    }
    int image_items() const {
        int n = 0;
        // Tries a range of ids instead of trusting canvas_image_id, so an old picture left behind
        // is counted too. The cast gives null for items of other kinds.
        for (int id = 1; id < 10000; ++id)
            n += dynamic_cast<const QGraphicsPixmapItem*>(app->widgets().canvas->item(id)) != nullptr;
        return n;
    }
};

TEST_F(ViewWindow, ShowsThePhotoFittedAndReplacesTheItem) {
    // With a size of 1 the layout would fall back to 800 x 600 and the checks would not describe
    // the real canvas.
    ASSERT_GT(app->widgets().canvas->canvas_width(), 1) << "the canvas is not laid out";
    load();
    expect_shows(app->session().original_image());
    const auto first = app->widgets().canvas_image_id;
    app->display_image(app->session().processed_image());
    // Drawing again creates a new item under a new id and must remove the old one, or pictures
    // would pile up on the canvas.
    EXPECT_NE(app->widgets().canvas_image_id, first);
    EXPECT_FALSE(app->widgets().canvas->has_item(first));
    EXPECT_EQ(image_items(), 1);
    // A null image draws nothing.
    const auto item = app->widgets().canvas_image_id;
    app->display_image(cv::Mat());
    EXPECT_EQ(app->widgets().canvas_image_id, item);
}

// Whatever changes the canvas's size, the picture (or the overlay over it) is laid out again:
// fitted and centred for the new size.
TEST_F(ViewWindow, ThePictureFollowsTheCanvasSize) {
    // Several rounds, so that events posted while handling the resize are delivered too.
    const auto settle = [] {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    };
    // Checks geometry and not pixels, because the same check serves the overlay, whose pixels
    // differ from the photo's.
    const auto expect_laid_out = [&](const char* what) {
        SCOPED_TRACE(what);
        const ViewLayout layout = expected_layout(app->session().original_image());
        EXPECT_DOUBLE_EQ(app->view().display_scale, layout.scale);
        EXPECT_EQ(app->view().display_offset_x, layout.offset_x);
        EXPECT_EQ(app->view().display_offset_y, layout.offset_y);
        const auto* item = picture_item();
        ASSERT_NE(item, nullptr);
        const cv::Rect visible = cv::Rect(-layout.offset_x, -layout.offset_y, app->widgets().canvas->canvas_width(),
                                          app->widgets().canvas->canvas_height()) &
                                 cv::Rect(0, 0, layout.width, layout.height);
        // The item must start exactly at the visible part. Its width may exceed that part, hence
        // the looser check on the next line.
        EXPECT_EQ(item->pos(), QPointF(layout.offset_x + visible.x, layout.offset_y + visible.y));
        EXPECT_GE(item->pixmap().width(), visible.width);
    };
    load();
    // Leaves a maximised state, if there is one, so that the resizes below set the window's size.
    app->showNormal();
    const struct {
        const char* what;
        bool overlay;
        QSize window;
    } cases[] = {
        {"picture, window enlarged", false, {1500, 1000}},
        {"picture, window made small", false, {700, 500}},
        {"overlay, window enlarged", true, {1400, 1100}},
        {"overlay, window made narrow", true, {800, 900}},
    };
    for (const auto& c : cases) {
        // Each case sets up its own faces and picture, since the previous case may have left an
        // overlay behind.
        if (c.overlay) {
            app->session().set_faces({{20, 20, 120, 140}}, {true});
            app->update_preview_with_selection();
        } else {
            app->session().set_faces({}, {});
            app->display_image(app->session().original_image());
        }
        const QSize before(app->widgets().canvas->canvas_width(), app->widgets().canvas->canvas_height());
        app->resize(c.window);
        settle();
        // If the canvas kept its size, the old layout would still be right and the check below
        // would prove nothing.
        ASSERT_NE(QSize(app->widgets().canvas->canvas_width(), app->widgets().canvas->canvas_height()), before)
            << c.what;
        expect_laid_out(c.what);
    }

    // A photo opened before the window is shown (gizlova PHOTO) is fitted once the canvas has its size.
    FaceBlurApp second(dialogs);
    // The photo is opened and its jobs are finished while the window is still hidden, so the
    // layout made then cannot be the final one. Showing the window has to trigger a new fit.
    open_photo_at_start(second, write_photo("early.bmp", 900, 300));
    finish_window_jobs(second);
    ASSERT_TRUE(second.session().has_photo());
    second.show();
    settle();
    ASSERT_GT(second.widgets().canvas->canvas_width(), 1);
    // expected_layout reads the fixture's own window, so the layout for the second one is worked
    // out from the photo's size at zoom 1 without pan.
    const ViewLayout layout = compute_view_layout(second.widgets().canvas->canvas_width(),
                                                  second.widgets().canvas->canvas_height(), 900, 300, 1.0, 0, 0);
    EXPECT_EQ(second.view().display_offset_x, layout.offset_x);
    EXPECT_EQ(second.view().display_offset_y, layout.offset_y);
    EXPECT_DOUBLE_EQ(second.view().display_scale, layout.scale);
}

TEST_F(ViewWindow, ZoomStepsWheelAndReset) {
    // Without a photo the wheel does nothing and the keys only change the level.
    app->on_mouse_wheel(CanvasEvent{10, 10, Qt::NoButton, Qt::NoButton, Qt::NoModifier, 120});
    EXPECT_EQ(app->view().zoom_level, 1.0);
    app->zoom_in();
    EXPECT_DOUBLE_EQ(app->view().zoom_level, 1.2);
    // The id stays 0 as long as no picture has been drawn.
    EXPECT_EQ(app->widgets().canvas_image_id, 0);
    app->zoom_out();
    EXPECT_DOUBLE_EQ(app->view().zoom_level, 1.0);

    load();
    // Only the sign of the delta counts: 1, 120 and 720 each give one step, ending at 1.2 cubed =
    // 1.728. The -960 that follows takes one step back to 1.44, and a delta of 0 changes nothing.
    for (const int delta : {1, 120, 720}) {
        const double before = app->view().zoom_level;
        app->on_mouse_wheel(CanvasEvent{0, 0, Qt::NoButton, Qt::NoButton, Qt::NoModifier, delta});
        EXPECT_DOUBLE_EQ(app->view().zoom_level, before * 1.2) << delta;
    }
    app->on_mouse_wheel(CanvasEvent{0, 0, Qt::NoButton, Qt::NoButton, Qt::NoModifier, -960});
    EXPECT_DOUBLE_EQ(app->view().zoom_level, 1.2 * 1.2);
    app->on_mouse_wheel(CanvasEvent{});
    EXPECT_DOUBLE_EQ(app->view().zoom_level, 1.2 * 1.2);
    expect_shows(app->session().processed_image());

    // From 1.44 the limit is reached at the eleventh step; the remaining ones must leave the level
    // at 10.
    for (int i = 0; i < 20; ++i) app->zoom_in();
    EXPECT_EQ(app->view().zoom_level, 10.0);
    expect_shows(app->session().processed_image());
    // The photo is 600 wide, so the right side is the width of the whole picture at this zoom. The
    // stored image has to be narrower, as it covers just the region around the canvas.
    EXPECT_LT(app->widgets().canvas_image.width(), int(600 * app->view().display_scale))
        << "the whole enlarged picture was resampled";

    // Pan is set directly to give the reset something to clear.
    app->view().pan_offset_x = 40;
    app->reset_zoom();
    EXPECT_EQ(app->view().zoom_level, 1.0);
    EXPECT_EQ(app->view().pan_offset_x, 0);
    EXPECT_EQ(app->view().pan_offset_y, 0);
    expect_shows(app->session().processed_image());
}

TEST_F(ViewWindow, PanningMovesThePictureWithoutResampling) {
    load(3000, 2000);
    // Writing the level does not redraw, so refresh_display must follow. At zoom 3 the fitted side
    // is 0.95 x 3 = 2.85 times the canvas, which leaves hidden parts to pan to.
    app->view().zoom_level = 3.0;
    app->refresh_display();

    app->do_pan(CanvasEvent{50, 50});  // not panning yet
    EXPECT_EQ(app->view().pan_offset_x, 0);

    app->start_pan(CanvasEvent{100, 100, Qt::RightButton, Qt::RightButton});
    EXPECT_TRUE(app->view().is_panning);
    EXPECT_EQ(app->widgets().canvas->cursor_shape(), Qt::SizeAllCursor);
    // The offsets before the drag; the moves below must shift them by exactly the pan.
    const int x0 = app->view().display_offset_x, y0 = app->view().display_offset_y;
    app->do_pan(CanvasEvent{130, 90, Qt::NoButton, Qt::RightButton});
    // The first step may resample a margin around the view; the next small ones only move it.
    const qint64 picture = picture_item()->pixmap().cacheKey();
    app->do_pan(CanvasEvent{135, 85, Qt::NoButton, Qt::RightButton});
    // Moves add up: 30 + 5 = 35 across and -10 - 5 = -15 down. The start point follows the
    // pointer, so each move adds only the distance since the last one.
    EXPECT_EQ(app->view().pan_offset_x, 35);
    EXPECT_EQ(app->view().pan_offset_y, -15);
    EXPECT_EQ(app->view().pan_start_x, 135);
    EXPECT_EQ(app->view().display_offset_x, x0 + 35);
    EXPECT_EQ(app->view().display_offset_y, y0 - 15);
    EXPECT_EQ(picture_item()->pixmap().cacheKey(), picture);
    expect_shows(app->session().processed_image());

    // A long drag brings new parts into view; they are resampled.
    app->do_pan(CanvasEvent{1135, 885, Qt::NoButton, Qt::RightButton});
    expect_shows(app->session().processed_image());

    app->widgets().canvas->set_cursor_shape(Qt::CrossCursor);  // drawing mode's cursor
    // Ending the pan sets the arrow whatever cursor was there before, as the cross set above
    // shows.
    app->stop_pan(CanvasEvent{1135, 885, Qt::RightButton});
    EXPECT_FALSE(app->view().is_panning);
    EXPECT_EQ(app->widgets().canvas->cursor_shape(), Qt::ArrowCursor);

    // Loading another photo keeps zoom and pan.
    load(800, 600);
    EXPECT_EQ(app->view().zoom_level, 3.0);
    // 35 from the small moves plus 1135 - 135 = 1000 from the long one.
    EXPECT_EQ(app->view().pan_offset_x, 1035);
    expect_shows(app->session().original_image());
}

TEST_F(ViewWindow, TooSmallToDrawStillUpdatesTheLayout) {
    load();
    const auto item = app->widgets().canvas_image_id;
    ASSERT_TRUE(load_photo(write_photo("thin.png", 10, 900)));
    EXPECT_NE(app->widgets().canvas_image_id, item);
    bool undrawable_seen = false;
    // Twelve steps down from 1.0 give about 0.112 and the thirteenth stops at 0.1. On a canvas 600
    // high the photo starts about 6.3 pixels wide and falls below one pixel at the eleventh step.
    for (int i = 0; i < 13; ++i) {
        // Taken before zooming, so that an undrawable step can be seen to leave the last drawn
        // picture in place while the layout values move on.
        const auto shown = app->widgets().canvas_image_id;
        app->zoom_out();
        const ViewLayout layout = expected_layout(app->session().processed_image());
        EXPECT_DOUBLE_EQ(app->view().display_scale, layout.scale);
        EXPECT_EQ(app->view().display_offset_x, layout.offset_x);
        if (!layout.drawable()) {
            undrawable_seen = true;
            EXPECT_EQ(app->widgets().canvas_image_id, shown) << "a picture under one pixel was drawn";
        }
    }
    // Guards against a canvas so tall that the branch above is never entered.
    EXPECT_TRUE(undrawable_seen);
    EXPECT_EQ(app->view().zoom_level, 0.1);
    // One pixel left of the picture maps to a negative x, so callers must handle points outside
    // the image themselves.
    const auto [x, y] = app->canvas_to_img_coords(app->view().display_offset_x - 1, app->view().display_offset_y);
    EXPECT_LT(x, 0);
    EXPECT_EQ(y, 0);
}

TEST_F(ViewWindow, CompareShowsThePhotoAsLoadedWhileHeld) {
    // A known text, so that any change of the status by the two calls without a photo would be
    // noticed.
    app->widgets().status_label->setText("boş");
    app->show_original();
    app->show_processed();
    EXPECT_EQ(status(), "boş");
    EXPECT_EQ(app->widgets().canvas_image_id, 0);

    load();
    app->session().set_faces({{100, 100, 300, 300}}, {true});
    app->controls().blur_style.set("black");
    app->apply_blur();
    // The blur runs as a job; its result has to be in before the processed image is compared.
    finish_jobs();
    app->show_original();
    EXPECT_EQ(status(), QStringLiteral("👁️ Orijinal Görüntü (İşlenmemiş)"));
    expect_shows(app->session().original_image());
    app->show_processed();
    EXPECT_EQ(status(), QStringLiteral("✅ İşlenmiş Görüntü"));
    // Showing the original must leave the processed result untouched, so releasing brings it back.
    expect_shows(app->session().processed_image());
}

TEST_F(ViewWindow, RealWheelDragAndCompareButtonEvents) {
    if (!app->widgets().compare_btn) GTEST_SKIP() << "this window has no sidebar";
    load();
    // In a Qt scroll area the viewport, not the outer widget, receives mouse and wheel input, so
    // positions are relative to it.
    QWidget* surface = app->widgets().canvas->viewport();
    const QPoint at(200, 150);
    // An angle delta of 360 is three notches of a usual wheel, sent as one event.
    QWheelEvent wheel(at, surface->mapToGlobal(at), QPoint(), QPoint(0, 360), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(surface, &wheel);
    EXPECT_DOUBLE_EQ(app->view().zoom_level, 1.2) << "one step per wheel event, whatever the delta";

    QMouseEvent press(QEvent::MouseButtonPress, QPointF(100, 100), surface->mapToGlobal(QPointF(100, 100)),
                      Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(surface, &press);
    EXPECT_EQ(app->widgets().canvas->cursor_shape(), Qt::SizeAllCursor);
    // As in real Qt input, a move names no button of its own and reports the right one as held;
    // the release names it and reports none held.
    QMouseEvent move(QEvent::MouseMove, QPointF(125, 80), surface->mapToGlobal(QPointF(125, 80)), Qt::NoButton,
                     Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(surface, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(125, 80), surface->mapToGlobal(QPointF(125, 80)),
                        Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(surface, &release);
    // 125 - 100 = 25 and 80 - 100 = -20, taken from the press and move positions; the release at
    // the same point adds nothing.
    EXPECT_EQ(app->view().pan_offset_x, 25);
    EXPECT_EQ(app->view().pan_offset_y, -20);
    EXPECT_FALSE(app->view().is_panning);
    EXPECT_EQ(app->widgets().canvas->cursor_shape(), Qt::ArrowCursor);
    expect_shows(app->session().processed_image());

    app->session().set_faces({{100, 100, 300, 300}}, {true});
    app->controls().blur_style.set("black");
    app->apply_blur();
    finish_jobs();
    // Press and release are sent separately because the original is visible only in between; a
    // full click would show just the end state.
    QTest::mousePress(app->widgets().compare_btn, Qt::LeftButton);
    EXPECT_EQ(status(), QStringLiteral("👁️ Orijinal Görüntü (İşlenmemiş)"));
    expect_shows(app->session().original_image());
    QTest::mouseRelease(app->widgets().compare_btn, Qt::LeftButton);
    EXPECT_EQ(status(), QStringLiteral("✅ İşlenmiş Görüntü"));
    expect_shows(app->session().processed_image());
}

}  // namespace
}  // namespace gizlova::testing
