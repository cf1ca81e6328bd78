/*
 * Registers one extra style at run time and follows it through lookup, listing, the faces loop and
 * the privacy floor, then checks which rows are refused. The registry is shared by the whole
 * process, so each test obtains the style through one helper and passes alone or in any order.
 */
#include <gtest/gtest.h>
#include <stdexcept>

#include <opencv2/core.hpp>

#include "common/error.h"
#include "imaging/anonymise.h"
#include "imaging/margin.h"
#include "imaging/styles.h"

namespace gizlova {
namespace {

// An example style, as a new one would be written: one function and one table row.
bool apply_flat_grey(cv::Mat& image, const StyleRequest& r) {
    // x2 and y2 are exclusive. Clipping comes first because a cv::Mat view must lie inside the
    // image; a region wholly outside becomes empty and is skipped.
    const cv::Rect region = cv::Rect(r.x1, r.y1, r.x2 - r.x1, r.y2 - r.y1) & cv::Rect(0, 0, image.cols, image.rows);
    if (!region.empty()) image(region).setTo(cv::Scalar(128, 128, 128));
    return false;
}

constexpr StyleInfo kFlatGrey{"grey", "◻️", "Düz Gri", "Gri", false, nullptr, apply_flat_grey};

// The local static registers the row on the first call only; a second registration would throw
// because the id is taken.
Style flat_grey() {
    static const Style style = register_style(kFlatGrey);
    return style;
}

TEST(StyleRegistry, RegisteredStyleIsFoundByItsIdAndListedLast) {
    const Style grey = flat_grey();
    EXPECT_EQ(style_from_id("grey"), grey);
    EXPECT_EQ(style_id(grey), "grey");
    EXPECT_EQ(grey.info().display_name, "Düz Gri");
    const std::vector<Style> styles = all_styles();
    // Five built-in styles plus this one; another built-in or registered style changes the count.
    ASSERT_EQ(styles.size(), 6u);
    EXPECT_EQ(styles.front(), Style::Gaussian);
    EXPECT_EQ(styles.back(), grey);
    // The built-in rows keep their places.
    EXPECT_EQ(style_id(Style::Emoji), "emoji");
}

TEST(StyleRegistry, RegisteredStyleIsAppliedThroughTheFacesLoop) {
    const Style grey = flat_grey();
    cv::Mat photo(120, 160, CV_8UC3, cv::Scalar(10, 200, 30));
    const FaceBox face{40, 30, 80, 70};
    const AnonymiseOutcome outcome = anonymise_faces(photo, {face}, AnonymiseSettings{grey, 50, 0.25, "#000000"});
    EXPECT_EQ(outcome.treated, 1);
    EXPECT_EQ(outcome.raised_by_floor, 0);
    // A margin of 0.25 adds 10 pixels to each side of the 40-pixel face, giving 30,20 to 90,80.
    // This style fills that whole rectangle, with no ellipse.
    const FaceBox r = _expand_face_box(face, 0.25, photo.cols, photo.rows);
    const cv::Rect region(r.x1, r.y1, r.width(), r.height());
    cv::Mat expected(photo.size(), CV_8UC3, cv::Scalar(10, 200, 30));
    expected(region).setTo(cv::Scalar(128, 128, 128));
    EXPECT_EQ(cv::norm(photo, expected, cv::NORM_INF), 0);
    // A style without a floor is never raised by it, whatever the strength.
    EXPECT_FALSE(privacy_floor_raises(grey, 400, 400, 1));
    EXPECT_EQ(faces_raised_by_floor({face}, AnonymiseSettings{grey, 1, 0.25, "#000000", true}, 160, 120), 0);
}

TEST(StyleRegistry, RefusesTakenIdsAndRowsWithoutAFunction) {
    // Called for its side effect, so that "grey" is already taken.
    flat_grey();
    for (const char* taken : {"grey", "gaussian", "emoji"}) {
        StyleInfo row = kFlatGrey;
        row.id = taken;
        EXPECT_THROW(register_style(row), gizlova::Error) << taken;
    }
    StyleInfo no_function = kFlatGrey;
    // A free id leaves the null function as the sole reason to refuse the row.
    no_function.id = "none";
    no_function.apply = nullptr;
    EXPECT_THROW(register_style(no_function), gizlova::Error);
    EXPECT_FALSE(style_from_id("none"));
    EXPECT_EQ(all_styles().size(), 6u);
}

}  // namespace
}  // namespace gizlova
