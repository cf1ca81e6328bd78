// The tracks of a video: the analysis into a tracks file and the writing from it (a round trip
// gives the plain run's bytes, an unticked track stays in the clear, a damaged or foreign file is
// refused), a box drawn on one frame carried through the frames around it, and pixelation whose
// grid moves with the face.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <opencv2/imgproc.hpp>

#include "support/app_fixture.h"
#include "support/video_clips.h"
#include "video/box_carrier.h"
#include "video/track_treatment.h"
#include "video/video_tracks.h"

namespace gizlova {
namespace {

using testing::ClipSpec;

const cv::Scalar kBackground(90, 110, 130);

// Random 4 x 4 cells, every channel in 60..200: never near a marker colour.
cv::Mat texture(int w, int h, std::uint64_t seed) {
    cv::RNG rng(seed);
    cv::Mat cells((h + 3) / 4, (w + 3) / 4, CV_8UC3);
    rng.fill(cells, cv::RNG::UNIFORM, cv::Scalar::all(60), cv::Scalar::all(201));
    cv::Mat out;
    cv::resize(cells, out, cv::Size(cells.cols * 4, cells.rows * 4), 0, 0, cv::INTER_NEAREST);
    return out(cv::Rect(0, 0, w, h)).clone();
}

// A textured face framed by a 2-pixel border of its marker colour, moving in a straight line,
// present in frames first..last.
struct MovingFace {
    cv::Mat look;
    cv::Scalar marker;
    int x0 = 0, y0 = 0, dx = 0, dy = 0, first = 0, last = 1 << 30;
    cv::Rect at(int frame) const { return {x0 + dx * frame, y0 + dy * frame, look.cols, look.rows}; }
    FaceBox box(int frame) const {
        const cv::Rect r = at(frame);
        return {r.x, r.y, r.x + r.width, r.y + r.height};
    }
    bool shown(int frame) const { return frame >= first && frame <= last; }
};

cv::Mat render(const std::vector<MovingFace>& faces, int w, int h, int frame) {
    cv::Mat m(h, w, CV_8UC3, kBackground);
    for (const MovingFace& f : faces) {
        if (!f.shown(frame)) continue;
        const cv::Rect r = f.at(frame) & cv::Rect(0, 0, w, h);
        f.look(r - f.at(frame).tl()).copyTo(m(r));
        cv::rectangle(m, f.at(frame), f.marker, 2);
    }
    return m;
}

// Finds each marker's frame: the bounding box of the pixels near its colour.
VideoDetectFn marker_detector(const std::vector<cv::Scalar>& markers) {
    return [markers](const cv::Mat& rgb) {
        FaceList found;
        for (const cv::Scalar& m : markers) {
            cv::Mat near;
            cv::inRange(rgb, m - cv::Scalar::all(60), m + cv::Scalar::all(60), near);
            if (cv::countNonZero(near) < 20) continue;
            const cv::Rect r = cv::boundingRect(near);
            found.push_back({r.x, r.y, r.x + r.width, r.y + r.height});
        }
        return found;
    };
}

double iou(const FaceBox& a, const FaceBox& b) {
    const int w = std::min(a.x2, b.x2) - std::max(a.x1, b.x1), h = std::min(a.y2, b.y2) - std::max(a.y1, b.y1);
    if (w <= 0 || h <= 0) return 0;
    return double(w) * h / (double(a.width()) * a.height() + double(b.width()) * b.height() - double(w) * h);
}

double mean_difference(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat d;
    cv::absdiff(a, b, d);
    const cv::Scalar m = cv::mean(d);
    return (m[0] + m[1] + m[2]) / 3;
}

cv::Rect inner(const FaceBox& b, int inset) {
    return {b.x1 + inset, b.y1 + inset, b.width() - 2 * inset, b.height() - 2 * inset};
}

class VideoTracksTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        // Two faces: A walks right and down, B stands still.
        faces_ = {{texture(40, 40, 1), cv::Scalar(255, 0, 0), 10, 20, 2, 1},
                  {texture(36, 36, 2), cv::Scalar(0, 255, 0), 110, 64, 0, 0}};
    }
    std::string path(const std::string& name) const { return tmp_.path().toStdString() + "/" + name; }
    void write_clip(const std::string& name, int frames = 24) {
        const auto faces = faces_;
        testing::write_test_clip(path(name), ClipSpec{160, 120, 30, frames, {}, true, false, 0, [faces](int i) {
                                                          return render(faces, 160, 120, i);
                                                      }});
    }
    VideoDetectFn detector() const { return marker_detector({faces_[0].marker, faces_[1].marker}); }
    // The track whose boxes lie on the face.
    static int track_of(const VideoTracks& tracks, const MovingFace& face) {
        for (const VideoTrack& t : tracks.tracks)
            if (iou(t.boxes.front().box, face.box(int(t.boxes.front().frame))) > 0.5) return t.id;
        return 0;
    }

