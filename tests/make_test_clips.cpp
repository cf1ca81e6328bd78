// make_test_clips OUTPUT_FOLDER [SECONDS]
// Writes the video test material from the hand-checked photos of ../shared/faces:
//   pan_720p.mp4         1280 x 720, 30 fps: a hand-held camera panning and zooming over a group
//                        photo, with a 440 Hz AAC tone;
//   pan_720p_boxes.csv   every face's box in every frame (frame,x1,y1,x2,y2);
//   pan_720p_rot90.mp4   the same frames stored a quarter turn to the left with a 90° flag;
//   pan_4k.mp4           3840 x 2160, for peak memory.
// scripts/make_test_clips.sh builds and runs it.

#include <cstdlib>
#include <fstream>
#include <iostream>

#include <opencv2/core.hpp>

#include "support/video_clips.h"

using namespace gizlova::testing;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "Kullanım: make_test_clips ÇIKTI_KLASÖRÜ [SANİYE]\n";
        return 2;
    }
    const std::string out = argv[1];
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    try {
        PanningCamera camera;
        if (!group_photo_camera(1280, 720, 30 * seconds, camera)) {
            std::cerr << "make_test_clips: ../shared/faces bulunamadı\n";
            return 1;
        }
        camera.jolt_every = 10;
        write_test_clip(out + "/pan_720p.mp4", ClipSpec{1280, 720, 30, camera.frames, {}, true, false, 0, [&](int f) {
                                                            return camera.render(f);
                                                        }});
        std::ofstream boxes(out + "/pan_720p_boxes.csv");
        boxes << "frame,x1,y1,x2,y2\n";
        for (int f = 0; f < camera.frames; ++f)
            for (const auto& b : camera.faces_in(f))
                boxes << f << ',' << b.x1 << ',' << b.y1 << ',' << b.x2 << ',' << b.y2 << '\n';
        write_test_clip(out + "/pan_720p_rot90.mp4",
                        ClipSpec{720, 1280, 30, camera.frames, {}, true, false, 90, [&](int f) {
                                     cv::Mat turned;
                                     cv::rotate(camera.render(f), turned, cv::ROTATE_90_COUNTERCLOCKWISE);
                                     return turned;
                                 }});
        PanningCamera big;
        group_photo_camera(3840, 2160, 60, big);
        write_test_clip(out + "/pan_4k.mp4",
                        ClipSpec{3840, 2160, 30, big.frames, {}, true, false, 0, [&](int f) { return big.render(f); }});
    } catch (const std::exception& e) {
        std::cerr << "make_test_clips: " << e.what() << "\n";
        return 1;
    }
    std::cout << "Klipler yazıldı: " << out << "\n";
    return 0;
}
