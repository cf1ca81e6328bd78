/*
 * Turns the faces found in a video into tracks that can be saved as JSON, edited, and used for a
 * second pass. analyse_video runs run_video_pass without writing and gathers its boxes by track;
 * tracks_file_json and the parser carry them to disk and back; write_video_from_tracks then hands
 * the boxes to the same pass, which detects nothing. The SHA-256 and the frame count tie a list to
 * one video. Merging, gap finding and summaries need a track's boxes in ascending frame order,
 * which the parser enforces and the analysis sorts for.
 */
#include "video/video_tracks.h"

#include <QCryptographicHash>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "cli/json_entry.h"
#include "imaging/id_table.h"
#include "imaging/image_io.h"

namespace gizlova {

namespace {

// Read in both directions: the strings are written to the tracks file and looked up when it is
// read back, so changing one makes existing files unreadable. A new source needs its own row here
// and a rank in box_rank.
constexpr IdTable<TrackBoxSource, 3> kBoxSources = {
    {TrackBoxSource::Detected, "detected"},
    {TrackBoxSource::Held, "held"},
    {TrackBoxSource::Drawn, "drawn"},
};

// A 10-person hour at 60 fps is some 2 million boxes: well below this.
constexpr std::uintmax_t kMaxTracksFileBytes = 1024ULL * 1024 * 1024;
// Frames and coordinates a video can have (8K, a day at 240 fps).
constexpr int kMaxFrames = 24 * 3600 * 240;
// Applied on both sides of zero, because a box may start left of or above the frame.
constexpr int kMaxCoordinate = 1'000'000;

// Opens the messages shown to the user and is handed to each Entry, so a failed field is reported
// as belonging to a tracks file.
const std::string kKind = "İz dosyası";
// What the JSON reader throws; it leaves this file as a tracks_file_error naming the file.
struct TracksFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};
using Entry = JsonEntry<TracksFault>;

// The cast to unsigned char matters: std::tolower is undefined for a negative char, which a byte
// of UTF-8 text can be.
std::string lower_hex(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool is_sha256(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// Needs v.frames, v.width and v.height already filled in, as they bound what is accepted. The
// order of the boxes is left to the caller, which knows the previous one.
VideoTrackBox parse_box(const Entry& e, const VideoTracks& v) {
    VideoTrackBox b;
    // Frames count from 0: a video of 100 frames takes 0 to 99. The minimum is taken in 64 bits
    // before narrowing, so the limit always fits an int.
    b.frame = e.integer("frame", 0, int(std::min<std::int64_t>(v.frames - 1, kMaxFrames)));
    b.box = {e.integer("x1", -kMaxCoordinate, kMaxCoordinate), e.integer("y1", -kMaxCoordinate, kMaxCoordinate),
             e.integer("x2", -kMaxCoordinate, kMaxCoordinate), e.integer("y2", -kMaxCoordinate, kMaxCoordinate)};
    // Size is tested before position. In a frame 1920 wide, x from -20 to 30 passes the next test,
    // while -50 to 0 and 1920 to 1950 are refused: x2 and y2 are treated as lying just past the
    // box.
    if (b.box.x2 <= b.box.x1 || b.box.y2 <= b.box.y1) e.fail("kutunun boyu sıfır ya da eksi (x1 < x2, y1 < y2 olmalı)");
    // A face at the edge may reach past it; a box wholly outside covers nothing.
    if (b.box.x2 <= 0 || b.box.y2 <= 0 || b.box.x1 >= v.width || b.box.y1 >= v.height)
        e.fail("kutu karenin tamamen dışında (" + std::to_string(v.width) + "×" + std::to_string(v.height) + ")");
    const std::string source = e.text("source");
    const auto known = track_box_source_from_id(source);
    if (!known) e.fail("bilinmeyen kaynak: \"" + source + "\" (detected, held, drawn)");
    b.source = *known;
    return b;
}

}  // namespace

std::string_view track_box_source_id(TrackBoxSource source) { return id_of_value(kBoxSources, source); }

// Empty for an id that is not in the table; parse_box turns that into an error listing the
// accepted ones.
std::optional<TrackBoxSource> track_box_source_from_id(std::string_view id) { return value_of_id(kBoxSources, id); }

namespace {

// The video object is read before the tracks, because parse_box checks each box against its frame
// count and size. The first fault ends the parse with a TracksFault, so a partly read list is
// never returned.
VideoTracks parse_tracks(const std::string& text, const std::string& file_path) {
    const QJsonObject root_object = parse_json_root<TracksFault>(text, kKind, file_path);
    const Entry root(root_object, kKind, file_path, "kök");
    // A file without a version is accepted; one that states a version must state exactly this one.
    if (root_object.contains("version") && root.integer("version", 0, 1'000'000) != kTracksFileVersion)
        root.fail("\"version\" " + std::to_string(kTracksFileVersion) + " olmalı; bu sürüm başka bir biçimi okuyamaz");
    const QJsonValue video_value = root.member("video");
    if (!video_value.isObject()) root.fail("\"video\" bir nesne olmalı");
    const QJsonObject video_object = video_value.toObject();
    const Entry video(video_object, kKind, file_path, "video");
    VideoTracks v;
    v.video_path = video.text("path");
    if (v.video_path.empty()) video.fail("\"path\" boş");
    // Lower-cased because check_tracks_video compares plain strings and file_sha256 gives
    // lower-case digits; a hash typed in capitals still matches.
    v.sha256 = lower_hex(video.text("sha256"));
    if (!is_sha256(v.sha256)) video.fail("\"sha256\" 64 onaltılık rakam olmalı");
    v.frames = video.integer("frames", 1, kMaxFrames);
    v.fps = video.number("fps", 0, 1000, true);
    v.width = video.integer("width", 1, kMaxVideoSide);
    v.height = video.integer("height", 1, kMaxVideoSide);

    const QJsonArray tracks = root.array("tracks");
    std::set<int> ids;
    for (int i = 0; i < tracks.size(); ++i) {
        const std::string name = "tracks[" + std::to_string(i) + "]";
        const QJsonObject track_object = root.object_at(tracks, i, name);
        // The id has to be read before it can appear in messages, so this entry serves for that
        // one field and the next one, named with the id, for the rest of the track.
        const Entry unnamed(track_object, kKind, file_path, name);
        VideoTrack t;
        t.id = unnamed.integer("id", 1, 1'000'000'000);
        const Entry track(track_object, kKind, file_path, name + " (iz " + std::to_string(t.id) + ")");
        if (!ids.insert(t.id).second) track.fail("bu kimlikle ikinci bir iz");
        t.treat = track.boolean("treat");
        const QJsonArray boxes = track.array("boxes");
        for (int k = 0; k < boxes.size(); ++k) {
            const std::string box_name = "boxes[" + std::to_string(k) + "]";
            const QJsonObject box_object = track.object_at(boxes, k, box_name);
            const VideoTrackBox b = parse_box(Entry(box_object, kKind, file_path, track.name() + " " + box_name), v);
            // Strictly ascending: after frame 5 the next box may be at 6 or 9, but a second 5 or a
            // 4 is refused. merge_tracks, track_gaps and track_summaries depend on this order.
            if (!t.boxes.empty() && b.frame <= t.boxes.back().frame)
                track.fail(box_name + ": kareler artan sırada olmalı, her karede bir kutu (" +
                           std::to_string(t.boxes.back().frame) + " sonra " + std::to_string(b.frame) + ")");
            t.boxes.push_back(b);
        }
        v.tracks.push_back(std::move(t));
    }

    // A missing key comes back as undefined and is treated like null: no spans. Any other value
    // must be a list.
    const QJsonValue audio = root_object.value("audio");
    if (!audio.isUndefined() && !audio.isNull()) {
        if (!audio.isArray()) root.fail("\"audio\" bir liste olmalı");
        const QJsonArray spans = audio.toArray();
        for (int i = 0; i < spans.size(); ++i) {
            const std::string name = "audio[" + std::to_string(i) + "]";
            const QJsonObject span_object = root.object_at(spans, i, name);
            const Entry span(span_object, kKind, file_path, name);
            AudioSpan s;
            s.start = span.number("start", 0, 1e7);
            s.end = span.number("end", 0, 1e7);
            // A span of no length is refused too: start 2 and end 2 fails.
            if (s.end <= s.start) span.fail("\"end\" \"start\"tan büyük olmalı");
            const std::string treat = span.text("treat");
            if (!parse_audio_treat(treat, s.treat))
                span.fail("bilinmeyen ses işlemi: \"" + treat + "\" (mute, beep, disguise)");
            v.audio.push_back(s);
        }
    }
    return v;
}

}  // namespace

// The boundary where the internal TracksFault becomes the tracks_file_error callers see. Works on
// text already in memory; file_path serves for the messages.
VideoTracks parse_tracks_file(const std::string& text, const std::string& file_path) {
    try {
        return parse_tracks(text, file_path);
    } catch (const TracksFault& e) {
        throw tracks_file_error(file_path, e.what());
    }
}

VideoTracks read_tracks_file(const std::string& path) {
    std::string text;
    try {
        text = read_json_file_text<TracksFault>(path, kMaxTracksFileBytes, kKind, "bir iz dosyası");
    } catch (const TracksFault& e) {
        throw tracks_file_error(path, e.what());
    }
    return parse_tracks_file(text, path);
}

// The counterpart of parse_tracks: key names and source ids must stay the same in both. Nothing is
// checked here, so boxes out of order are written as they stand and refused on the next read.
std::string tracks_file_json(const VideoTracks& v) {
    QJsonArray tracks;
    for (const VideoTrack& t : v.tracks) {
        QJsonArray boxes;
        // The cast to qint64 picks one QJsonValue constructor; where std::int64_t is long, passing
        // it directly would be ambiguous.
        for (const VideoTrackBox& b : t.boxes)
            boxes.append(QJsonObject{{"frame", qint64(b.frame)},
                                     {"x1", b.box.x1},
                                     {"y1", b.box.y1},
                                     {"x2", b.box.x2},
                                     {"y2", b.box.y2},
                                     {"source", QString::fromUtf8(track_box_source_id(b.source))}});
        tracks.append(QJsonObject{{"id", t.id}, {"treat", t.treat}, {"boxes", boxes}});
    }
    QJsonArray audio;
    for (const AudioSpan& s : v.audio) {
        audio.append(
            QJsonObject{{"start", s.start}, {"end", s.end}, {"treat", QString::fromUtf8(audio_treat_id(s.treat))}});
    }
    const QJsonObject video{{"path", QString::fromStdString(v.video_path)},
                            {"sha256", QString::fromStdString(v.sha256)},
                            {"frames", qint64(v.frames)},
                            {"fps", v.fps},
                            {"width", v.width},
                            {"height", v.height}};
    const QJsonObject root{{"version", kTracksFileVersion}, {"video", video}, {"tracks", tracks}, {"audio", audio}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

// The whole text is built before the path is touched, so a failure while building it leaves an
// existing file as it was.
void write_tracks_file(const std::string& path, const VideoTracks& tracks) {
    const std::string json = tracks_file_json(tracks);
    write_file_replacing(path, std::vector<unsigned char>(json.begin(), json.end()));
}

std::string file_sha256(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) throw video_error(path, "okunamadı: " + path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads the device to its end without loading the video into memory at once, and returns false
    // when reading fails part way, so the hash of a truncated read is not returned.
    if (!hash.addData(&file)) throw video_error(path, "okunamadı: " + path);
    return hash.result().toHex().toStdString();
}

// Hashes the whole video on each call, so it takes time on a long one. The path plays no part: a
// renamed or moved copy with the same bytes passes.
void check_tracks_video(const VideoTracks& tracks, const std::string& video_path, const std::string& tracks_file) {
    const std::string sha = file_sha256(video_path);
    if (sha != tracks.sha256)
        throw tracks_file_error(tracks_file,
                                kKind + " bu videonun değil: " + tracks_file + ": " + video_path +
                                    " dosyasının SHA-256'sı farklı (video değişmiş ya da başka bir video)");
}

// Turns the per-track lists round into one list per frame. With tracks 1 and 2 treated and both on
// frame 7, entry 7 holds two boxes in track order; a track with treat off adds nothing, and a
// frame without boxes has no entry. Held and drawn boxes both arrive as not detected.
std::map<std::int64_t, std::vector<TrackedBox>> treated_boxes_by_frame(const VideoTracks& tracks) {
    std::map<std::int64_t, std::vector<TrackedBox>> frames;
    for (const VideoTrack& t : tracks.tracks) {
        if (!t.treat) continue;
        for (const VideoTrackBox& b : t.boxes)
            frames[b.frame].push_back({t.id, b.box, b.source == TrackBoxSource::Detected});
    }
    return frames;
}

// Counts untreated tracks as well. Boxes at frames 3 (detected), 4 (held) and 5 (drawn) give first
// 3, last 5, one detected and two held: a drawn box counts as held.
std::vector<TrackSummary> track_summaries(const VideoTracks& tracks) {
    std::vector<TrackSummary> out;
    for (const VideoTrack& t : tracks.tracks) {
        // front() and back() are undefined on an empty list, so a track without boxes gets no
        // summary.
        if (t.boxes.empty()) continue;
        TrackSummary s{t.id, t.boxes.front().frame, t.boxes.back().frame, 0, 0};
        for (const VideoTrackBox& b : t.boxes)
            ++(b.source == TrackBoxSource::Detected ? s.frames_detected : s.frames_held);
        out.push_back(s);
    }
    return out;
}

// Replaces whatever id the track came with by one above the highest in use: 1, 2 and 7 give 8, an
// empty list gives 1. Gaps in the numbering are not filled.
int add_track(VideoTracks& tracks, VideoTrack track) {
    int id = 0;
    for (const VideoTrack& t : tracks.tracks) id = std::max(id, t.id);
    track.id = id + 1;
    tracks.tracks.push_back(std::move(track));
    return id + 1;
}

namespace {

// Which of two boxes in one frame a merge keeps: the detector's over a person's over a guess.
int box_rank(TrackBoxSource source) {
    switch (source) {
        case TrackBoxSource::Detected: return 2;
        case TrackBoxSource::Drawn: return 1;
        case TrackBoxSource::Held: return 0;
    }
    return 0;
}

}  // namespace

// Joins the second track into the first, which keeps its id. Returns false and changes nothing
// when the ids are equal or one is unknown. Both box lists must be in ascending frame order:
// frames 1 and 3 (held) merged with 3 (drawn) and 5 give 1, 3 (drawn) and 5.
bool merge_tracks(VideoTracks& tracks, int first_id, int second_id) {
    if (first_id == second_id) return false;
    const auto find = [&](int id) {
        return std::find_if(tracks.tracks.begin(), tracks.tracks.end(),
                            [id](const VideoTrack& t) { return t.id == id; });
    };
    const auto first = find(first_id), second = find(second_id);
    if (first == tracks.tracks.end() || second == tracks.tracks.end()) return false;
    std::vector<VideoTrackBox> merged;
    merged.reserve(first->boxes.size() + second->boxes.size());
    auto a = first->boxes.begin(), b = second->boxes.begin();
    while (a != first->boxes.end() || b != second->boxes.end()) {
        // The end tests come before the comparisons, so neither iterator is read past its list.
        // Once one list runs out, the rest of the other is taken as it stands.
        if (b == second->boxes.end() || (a != first->boxes.end() && a->frame < b->frame)) {
            merged.push_back(*a++);
        } else if (a == first->boxes.end() || b->frame < a->frame) {
            merged.push_back(*b++);
        } else {
            // Both tracks have this frame, and one box per frame is allowed, so both iterators
            // advance. On equal rank the first track's box stays.
            merged.push_back(box_rank(b->source) > box_rank(a->source) ? *b : *a);
            ++a;
            ++b;
        }
    }
    first->boxes = std::move(merged);
    // Treated if either was: joining a treated track to an untreated one must not uncover the
    // face.
    first->treat = first->treat || second->treat;
    // Comes last, since erasing from a vector invalidates iterators from that point on, and first
    // may lie after second.
    tracks.tracks.erase(second);
    return true;
}

// Lists the frames between a track's first and last box that have none: boxes at 4 and 8 give 5, 6
// and 7. Fewer than two boxes give an empty list.
std::vector<std::int64_t> track_gaps(const VideoTrack& track) {
    std::vector<std::int64_t> gaps;
    for (std::size_t i = 1; i < track.boxes.size(); ++i)
        for (std::int64_t f = track.boxes[i - 1].frame + 1; f < track.boxes[i].frame; ++f) gaps.push_back(f);
    return gaps;
}

VideoAnalysis analyse_video(const std::string& input, const VideoJobSettings& settings, const VideoDetectFn& detect,
                            const CancelToken& cancel, const VideoJobEvents& events) {
    std::error_code ec;
    // With the error code, a path that cannot be examined gives false instead of a filesystem
    // exception, so it is reported like a missing video. Tested before the hash, which would
    // report it as a video_error.
    if (!std::filesystem::is_regular_file(input, ec)) throw video_request_error(input, "video bulunamadı: " + input);
    VideoAnalysis analysis;
    VideoTracks& v = analysis.tracks;
    v.video_path = input;
    v.sha256 = file_sha256(input);
    std::map<int, std::size_t> index_of;  // track id: its place in v.tracks
    VideoPassHooks hooks;
    hooks.write = false;
    // Runs during the pass, frame by frame. try_emplace stores the current size as the place of a
    // new id, which is where push_back then puts it: ids 4 and 2 arriving in that order get places
    // 0 and 1. Places rather than pointers are kept because push_back may move the tracks.
    hooks.tracked = [&](const TrackedFrame& frame) {
        for (const TrackedBox& b : frame.boxes) {
            if (b.box.empty()) continue;
            const auto [at, added] = index_of.try_emplace(b.track_id, v.tracks.size());
            // A new track starts as treated, so a face is covered unless someone turns it off.
            if (added) v.tracks.push_back({b.track_id, true, {}});
            v.tracks[at->second].boxes.push_back(
                {frame.index, b.box, b.detected ? TrackBoxSource::Detected : TrackBoxSource::Held});
        }
    };
    // The hooks refer to local variables, so they are valid just for this call. The places in
    // index_of hold until the sort below, after which they are no longer used.
    VideoJobResult pass = run_video_pass(input, {}, settings, detect, cancel, events, hooks);
    analysis.outcome = pass.outcome;
    analysis.report = std::move(pass.report);
    v.frames = analysis.report.frames_read;
    v.fps = analysis.report.frame_rate;
    v.width = analysis.report.width;
    v.height = analysis.report.height;
    v.audio = analysis.report.audio_spans;  // the spans asked for, kept for the review
    // Carried back over the look-ahead, a track's first boxes come after its later ones.
    std::sort(v.tracks.begin(), v.tracks.end(), [](const VideoTrack& a, const VideoTrack& b) { return a.id < b.id; });
    // Puts the boxes in the ascending order that the file format and the editing functions need;
    // the stable sort keeps arrival order for equal frames.
    for (VideoTrack& t : v.tracks)
        std::stable_sort(t.boxes.begin(), t.boxes.end(),
                         [](const VideoTrackBox& a, const VideoTrackBox& b) { return a.frame < b.frame; });
    std::erase_if(v.tracks, [](const VideoTrack& t) { return t.boxes.empty(); });
    return analysis;
}

VideoJobResult write_video_from_tracks(const std::string& input, const std::string& output,
                                       const VideoJobSettings& settings, const VideoTracks& tracks,
                                       const std::string& tracks_file, const CancelToken& cancel,
                                       const VideoJobEvents& events) {
    // Both checks run before the pass, so an unusable output path or a different video is refused
    // before anything is written.
    check_video_paths(input, output);
    check_tracks_video(tracks, input, tracks_file);
    const auto by_frame = treated_boxes_by_frame(tracks);
    // Always throws, so code after a call to it runs just when there was no mismatch.
    const auto mismatch = [&](const std::string& what) {
        throw tracks_file_error(tracks_file, kKind + " bu videonun değil: " + tracks_file + ": " + what);
    };
    VideoPassHooks hooks;
    // Called in place of the detector. With 100 frames on file, 99 is the last one allowed and a
    // request for 100 stops the job. A frame without treated boxes gives an empty list and is
    // written with nothing covered.
    hooks.boxes_of_frame = [&](std::int64_t frame) {
        if (frame >= tracks.frames) mismatch("videoda " + std::to_string(tracks.frames) + " kareden fazlası var");
        const auto at = by_frame.find(frame);
        return at == by_frame.end() ? std::vector<TrackedBox>{} : at->second;
    };
    // Catches the opposite case, a video that ends early: 98 frames read against 100 on file. It
    // runs before the output is finished, so throwing here leaves no output file.
    hooks.read_all = [&](const VideoReport& report) {
        if (report.frames_read != tracks.frames)
            mismatch("videoda " + std::to_string(report.frames_read) + " kare var, dosyada " +
                     std::to_string(tracks.frames));
    };
    // The detector is empty because boxes_of_frame supplies the boxes; calling an empty
    // std::function would throw.
    VideoJobResult result = run_video_pass(input, output, settings, {}, cancel, events, hooks);
    // Reports the tracks as they stand in the list, untreated ones included, instead of what the
    // pass gathered.
    result.report.tracks = track_summaries(tracks);
    return result;
}

}  // namespace gizlova