    QTemporaryDir tmp_;
    std::vector<MovingFace> faces_;
    CancelToken cancel_;
};

// Every frame as handed to the encoder, in order.
struct TreatedFrames {
    std::vector<cv::Mat> frames;
    VideoJobEvents events() {
        VideoJobEvents e;
        e.frame_treated = [this](std::int64_t index, const cv::Mat& rgb) {
            EXPECT_EQ(index, std::int64_t(frames.size()));
            frames.push_back(rgb.clone());
        };
        return e;
    }
};

bool same_frames(const std::vector<cv::Mat>& a, const std::vector<cv::Mat>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].size() != b[i].size() || cv::norm(a[i], b[i], cv::NORM_INF) != 0) return false;
    return true;
}

// libx264 on its worker threads does not repeat its output bit for bit (a plain run against
// itself differs by a byte now and then), so the round trip is checked on what the encoder is
// given: the same pixels in every frame.
TEST_F(VideoTracksTest, OutThenUnchangedInGivesThePlainRunsFrames) {
    write_clip("in.mp4");
    for (const Style style : {Style::Gaussian, Style::Pixelate}) {
        SCOPED_TRACE(std::string(style_id(style)));
        VideoJobSettings s;
        s.anonymise.style = style;
        TreatedFrames plain, from_file;
        run_video_job(path("in.mp4"), path("plain.mp4"), s, detector(), cancel_, plain.events());
        ASSERT_EQ(plain.frames.size(), 24u);

        const VideoAnalysis analysis = analyse_video(path("in.mp4"), s, detector(), cancel_);
        ASSERT_EQ(analysis.outcome, VideoOutcome::Finished);
        EXPECT_EQ(analysis.report.frames_written, 0);
        const VideoTracks& tracks = analysis.tracks;
        EXPECT_EQ(tracks.frames, 24);
        EXPECT_EQ(tracks.fps, 30);
        EXPECT_EQ(tracks.sha256, file_sha256(path("in.mp4")));
        ASSERT_EQ(tracks.tracks.size(), 2u);
        int detected = 0, held = 0;
        for (const VideoTrack& t : tracks.tracks) {
            EXPECT_EQ(t.boxes.size(), 24u) << "track " << t.id;
            for (const VideoTrackBox& b : t.boxes) ++(b.source == TrackBoxSource::Detected ? detected : held);
        }
        EXPECT_EQ(detected, 2 * 8);  // every third frame at 30 fps
        EXPECT_EQ(held, 2 * 16);

        write_tracks_file(path("tracks.json"), tracks);
        const VideoTracks read = read_tracks_file(path("tracks.json"));
        EXPECT_EQ(read, tracks);
        const VideoJobResult r = write_video_from_tracks(path("in.mp4"), path("from_tracks.mp4"), s, read,
                                                         path("tracks.json"), cancel_, from_file.events());
        EXPECT_EQ(r.report.frames_written, 24);
        EXPECT_EQ(r.report.tracks.size(), 2u);
        EXPECT_TRUE(same_frames(plain.frames, from_file.frames));
        EXPECT_EQ(testing::read_stream_packets(path("in.mp4"), "audio").data,
                  testing::read_stream_packets(path("from_tracks.mp4"), "audio").data);
    }
}

