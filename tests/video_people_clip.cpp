// video_people_clip [MINUTES] [FPS] [WIDTH]
// How many decisions a long clip of many people takes in the video review: ten faces of
// ../shared/faces (the largest of ten photos) drift about a still scene for MINUTES (5) at FPS
// (10), WIDTH (480) × 16:9, now and then passing behind a pillar; the analysis runs as the window's
// does (default settings, the default detector), and per person the tool prints the tracks that
// lie on them (a person split in n tracks needs n - 1 merges), the face-frames covered, and the
// tracks on no person (ghosts, one deletion each). A face-frame is covered where a box lies on the face.

#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/pipeline.h"
#include "support/app_fixture.h"
#include "support/video_clips.h"
#include "video/video_tracks.h"

using namespace gizlova;
using namespace gizlova::testing;

namespace {

struct Person {
    std::string photo;
    cv::Mat look;  // the face with some of the head around it, RGB
    cv::Rect2d face;  // the face's box within look
    double cx = 0, cy = 0, ax = 0, ay = 0, px = 0, py = 0, phase = 0;  // path: centre, reach, periods (s)
};

// The largest hand-checked face of each photo, for ten photos.
std::vector<Person> people(int side_min, int side_max) {
    const std::string dir = shared_path("faces/");
    std::ifstream csv(dir + "boxes.csv");
    std::map<std::string, FaceBox> largest;
    std::string line;
    std::getline(csv, line);
    while (std::getline(csv, line)) {
        std::stringstream fields(line);
        std::string name;
        std::getline(fields, name, ',');
        FaceBox b;
        char comma;
        fields >> b.x1 >> comma >> b.y1 >> comma >> b.x2 >> comma >> b.y2;
        if (!largest.count(name) || b.width() * b.height() > largest[name].width() * largest[name].height())
            largest[name] = b;
    }
    std::vector<Person> out;
    cv::RNG rng(7);
    for (const auto& [name, b] : largest) {
        if (out.size() == 10) break;
        const cv::Mat bgr = cv::imread(dir + name);
        if (bgr.empty() || b.width() < 24) continue;
        // The head: the face's box grown by half on each side.
        const cv::Rect head = cv::Rect(b.x1 - b.width() / 2, b.y1 - b.height() / 2, b.width() * 2, b.height() * 2) &
                              cv::Rect(0, 0, bgr.cols, bgr.rows);
        const int side = side_min + int(out.size()) * (side_max - side_min) / 9;
        const double f = double(side) / b.width();
        Person p;
        p.photo = name;
        cv::Mat rgb;
        cv::cvtColor(bgr(head), rgb, cv::COLOR_BGR2RGB);
        cv::resize(rgb, p.look, cv::Size(std::max(1, int(head.width * f)), std::max(1, int(head.height * f))), 0, 0,
                   cv::INTER_AREA);
        p.face = cv::Rect2d((b.x1 - head.x) * f, (b.y1 - head.y) * f, b.width() * f, b.height() * f);
        p.px = rng.uniform(40.0, 90.0);
        p.py = rng.uniform(30.0, 70.0);
        p.phase = rng.uniform(0.0, 6.28);
        out.push_back(p);
    }
    return out;
}

struct Scene {
    int width = 0, height = 0;
    double fps = 10;
    std::vector<Person> persons;
    cv::Mat background;
    cv::Rect pillar;

