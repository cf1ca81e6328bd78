#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/detection_scoring.h"
#include "imaging/anonymise.h"
#include "imaging/gaussian.h"
#include "imaging/margin.h"
#include "imaging/styles.h"
#include "support/app_fixture.h"

namespace gizlova {
namespace {

cv::Mat noise(int w, int h, int channels = 3, int seed = 7) {
    cv::Mat m(h, w, CV_MAKETYPE(CV_8U, channels));
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// Pixels that differ between a and b outside the rectangle r.
int changed_outside(const cv::Mat& a, const cv::Mat& b, const cv::Rect& r) {
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    cv::Mat grey;
    cv::cvtColor(diff, grey, cv::COLOR_RGB2GRAY);
    cv::Mat outside = grey > 0;
    outside(r).setTo(0);
    return cv::countNonZero(outside);
}

TEST(MarginRule, GrowsEachSideByItsOwnDimensionAndClips) {
    const struct {
        FaceBox box;
        int margin;
        Box<double> exact;
        FaceBox result;
    } cases[] = {
        {{100, 50, 203, 181}, 15, {84.55, 30.35, 218.45, 200.65}, {84, 30, 218, 200}},
        {{10, 5, 110, 105}, 15, {0, 0, 125.0, 120.0}, {0, 0, 125, 120}},
        {{600, 400, 640, 480}, 50, {580.0, 360.0, 640, 480}, {580, 360, 640, 480}},
        {{100, 50, 203, 181}, 0, {100.0, 50.0, 203.0, 181.0}, {100, 50, 203, 181}},
    };
    for (const auto& c : cases) {
        const Box<double> f = expand_face_box_exact(c.box, c.margin / 100.0, 640, 480);
        EXPECT_NEAR(f.x1, c.exact.x1, 1e-9);
        EXPECT_NEAR(f.y1, c.exact.y1, 1e-9);
        EXPECT_NEAR(f.x2, c.exact.x2, 1e-9);
        EXPECT_NEAR(f.y2, c.exact.y2, 1e-9);
        EXPECT_EQ(_expand_face_box(c.box, c.margin / 100.0, 640, 480), c.result);
    }
}

TEST(GaussianFilter, StaysCloseToTheExactGaussianAtEveryRadius) {
    const cv::Mat grey = noise(700, 700, 1);
    for (const double sigma : {1.0, 2.0, 3.0, 7.0, 25.0, 100.0}) {
        cv::Mat fast, exact, f;
        gaussian_blur(grey, fast, sigma);
        grey.convertTo(f, CV_32F);
        const int k = 2 * int(std::ceil(3 * sigma)) + 1;
        cv::GaussianBlur(f, exact, cv::Size(k, k), sigma, sigma, cv::BORDER_REPLICATE);
        exact.convertTo(exact, CV_8U);
        const int border = std::min(300, int(3 * sigma) + 1);
        const cv::Rect inner(border, border, 700 - 2 * border, 700 - 2 * border);
        cv::Mat diff;
        cv::absdiff(fast(inner), exact(inner), diff);
        EXPECT_LE(cv::mean(diff)[0], 2.0) << "sigma " << sigma;
    }
    // A cut-out never sees its surroundings, and large pictures (run in bands) come out as
    // one piece would. Under ThreadSanitizer OpenCV's uninstrumented pool stays off; the other
    // builds cover the bands.
#if !defined(__SANITIZE_THREAD__)
    const cv::Mat photo = noise(1200, 1500);
    const cv::Rect cut(100, 200, 1000, 1200);
    const int threads = cv::getNumThreads();
    for (const double sigma : {1.5, 10.0, 60.0}) {
        cv::setNumThreads(std::max(2, threads));
        cv::Mat from_view, in_one_piece;
        gaussian_blur(photo(cut), from_view, sigma);
        cv::setNumThreads(1);
        gaussian_blur(photo(cut).clone(), in_one_piece, sigma);
        EXPECT_EQ(cv::norm(from_view, in_one_piece, cv::NORM_INF), 0) << "sigma " << sigma;
    }
    cv::setNumThreads(threads);
#endif
    // Colour takes the same path per channel; a radius wider than the picture is fine.
    cv::Mat small = noise(30, 20), out;
    gaussian_blur(small, out, 100);
    EXPECT_EQ(out.size(), small.size());
}

// The soft styles share a large region's rows, and the blur its columns, among the worker
// threads: the pixels come out as on one thread, at the edges of the parts too.
TEST(Styles, LargeRegionsComeOutAsOnOneThread) {
#if !defined(__SANITIZE_THREAD__)
    const cv::Mat photo = noise(1300, 900);
    const FaceBox face{350, 180, 900, 760};
    const int threads = cv::getNumThreads();
    for (const Style style : {Style::Gaussian, Style::Pixelate}) {
        for (const bool floor : {false, true}) {
            cv::Mat many = photo.clone(), one = photo.clone();
            cv::setNumThreads(std::max(3, threads));
            _apply_style(many, style, 250, 60, 1230, 880, 40, "#000000", &face, floor);
            cv::setNumThreads(1);
            _apply_style(one, style, 250, 60, 1230, 880, 40, "#000000", &face, floor);
            cv::setNumThreads(threads);
            EXPECT_EQ(cv::norm(many, one, cv::NORM_INF), 0) << style_id(style) << (floor ? " under the floor" : "");
        }
    }
#endif
}

TEST(Styles, IdentifiersNameEachStyleOnceAndUnknownOnesNone) {
    const std::pair<Style, std::string> known[] = {{Style::Gaussian, "gaussian"},
                                                   {Style::Pixelate, "pixelate"},
                                                   {Style::Black, "black"},
                                                   {Style::Color, "color"},
                                                   {Style::Emoji, "emoji"}};
    for (const auto& [style, id] : known) {
        EXPECT_EQ(style_from_id(id), style) << id;
        EXPECT_EQ(style_id(style), id);
    }
    for (const char* unknown : {"", "Gaussian", "blur", "emoji "}) EXPECT_FALSE(style_from_id(unknown)) << unknown;

    // A style read from its identifier dispatches exactly as the enum, and settings read from
    // an unknown one change nothing.
    cv::Mat by_text(40, 40, CV_8UC3), by_enum;
    cv::RNG(3).fill(by_text, cv::RNG::UNIFORM, 0, 256);
    by_enum = by_text.clone();
    const cv::Mat photo = by_text.clone();
    anonymise_faces(by_text, {{5, 5, 35, 35}}, AnonymiseSettings{style_from_id("pixelate"), 20, 0.0, "#000000"});
    _apply_style(by_enum, Style::Pixelate, 5, 5, 35, 35, 20);
    EXPECT_EQ(cv::norm(by_text, by_enum, cv::NORM_INF), 0);
    anonymise_faces(by_text, {{5, 5, 35, 35}}, AnonymiseSettings{style_from_id("blur"), 20, 0.0, "#000000"});
    EXPECT_EQ(cv::norm(by_text, by_enum, cv::NORM_INF), 0);
    EXPECT_GT(cv::norm(by_text, photo, cv::NORM_INF), 0);
}

TEST(Styles, NoStyleChangesPixelsOutsideTheRegion) {
    const cv::Rect region(40, 30, 120, 90);
    for (const Style style : all_styles()) {
        for (const int strength : {1, 3, 50, 100}) {
            const cv::Mat before = noise(200, 160);
            cv::Mat image = before.clone();
            _apply_style(image, style, region.x, region.y, region.br().x, region.br().y, strength);
            EXPECT_EQ(changed_outside(before, image, region), 0) << style_id(style) << " " << strength;
            EXPECT_GT(cv::norm(before(region), image(region), cv::NORM_L1), 0) << style_id(style) << " " << strength;
        }
    }
}

TEST(Styles, GaussianBlursTheEllipseAndKeepsTheCorners) {
    const cv::Mat before = noise(300, 300);
    cv::Mat image = before.clone();
    _apply_gaussian_blur(image, 50, 50, 250, 250, 20);
    cv::Mat cut_blurred;
    gaussian_blur(before(cv::Rect(50, 50, 200, 200)), cut_blurred, 20);
    // Centre: the blurred cut-out itself. Corner of the region: almost untouched.
    EXPECT_LE(cv::norm(image(cv::Rect(130, 130, 40, 40)), cut_blurred(cv::Rect(80, 80, 40, 40)), cv::NORM_INF), 1);
    EXPECT_EQ(cv::norm(image(cv::Rect(50, 50, 3, 3)), before(cv::Rect(50, 50, 3, 3)), cv::NORM_INF), 0);
}

TEST(Styles, PixelationBlockSizes) {
    const struct {
        int w, h, strength, block, sw, sh;
    } cases[] = {
        {200, 240, 3, 4, 50, 60},   {200, 240, 50, 4, 50, 60},     {200, 240, 100, 20, 10, 12},
        {535, 600, 3, 5, 107, 120}, {1000, 1200, 100, 50, 20, 24}, {30, 30, 100, 4, 7, 7},
        {534, 10, 3, 4, 133, 2},
    };
    for (const auto& c : cases) {
        const PixelateParams p = pixelate_params(c.w, c.h, c.strength);
        EXPECT_EQ(p.block, c.block) << c.w << "x" << c.h << " @" << c.strength;
        EXPECT_EQ(p.small_width, c.sw);
        EXPECT_EQ(p.small_height, c.sh);
    }
    // 200 x 240 at strength 100: 20-pixel blocks of one colour in the middle.
    cv::Mat image = noise(200, 240);
    _apply_pixelate(image, 0, 0, 200, 240, 100);
    const cv::Mat block = image(cv::Rect(80, 100, 20, 20));
    EXPECT_EQ(cv::countNonZero(block.reshape(1) != cv::repeat(block(cv::Rect(0, 0, 1, 1)), 20, 20).reshape(1)), 0);
    EXPECT_NE(image.at<cv::Vec3b>(110, 99), image.at<cv::Vec3b>(110, 100));
}

TEST(Styles, HardEllipsesAndDispatch) {
    const cv::Mat before = noise(120, 100);
    cv::Mat black = before.clone(), color = before.clone(), unknown = before.clone();
    _apply_style(black, Style::Black, 10, 20, 110, 80, 3);
    _apply_style(color, Style::Color, 10, 20, 110, 80, 3);
    anonymise_faces(unknown, {{10, 20, 110, 80}}, AnonymiseSettings{style_from_id("Gaussian"), 3, 0.0, "#000000"});
    EXPECT_EQ(cv::norm(black, color, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(unknown, before, cv::NORM_INF), 0);
    EXPECT_EQ(black.at<cv::Vec3b>(50, 60), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(black.at<cv::Vec3b>(20, 10), before.at<cv::Vec3b>(20, 10));  // the corner stays
    cv::Mat red = before.clone();
    _apply_color_fill(red, 10, 20, 110, 80, "#FF0000");
    EXPECT_EQ(red.at<cv::Vec3b>(50, 60), cv::Vec3b(255, 0, 0));
    EXPECT_THROW(_apply_color_fill(red, 10, 20, 110, 80, "no colour"), std::exception);
}

TEST(Styles, OverlappingRegionsAccumulate) {
    cv::Mat once = noise(200, 100), twice = once.clone();
    _apply_gaussian_blur(once, 0, 0, 120, 100, 10);
    _apply_gaussian_blur(twice, 0, 0, 120, 100, 10);
    _apply_gaussian_blur(twice, 60, 0, 200, 100, 10);
    EXPECT_GT(cv::norm(once(cv::Rect(80, 40, 20, 20)), twice(cv::Rect(80, 40, 20, 20)), cv::NORM_L1), 0);
}

TEST(Emoji, SmileyGeometryAndFontSize) {
    const SmileyGeometry g = smiley_geometry(100, 100, 200, 220);
    EXPECT_EQ(g.cx, 150);
    EXPECT_EQ(g.cy, 160);
    EXPECT_EQ(g.r, 33);
    EXPECT_EQ(g.eye_radius, 5);
    EXPECT_EQ(g.face, (FaceBox{117, 127, 183, 193}));
    EXPECT_EQ(g.left_eye, (FaceBox{129, 144, 139, 154}));
    EXPECT_EQ(g.right_eye, (FaceBox{161, 144, 171, 154}));
    EXPECT_EQ(g.mouth, (FaceBox{134, 157, 166, 179}));
    EXPECT_EQ(emoji_font_size(100, 120), 65);
    EXPECT_EQ(emoji_font_size(40, 200), 26);
    EXPECT_EQ(emoji_font_size(1, 50), 0);
}

class EmojiFonts : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = QDir::currentPath();
        QDir::setCurrent(dir_.path());
    }
    void TearDown() override { QDir::setCurrent(old_); }
    QTemporaryDir dir_;
    QString old_;
};

TEST_F(EmojiFonts, WithoutFontsTheDrawnSmileyAppears) {
    if (find_font_file("seguiemj.ttf") || find_font_file("arial.ttf")) {
        GTEST_SKIP() << "this system has one of the emoji fonts";
    }
    cv::Mat image(300, 300, CV_8UC3, cv::Scalar(10, 10, 10));
    _apply_emoji(image, 100, 100, 200, 220);
    auto px = [&](int x, int y) { return image.at<cv::Vec3b>(y, x); };
    EXPECT_EQ(px(105, 160), cv::Vec3b(255, 215, 0));  // gold ellipse around the face
    EXPECT_EQ(px(150, 135), cv::Vec3b(255, 255, 0));  // yellow face
    EXPECT_EQ(px(118, 160), cv::Vec3b(0, 0, 0));  // its outline
    EXPECT_EQ(px(134, 149), cv::Vec3b(0, 0, 0));  // left eye
    EXPECT_EQ(px(166, 149), cv::Vec3b(0, 0, 0));  // right eye
    EXPECT_EQ(px(150, 179), cv::Vec3b(0, 0, 0));  // bottom of the smile
    EXPECT_EQ(px(150, 158), cv::Vec3b(255, 255, 0));  // above the smile's lower half
    EXPECT_EQ(px(101, 101), cv::Vec3b(10, 10, 10));  // region corner
}

TEST_F(EmojiFonts, AFontFileInTheWorkingFolderDrawsTheGlyphInBlack) {
    const QString emoji_font = QStringLiteral("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf");
    if (!QFile::exists(emoji_font)) GTEST_SKIP() << "fonts-noto-color-emoji is not installed";
    ASSERT_TRUE(QFile::copy(emoji_font, QDir(dir_.path()).filePath("seguiemj.ttf")));
    cv::Mat image(300, 300, CV_8UC3, cv::Scalar(10, 10, 10));
    _apply_emoji(image, 100, 100, 200, 220);
    cv::Mat yellow;
    cv::inRange(image, cv::Scalar(255, 255, 0), cv::Scalar(255, 255, 0), yellow);
    EXPECT_EQ(cv::countNonZero(yellow), 0) << "the smiley was drawn although a font was there";
    cv::Mat dark;
    cv::inRange(image(cv::Rect(100, 100, 100, 120)), cv::Scalar(0, 0, 0), cv::Scalar(40, 40, 40), dark);
    EXPECT_GT(cv::countNonZero(dark), 500);
}

TEST(Styles, SafeOnSeveralThreadsAtOnce) {
    const cv::Mat source = noise(400, 300);
    cv::Mat expected = source.clone();
    const Style styles[] = {Style::Gaussian, Style::Pixelate, Style::Emoji};
    for (const Style style : styles) _apply_style(expected, style, 20, 20, 380, 280, 30);
    std::vector<cv::Mat> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results) {
        r = source.clone();
        threads.emplace_back([&r, &styles] {
            for (const Style style : styles) _apply_style(r, style, 20, 20, 380, 280, 30);
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(cv::norm(r, expected, cv::NORM_INF), 0);
}

// Pixels whose centre lies in the ellipse inscribed in box (the rule every ellipse here uses).
bool in_ellipse(const FaceBox& box, int x, int y) {
    const double ex = (x + 0.5 - (box.x1 + box.x2) / 2.0) / (box.width() / 2.0);
    const double ey = (y + 0.5 - (box.y1 + box.y2) / 2.0) / (box.height() / 2.0);
    return ex * ex + ey * ey <= 1;
}

// The face's own ellipse is covered whole at every size and margin, including faces whose
// region the photo's edge clips; only the margin ring is feathered, so margin 0 is a hard edge.
TEST(SoftMask, CoversTheFaceEllipseWholeAndFeathersOnlyTheMarginRing) {
    std::vector<int> widths;
    for (int w = 8; w < 400; w += 11) widths.push_back(w);
    widths.push_back(400);
    for (const int region_w : widths) {
        for (int margin = 0; margin <= 100; margin += 5) {
            const double m = margin / 100.0;
            const int face_w = std::max(1, static_cast<int>(std::lround(region_w / (1 + 2 * m))));
            const int face_h = std::max(1, face_w * 6 / 5);
            // Once in the open, once against the photo's top-left corner.
            for (const int at : {600, 0}) {
                const FaceBox face{at, at, at + face_w, at + face_h};
                const FaceBox r = _expand_face_box(face, m, 1400, 1400);
                const FaceBox inner{face.x1 - r.x1, face.y1 - r.y1, face.x2 - r.x1, face.y2 - r.y1};
                const cv::Mat mask = soft_mask(r.width(), r.height(), inner);
                int lowest = 255;
                bool soft = false;
                for (int y = 0; y < mask.rows; ++y)
                    for (int x = 0; x < mask.cols; ++x) {
                        const int v = mask.at<unsigned char>(y, x);
                        if (in_ellipse(inner, x, y)) lowest = std::min(lowest, v);
                        soft = soft || (v != 0 && v != 255);
                    }
                ASSERT_EQ(lowest, 255) << "region " << region_w << " margin " << margin << " at " << at;
                if (margin == 0) {
                    ASSERT_FALSE(soft) << "margin 0 must give a hard edge, region " << region_w;
                }
            }
        }
    }
}

// Through the whole apply: no original pixel shows inside a small face, in both soft styles.
TEST(SoftMask, NoOriginalPixelShowsInsideASmallTreatedFace) {
    const cv::Mat photo = noise(80, 80);
    const FaceBox face{30, 30, 50, 54};  // 20 px wide: a 26 px region at the usual margin
    for (const Style style : {Style::Gaussian, Style::Pixelate}) {
        cv::Mat treated = photo.clone(), full = photo.clone();
        anonymise_faces(treated, {face}, AnonymiseSettings{style, 3, 0.15, "#000000"});
        // The region treated with no mask at all, by the same style.
        const FaceBox r = _expand_face_box(face, 0.15, 80, 80);
        cv::Mat cut = photo(cv::Rect(r.x1, r.y1, r.width(), r.height())).clone(), out;
        if (style == Style::Gaussian) {
            gaussian_blur(cut, out, gaussian_sigma(r.width(), 3, true));
        } else {
            const PixelateParams p = pixelate_params(r.width(), r.height(), 3, true);
            cv::Mat small;
            cv::resize(cut, small, cv::Size(p.small_width, p.small_height), 0, 0, cv::INTER_NEAREST_EXACT);
            cv::resize(small, out, cut.size(), 0, 0, cv::INTER_NEAREST_EXACT);
        }
        out.copyTo(full(cv::Rect(r.x1, r.y1, r.width(), r.height())));
        for (int y = face.y1; y < face.y2; ++y)
            for (int x = face.x1; x < face.x2; ++x) {
                if (!in_ellipse(face, x, y)) continue;
                ASSERT_EQ(treated.at<cv::Vec3b>(y, x), full.at<cv::Vec3b>(y, x))
                    << style_id(style) << " " << x << "," << y;
            }
    }
}

// The floor's arithmetic: region width x strength x style -> sigma or block and reduced size.
TEST(PrivacyFloor, RaisesWeakTreatmentsToWhatTheRegionWidthRequires) {
    const struct {
        int w, strength;
        bool floor;
        double sigma;
    } gaussian[] = {
        {26, 3, true, 26 / 7.0},       {21, 3, true, 3},           {20, 3, true, 3},
        {341, 3, true, 341 / 7.0},     {341, 3, false, 3},         {100, 20, true, 20},
        {140, 20, true, 20},           {141, 20, true, 141 / 7.0}, {400, 100, true, 100},
        {1000, 100, true, 1000 / 7.0},
    };
    for (const auto& c : gaussian) {
        EXPECT_DOUBLE_EQ(gaussian_sigma(c.w, c.strength, c.floor), c.sigma) << c.w << " @" << c.strength;
        if (c.floor) {
            EXPECT_EQ(privacy_floor_raises(Style::Gaussian, c.w, c.w, c.strength), c.sigma > c.strength) << c.w;
        }
    }
    const struct {
        int w, h, strength;
        bool floor;
        int block, sw, sh;
        bool raised;
    } pixelate[] = {
        {200, 240, 3, true, 25, 8, 9, true},
        {200, 240, 100, true, 25, 8, 9, true},
        {200, 240, 100, false, 20, 10, 12, false},
        {30, 30, 100, true, 4, 7, 7, false},
        {32, 40, 3, true, 4, 8, 10, false},
        {33, 40, 3, true, 5, 6, 8, true},
        {64, 64, 3, true, 8, 8, 8, true},
        {1000, 1200, 100, true, 125, 8, 9, true},
        {1000, 1200, 100, false, 50, 20, 24, false},
        {8, 8, 50, true, 4, 2, 2, false},
    };
    for (const auto& c : pixelate) {
        const PixelateParams p = pixelate_params(c.w, c.h, c.strength, c.floor);
        EXPECT_EQ(p.block, c.block) << c.w << "x" << c.h << " @" << c.strength << " floor " << c.floor;
        EXPECT_EQ(p.small_width, c.sw) << c.w;
        EXPECT_EQ(p.small_height, c.sh) << c.w;
        EXPECT_LE(p.small_width, c.floor ? kFloorMaxBlocksAcross : 1000);
        if (c.floor) {
            EXPECT_EQ(privacy_floor_raises(Style::Pixelate, c.w, c.h, c.strength), c.raised) << c.w;
        }
    }
    for (const Style style : {Style::Black, Style::Color, Style::Emoji})
        EXPECT_FALSE(privacy_floor_raises(style, 400, 400, 1));
}

// The apply reports how many faces the floor raised, and the count agrees with the preview count.
TEST(PrivacyFloor, CountsTheFacesItRaised) {
    cv::Mat photo = noise(400, 300);
    // Regions 13, 130 and 260 wide at 15%: sigma 3 is enough for the first only.
    const FaceList faces{{10, 10, 20, 22}, {50, 50, 150, 170}, {140, 20, 340, 260}};
    for (const bool on : {true, false}) {
        AnonymiseSettings settings;
        settings.privacy_floor = on;
        cv::Mat image = photo.clone();
        const AnonymiseOutcome outcome = anonymise_faces(image, faces, settings);
        EXPECT_EQ(outcome.treated, 3);
        EXPECT_EQ(outcome.raised_by_floor, on ? 2 : 0);
        EXPECT_EQ(faces_raised_by_floor(faces, settings, photo.cols, photo.rows), outcome.raised_by_floor);
    }
    AnonymiseSettings emoji;
    emoji.style = Style::Emoji;
    EXPECT_EQ(faces_raised_by_floor(faces, emoji, photo.cols, photo.rows), 0);
}

// A face cut by the photo's edge (its box reaching past it, as video tracks give them) is treated
// as strongly as the same face wholly inside: its strength and floor come from the whole region,
// while only the part inside is drawn. The photo is the right half of a wider one whose face
// lies across the cut, mirrored about it, so both treatments see the same pixels.
TEST(PrivacyFloor, AFaceCutByTheEdgeIsTreatedAsStronglyAsTheWholeFace) {
    cv::Mat right, left, wide;  // blotches of 6 px, coarse enough to survive a weak blur
    cv::resize(noise(34, 34), right, cv::Size(201, 200), 0, 0, cv::INTER_NEAREST);
    cv::flip(right(cv::Rect(1, 0, 200, 200)), left, 1);
    cv::hconcat(left, right, wide);
    const FaceBox whole_face{150, 50, 250, 150};  // regions 130 px wide: floor block 17, sigma 18.6
    const cv::Rect half(200, 0, 201, 200);
    const FaceBox cut_face{-50, 50, 50, 150};  // the same face in the right half
    for (const Style style : {Style::Pixelate, Style::Gaussian}) {
        AnonymiseSettings settings;
        settings.style = style;
        cv::Mat whole = wide.clone();
        anonymise_faces(whole, {whole_face}, settings);
        cv::Mat cut = wide(half).clone();
        const AnonymiseOutcome outcome = anonymise_faces(cut, {cut_face}, settings);
        EXPECT_EQ(outcome.treated, 1);
        EXPECT_EQ(outcome.raised_by_floor, 1);
        EXPECT_EQ(faces_raised_by_floor({cut_face}, settings, cut.cols, cut.rows), 1);
        EXPECT_EQ(changed_outside(wide(half), cut, cv::Rect(0, 35, 66, 131)), 0) << style_id(style);
        // Pixelation: the same blocks on the same grid. The blur: the same sigma, so the same
        // pixels over the face's ellipse next to the cut.
        const cv::Rect compared = style == Style::Pixelate ? cv::Rect(0, 0, 66, 200) : cv::Rect(2, 80, 28, 40);
        EXPECT_LE(cv::norm(whole(half)(compared), cut(compared), cv::NORM_INF), style == Style::Pixelate ? 0 : 2)
            << style_id(style);
    }
}

// Detail left inside a face: the RMS difference between the face and itself reduced to 8 x 8 and
// enlarged again (what survives above ~4 cycles per face width), over the face's ellipse.
double face_detail(const cv::Mat& grey, const FaceBox& face) {
    const cv::Mat crop = grey(cv::Rect(face.x1, face.y1, face.width(), face.height()));
    cv::Mat small, back, diff;
    cv::resize(crop, small, cv::Size(8, 8), 0, 0, cv::INTER_AREA);
    cv::resize(small, back, crop.size(), 0, 0, cv::INTER_LINEAR);
    cv::absdiff(crop, back, diff);
    double sum = 0;
    int n = 0;
    const FaceBox local{0, 0, face.width(), face.height()};
    for (int y = 0; y < diff.rows; ++y)
        for (int x = 0; x < diff.cols; ++x)
            if (in_ellipse(local, x, y)) {
                const double d = diff.at<float>(y, x);
                sum += d * d;
                ++n;
            }
    return std::sqrt(sum / std::max(1, n));
}

// Recognisability on real photos: what is left of every hand-checked face (24 px and up) after
// the defaults must be no more than what the floor itself allows, a true Gaussian of sigma =
// region width / 7 over the region (OpenCV's filter, not the application's): such a blur keeps
// exp(-2 pi^2 (1.3 / 7)^2 f^2) of a component at f cycles per face width, under 2e-5 at 4 cycles.
// With the floor off at the start strength 3 most faces keep several times that.
TEST(PrivacyFloor, NoHandCheckedFaceKeepsMoreDetailThanTheFloorAllows) {
    GIZLOVA_REQUIRE_SHARED();
    const std::string dir = testing::shared_path("faces");
    const std::map<std::string, FaceList> boxes = read_reference_boxes(dir + "/boxes.csv");
    ASSERT_FALSE(boxes.empty()) << dir;
    int measured = 0, kept_by_defaults = 0, kept_without_floor = 0;
    for (const auto& [file, faces] : boxes) {
        const cv::Mat bgr = cv::imread(dir + "/" + file, cv::IMREAD_COLOR);
        ASSERT_FALSE(bgr.empty()) << file;
        cv::Mat rgb;
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        cv::Mat with_defaults = rgb.clone(), without_floor = rgb.clone();
        const AnonymiseSettings defaults;
        anonymise_faces(with_defaults, faces, defaults);
        AnonymiseSettings off;
        off.privacy_floor = false;
        anonymise_faces(without_floor, faces, off);
        cv::Mat g0, g1, g2;
        for (auto [src, dst] : {std::pair{&rgb, &g0}, {&with_defaults, &g1}, {&without_floor, &g2}}) {
            cv::cvtColor(*src, *dst, cv::COLOR_RGB2GRAY);
            dst->convertTo(*dst, CV_32F);
        }
        for (const FaceBox& face : faces) {
            if (face.width() < 24 || face.x1 < 0 || face.y1 < 0 || face.x2 > rgb.cols || face.y2 > rgb.rows) continue;
            if (face_detail(g0, face) < 2) continue;  // a face with no detail to lose tells nothing
            // The floor's own blur of this face alone, as the limit.
            const FaceBox r = _expand_face_box(face, defaults.margin, rgb.cols, rgb.rows);
            const cv::Rect roi(r.x1, r.y1, r.width(), r.height());
            cv::Mat reference = g0.clone(), blurred;
            cv::GaussianBlur(g0(roi), blurred, cv::Size(), r.width() / 7.0, r.width() / 7.0, cv::BORDER_REPLICATE);
            blurred.copyTo(reference(roi));
            // A neighbouring face's region ending inside this one adds a little edge detail.
            const double limit = face_detail(reference, face) * 1.3 + 0.25;
            ++measured;
            const double left = face_detail(g1, face), weak = face_detail(g2, face);
            if (left > limit) {
                ++kept_by_defaults;
                ADD_FAILURE() << file << " face " << face.x1 << "," << face.y1 << " keeps " << left << " > " << limit;
            }
            if (weak > limit) ++kept_without_floor;
        }
    }
    ASSERT_GE(measured, 30);
    EXPECT_EQ(kept_by_defaults, 0);
    EXPECT_GT(kept_without_floor, measured / 2) << "of " << measured;
    RecordProperty("faces", measured);
    std::printf("faces measured %d; above the limit: defaults %d, floor off at 3: %d\n", measured, kept_by_defaults,
                kept_without_floor);
}

}  // namespace
}  // namespace gizlova