TEST_F(VideoTracksTest, AnUntickedTrackLeavesItsFaceUntouchedInAllItsFrames) {
    write_clip("in.mp4");
    VideoJobSettings s;
    s.anonymise.style = Style::Black;
    s.crf = 8;  // the encoder's own change stays small beside the style's
    VideoTracks tracks = analyse_video(path("in.mp4"), s, detector(), cancel_).tracks;
    const int a = track_of(tracks, faces_[0]), b = track_of(tracks, faces_[1]);
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    for (VideoTrack& t : tracks.tracks)
        if (t.id == a) t.treat = false;
    write_video_from_tracks(path("in.mp4"), path("out.mp4"), s, tracks, "tracks.json", cancel_);
    const auto in = testing::decode_frames(path("in.mp4")), out = testing::decode_frames(path("out.mp4"));
    ASSERT_EQ(out.size(), 24u);
    for (int i = 0; i < 24; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const cv::Rect fa = faces_[0].at(i), fb = inner(faces_[1].box(i), 10);
        EXPECT_LT(mean_difference(in[i](fa), out[i](fa)), 4.0) << "the unticked face was changed";
        EXPECT_LT(cv::mean(out[i](fb))[1], 30) << "the ticked face is not covered";
    }
}

TEST_F(VideoTracksTest, ABoxDrawnOnOneFrameIsCarriedAndCoversTheFaceAroundIt) {
    // Face A only, gone after frame 19; the detector finds nothing.
    faces_.resize(1);
    faces_[0].last = 19;
    write_clip("in.mp4", 30);
    VideoJobSettings s;
    s.anonymise.style = Style::Black;
    VideoTracks tracks = analyse_video(
                             path("in.mp4"), s, [](const cv::Mat&) { return FaceList{}; }, cancel_)
                             .tracks;
    ASSERT_TRUE(tracks.tracks.empty());

    const VideoTrack carried = carry_drawn_box(path("in.mp4"), 10, faces_[0].box(10), CarrySettings{}, cancel_);
    ASSERT_FALSE(carried.boxes.empty());
    EXPECT_EQ(carried.boxes.front().frame, 0);
    // Two frames without a match are still covered where the face was expected, then it is lost.
    EXPECT_LE(carried.boxes.back().frame, 19 + 2) << "carried on long after the face";
    EXPECT_GE(carried.boxes.back().frame, 19);
    for (const VideoTrackBox& b : carried.boxes) {
        EXPECT_EQ(b.source, b.frame == 10 ? TrackBoxSource::Drawn : TrackBoxSource::Held) << b.frame;
        if (b.frame <= 19) {
            EXPECT_GT(iou(b.box, faces_[0].box(int(b.frame))), 0.8) << "frame " << b.frame;
        }
    }
    add_track(tracks, carried);
    ASSERT_EQ(tracks.tracks.size(), 1u);
    EXPECT_EQ(tracks.tracks[0].id, 1);
    write_video_from_tracks(path("in.mp4"), path("out.mp4"), s, tracks, "tracks.json", cancel_);
    const auto out = testing::decode_frames(path("out.mp4"));
    ASSERT_EQ(out.size(), 30u);
    for (int i = 0; i <= 19; ++i)
        EXPECT_LT(cv::mean(out[i](inner(faces_[0].box(i), 8)))[1], 30) << "frame " << i << " not covered";
}

TEST_F(VideoTracksTest, ABoxDrawnFarIntoALongVideoIsCarriedTheSameWhenReachedBySeeking) {
    // Face A still, shown from frame 150 on: carried back, it is lost where it appears.
    faces_.resize(1);
    faces_[0].dx = faces_[0].dy = 0;
    faces_[0].first = 150;
    write_clip("long.mp4", 200);
    CarrySettings decoded;
    decoded.max_seconds = 2;
    CarrySettings sought = decoded;
    sought.frames = 200;
    const VideoTrack by_decoding = carry_drawn_box(path("long.mp4"), 180, faces_[0].box(180), decoded, cancel_);
    const VideoTrack by_seeking = carry_drawn_box(path("long.mp4"), 180, faces_[0].box(180), sought, cancel_);
    ASSERT_FALSE(by_seeking.boxes.empty());
    EXPECT_GE(by_seeking.boxes.front().frame, 148);
    EXPECT_LE(by_seeking.boxes.front().frame, 150);
    EXPECT_EQ(by_seeking.boxes.back().frame, 199);
    EXPECT_EQ(by_seeking, by_decoding);
    sought.frames = 199;  // not the video's count: decoded from the start as without it
    EXPECT_EQ(carry_drawn_box(path("long.mp4"), 180, faces_[0].box(180), sought, cancel_), by_decoding);
}

