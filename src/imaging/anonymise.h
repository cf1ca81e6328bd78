#pragma once

// "Anonymise these faces of this photo": the one loop used by the window's apply, the batch
// preview and the batch run. Plain function, safe on any thread.

#include <optional>
#include <string>
#include <string_view>

#include <opencv2/core.hpp>

#include "imaging/face_box.h"
#include "imaging/styles.h"

namespace gizlova {

// How faces are anonymised.
struct AnonymiseSettings {
    // None when the style text the settings came from named no style: the faces stay as they are.
    std::optional<Style> style = Style::Gaussian;
    int strength = 3;
    double margin = 0.15;  // fraction of the box's size
    std::string fill_color = "#000000";
    // The privacy floor (on by default): Gaussian and pixelation never treat a region more
    // weakly than its width requires; the strength applies where it is stronger.
    bool privacy_floor = true;
};

struct AnonymiseOutcome {
    int treated = 0;  // faces whose region lies in the photo
    int raised_by_floor = 0;  // of those, faces the privacy floor treated more strongly
};

// Anonymises every face of an RGB photo in place: each box grown by the margin (clipped to the
// photo, truncated) and treated with the style, in the order given; the soft styles cover the
// face's own ellipse fully and feather only the margin ring. A box reaching past the photo's
// edge (a video's face cut by the frame) gets the soft styles' strength and floor of its whole
// region, only its part inside drawn. A box wholly outside the photo changes nothing.
AnonymiseOutcome anonymise_faces(cv::Mat& rgb, const FaceList& faces, const AnonymiseSettings& settings);

// How many of these faces of a width x height photo the privacy floor would treat more
// strongly than the strength alone (0 when the floor is off or the style ignores strength).
int faces_raised_by_floor(const FaceList& faces, const AnonymiseSettings& settings, int width, int height);

// The identifier text of the settings' style; empty when they hold none.
std::string_view style_id(const AnonymiseSettings& settings);

}  // namespace gizlova
