// video_edge_coverage [WIDTH] [FPS] [MIN_SIDE] [CLIP]
// Measures how well the video job covers faces cut by the frame's edge: clips made from the
// hand-checked photos of ../shared/faces by a camera that pans and zooms so that faces leave
// and enter through the edges (and one cut face that stays), run through the whole job with the
// default settings and the thorough detector. Per clip, the face-frames with 40 % to 99.9 % of
// the face's box inside the frame ("cut") and those wholly inside, with the share covered (80 %
// of the part inside treated), and blinks (1 to 5 frames uncovered between covered ones).
// WIDTH 640 (16:9), FPS 25, MIN_SIDE 40 (px, the face's whole box); CLIP: only the clip of that name.

#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>

#include "detection/pipeline.h"
#include "support/video_clips.h"
#include "video/video_job.h"

using namespace gizlova;
using namespace gizlova::testing;

namespace {

struct Clip {
    const char* name;
    const char* photo;
    double seconds;
    cv::Rect2d first, last;  // views in photo pixels
};

const char* const kGroup = "wider_val_12_Group_Group_12_Group_Group_12_10.jpg";
const char* const kParade = "wider_val_0_Parade_Parade_0_873.jpg";
const char* const kTwo = "usgov_two_people.jpg";

const Clip kClips[] = {
    {"parade_zoom", kParade, 6, {0, 111, 1024, 576}, {262, 258, 500, 281}},
    {"group_pan_top", kGroup, 8, {624, 60, 400, 225}, {0, 60, 400, 225}},
    {"group_pan_low", kGroup, 8, {0, 290, 400, 225}, {624, 290, 400, 225}},
    {"group_zoom_in", kGroup, 6, {0, 52, 1024, 576}, {362, 220, 300, 169}},
    {"two_zoom", kTwo, 6, {0, 0, 1126, 633}, {313, 100, 500, 281}},
    {"two_static_cut", kTwo, 4, {290, 40, 700, 394}, {310, 40, 700, 394}},
};

}  // namespace

int main(int argc, char** argv) {
    const int width = argc > 1 ? std::max(64, std::atoi(argv[1])) : 640;
    const double fps = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 25;
    const int min_side = argc > 3 ? std::max(1, std::atoi(argv[3])) : 40;
    const std::string only = argc > 4 ? argv[4] : "";
    const int height = width * 9 / 16 / 2 * 2;
    const DetectorSet detectors = load_detection_models(GIZLOVA_WITH_MEDIAPIPE != 0, [](const std::string& name) {
        return std::string(GIZLOVA_SOURCE_DIR "/resources/") + name;
    });
    if (!detectors.face_detector) {
        std::cerr << "video_edge_coverage: BlazeFace yüklenemedi\n";
        return 1;
    }
    QTemporaryDir tmp;
    const std::string dir = tmp.path().toStdString();
    int cut_covered = 0, cut_faces = 0, whole_covered = 0, whole_faces = 0, blinks = 0, ghost_boxes = 0;
    double ghost_faces = 0;
    std::printf("%dx%d, %g fps, faces of %d px and up\n", width, height, fps, min_side);
    try {
        for (const Clip& c : kClips) {
            if (!only.empty() && only != c.name) continue;
            PanningCamera camera;
            if (!shared_photo_camera(c.photo, width, height, int(c.seconds * fps), camera)) {
                std::cerr << "video_edge_coverage: ../shared/faces bulunamadı\n";
                return 1;
            }
            camera.first_view = c.first;
            camera.last_view = c.last;
            write_test_clip(dir + "/in.mp4",
                            ClipSpec{width, height, fps, camera.frames, {}, false, false, 0, [&](int f) {
                                         return camera.render(f);
                                     }});
            const VideoJobSettings settings;
            std::map<std::int64_t, FaceList> regions;
            VideoJobEvents events;
            events.frame_regions = [&](std::int64_t f, const FaceList& r) { regions[f] = r; };
            const CancelToken cancel;
            const VideoDetectFn detect = [&](const cv::Mat& rgb) {
                return detect_faces_sync(detectors, rgb, settings.method);
            };
            run_video_job(dir + "/in.mp4", dir + "/out.mp4", settings, detect, cancel, events);
            const Coverage all = measure_coverage(camera, regions, 0.4, min_side);
            const Coverage whole = measure_coverage(camera, regions, 0.999, min_side);
            const int cc = all.covered - whole.covered, cf = all.faces - whole.faces;
            const Ghosts ghosts = measure_ghosts(camera, regions);
            std::printf(
                "%-15s cut %4d / %4d = %.3f   inside %4d / %4d = %.3f   blinks %d   ghosts %d boxes, %.1f faces, %d frames\n",
                c.name, cc, cf, cf ? double(cc) / cf : 1.0, whole.covered, whole.faces,
                whole.faces ? whole.share() : 1.0, all.blinks, ghosts.boxes, ghosts.face_frames(mean_face_area(camera)),
                ghosts.frames);
            ghost_boxes += ghosts.boxes;
            ghost_faces += ghosts.face_frames(mean_face_area(camera));
            cut_covered += cc;
            cut_faces += cf;
            whole_covered += whole.covered;
            whole_faces += whole.faces;
            blinks += all.blinks;
        }
    } catch (const std::exception& e) {
        std::cerr << "video_edge_coverage: " << e.what() << "\n";
        return 1;
    }
    std::printf("%-15s cut %4d / %4d = %.3f   inside %4d / %4d = %.3f   blinks %d   ghosts %d boxes, %.1f faces\n",
                "all", cut_covered, cut_faces, cut_faces ? double(cut_covered) / cut_faces : 1.0, whole_covered,
                whole_faces, whole_faces ? double(whole_covered) / whole_faces : 1.0, blinks, ghost_boxes, ghost_faces);
    return 0;
}