TEST_F(VideoTracksTest, BoxesCarriedThroughAHandHeldPanStayOnTheirFaces) {
    // The pan zooms in and smears a frame every 4; a box drawn on a face in the middle frame
    // follows it, or stops, but never slides onto the background or a neighbour's shoulder.
    GIZLOVA_REQUIRE_SHARED();
    testing::PanningCamera camera;
    ASSERT_TRUE(testing::group_photo_camera(480, 270, 48, camera));
    camera.jolt_every = 4;
    testing::write_test_clip(path("pan.mp4"),
                             ClipSpec{480, 270, 12, 48, {}, false, false, 0, [&](int i) { return camera.render(i); }});
    const int drawn = 24;
    int faces = 0;
    for (const FaceBox& face : camera.faces_in(drawn)) {
        if (face.width() < 16 || faces == 8) continue;
        ++faces;
        const VideoTrack track = carry_drawn_box(path("pan.mp4"), drawn, face, CarrySettings{}, cancel_);
        EXPECT_GE(track.boxes.size(), 20u) << "face at " << face.x1 << "," << face.y1;
        for (const VideoTrackBox& b : track.boxes) {
            double best = 0;
            for (const FaceBox& f : camera.faces_in(int(b.frame))) best = std::max(best, iou(f, b.box));
            EXPECT_GT(best, 0.4) << "face at " << face.x1 << "," << face.y1 << ", frame " << b.frame;
        }
    }
    EXPECT_EQ(faces, 8);
}

TEST(VideoTrackTreatment, PixelationGridFollowsAFaceMovingBySubBlockSteps) {
    // A face moving 3 pixels a frame (blocks of 8 or 9), its box growing and shrinking by up to
    // 2 pixels a side the way held boxes do. In the face's own coordinates every frame must
    // show the same blocks; a grid laid on the region samples the face at shifting offsets.
    const MovingFace face{texture(48, 48, 7), cv::Scalar(255, 0, 0), 20, 30, 3, 0};
    AnonymiseSettings settings;
    settings.style = Style::Pixelate;
    TrackTreatment treatment(settings);
    cv::Mat previous;
    for (int i = 0; i < 12; ++i) {
        cv::Mat frame = render({face}, 160, 120, i);
        const int grow = i % 3;
        const FaceBox b = face.box(i);
        treatment.apply(frame, {{1, {b.x1 - grow, b.y1 - grow, b.x2 + grow, b.y2 + grow}, grow == 0}});
        const cv::Mat on_face = frame(inner(b, 6)).clone();
        if (i >= 3) {
            EXPECT_LT(mean_difference(on_face, previous), 0.5) << "frame " << i;
        }
        previous = on_face;
    }
}

TEST(VideoTracksFile, ReadsTheLeastAScriptWritesAndKeepsTheSoundSpans) {
    // The members scripts are told of, no version, no "audio": read as they are.
    const std::string minimal = R"({"video": {"path": "a.mp4", "sha256": ")" + std::string(64, 'A') +
                                R"(", "frames": 3, "fps": 25, "width": 64, "height": 48},
        "tracks": [{"id": 4, "treat": false, "boxes": [{"frame": 0, "x1": -5, "y1": 2, "x2": 20, "y2": 30,
                                                         "source": "drawn", "note": "a script's own"}]}]})";
    VideoTracks t = parse_tracks_file(minimal, "t.json");
    EXPECT_EQ(t.sha256, std::string(64, 'a'));
    ASSERT_EQ(t.tracks.size(), 1u);
    EXPECT_FALSE(t.tracks[0].treat);
    EXPECT_EQ(t.tracks[0].boxes[0].box, (FaceBox{-5, 2, 20, 30}));  // reaching past the edge
    EXPECT_TRUE(t.audio.empty());
    EXPECT_TRUE(treated_boxes_by_frame(t).empty());
    t.audio = {{1.5, 3.0, AudioTreat::Beep}, {4, 5, AudioTreat::Disguise}};
    EXPECT_EQ(parse_tracks_file(tracks_file_json(t), "t.json"), t);
}

