/*
 * Turns photo results into text, JSON and an exit status, and reads that JSON back. Each photo's
 * JSON object is built by photo_object, whether it goes into a report, a journal line or a record
 * beside a photo, and photo_result is its reverse, so a change to one needs the matching change in
 * the other. Merging parses reports and journals into results, keeps one per input path, and has
 * batch_report_from_results count them afresh instead of adding up the totals stored in the files.
 * Nothing is kept between calls; the functions work from their arguments and the files they are
 * given.
 */
#include "batch/batch_report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>
#include <map>
#include <sstream>

#include "batch/review_model.h"
#include "common/file_names.h"
#include "imaging/image_io.h"
#include "imaging/styles.h"

namespace gizlova {

namespace {

// The successes written unchanged because no face was found.
int noface_count(const BatchReport& report) {
    return static_cast<int>(std::count_if(report.photos.begin(), report.photos.end(), [](const BatchPhotoResult& p) {
        return p.status == BatchPhotoStatus::NoFace;
    }));
}

// These ids are part of the file format: photo_result compares against the same words, so a
// renamed one would make older reports read back as failed.
const char* status_id(BatchPhotoStatus status) {
    switch (status) {
        case BatchPhotoStatus::Processed: return "processed";
        case BatchPhotoStatus::NoFace: return "noface";
        case BatchPhotoStatus::Skipped: return "skipped";
        case BatchPhotoStatus::Failed: break;
    }
    // Failed leaves the switch and lands here, as would a value outside the enumerators, so each
    // path returns an id.
    return "failed";
}

}  // namespace

// For example, the third of ten photos, with two faces, gives "[3/10] in/a.jpg: 2 yüz →
// processed_a.jpg". The input is shown with its path, the output by its file name.
std::string batch_plain_line(int done, int total, const BatchPhotoResult& result) {
    // Appended piece by piece: GCC 12 misreads "literal" + std::string here as an overlapping copy.
    std::string line("[");
    line.append(std::to_string(done)).append("/").append(std::to_string(total)).append("] ");
    line.append(result.input_path).append(": ");
    const std::string output = file_name_of(result.output_path);
    switch (result.status) {
        // Without an output the photo was only examined (--faces-out).
        case BatchPhotoStatus::Processed:
            line += std::to_string(result.faces) + " yüz" + (output.empty() ? "" : " → " + output);
            break;
        case BatchPhotoStatus::NoFace: line += "yüz bulunamadı" + (output.empty() ? "" : " → " + output); break;
        case BatchPhotoStatus::Skipped: line += "atlandı, çıktısı var: " + output; break;
        case BatchPhotoStatus::Failed: line += "Hata: " + result.error; break;
    }
    return line;
}

// The total comes from the caller because the list may be shorter than the run: with 10 photos
// asked for and 7 results, processed_count becomes 7 while total_files stays 10, and the summary
// derives the 3 untreated ones from the difference.
BatchReport batch_report_from_results(const std::vector<BatchPhotoResult>& photos, int total) {
    BatchReport report;
    report.total_files = total;
    report.photos = photos;
    for (const BatchPhotoResult& p : photos) {
        ++report.processed_count;
        const std::string name = file_name_of(p.input_path);
        switch (p.status) {
            case BatchPhotoStatus::Processed:
                ++report.success_count;
                report.total_faces += p.faces;
                break;
            // Written unchanged as "noface_": done as asked, so a success (the window lists it
            // among the failures; a script reads the exit status, which says it worked).
            case BatchPhotoStatus::NoFace: ++report.success_count; break;
            case BatchPhotoStatus::Skipped: ++report.skipped_count; break;
            case BatchPhotoStatus::Failed:
                // Faces found before the photo failed still count as found. A photo that could not
                // be read has none, so it adds 0.
                report.total_faces += p.faces;
                report.failed_files.push_back({name, p.error});
                break;
        }
    }
    return report;
}

// Sections with nothing to say are left out whole, header included. An empty output_dir means that
// nothing was written, which drops both the remark about "noface_" files and the folder at the
// end.
std::string batch_summary_text(const BatchReport& report, const std::string& output_dir, bool cancelled) {
    std::ostringstream text;
    text << "📊 TOPLU İŞLEM RAPORU\n\n"
         << "✅ İşlenen Dosya: " << report.processed_count << "\n"
         << "🎭 Bulunan Yüz: " << report.total_faces << "\n"
         << "✔️ Başarılı: " << report.success_count << "\n";
    // These photos are already within the success count printed above, so the line explains part
    // of that number and must not be added to it.
    if (const int noface = noface_count(report); noface > 0) {
        text << "   bunların " << noface << " tanesinde yüz yok";
        if (!output_dir.empty()) text << " (\"noface_\" olarak yazıldı)";
        text << "\n";
    }
    text << "❌ Başarısız: " << report.failed_files.size() << "\n";
    if (report.skipped_count > 0) text << "⏭️ Atlanan: " << report.skipped_count << "\n";
    if (const std::string removed = removed_metadata_summary(report.photos); !removed.empty()) text << removed << "\n";
    // With 10 photos in the run and 7 done, this reports 3 as not treated. Skipped ones count as
    // done, since processed_count includes them.
    if (cancelled) text << "⛔ Durduruldu: " << report.total_files - report.processed_count << " fotoğraf işlenmedi\n";
    if (!report.failed_files.empty()) {
        text << "\nBaşarısız Dosyalar:\n";
        for (const BatchFailure& f : report.failed_files) text << f.file_name << ": " << f.reason << "\n";
    }
    // The header waits for the first entry that passes the test below, because whether there is
    // one is known only while going through the photos.
    bool renamed_header = false;
    for (const BatchPhotoResult& p : report.photos) {
        if (!p.renamed || p.output_path.empty()) continue;
        if (!renamed_header) text << "\nAd Çakışması Nedeniyle Yeniden Adlandırılanlar:\n";
        renamed_header = true;
        text << p.input_path << " → " << file_name_of(p.output_path) << "\n";
    }
    if (!output_dir.empty()) text << "\n📁 Çıktı Klasörü:\n" << output_dir << "\n";
    return text.str();
}

namespace {

// Sets object[key] to a path as text and, when the path is not UTF-8 (a name from an older
// system's Latin-1, say), object[key + "_base64"] to its exact bytes, so a script can still find
// the file. An empty path is null.
void put_path(QJsonObject& object, const QString& key, const std::string& path) {
    // Null, unlike an empty string, tells a reader that there is no such file; photo_result turns
    // it back into an empty path.
    if (path.empty()) {
        object.insert(key, QJsonValue());
        return;
    }
    object.insert(key, QString::fromStdString(path));
    if (!is_utf8(path)) object.insert(key + "_base64", QString::fromLatin1(QByteArray::fromStdString(path).toBase64()));
}

// Places scored just under the threshold, or a crowd, where the scan misses faces most.
bool photo_to_check(const BatchPhotoResult& p) {
    // A failed photo can qualify too, if candidates or a crowd were found before its output
    // failed. A skipped one is ruled out first, as its counts say nothing about the picture.
    return p.status != BatchPhotoStatus::Skipped && (p.candidates > 0 || p.faces >= kCrowdFaces);
}

QJsonObject photo_object(const BatchPhotoResult& p) {
    // A skipped photo was never looked at: its faces are unknown.
    const bool skipped = p.status == BatchPhotoStatus::Skipped;
    QJsonObject photo{{"status", status_id(p.status)},
                      {"faces", skipped ? QJsonValue() : QJsonValue(p.faces)},
                      {"candidates", skipped ? QJsonValue() : QJsonValue(p.candidates)},
                      {"to_check", photo_to_check(p)},
                      {"error", p.error.empty() ? QJsonValue() : QJsonValue(QString::fromStdString(p.error))},
                      {"renamed", p.renamed}};
    // Present only when true; photo_result reads a missing member as false.
    if (p.output_failed) photo.insert("output_failed", true);
    put_path(photo, "input", p.input_path);
    put_path(photo, "output", p.output_path);
    // What the output does not carry of the input's metadata; null when nothing was written.
    if (p.output_path.empty() || skipped) {
        photo.insert("removed_metadata", QJsonValue());
    } else {
        QJsonArray removed;
        for (MetadataItem item : p.removed_metadata)
            removed.append(QString::fromStdString(std::string(metadata_item_id(item))));
        photo.insert("removed_metadata", removed);
        photo.insert("removed_metadata_text", QString::fromStdString(removed_metadata_line(p.removed_metadata)));
    }
    // The audit record: the bytes in and out, and what was treated, how, found by what.
    const auto hash = [](const std::string& hex) {
        // An empty hash means none was taken, as for a skipped photo, and becomes null so that it
        // is not mistaken for a value.
        return hex.empty() ? QJsonValue() : QJsonValue(QString::fromStdString(hex));
    };
    photo.insert("input_sha256", hash(p.input_sha256));
    photo.insert("output_sha256", hash(p.output_sha256));
    // These are the settings stored with the photo itself, so in a merged report each entry keeps
    // those it was treated with, even where the shares differed.
    QJsonObject settings = settings_json(p.settings);
    settings.insert("lossless_jpeg", p.lossless_jpeg);
    photo.insert("settings", settings);
    QJsonArray regions;
    int raised = 0;
    for (std::size_t k = 0; k < p.regions.size(); ++k) {
        QJsonObject region = region_json(p.regions[k]);
        // floor_raised runs parallel to regions but may be shorter: it is filled while an output
        // is being made, so a photo examined without writing has regions and no flags. A missing
        // flag counts as false.
        const bool floor = k < p.floor_raised.size() && p.floor_raised[k];
        region.insert("floor_raised", floor);
        raised += floor ? 1 : 0;
        regions.append(region);
    }
    photo.insert("regions", skipped ? QJsonValue() : QJsonValue(regions));
    // Derived from the flags above, so photo_result does not read it back; it is counted again
    // when the object is next written.
    photo.insert("raised_by_floor", raised);
    photo.insert("reviewed", p.reviewed);
    photo.insert("program", QString::fromStdString(program_version_text()));
    photo.insert("model_sha256", hash(p.model_sha256));
    return photo;
}

// A path member as put_path wrote it: its exact bytes when it has them in base64.
std::string path_of(const QJsonObject& object, const QString& key) {
    // The base64 member wins because the plain text lost the bytes that are not UTF-8. Without
    // this, two such names could turn into the same text and be merged as one photo.
    if (object.contains(key + "_base64"))
        return QByteArray::fromBase64(object.value(key + "_base64").toString().toLatin1()).toStdString();
    return object.value(key).toString().toStdString();
}

// Rebuilds a result from an entry of a report or a journal line. Missing or null members fall back
// to defaults instead of failing: the null face count of a skipped photo becomes 0, and an unknown
// status becomes Failed.
BatchPhotoResult photo_result(const QJsonObject& photo) {
    BatchPhotoResult p;
    const QString status = photo.value("status").toString();
    p.status = status == "processed" ? BatchPhotoStatus::Processed
               : status == "noface"  ? BatchPhotoStatus::NoFace
               : status == "skipped" ? BatchPhotoStatus::Skipped
                                     : BatchPhotoStatus::Failed;
    p.faces = photo.value("faces").toInt();
    p.candidates = photo.value("candidates").toInt();
    // Matches each id against the names of the items numbered 0 up to Other, and drops an id that
    // fits none. An item added after Other in the enumeration would not be recognised here.
    for (const QJsonValue& id : photo.value("removed_metadata").toArray())
        for (int k = 0; k <= static_cast<int>(MetadataItem::Other); ++k)
            if (id.toString().toStdString() == metadata_item_id(static_cast<MetadataItem>(k)))
                p.removed_metadata.push_back(static_cast<MetadataItem>(k));
    p.error = photo.value("error").toString().toStdString();
    p.renamed = photo.value("renamed").toBool();
    p.output_failed = photo.value("output_failed").toBool();
    p.input_path = path_of(photo, "input");
    p.output_path = photo.value("output").isNull() ? std::string() : path_of(photo, "output");
    p.input_sha256 = photo.value("input_sha256").toString().toStdString();
    p.output_sha256 = photo.value("output_sha256").toString().toStdString();
    const QJsonObject settings = photo.value("settings").toObject();
    p.settings.style = style_from_id(settings.value("style").toString().toStdString());
    p.settings.strength = settings.value("strength").toInt(p.settings.strength);
    // The JSON holds the margin as whole percent and the settings hold a fraction: 15 becomes
    // 0.15, which is also the value used when the member is missing.
    p.settings.margin = settings.value("margin").toInt(15) / 100.0;
    p.settings.fill_color =
        settings.value("color").toString(QString::fromStdString(p.settings.fill_color)).toStdString();
    p.settings.privacy_floor = settings.value("privacy_floor").toBool(true);
    p.lossless_jpeg = settings.value("lossless_jpeg").toBool(true);
    for (const QJsonValue& region : photo.value("regions").toArray()) {
        // Both lists grow together, so after reading, each region has its flag at the same index,
        // as photo_object expects.
        p.regions.push_back(region_from_json(region.toObject()));
        p.floor_raised.push_back(region.toObject().value("floor_raised").toBool());
    }
    p.reviewed = photo.value("reviewed").toBool();
    p.model_sha256 = photo.value("model_sha256").toString().toStdString();
    return p;
}

// Compact JSON holds no raw line break, since one inside a string is escaped. Each object
// therefore takes exactly one line, which the journal reading in merge_batch_reports relies on.
std::string compact_line(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

}  // namespace

std::string batch_photo_json_line(const BatchPhotoResult& photo) {
    QJsonObject line = photo_object(photo);
    // The merge takes results only from lines carrying this event; the rest of the object is the
    // same as a report's entry.
    line.insert("event", "finished");
    return compact_line(line);
}

std::string batch_photo_record_json(const BatchPhotoResult& photo) {
    return QJsonDocument(photo_object(photo)).toJson(QJsonDocument::Indented).toStdString();
}

std::string audit_record_path(const std::string& photo_path) { return photo_path + ".json"; }

std::string batch_started_json_line(const std::string& input_path) {
    QJsonObject line{{"event", "started"}};
    put_path(line, "input", input_path);
    return compact_line(line);
}

// The order of the files matters: for an input found in several, a later result replaces an
// earlier one, except for the skipped case below. The photo keeps the place where it was first
// seen.
BatchReport merge_batch_reports(const std::vector<std::string>& files) {
    std::vector<BatchPhotoResult> photos;
    std::map<std::string, std::size_t> index;  // input path -> its place in photos
    int not_done = 0;  // photos a stopped share never reached
    const auto take = [&](BatchPhotoResult p) {
        // try_emplace leaves an existing entry alone, so at->second points to the place first
        // given to this path. If one share failed on a photo and a later file says it was
        // processed, the new result goes into that same place.
        const auto [at, fresh] = index.try_emplace(p.input_path, photos.size());
        if (fresh) {
            photos.push_back(std::move(p));
            return;
        }
        // A resumed share passes over what its earlier run wrote: the earlier result stands.
        if (p.status == BatchPhotoStatus::Skipped && photos[at->second].status != BatchPhotoStatus::Skipped) return;
        photos[at->second] = std::move(p);
    };
    for (const std::string& file : files) {
        std::vector<unsigned char> bytes;
        try {
            // The size limit keeps a file given by mistake from being loaded whole. The error is
            // rethrown under the report's name, so the user learns which of several files was at
            // fault.
            bytes = read_regular_file(file, kMaxFacesFileBytes);
        } catch (const Error& e) {
            throw Error(ErrorKind::Io, file, "rapor okunamadı: " + file + " (" + e.what() + ")");
        }
        const QByteArray text(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
        QJsonParseError error{};
        const QJsonDocument whole = QJsonDocument::fromJson(text, &error);
        // A journal with a single line is a valid JSON document as well, so it is the "photos"
        // array, not successful parsing, that marks a report.
        if (error.error == QJsonParseError::NoError && whole.isObject() && whole.object().value("photos").isArray()) {
            const QJsonArray list = whole.object().value("photos").toArray();
            // A report whose total is 10 but which lists 7 photos adds 3 here. The lower bound of
            // 0 keeps a file that lists more than its total from reducing the sum.
            not_done += std::max(0, whole.object().value("total").toInt() - int(list.size()));
            for (const QJsonValue& photo : list) take(photo_result(photo.toObject()));
            continue;
        }
        // A journal: one object a line; a line cut by a kill is passed over.
        int number = 0;
        for (const QByteArray& line : text.split('\n')) {
            ++number;
            if (line.trimmed().isEmpty()) continue;
            const QJsonDocument one = QJsonDocument::fromJson(line, &error);
            if (error.error != QJsonParseError::NoError || !one.isObject()) {
                // Splitting gives one piece more than there are line breaks: a text with two
                // breaks has three pieces, so only piece 3 may be broken. A journal that ends with
                // a line break has an empty last piece, and a broken line before it is an error.
                if (number == int(text.count('\n')) + 1) continue;  // the last line, cut short
                throw Error(ErrorKind::BadInput, file,
                            "rapor okunamadı: " + file + ": " + std::to_string(number) +
                                ". satır ne bir rapor ne bir günlük satırı");
            }
            // Lines for other events, such as "started", are valid but carry no result, so a photo
            // begun and not finished adds nothing.
            if (one.object().value("event").toString() == "finished") take(photo_result(one.object()));
        }
    }
    // Two separate shares of 10, one of them stopped after 7, give 17 photos and 3 not done, so a
    // total of 20.
    return batch_report_from_results(photos, int(photos.size()) + not_done);
}

std::string batch_report_json(const BatchReport& report, const BatchCliOptions& options, bool cancelled) {
    const auto text = [](const std::string& s) { return QJsonValue(QString::fromStdString(s)); };
    // to_check repeats the input paths of photos whose own to_check is true, so a reader need not
    // go through all the entries.
    QJsonArray photos, to_check;
    for (const BatchPhotoResult& p : report.photos) {
        photos.append(photo_object(p));
        if (photo_to_check(p)) to_check.append(text(p.input_path));
    }
    QJsonObject settings = settings_json(options.settings);
    settings.insert("method", text(std::string(detection_method_id(options.method))));
    settings.insert("lossless_jpeg", options.keep_jpeg_blocks);
    QJsonObject root{{"settings", settings},
                     {"total", report.total_files},
                     {"processed", report.processed_count},
                     {"successes", report.success_count},
                     {"failures", static_cast<int>(report.failed_files.size())},
                     {"skipped", report.skipped_count},
                     {"noface", noface_count(report)},
                     {"faces", report.total_faces},
                     {"cancelled", cancelled},
                     {"to_check", to_check},
                     {"photos", photos}};
    put_path(root, "output_dir", options.output_dir);
    return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

int batch_exit_status(const BatchReport& report, int stop_signal) {
    // A stop request outranks failed photos: signal 15 gives 143 whatever the report holds.
    if (stop_signal > 0) return 128 + stop_signal;
    const auto any = [&](auto&& f) { return std::any_of(report.photos.begin(), report.photos.end(), f); };
    // Tested before the plain failures because a photo with output_failed is Failed too and would
    // otherwise give status 1.
    if (any([](const BatchPhotoResult& p) { return p.status == BatchPhotoStatus::Failed && p.output_failed; }))
        return kBatchOutputTrouble;
    return any([](const BatchPhotoResult& p) { return p.status == BatchPhotoStatus::Failed; }) ? kBatchPhotosFailed : 0;
}

}  // namespace gizlova
