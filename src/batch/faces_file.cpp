/*
 * Converts between the text of a faces file and the structures a batch works with, and turns raw
 * detections into the same reviewable regions. Reading is strict: the text becomes a JSON root,
 * then settings and photos, then each photo's faces, and the first bad value ends the parse with
 * an error, so a caller gets a complete file or none. Writing goes the other way and chooses its
 * values so that the reader accepts them, such as null for a missing score. Detections enter
 * through the two review_faces_of overloads, faces first and candidates after them. The small
 * helpers at the end derive what a run needs from a photo's regions: the boxes to treat and the
 * count of candidates still open.
 */
#include "batch/faces_file.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "cli/json_entry.h"
#include "common/file_names.h"
#include "imaging/id_table.h"
#include "imaging/image_io.h"
#include "imaging/styles.h"

namespace gizlova {

namespace fs = std::filesystem;

namespace {

constexpr const char* kKind = "Yüz dosyası";

// Reads the members of one JSON object; every error names the file and the entry.
class Entry : public JsonEntry<Error> {
public:
    Entry(const QJsonObject& object, const std::string& file, std::string name)
        : JsonEntry(object, kind_, file, std::move(name)) {}

private:
    // Static because it is handed to the base constructor, which runs before any ordinary member
    // of this class is constructed.
    inline static const std::string kind_ = kKind;
};

QJsonObject object_at(const QJsonArray& array, int index, const Entry& parent, const std::string& name) {
    return parent.object_at(array, index, name);
}

// Turns one entry of "faces" into a region, checked against the size of its photo, so width and
// height must have been read first. The code relies on fail not returning: the source is
// dereferenced right after its check.
ReviewFace parse_face(const Entry& face, int width, int height) {
    ReviewFace f;
    // The limits a photo can have; the box is checked against this photo below.
    f.box = {face.integer("x1", -1'000'000, 1'000'000), face.integer("y1", -1'000'000, 1'000'000),
             face.integer("x2", -1'000'000, 1'000'000), face.integer("y2", -1'000'000, 1'000'000)};
    if (f.box.x2 <= f.box.x1 || f.box.y2 <= f.box.y1)
        face.fail("kutunun boyu sıfır ya da eksi (x1 < x2, y1 < y2 olmalı)");
    // x2 and y2 are exclusive, so they may equal the photo's size. In a photo 100 wide, x1 = 99
    // with x2 = 100 is a valid box one pixel wide, while x2 = 101 is refused.
    if (f.box.x1 < 0 || f.box.y1 < 0 || f.box.x2 > width || f.box.y2 > height)
        face.fail("kutu fotoğrafın dışına taşıyor (" + std::to_string(width) + "×" + std::to_string(height) + ")");
    const std::string source = face.text("source");
    const auto known = face_source_from_id(source);
    if (!known) face.fail("bilinmeyen kaynak: \"" + source + "\" (" + face_source_ids(", ") + ")");
    f.source = *known;
    const QJsonValue score = face.member("score");
    if (score.isDouble()) {
        f.score = score.toDouble();
        // Both bounds are accepted. The range is tested in negated form, so a value that compares
        // false with everything, such as NaN, would be refused as well.
        if (!(*f.score >= 0.0 && *f.score <= 1.0)) face.fail("\"score\" 0 ile 1 arasında olmalı");
    } else if (!score.isNull()) {
        face.fail("\"score\" bir sayı ya da null olmalı");
    }
    f.treat = face.boolean("treat");
    return f;
}

// Capital digits are refused because sha256_hex writes small ones; with one spelling, two hashes
// can be compared as plain strings.
bool is_sha256_hex(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// Works on text already in memory; file_path is not opened here and serves the error messages. The
// version is checked before anything else is interpreted, so a file of another format is reported
// as such rather than by some member it lacks.
FacesFile parse_faces_file(const std::string& text, const std::string& file_path) {
    const QJsonObject root_object = parse_json_root<Error>(text, kKind, file_path);
    const Entry root(root_object, file_path, "kök");
    const QJsonValue version = root.member("version");
    // Compared as a number without rounding: a fraction or a version written as a string is
    // refused.
    if (!version.isDouble() || version.toDouble() != kFacesFileVersion)
        root.fail("\"version\" " + std::to_string(kFacesFileVersion) + " olmalı; bu sürüm başka bir biçimi okuyamaz");

    FacesFile file;
    const QJsonValue settings = root_object.value("settings");
    // A missing "settings" is allowed: toObject then gives an empty object, no contains below is
    // true and the defaults stay. An explicit null is refused, because it is neither undefined nor
    // an object.
    if (!settings.isUndefined() && !settings.isObject()) root.fail("\"settings\" bir nesne olmalı");
    const QJsonObject settings_object = settings.toObject();
    {
        const Entry s(settings_object, file_path, "settings");
        if (settings_object.contains("style")) {
            const std::string id = s.text("style");
            const auto style = style_from_id(id);
            if (!style) s.fail("bilinmeyen stil: \"" + id + "\"");
            file.settings.style = *style;
        }
        if (settings_object.contains("strength")) file.settings.strength = s.integer("strength", 1, 100);
        // The file holds whole percents and the program a fraction: 25 becomes 0.25. settings_json
        // does the reverse.
        if (settings_object.contains("margin")) file.settings.margin = s.integer("margin", 0, 100) / 100.0;
        if (settings_object.contains("color")) file.settings.fill_color = s.text("color");
        if (settings_object.contains("privacy_floor")) file.settings.privacy_floor = s.boolean("privacy_floor");
        if (settings_object.contains("method")) {
            const std::string id = s.text("method");
            const auto method = detection_method_from_id(id);
            if (!method) s.fail("bilinmeyen algılama yöntemi: \"" + id + "\"");
            file.method = *method;
        }
    }

    // The writer puts null here when no model is known, so a value that is not a string leaves the
    // hash empty instead of failing.
    if (root_object.value("model_sha256").isString()) {
        file.model_sha256 = root.text("model_sha256");
        if (!is_sha256_hex(file.model_sha256)) root.fail("\"model_sha256\" 64 küçük onaltılık rakam olmalı");
    }

    const QJsonArray photos = root.array("photos");
    std::map<std::string, int> seen;  // each photo's normal path and its index
    for (int i = 0; i < photos.size(); ++i) {
        const std::string photo_name = "photos[" + std::to_string(i) + "]";
        const QJsonObject photo_object = object_at(photos, i, root, photo_name);
        ReviewPhoto p;
        {
            // The path is not known yet, so errors in reading it can name the photo by its index
            // alone.
            const Entry unnamed(photo_object, file_path, photo_name);
            p.path = unnamed.text("path");
            if (photo_object.contains("path_base64")) {
                // The exact bytes of a name that is not UTF-8; "path" is only its readable form.
                const QByteArray encoded = QByteArray::fromStdString(unnamed.text("path_base64"));
                // Without this option Qt skips characters that are not base64 and would return the
                // bytes of some other path instead of an error.
                const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded) unnamed.fail("\"path_base64\" base64 değil");
                p.path = decoded.decoded.toStdString();
            }
            if (p.path.empty()) unnamed.fail("\"path\" boş");
            // System calls end a path at its first NUL, so the file opened would differ from the
            // one named here.
            if (p.path.find('\0') != std::string::npos) unnamed.fail("\"path\" bir NUL baytı içeriyor");
        }
        // From here on the entry names its photo too, so a long list is easy to search.
        const Entry photo(photo_object, file_path, photo_name + " (" + p.path + ")");
        p.width = photo.integer("width", 1, 1'000'000);
        p.height = photo.integer("height", 1, 1'000'000);
        // Files written before photos were bound to their content have no hash: their size is
        // all that is checked.
        if (photo_object.contains("sha256")) {
            p.sha256 = photo.text("sha256");
            if (!is_sha256_hex(p.sha256)) photo.fail("\"sha256\" 64 küçük onaltılık rakam olmalı");
        }
        p.reviewed = photo.boolean("reviewed");
        const QJsonArray faces = photo.array("faces");
        for (int k = 0; k < faces.size(); ++k) {
            const std::string face_name = photo.name() + " faces[" + std::to_string(k) + "]";
            const QJsonObject face_object = object_at(faces, k, photo, "faces[" + std::to_string(k) + "]");
            p.faces.push_back(parse_face(Entry(face_object, file_path, face_name), p.width, p.height));
        }
        // The same photo twice: which entry a run took would be chance.
        const std::string key = fs::path(p.path).lexically_normal().string();
        // try_emplace leaves an existing entry as it is, so at->second is still the index of the
        // first occurrence, which the message needs.
        if (const auto [at, fresh] = seen.try_emplace(key, i); !fresh)
            throw Error(ErrorKind::BadInput, file_path,
                        "Yüz dosyası kullanılamıyor: " + file_path + ": photos[" + std::to_string(at->second) +
                            "] ve " + photo_name + " aynı fotoğraf: " + p.path);
        file.photos.push_back(std::move(p));
    }
    return file;
}

FacesFile read_faces_file(const std::string& path) {
    const std::string text = read_json_file_text<Error>(path, kMaxFacesFileBytes, kKind, "bir yüz dosyası");
    return parse_faces_file(text, path);
}

// The two literals are joined at compile time, so GIZLOVA_VERSION must be defined as a string
// literal.
std::string program_version_text() { return "Gizlova v" GIZLOVA_VERSION; }

// The score does not survive a round trip exactly: 0.4996 is written as 0.5. A region without a
// score gets null, which parse_face accepts.
QJsonObject region_json(const ReviewFace& f) {
    return QJsonObject{{"x1", f.box.x1},
                       {"y1", f.box.y1},
                       {"x2", f.box.x2},
                       {"y2", f.box.y2},
                       {"source", QString::fromUtf8(face_source_id(f.source))},
                       // Three decimals: what a reader compares against a threshold.
                       {"score", f.score ? QJsonValue(std::round(*f.score * 1000) / 1000) : QJsonValue()},
                       {"treat", f.treat}};
}

// The lenient counterpart of parse_face, for regions region_json made: nothing is checked or
// reported. A missing coordinate becomes 0, an unknown source becomes Manual and a missing "treat"
// leaves the region untreated. Text from outside belongs in parse_faces_file.
ReviewFace region_from_json(const QJsonObject& region) {
    ReviewFace f;
    f.box = {region.value("x1").toInt(), region.value("y1").toInt(), region.value("x2").toInt(),
             region.value("y2").toInt()};
    f.source = face_source_from_id(region.value("source").toString().toStdString()).value_or(FaceSource::Manual);
    if (region.value("score").isDouble()) f.score = region.value("score").toDouble();
    f.treat = region.value("treat").toBool();
    return f;
}

QJsonObject settings_json(const AnonymiseSettings& settings) {
    // The margin is rounded, not cut: 0.29 * 100 is slightly below 29 in floating point and a
    // plain cast would write 28. The detection method is not part of these settings;
    // faces_file_json adds it.
    return QJsonObject{{"style", QString::fromUtf8(style_id(settings))},
                       {"strength", settings.strength},
                       {"margin", static_cast<int>(std::lround(settings.margin * 100))},
                       {"color", QString::fromStdString(settings.fill_color)},
                       {"privacy_floor", settings.privacy_floor}};
}

std::string faces_file_json(const FacesFile& file) {
    QJsonObject settings = settings_json(file.settings);
    settings.insert("method", QString::fromUtf8(detection_method_id(file.method)));
    QJsonArray photos;
    for (const ReviewPhoto& p : file.photos) {
        QJsonArray faces;
        for (const ReviewFace& f : p.faces) faces.append(region_json(f));
        QJsonObject photo{{"path", QString::fromStdString(p.path)},
                          {"width", p.width},
                          {"height", p.height},
                          {"reviewed", p.reviewed},
                          {"faces", faces}};
        // fromStdString replaces bytes that are not UTF-8, so "path" alone could no longer open
        // such a file. The exact bytes go beside it, and the parser prefers them.
        if (!is_utf8(p.path))
            photo.insert("path_base64", QString::fromLatin1(QByteArray::fromStdString(p.path).toBase64()));
        // Left out when empty, since the parser refuses a "sha256" that is present but not 64
        // digits.
        if (!p.sha256.empty()) photo.insert("sha256", QString::fromStdString(p.sha256));
        photos.append(photo);
    }
    const QJsonObject root{{"version", kFacesFileVersion},
                           {"program", QString::fromStdString(program_version_text())},
                           {"model_sha256", file.model_sha256.empty()
                                                ? QJsonValue()
                                                : QJsonValue(QString::fromStdString(file.model_sha256))},
                           {"settings", settings},
                           {"photos", photos}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

void write_faces_file(const std::string& path, const FacesFile& file) {
    const std::string json = faces_file_json(file);
    write_report_file(path, std::vector<unsigned char>(json.begin(), json.end()));
}

// Keeps the detection's order but may return fewer regions than it was given. The treat flag keeps
// ReviewFace's default.
std::vector<ReviewFace> review_faces_of(const std::vector<ScoredFace>& found, DetectionMethod method, int width,
                                        int height) {
    std::vector<ReviewFace> faces;
    for (const ScoredFace& f : found) {
        ReviewFace face;
        // The cascades' boxes are not clamped and may reach a pixel past the edge.
        face.box = {std::max(f.box.x1, 0), std::max(f.box.y1, 0), std::min(f.box.x2, width),
                    std::min(f.box.y2, height)};
        // Must follow the clamping: in a photo 100 wide, a box from 100 to 103 shrinks to 100..100
        // and is dropped. Kept, it would make parse_face refuse the whole file once written.
        if (face.box.width() <= 0 || face.box.height() <= 0) continue;
        if (f.score) face.score = *f.score;
        // A hybrid result does not say which detector found a face, but the score tells: with one
        // it is taken as MediaPipe's, without one as the cascades'. Other methods have a single
        // source.
        face.source = method == DetectionMethod::Hybrid ? (f.score ? FaceSource::MediaPipe : FaceSource::Haar)
                                                        : face_source_of(method);
        faces.push_back(face);
    }
    return faces;
}

std::vector<ReviewFace> review_faces_of(const DetectionResult& found, DetectionMethod method, int width, int height) {
    std::vector<ReviewFace> faces = review_faces_of(found.faces, method, width, height);
    for (ReviewFace& c : review_faces_of(found.candidates, method, width, height)) {
        // Replaces the detector's source set by the other overload, so a candidate stays
        // recognisable after someone ticks it.
        c.source = FaceSource::Candidate;
        c.treat = false;
        faces.push_back(c);
    }
    return faces;
}

// A ticked candidate is no longer open: of three candidates with one ticked, two are counted, and
// treated_faces returns the third.
int open_candidate_count(const ReviewPhoto& photo) {
    return static_cast<int>(std::count_if(photo.faces.begin(), photo.faces.end(), [](const ReviewFace& f) {
        return f.source == FaceSource::Candidate && !f.treat;
    }));
}

std::string sha256_hex(const std::vector<unsigned char>& bytes) {
    const QByteArray hash =
        QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())),
                                 QCryptographicHash::Sha256);
    return hash.toHex().toStdString();
}

// Keeps the order of the regions, so the n-th box belongs to the n-th ticked region; a record that
// pairs the two depends on this.
FaceList treated_faces(const ReviewPhoto& photo) {
    FaceList faces;
    for (const ReviewFace& f : photo.faces)
        if (f.treat) faces.push_back(f.box);
    return faces;
}

}  // namespace gizlova