// Two tracks of one person, as the tracker splits them when a pan loses a face for a while.
TEST(VideoTracksMerge, KeepsBothTracksBoxesTheDetectedOneWhereBothHaveOneAndOneTreatFlag) {
    const auto box = [](std::int64_t frame, int x, TrackBoxSource source) {
        return VideoTrackBox{frame, FaceBox{x, 0, x + 10, 10}, source};
    };
    using S = TrackBoxSource;
    struct Case {
        const char* name;
        bool first_treat, second_treat, merged_treat;
    };
    for (const Case& c : {Case{"both ticked", true, true, true}, Case{"first unticked", false, true, true},
                          Case{"second unticked", true, false, true}, Case{"both unticked", false, false, false}}) {
        VideoTracks tracks;
        tracks.frames = 20;
        tracks.tracks = {{3,
                          c.first_treat,
                          {box(0, 1, S::Detected), box(1, 1, S::Held), box(2, 1, S::Held), box(3, 1, S::Detected),
                           box(4, 1, S::Drawn)}},
                         {5, true, {box(0, 9, S::Detected)}},
                         {7,
                          c.second_treat,
                          {box(2, 2, S::Detected), box(3, 2, S::Held), box(4, 2, S::Held), box(6, 2, S::Held),
                           box(9, 2, S::Detected)}}};
        ASSERT_TRUE(merge_tracks(tracks, 3, 7)) << c.name;
        ASSERT_EQ(tracks.tracks.size(), 2u) << c.name;
        const VideoTrack& merged = tracks.tracks[0];
        EXPECT_EQ(merged.id, 3) << c.name;
        EXPECT_EQ(merged.treat, c.merged_treat) << c.name;
        // Frame 2: the second's detected over the first's held; 3: the first's detected over a held;
        // 4: the drawn over a held.
        const std::vector<VideoTrackBox> want{box(0, 1, S::Detected), box(1, 1, S::Held),  box(2, 2, S::Detected),
                                              box(3, 1, S::Detected), box(4, 1, S::Drawn), box(6, 2, S::Held),
                                              box(9, 2, S::Detected)};
        EXPECT_EQ(merged.boxes, want) << c.name;
        EXPECT_EQ(tracks.tracks[1].id, 5) << c.name;
        EXPECT_EQ(track_gaps(merged), (std::vector<std::int64_t>{5, 7, 8})) << c.name;
    }
    VideoTracks tracks;
    tracks.tracks = {{1, true, {box(0, 1, S::Detected)}}, {2, true, {box(0, 5, S::Detected)}}};
    const VideoTracks before = tracks;
    EXPECT_FALSE(merge_tracks(tracks, 1, 1));
    EXPECT_FALSE(merge_tracks(tracks, 1, 9));
    EXPECT_EQ(tracks, before);
    EXPECT_TRUE(track_gaps(tracks.tracks[0]).empty());
}

// ---------------------------------------------------------------------------------------------
// gizlova-video --tracks-out / --tracks-in as a process

