/*
 * Covers a frame's tracked boxes in ascending track id. Styles other than pixelation go box by box
 * to the photo code; pixelation is drawn on a grid whose block size is remembered per track
 * between calls.
 */
#include "video/track_treatment.h"

#include <algorithm>
#include <cmath>

#include "common/int_math.h"
#include "imaging/margin.h"
#include "imaging/styles.h"

namespace gizlova {

TrackTreatment::TrackTreatment(const AnonymiseSettings& settings) : settings_(settings) {}

void TrackTreatment::apply(cv::Mat& rgb, std::vector<TrackedBox> boxes) {
    if (!settings_.style) return;
    std::stable_sort(boxes.begin(), boxes.end(),
                     [](const TrackedBox& a, const TrackedBox& b) { return a.track_id < b.track_id; });
    for (const TrackedBox& t : boxes) {
        const FaceBox& face = t.box;
        if (face.x2 <= face.x1 || face.y2 <= face.y1) continue;
        if (*settings_.style != Style::Pixelate) {
            anonymise_faces(rgb, FaceList{face}, settings_);
            continue;
        }
        const FaceBox r = _expand_face_box(face, settings_.margin, rgb.cols, rgb.rows);
        if (r.x2 <= r.x1 || r.y2 <= r.y1) continue;
        // The block a photo's region of the unclipped size gets, privacy floor included.
        const int w = int(std::lround(face.width() * (1 + 2 * settings_.margin)));
        // With a margin of 0.25, a face 100 pixels high counts as 150 here, even where the frame's
        // edge cuts it.
        const int h = int(std::lround(face.height() * (1 + 2 * settings_.margin)));
        int& block = block_[t.track_id];
        // A new track starts from 0 and takes the computed block; one that had 12 keeps 12 when a
        // smaller face gives 9.
        block = std::max(block, pixelate_params(w, h, settings_.strength, settings_.privacy_floor).block);
        // A block is centred on the box's centre.
        const int gx = floor_div(face.x1 + face.x2, 2) - block / 2;
        // With y1 + y2 = 201 and a block of 16, the grid starts at 100 - 8 = 92.
        const int gy = floor_div(face.y1 + face.y2, 2) - block / 2;
        apply_pixelate_on_grid(rgb, r.x1, r.y1, r.x2, r.y2, block, gx, gy, &face);
    }
}

}  // namespace gizlova
