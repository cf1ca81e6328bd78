#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "view/picture_renderer.h"
#include "view/view_layout.h"

namespace gizlova {
namespace {

TEST(ViewLayout, FitsCentresAndShifts) {
    const struct {
        int cw, ch, iw, ih;
        double zoom;
        int pan_x, pan_y;
        double scale;
        int w, h, ox, oy;
    } cases[] = {
        {1000, 800, 2000, 1000, 1.0, 0, 0, 0.475, 950, 475, 25, 162},
        {1000, 800, 2000, 1000, 2.0, 0, 0, 0.95, 1900, 950, -450, -75},
        {1000, 800, 2000, 1000, 1.0, -30, 12, 0.475, 950, 475, -5, 174},
        {1, 1, 800, 600, 1.0, 0, 0, 0.95, 760, 570, 20, 15},  // not laid out yet: 800 x 600
        {1, 700, 400, 700, 1.0, 0, 0, 0.95, 380, 665, 210, 17},
        {801, 601, 100, 100, 1.0, 0, 0, 5.7095, 570, 570, 115, 15},
    };
    for (const auto& c : cases) {
        const ViewLayout l = compute_view_layout(c.cw, c.ch, c.iw, c.ih, c.zoom, c.pan_x, c.pan_y);
        EXPECT_NEAR(l.scale, c.scale, 1e-12) << c.iw << "x" << c.ih << " on " << c.cw << "x" << c.ch;
        EXPECT_EQ(l.width, c.w);
        EXPECT_EQ(l.height, c.h);
        EXPECT_EQ(l.offset_x, c.ox);
        EXPECT_EQ(l.offset_y, c.oy);
        EXPECT_TRUE(l.drawable());
    }
    // Below one pixel nothing is drawn, yet the layout is computed.
    const ViewLayout thin = compute_view_layout(800, 600, 10, 900, 0.1, 0, 0);
    EXPECT_EQ(thin.width, 0);
    EXPECT_FALSE(thin.drawable());
    EXPECT_NEAR(thin.scale, 600.0 / 900 * 0.95 * 0.1, 1e-15);
    EXPECT_EQ(floor_div(-5, 2), -3);
}

TEST(ViewLayout, ZoomStepsClampExactly) {
    double z = 1.0;
    for (int i = 0; i < 12; ++i) z = zoomed_in(z);
    EXPECT_LT(z, 10.0);
    z = zoomed_in(z);
    EXPECT_EQ(z, 10.0);
    EXPECT_EQ(zoomed_in(z), 10.0);
    EXPECT_NEAR(zoomed_out(z), 8.3333333333, 1e-9);
    z = 1.0;
    for (int i = 0; i < 12; ++i) z = zoomed_out(z);
    EXPECT_NEAR(z, 0.1121566, 1e-6);
    z = zoomed_out(z);
    EXPECT_EQ(z, 0.1);
    EXPECT_EQ(zoomed_out(z), 0.1);
}

TEST(ViewLayout, CanvasToImageIsNotClamped) {
    const auto [x, y] = canvas_to_image(25, 162, 0.475, 25, 162);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);
    const auto [ox, oy] = canvas_to_image(0, 1000, 0.475, 25, 162);
    EXPECT_NEAR(ox, -25 / 0.475, 1e-9);
    EXPECT_NEAR(oy, 838 / 0.475, 1e-9);
}

cv::Mat noise(int w, int h) {
    cv::Mat m(h, w, CV_8UC3);
    cv::RNG(3).fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

TEST(PictureRenderer, AnAreaIsExactlyThatPartOfTheWholePicture) {
    const cv::Mat source = noise(640, 480);
    PictureRenderer renderer;
    renderer.set_source(source);
    const struct {
        int w, h;
        cv::Rect area;
    } cases[] = {
        {150, 112, {10, 20, 60, 50}},     // strong reduction (box levels, then Lanczos)
        {500, 375, {100, 0, 200, 375}},   // mild reduction
        {1920, 1440, {700, 900, 300, 200}},  // enlargement
    };
    for (const auto& c : cases) {
        const cv::Mat whole = renderer.render(c.w, c.h, cv::Rect(0, 0, c.w, c.h));
        const cv::Mat part = renderer.render(c.w, c.h, c.area);
        ASSERT_EQ(part.size(), c.area.size());
        EXPECT_EQ(cv::norm(part, whole(c.area), cv::NORM_INF), 0) << c.w << "x" << c.h;
    }
}

TEST(PictureRenderer, KeepsColoursAndSizeOneIsIdentity) {
    const cv::Mat source = noise(64, 48);
    PictureRenderer renderer;
    renderer.set_source(source);
    cv::Mat out = renderer.render(64, 48, cv::Rect(0, 0, 64, 48)), rgb;
    cv::cvtColor(out, rgb, cv::COLOR_BGRA2RGB);
    EXPECT_LE(cv::norm(rgb, source, cv::NORM_INF), 1);

    const cv::Mat flat(900, 1200, CV_8UC3, cv::Scalar(200, 40, 10));
    renderer.set_source(flat);
    out = renderer.render(97, 73, cv::Rect(0, 0, 97, 73));
    cv::cvtColor(out, rgb, cv::COLOR_BGRA2RGB);
    EXPECT_LE(cv::norm(rgb, cv::Mat(73, 97, CV_8UC3, cv::Scalar(200, 40, 10)), cv::NORM_INF), 1);
    EXPECT_TRUE(renderer.has_source(flat));
    EXPECT_FALSE(renderer.has_source(flat.clone()));
}

}  // namespace
}  // namespace gizlova