class VideoTracksCli : public VideoTracksTest {
protected:
    void SetUp() override {
        VideoTracksTest::SetUp();
        program_ = QCoreApplication::applicationDirPath() + "/gizlova-video";
        if (!QFileInfo(program_).isExecutable()) GTEST_SKIP() << "gizlova-video is not built";
    }
    int run(const QStringList& args) {
        QProcess p;
        p.start(program_, args);
        EXPECT_TRUE(p.waitForFinished(300000));
        out_ = QString::fromUtf8(p.readAllStandardOutput());
        err_ = QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    QString q(const std::string& name) const { return QString::fromStdString(path(name)); }
    QString program_, out_, err_;
};

TEST_F(VideoTracksCli, RefusesADamagedOrForeignTracksFileWithStatusTwo) {
    write_clip("in.mp4", 12);
    faces_[0].dx = 1;
    write_clip("other.mp4", 12);
    VideoTracks tracks = analyse_video(path("in.mp4"), {}, detector(), cancel_).tracks;
    tracks.video_path = "in.mp4";
    const QJsonObject good = QJsonDocument::fromJson(QByteArray::fromStdString(tracks_file_json(tracks))).object();
    const auto edited = [&](const std::function<void(QJsonObject&)>& edit) {
        QJsonObject root = good;
        edit(root);
        return QJsonDocument(root).toJson().toStdString();
    };
    const auto first_box = [](QJsonObject& root, const char* key, const QJsonValue& value) {
        QJsonArray tracks = root["tracks"].toArray();
        QJsonObject track = tracks[0].toObject();
        QJsonArray boxes = track["boxes"].toArray();
        QJsonObject box = boxes[0].toObject();
        box[key] = value;
        boxes[0] = box;
        track["boxes"] = boxes;
        tracks[0] = track;
        root["tracks"] = tracks;
    };
    const struct {
        const char* name;
        std::string text;
        const char* says;
        QStringList video;  // the video operand, if any
    } cases[] = {
        {"not JSON", "{\"video\": ", "JSON değil", {}},
        {"no video", edited([](QJsonObject& r) { r.remove("video"); }), "\"video\" eksik", {}},
        {"treat unknown",
         edited([](QJsonObject& r) {
             QJsonArray t = r["tracks"].toArray();
             QJsonObject o = t[0].toObject();
             o["treat"] = "maybe";
             t[0] = o;
             r["tracks"] = t;
         }),
         "\"treat\" true ya da false olmalı",
         {}},
        {"source unknown", edited([&](QJsonObject& r) { first_box(r, "source", "guessed"); }), "bilinmeyen kaynak", {}},
        {"box outside",
         edited([&](QJsonObject& r) { first_box(r, "x1", 170), first_box(r, "x2", 200); }),
         "karenin tamamen dışında",
         {}},
        {"frame past the end", edited([&](QJsonObject& r) { first_box(r, "frame", 12); }), "\"frame\" 0 ile 11", {}},
        {"audio treat unknown",
         edited([](QJsonObject& r) {
             r["audio"] = QJsonArray{QJsonObject{{"start", 0}, {"end", 1}, {"treat", "shout"}}};
         }),
         "bilinmeyen ses işlemi",
         {}},
        {"other video", edited([](QJsonObject&) {}), "SHA-256", {q("other.mp4")}},
        {"other SHA-256",
         edited([](QJsonObject& r) {
             QJsonObject v = r["video"].toObject();
             v["sha256"] = QString(64, '0');
             r["video"] = v;
         }),
         "SHA-256",
         {}},
        {"frame count",
         edited([](QJsonObject& r) {
             QJsonObject v = r["video"].toObject();
             v["frames"] = 13;
             r["video"] = v;
         }),
         "videoda 12 kare var, dosyada 13",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path("tracks.json"), std::ios::binary) << c.text;
        EXPECT_EQ(run(QStringList{"--tracks-in", q("tracks.json"), "-o", q("out.mp4")} + c.video), 2);
        EXPECT_TRUE(err_.contains(QString::fromUtf8(c.says))) << err_.toStdString();
        EXPECT_TRUE(err_.contains(q("tracks.json"))) << "the message names the file: " << err_.toStdString();
        EXPECT_FALSE(std::filesystem::exists(path("out.mp4")));
    }
    // The file's sound spans are treated as the command line's are, and reported.
    std::ofstream(path("tracks.json"), std::ios::binary) << edited([](QJsonObject& r) {
        r["audio"] = QJsonArray{QJsonObject{{"start", 0.1}, {"end", 0.3}, {"treat", "mute"}}};
    });
    EXPECT_EQ(run({"--tracks-in", q("tracks.json"), "-o", q("out.mp4"), "--quiet", "--report", q("r.json")}), 0)
        << err_.toStdString();
    {
        QFile report(QString::fromStdString(path("r.json")));
        ASSERT_TRUE(report.open(QIODevice::ReadOnly));
        const QJsonArray spans = QJsonDocument::fromJson(report.readAll()).object()["audio"].toArray();
        ASSERT_EQ(spans.size(), 1);
        EXPECT_EQ(spans[0].toObject()["treat"].toString(), "mute");
        EXPECT_DOUBLE_EQ(spans[0].toObject()["start"].toDouble(), 0.1);
    }
    std::filesystem::remove(path("out.mp4"));
    // The spans asked for at the analysis are kept in the file it writes.
    EXPECT_EQ(run({"--tracks-out", q("spans.json"), "--mute", "0.1-0.2", "--quiet", q("in.mp4")}), 0)
        << err_.toStdString();
    EXPECT_EQ(read_tracks_file(path("spans.json")).audio, (std::vector<AudioSpan>{{0.1, 0.2, AudioTreat::Mute}}));
    // The unchanged file, its video found beside it.
    std::ofstream(path("tracks.json"), std::ios::binary) << tracks_file_json(tracks);
    EXPECT_EQ(run({"--tracks-in", q("tracks.json"), "-o", q("out.mp4"), "--quiet"}), 0) << err_.toStdString();
    EXPECT_TRUE(std::filesystem::exists(path("out.mp4")));
    EXPECT_EQ(run({"--tracks-in", q("tracks.json"), "--tracks-out", q("t2.json"), q("in.mp4")}), 2);
    EXPECT_TRUE(err_.contains("birlikte kullanılamaz")) << err_.toStdString();
    EXPECT_EQ(run({"--tracks-out", q("t2.json"), q("in.mp4"), "-o", q("o.mp4")}), 2);
    EXPECT_TRUE(err_.contains("-o verilmemeli")) << err_.toStdString();
    // A tracks file that cannot be written is the output's trouble (3, a retry elsewhere may pass),
    // not the video's.
    const QString program = std::exchange(program_, "/bin/bash");
    EXPECT_EQ(run({"-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" \"$@\"", program, "--tracks-out", q("t3.json"),
                   "--quiet", q("in.mp4")}),
              3)
        << err_.toStdString();
    program_ = program;
    EXPECT_TRUE(err_.contains("iz dosyası yazılamadı: " + q("t3.json"))) << err_.toStdString();
    EXPECT_FALSE(std::filesystem::exists(path("t3.json")));
}

TEST_F(VideoTracksCli, TracksOutThenInWritesThePlainRunsVideo) {
    GIZLOVA_REQUIRE_SHARED();
    testing::PanningCamera camera;
    ASSERT_TRUE(testing::group_photo_camera(320, 180, 8, camera));
    testing::write_test_clip(path("pan.mp4"),
                             ClipSpec{320, 180, 12, 8, {}, false, false, 0, [&](int i) { return camera.render(i); }});
    const QStringList common{"--quiet", "--style", "pixelate"};
    ASSERT_EQ(run(common + QStringList{q("pan.mp4"), "-o", q("plain.mp4")}), 0) << err_.toStdString();
    ASSERT_EQ(run(common + QStringList{"--tracks-out", q("tracks.json"), q("pan.mp4")}), 0) << err_.toStdString();
    EXPECT_TRUE(out_.contains("İz dosyası")) << out_.toStdString();
    EXPECT_FALSE(std::filesystem::exists(path("out.mp4")));
    const VideoTracks tracks = read_tracks_file(path("tracks.json"));
    EXPECT_EQ(tracks.video_path, path("pan.mp4"));  // an absolute path as given
    EXPECT_EQ(tracks.frames, 8);
    EXPECT_GE(tracks.tracks.size(), 3u);
    ASSERT_EQ(run(common + QStringList{"--tracks-in", q("tracks.json"), "-o", q("from_tracks.mp4")}), 0)
        << err_.toStdString();
    // The encoder's threads may change a byte here and there; the pictures stay the same.
    const auto plain = testing::decode_frames(path("plain.mp4")),
               from_file = testing::decode_frames(path("from_tracks.mp4"));
    ASSERT_EQ(plain.size(), from_file.size());
    for (std::size_t i = 0; i < plain.size(); ++i)
        EXPECT_LT(mean_difference(plain[i], from_file[i]), 0.5) << "frame " << i;
}

}  // namespace
}  // namespace gizlova
