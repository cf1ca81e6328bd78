/*
 * Checks the view arithmetic and the picture resampler without opening a window. The layout tests
 * pass canvas size, image size, zoom and pan to compute_view_layout and compare with numbers
 * worked by hand, then check the zoom steps and the mapping from canvas back to image. The
 * renderer tests give a PictureRenderer its source first, then ask for an area of the picture at a
 * target size and compare it with the source, another render or OpenCV's own resampling.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "view/picture_renderer.h"
#include "view/view_layout.h"

namespace gizlova {
namespace {

TEST(ViewLayout, FitsCentresAndShifts) {
    // First row worked: the fit is min(1000/2000, 800/1000) = 0.5, times 0.95 gives 0.475, so 950
    // x 475, centred at (1000 - 950) / 2 = 25 and at 162.5 rounded down to 162. Zoom multiplies
    // the scale, pan is added after centring, and sizes are truncated: 570.95 becomes 570 in the
    // last row. In the 1 x 700 row the width alone falls back to 800.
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
    // The scale is about 0.0633, so 10 pixels shrink to 0.63 and truncate to 0, while the height
    // would still be 57.
    EXPECT_EQ(thin.width, 0);
    EXPECT_FALSE(thin.drawable());
    EXPECT_NEAR(thin.scale, 600.0 / 900 * 0.95 * 0.1, 1e-15);
    // Plain integer division would give -2. Offsets are halves of negative numbers when the
    // picture is larger than the canvas.
    EXPECT_EQ(floor_div(-5, 2), -3);
}

TEST(ViewLayout, ZoomStepsClampExactly) {
    double z = 1.0;
    // Each step multiplies by 1.2: twelve give about 8.92, and the thirteenth would give 10.7 but
    // stops at 10.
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
    // Unclamped this would be about 0.093. Exact equality holds because the clamp yields the limit
    // itself.
    EXPECT_EQ(z, 0.1);
    EXPECT_EQ(zoomed_out(z), 0.1);
}

TEST(ViewLayout, CanvasToImageIsNotClamped) {
    const auto [x, y] = canvas_to_image(25, 162, 0.475, 25, 162);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);
    // Points outside the picture keep their true position: x is about -52.6 and y about 1764.
    const auto [ox, oy] = canvas_to_image(0, 1000, 0.475, 25, 162);
    EXPECT_NEAR(ox, -25 / 0.475, 1e-9);
    EXPECT_NEAR(oy, 838 / 0.475, 1e-9);
}

cv::Mat noise(int w, int h) {
    cv::Mat m(h, w, CV_8UC3);
    // The fixed seed gives the same pixels for a given size on every run; the upper bound 256 is
    // exclusive.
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
        {150, 112, {10, 20, 60, 50}},  // strong reduction (box levels, then Lanczos)
        {500, 375, {100, 0, 200, 375}},  // mild reduction
        {1920, 1440, {700, 900, 300, 200}},  // enlargement
    };
    for (const auto& c : cases) {
        const cv::Mat whole = renderer.render(c.w, c.h, cv::Rect(0, 0, c.w, c.h));
        const cv::Mat part = renderer.render(c.w, c.h, c.area);
        ASSERT_EQ(part.size(), c.area.size());
        // A largest difference of 0 means that every channel of every pixel matches, so a part can
        // stand in for a crop of the whole.
        EXPECT_EQ(cv::norm(part, whole(c.area), cv::NORM_INF), 0) << c.w << "x" << c.h;
    }
}

TEST(PictureRenderer, KeepsColoursAndSizeOneIsIdentity) {
    const cv::Mat source = noise(64, 48);
    PictureRenderer renderer;
    renderer.set_source(source);
    cv::Mat out = renderer.render(64, 48, cv::Rect(0, 0, 64, 48)), rgb;
    // The renderer returns BGRA while sources are RGB, so the channels are reordered and the
    // fourth dropped before comparing.
    cv::cvtColor(out, rgb, cv::COLOR_BGRA2RGB);
    EXPECT_LE(cv::norm(rgb, source, cv::NORM_INF), 1);

    // Three different channel values make a swapped channel show up, which a grey picture would
    // hide.
    const cv::Mat flat(900, 1200, CV_8UC3, cv::Scalar(200, 40, 10));
    renderer.set_source(flat);
    out = renderer.render(97, 73, cv::Rect(0, 0, 97, 73));
    cv::cvtColor(out, rgb, cv::COLOR_BGRA2RGB);
    EXPECT_LE(cv::norm(rgb, cv::Mat(73, 97, CV_8UC3, cv::Scalar(200, 40, 10)), cv::NORM_INF), 1);
    EXPECT_TRUE(renderer.has_source(flat));
    // Equal pixels in another buffer do not count as the same source.
    EXPECT_FALSE(renderer.has_source(flat.clone()));
}

// At fitted zooms below 1:1, 1-pixel stripes must average out as they do under OpenCV's area
// filter (an independent resampler), not beat into moiré bands.
TEST(PictureRenderer, FineStripesAverageOutLikeAnAreaFilter) {
    const int W = 1000, H = 700;
    cv::Mat columns(H, W, CV_8UC3), rows(H, W, CV_8UC3), checker(H, W, CV_8UC3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            columns.at<cv::Vec3b>(y, x) = cv::Vec3b::all(x % 2 ? 255 : 0);
            rows.at<cv::Vec3b>(y, x) = cv::Vec3b::all(y % 2 ? 255 : 0);
            checker.at<cv::Vec3b>(y, x) = cv::Vec3b::all((x + y) % 2 ? 255 : 0);
        }
    const struct {
        const char* name;
        cv::Mat picture;
    } pictures[] = {{"columns", columns}, {"rows", rows}, {"checker", checker}};
    PictureRenderer renderer;
    for (const auto& p : pictures) {
        renderer.set_source(p.picture);
        for (const double reduction : {1.25, 1.45, 1.8, 2.6, 3.3, 5.7}) {
            SCOPED_TRACE(std::string(p.name) + " reduced " + std::to_string(reduction));
            const cv::Size size(int(W / reduction), int(H / reduction));
            cv::Mat shown, area;
            cv::cvtColor(renderer.render(size.width, size.height, cv::Rect({0, 0}, size)), shown, cv::COLOR_BGRA2RGB);
            cv::resize(p.picture, area, size, 0, 0, cv::INTER_AREA);
            // Inner part only: at the borders both filters fold the edge differently.
            const cv::Rect inner(8, 8, size.width - 16, size.height - 16);
            // The three channels of the stripes are equal, so checking the first one is enough.
            cv::Scalar shown_mean, shown_dev, area_mean, area_dev;
            cv::meanStdDev(shown(inner), shown_mean, shown_dev);
            cv::meanStdDev(area(inner), area_mean, area_dev);
            EXPECT_NEAR(shown_mean[0], area_mean[0], 3.0);
            // The bands' strength: no more than the area filter leaves.
            EXPECT_LE(shown_dev[0], area_dev[0] + 4.0) << "area filter " << area_dev[0];
        }
    }
    // A photo-like picture: close to the area filter pixel by pixel.
    const cv::Mat smooth = [] {
        // Enlarging 40 x 28 noise 25 times in both directions leaves only gradual changes between
        // neighbouring pixels.
        cv::Mat m;
        cv::resize(noise(40, 28), m, cv::Size(W, H), 0, 0, cv::INTER_CUBIC);
        return m;
    }();
    renderer.set_source(smooth);
    for (const double reduction : {1.45, 2.6}) {
        const cv::Size size(int(W / reduction), int(H / reduction));
        cv::Mat shown, area, diff;
        cv::cvtColor(renderer.render(size.width, size.height, cv::Rect({0, 0}, size)), shown, cv::COLOR_BGRA2RGB);
        cv::resize(smooth, area, size, 0, 0, cv::INTER_AREA);
        cv::absdiff(shown, area, diff);
        EXPECT_LE(cv::mean(diff)[0], 2.0) << reduction;
    }
}

}  // namespace
}  // namespace gizlova