    cv::Point2d top_left(const Person& p, int frame) const {
        const double t = frame / fps;
        return {p.cx + p.ax * std::sin(2 * M_PI * t / p.px + p.phase) - p.look.cols / 2.0,
                p.cy + p.ay * std::sin(2 * M_PI * t / p.py + 2 * p.phase) - p.look.rows / 2.0};
    }
    cv::Rect2d face_at(const Person& p, int frame) const { return p.face + top_left(p, frame); }
    // The share of the face the pillar hides.
    double hidden(const Person& p, int frame) const {
        const cv::Rect2d f = face_at(p, frame);
        return (f & cv::Rect2d(pillar)).area() / f.area();
    }
    cv::Mat render(int frame) const {
        cv::Mat rgb = background.clone();
        const cv::Rect whole(0, 0, width, height);
        for (const Person& p : persons) {
            const cv::Point2d at = top_left(p, frame);
            const cv::Rect to =
                cv::Rect(int(std::lround(at.x)), int(std::lround(at.y)), p.look.cols, p.look.rows) & whole;
            if (to.empty()) continue;
            const cv::Rect from(to.x - int(std::lround(at.x)), to.y - int(std::lround(at.y)), to.width, to.height);
            p.look(from).copyTo(rgb(to));
        }
        rgb(pillar).setTo(cv::Scalar(70, 60, 55));
        return rgb;
    }
};

// A box lies on a face when it overlaps it (IoU 0.3 and up) or its centre is inside it: the
// detector's boxes are drawn tighter or looser than the hand-checked ones.
bool on_face(const cv::Rect2d& truth, const FaceBox& b) {
    const cv::Rect2d r(b.x1, b.y1, b.width(), b.height());
    const double common = (truth & r).area();
    return common / (truth.area() + r.area() - common) >= 0.3 ||
           truth.contains(cv::Point2d((b.x1 + b.x2) / 2.0, (b.y1 + b.y2) / 2.0));
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::max(0.1, std::atof(argv[1])) : 5;
    const double fps = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 10;
    const int width = argc > 3 ? std::max(160, std::atoi(argv[3])) : 480;
    Scene scene;
    scene.width = width;
    scene.height = width * 9 / 16 / 2 * 2;
    scene.fps = fps;
    if (shared_path("faces/").empty()) {
        std::cerr << "video_people_clip: ../shared/faces bulunamadı\n";
        return 1;
    }
    scene.persons = people(width / 10, width / 7);
    if (scene.persons.size() < 10) {
        std::cerr << "video_people_clip: on yüz bulunamadı\n";
        return 1;
    }
    // Two rows of five, each drifting about its own place.
    for (std::size_t i = 0; i < scene.persons.size(); ++i) {
        Person& p = scene.persons[i];
        p.cx = scene.width * (0.1 + 0.2 * double(i % 5));
        p.cy = scene.height * (i < 5 ? 0.3 : 0.72);
        p.ax = scene.width * 0.06;
        p.ay = scene.height * 0.05;
    }
    scene.background = cv::Mat(scene.height, scene.width, CV_8UC3);
    cv::RNG rng(3);
    rng.fill(scene.background, cv::RNG::UNIFORM, 120, 200);
    cv::GaussianBlur(scene.background, scene.background, cv::Size(0, 0), 6);
    // The second of each row passes behind it at the right end of its way.
    scene.pillar = cv::Rect(scene.width * 33 / 100, 0, scene.width / 16, scene.height);
    const int frames = int(std::lround(minutes * 60 * fps));

    const DetectorSet detectors = load_detection_models(GIZLOVA_WITH_MEDIAPIPE != 0, [](const std::string& name) {
        return std::string(GIZLOVA_SOURCE_DIR "/resources/") + name;
    });
    if (!detectors.face_detector) {
        std::cerr << "video_people_clip: BlazeFace yüklenemedi\n";
        return 1;
    }
    QTemporaryDir tmp;
    const std::string clip = tmp.path().toStdString() + "/people.mp4";
    write_test_clip(clip, ClipSpec{scene.width, scene.height, fps, frames, {}, false, false, 0, [&](int f) {
                                       return scene.render(f);
                                   }});
    const VideoJobSettings settings;
    const VideoDetectFn detect = [&](const cv::Mat& rgb) { return detect_faces_sync(detectors, rgb, settings.method); };
    VideoTracks tracks;
    try {
        tracks = analyse_video(clip, settings, detect, CancelToken{}).tracks;
    } catch (const std::exception& e) {
        std::cerr << "video_people_clip: " << e.what() << "\n";
        return 1;
    }

    // Each track goes to the person most of its boxes lie on; none: a ghost.
    const std::size_t n = scene.persons.size();
    std::vector<std::set<int>> tracks_of(n);
    std::vector<int> covered(n, 0), visible(n, 0);
    int ghosts = 0, ghost_boxes = 0;
    std::map<std::int64_t, std::vector<FaceBox>> boxes_by_frame;
    for (const VideoTrack& t : tracks.tracks) {
        std::vector<int> on(n, 0);
        for (const VideoTrackBox& b : t.boxes) {
            boxes_by_frame[b.frame].push_back(b.box);
            for (std::size_t i = 0; i < n; ++i)
                if (on_face(scene.face_at(scene.persons[i], int(b.frame)), b.box)) ++on[i];
        }
        const auto best = std::max_element(on.begin(), on.end());
        if (*best == 0) {
            ++ghosts;
            ghost_boxes += int(t.boxes.size());
        } else {
            tracks_of[best - on.begin()].insert(t.id);
        }
    }
    // A face-frame counts where the pillar hides less than half the face; covered where a box of
    // that frame lies on it.
    for (int f = 0; f < frames; ++f)
        for (std::size_t i = 0; i < n; ++i) {
            if (scene.hidden(scene.persons[i], f) >= 0.5) continue;
            const cv::Rect2d face = scene.face_at(scene.persons[i], f);
            ++visible[i];
            const std::vector<FaceBox>& here = boxes_by_frame[f];
            if (std::any_of(here.begin(), here.end(), [&](const FaceBox& b) { return on_face(face, b); })) ++covered[i];
        }
    std::printf("%d frames, %dx%d, %g fps: %zu tracks\n", frames, scene.width, scene.height, fps, tracks.tracks.size());
    int merges = 0, all_covered = 0, all_visible = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int face_side = int(scene.persons[i].face.width);
        std::printf("person %2zu (%3d px, %s): %zu track(s), covered %d / %d = %.3f\n", i + 1, face_side,
                    scene.persons[i].photo.c_str(), tracks_of[i].size(), covered[i], visible[i],
                    visible[i] ? double(covered[i]) / visible[i] : 1.0);
        merges += std::max<int>(0, int(tracks_of[i].size()) - 1);
        all_covered += covered[i];
        all_visible += visible[i];
    }
    std::printf(
        "merges needed %d, ghost tracks %d (%d boxes), covered %.3f; decisions: %zu persons + %d merges + %d deletions\n",
        merges, ghosts, ghost_boxes, all_visible ? double(all_covered) / all_visible : 1.0, n, merges, ghosts);
    // Of those merges, how many a rule could make by itself: a track that starts at most 2 s after
    // another ended, its first box overlapping the other's last (IoU 0.3 and up); and how many
    // pairs of tracks on different people the same rule would join.
    std::map<int, int> person_of;
    for (std::size_t i = 0; i < n; ++i)
        for (const int id : tracks_of[i]) person_of[id] = int(i);
    int joinable = 0, wrong = 0;
    for (const VideoTrack& a : tracks.tracks)
        for (const VideoTrack& b : tracks.tracks) {
            if (&a == &b || a.boxes.empty() || b.boxes.empty()) continue;
            const std::int64_t gap = b.boxes.front().frame - a.boxes.back().frame;
            if (gap <= 0 || gap > std::int64_t(2 * fps)) continue;
            const FaceBox& last = a.boxes.back().box;
            if (!on_face(cv::Rect2d(last.x1, last.y1, last.width(), last.height()), b.boxes.front().box)) continue;
            const auto pa = person_of.find(a.id), pb = person_of.find(b.id);
            if (pa != person_of.end() && pb != person_of.end() && pa->second == pb->second) ++joinable;
            else ++wrong;
        }
    std::printf(
        "a track starting within 2 s of another's end, on its last box: %d such pairs on one person, %d on "
        "different people or ghosts\n",
        joinable, wrong);
    return 0;
}
