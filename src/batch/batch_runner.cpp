/*
 * Takes a list of photos through reading, face detection, anonymising and writing, one result per
 * photo in list order. run_batch drives a small pipeline: while one photo is being examined
 * through a future, the previous one is written and the next one read, all through a BatchRun that
 * collects the report. A photo's own failure is carried along as text and recorded, whereas an
 * exception that leaves the loop ends the run as aborted. The rest picks output names that clash
 * neither with each other nor with the run's photos, and words the window's report.
 */
#include "batch/batch_runner.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include <sys/stat.h>

#include "batch/faces_file.h"
#include "common/console.h"
#include "common/error.h"
#include "common/file_names.h"
#include "common/workers.h"
#include "imaging/image_io.h"

namespace gizlova {

namespace fs = std::filesystem;

namespace {

// Runs f; returns the failure's own text, or nothing when it succeeded.
template <class F>
std::optional<std::string> failure_of(F&& f) {
    // Lets one photo fail without ending the run: the caller stores the text with the photo and
    // goes on. The exception's type is lost here, so later decisions, such as is_disk_full, have
    // to work from the text.
    try {
        f();
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("Bilinmeyen hata");
    }
}

// Whether a write error says the disk (or the user's quota) is full.
bool is_disk_full(const std::string& error) {
    // Each search is done before the next strerror call, which may reuse the same buffer. A
    // message that does not contain the system's text is not recognised as a full disk.
    return error.find(std::strerror(ENOSPC)) != std::string::npos ||
           error.find(std::strerror(EDQUOT)) != std::string::npos;
}

// A photo read from its file (or the reason it could not be, or the output it was skipped for).
struct LoadedPhoto {
    // Empty when the photo was skipped or could not be read.
    cv::Mat rgb;
    std::optional<std::string> error;
    // When set, the photo was not read at all and the other members are empty.
    std::string existing_output;
    std::vector<unsigned char> file;  // the photo's file, kept while its output may keep its blocks
    std::vector<MetadataItem> metadata;
    std::string sha256;  // of the bytes rgb was decoded from
};

// A photo examined and waiting to be anonymised and written.
struct ExaminedPhoto {
    // The photo's place in the run's list, used for both its path and its output name.
    int index = 0;
    cv::Mat rgb;
    FaceList faces;
    int candidates = 0;
    std::optional<std::string> error;
    std::string existing_output;
    std::vector<unsigned char> file;
    std::vector<MetadataItem> metadata;
    std::string sha256;
    BatchFaces record;  // the regions, reviewed and model of the record (faces moved out)
};

// The state of one run. load reads a photo and leaves the report alone; finish is the one that
// writes and counts. run_batch calls finish in list order, which puts the report's photos in that
// order as well.
class BatchRun {
public:
    // paths and events are kept by reference and must outlive the run; the other arguments are
    // copied. Ready-made output names are used when there is exactly one per photo, otherwise they
    // are worked out from the paths.
    BatchRun(const std::vector<std::string>& paths, const std::string& output_dir, const BatchSettings& settings,
             const BatchEvents& events, const BatchRunOptions& options)
        : paths_(paths), output_dir_(output_dir), settings_(settings), events_(events), options_(options),
          output_names_(options.output_names.size() == paths.size() ? options.output_names
                                                                    : batch_output_names(paths, output_dir)) {
        report_.total_files = static_cast<int>(paths.size());
    }

    // Failures to read end up in the returned photo's error instead of being thrown. The check for
    // an existing output comes first, so a resumed run does not spend time reading and decoding
    // photos it passes over.
    LoadedPhoto load(int index) {
        if (options_.skip_existing) {
            for (const char* prefix : {"processed_", "noface_"}) {
                const fs::path existing = batch_output_path(output_dir_, prefix, output_names_[index]);
                std::error_code ec;
                // symlink_status looks at the entry itself, so even a link whose target is gone
                // counts as an existing output.
                if (fs::exists(fs::symlink_status(existing, ec))) {
                    LoadedPhoto skipped;
                    skipped.existing_output = existing.string();
                    return skipped;
                }
            }
        }
        LoadedPhoto photo;
        photo.error = failure_of([&] {
            photo.file = read_photo_file(paths_[index]);
            // Runs before the decoding so that an oversized photo is refused from its header,
            // without the memory for its pixels being used.
            check_pixels(photo.file);
            // The faces of a file belong to the very bytes they were found in, and the record
            // names the bytes the output was made from.
            photo.sha256 = sha256_hex(photo.file);
            photo.rgb = decode_photo_rgb(photo.file, paths_[index]);
            photo.metadata = photo_metadata(photo.file);
        });
        // A JPEG begins with the bytes FF D8. Other formats, and JPEGs when blocks are not to be
        // kept, drop the file here, and finish takes the empty vector as having no source to pass
        // on.
        const bool jpeg = photo.file.size() > 2 && photo.file[0] == 0xFF && photo.file[1] == 0xD8;
        if (!options_.keep_jpeg_blocks || !jpeg) photo.file = {};
        return photo;
    }

    // Anonymises and writes an examined photo (or records why it failed), then reports progress.
    void finish(ExaminedPhoto photo) {
        const std::string name = file_name_of(paths_[photo.index]);
        BatchPhotoResult result;
        result.input_path = paths_[photo.index];
        result.faces = static_cast<int>(photo.faces.size());
        result.candidates = photo.candidates;
        // Compares file names without folders: "a (2).jpg" for "a.jpg" is a renaming, while the
        // same name in a mirrored subfolder is not.
        result.renamed = file_name_of(output_names_[photo.index]) != name;
        result.input_sha256 = photo.sha256;
        result.settings = settings_;
        result.lossless_jpeg = options_.keep_jpeg_blocks;
        result.reviewed = photo.record.reviewed;
        result.model_sha256 = photo.record.model_sha256;
        result.regions = std::move(photo.record.regions);
        // Points into photo.file, so the bytes must stay in place until the output is written.
        const std::vector<unsigned char>* source = photo.file.empty() ? nullptr : &photo.file;
        std::optional<std::string> error = photo.error;
        // Has to be tested first: a skipped photo has no error, no faces and no pixels, and would
        // otherwise reach the last branch and be written as a "noface_" file.
        if (!photo.existing_output.empty()) {
            result.status = BatchPhotoStatus::Skipped;
            result.output_path = photo.existing_output;
            ++report_.skipped_count;
        } else if (!error && !options_.write_outputs) {
            report_.total_faces += result.faces;
            result.status = photo.faces.empty() ? BatchPhotoStatus::NoFace : BatchPhotoStatus::Processed;
            // The report kept here lists a photo without faces among the failures although its
            // status is NoFace. batch_report_from_results counts the same result as a success, so
            // the two reports differ on purpose.
            if (photo.faces.empty()) report_.failed_files.push_back({name, "Yüz bulunamadı"});
            else ++report_.success_count;
        } else if (!error && !photo.faces.empty()) {
            report_.total_faces += result.faces;
            // The flags are worked out one region at a time, in the order of regions, because the
            // report pairs them by index. A region that is not treated gets false without its box
            // being tested.
            error = failure_of([&] {
                for (const ReviewFace& region : result.regions)
                    result.floor_raised.push_back(
                        region.treat &&
                        faces_raised_by_floor({region.box}, settings_, photo.rgb.cols, photo.rgb.rows) > 0);
                // The decoded photo belongs to this run alone, so it is treated in place.
                anonymise_faces(photo.rgb, photo.faces, settings_);
                // The path is assigned only once write has returned, so it stays empty when the
                // writing fails.
                result.output_path = write(photo.rgb, "processed_", photo.index, source, result.output_sha256);
            });
            result.output_failed = error.has_value();
            if (!error) ++report_.success_count;
            result.status = BatchPhotoStatus::Processed;
        } else if (!error) {
            error = failure_of(
                [&] { result.output_path = write(photo.rgb, "noface_", photo.index, source, result.output_sha256); });
            result.output_failed = error.has_value();
            if (!error) report_.failed_files.push_back({name, "Yüz bulunamadı"});
            result.status = BatchPhotoStatus::NoFace;
        }
        // Overrides the status set by the branch above. Path and hash are emptied so that the
        // report does not name an output for a failed photo.
        if (error) {
            result.status = BatchPhotoStatus::Failed;
            result.output_path.clear();
            result.output_sha256.clear();
            result.error = *error;
            report_.failed_files.push_back({name, *error});
            console_line("Hata (" + name + "): " + *error);
        } else if (result.renamed && result.status != BatchPhotoStatus::Skipped) {
            console_line("Ad çakışması (" + name + "): " + file_name_of(result.output_path));
        }
        if (!result.output_path.empty() && result.status != BatchPhotoStatus::Skipped)
            result.removed_metadata = std::move(photo.metadata);
        // The picture is let go before the callbacks run, so a slow listener does not keep it in
        // memory.
        photo.rgb.release();
        photo.file = {};
        // Counted and stored before the events are sent, so the progress seen by a listener
        // includes this photo: after the third of ten it is 3 and 10.
        ++report_.processed_count;
        report_.photos.push_back(result);
        if (events_.photo_finished) events_.photo_finished(result);
        if (events_.progress) events_.progress({report_.processed_count, report_.total_files});
        // Every later photo would fail the same way: the run stops, its photo reported.
        if (result.output_failed && is_disk_full(result.error))
            throw Error(ErrorKind::Io, output_dir_, "çıktı klasörünün diskinde yer kalmadı: " + output_dir_);
    }

    const BatchReport& report() const { return report_; }

private:
    // Throws when the photo has more pixels than allowed; load turns that into the photo's error.
    // A limit of 0 or less means no limit.
    void check_pixels(const std::vector<unsigned char>& bytes) const {
        if (options_.max_pixels <= 0) return;
        std::pair<std::int64_t, std::int64_t> size{-1, -1};
        try {
            size = probe_photo_size(bytes);
        } catch (const Error&) {
            return;  // a header it cannot read: the decoding names what is wrong
        }
        // The product is taken in 64 bits. With a limit of 100,000,000, a photo of 12000×9000 has
        // 108,000,000 pixels and is refused as "108.0 MP", while one exactly at the limit passes.
        if (size.first > 0 && size.second > 0 && size.first * size.second > options_.max_pixels) {
            char megapixels[32];
            std::snprintf(megapixels, sizeof megapixels, "%.1f", double(size.first * size.second) / 1e6);
            throw Error(ErrorKind::BadInput, {},
                        "fotoğraf çok büyük: " + std::to_string(size.first) + "×" + std::to_string(size.second) + " (" +
                            megapixels + " MP), sınır --max-megapixels " +
                            std::to_string(options_.max_pixels / 1'000'000));
        }
    }

    // Writes the output under prefix and removes the other prefix's file of the same name: a
    // photo has one result in the folder, the one of its last run.
    std::string write(const cv::Mat& image, const char* prefix, int index, const std::vector<unsigned char>* source,
                      std::string& sha256) {
        const std::string target = batch_output_path(output_dir_, prefix, output_names_[index]);
        const fs::path folder = fs::path(target).parent_path();
        std::error_code ec;
        // Names may carry subfolders, so the target's own folder is created, not just the output
        // folder. A failure here is not reported; it is left to the write that follows.
        if (!folder.empty() && !fs::is_directory(folder, ec)) fs::create_directories(folder, ec);
        // The hash is of the bytes write_photo_rgb returns. Writing comes before the removal
        // below, so a failed write leaves an earlier result under the other prefix in place.
        sha256 = sha256_hex(write_photo_rgb(image, target, source));
        const std::string other =
            batch_output_path(output_dir_, std::string(prefix) == "processed_" ? "noface_" : "processed_",
                              output_names_[index]);
        struct stat st {};
        // lstat does not follow links, so a link is removed itself and its target stays. A folder
        // or other special entry of that name is left alone.
        if (::lstat(other.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) ::unlink(other.c_str());
        return target;
    }

    const std::vector<std::string>& paths_;
    const std::string output_dir_;
    const BatchSettings settings_;
    const BatchEvents& events_;
    const BatchRunOptions options_;
    const std::vector<std::string> output_names_;
    BatchReport report_;
};

}  // namespace

// With photos 0, 1 and 2, the first pass examines 0 and reads 1; the second examines 1, writes 0
// and then reads 2; the third examines 2 and writes 1; photo 2 is written after the loop.
// Exceptions from the callbacks inside the loop also end the run as Aborted.
BatchOutcome run_batch(const std::vector<std::string>& paths, const std::string& output_dir,
                       const BatchSettings& settings, const BatchDetectFn& detect, const CancelToken& cancel,
                       const BatchEvents& events, const BatchRunOptions& options) {
    try {
        BatchRun run(paths, output_dir, settings, events, options);
        const int count = static_cast<int>(paths.size());
        // At most two photos are held at once: the one being examined, and either the previous
        // one being written or the next one just read.
        std::optional<ExaminedPhoto> examined;
        LoadedPhoto next;
        if (count > 0) next = run.load(0);
        for (int i = 0; i < count; ++i) {
            // Asked once per photo, before it starts. The photo already examined is still written
            // so that its work is not lost; the one merely read is dropped. A request arriving
            // during the last photo goes unnoticed here, and the run ends as Finished.
            if (cancel.cancelled()) {
                if (examined) run.finish(std::move(*examined));
                if (events.cancelled) events.cancelled();
                return BatchOutcome::Cancelled;
            }
            if (events.photo_started) events.photo_started(file_name_of(paths[i]));
            LoadedPhoto current = std::move(next);
            next = LoadedPhoto{};
            std::future<std::pair<BatchFaces, std::optional<std::string>>> faces;
            if (!current.error && current.existing_output.empty()) {
                // Copying a cv::Mat shares its pixels, so the task and current.rgb look at the
                // same picture and nothing may change it before faces.get() returns. detect and
                // options are captured by reference and must outlive the task.
                faces = run_ahead([&detect, &options, i, rgb = current.rgb, sha = current.sha256] {
                    BatchFaces found;
                    auto error = failure_of([&] { found = options.faces ? options.faces(i, rgb, sha) : detect(rgb); });
                    return std::make_pair(std::move(found), std::move(error));
                });
            }
            if (examined) {
                // Must come before the next load: finishing first lets go of the previous photo,
                // while the other order would hold three at once.
                run.finish(std::move(*examined));
                examined.reset();
            }
            if (i + 1 < count) next = run.load(i + 1);

            ExaminedPhoto photo;
            photo.index = i;
            if (!current.existing_output.empty()) {
                photo.existing_output = std::move(current.existing_output);
            } else if (current.error) {
                photo.error = current.error;
            } else {
                // Waits for the examination to end. From here on the picture belongs to this photo
                // alone, which is what allows finish to treat it in place.
                auto [found, error] = faces.get();
                photo.rgb = std::move(current.rgb);
                photo.file = std::move(current.file);
                photo.metadata = std::move(current.metadata);
                photo.sha256 = std::move(current.sha256);
                photo.faces = std::move(found.faces);
                photo.candidates = found.candidates;
                // Comes after faces and candidates have been taken out, since moving found as a
                // whole leaves nothing dependable behind.
                photo.record = std::move(found);
                photo.error = std::move(error);
            }
            examined = std::move(photo);
        }
        // The loop writes each photo one pass late, so the last one is still waiting here. With an
        // empty list there is none.
        if (examined) run.finish(std::move(*examined));
        if (events.finished) events.finished(run.report());
        return BatchOutcome::Finished;
    } catch (const std::exception& e) {
        // The run object is already gone at this point, so the listener gets the reason but no
        // report; the photos done were told one by one through photo_finished.
        if (events.aborted) events.aborted(e.what());
    } catch (...) {
        if (events.aborted) events.aborted("Bilinmeyen hata");
    }
    return BatchOutcome::Aborted;
}

// The faces to anonymise are just the treated ones, while regions takes all of the photo's faces,
// so the record also shows those that were left untreated.
BatchFaces batch_faces_of(const ReviewPhoto& photo, const std::string& model_sha256) {
    BatchFaces faces(treated_faces(photo), open_candidate_count(photo));
    faces.regions = photo.faces;
    faces.reviewed = photo.reviewed;
    faces.model_sha256 = model_sha256;
    return faces;
}

BatchDetectFn pipeline_batch_detect(DetectorSet detectors, DetectionMethod method) {
    // The returned function owns the detectors, so it can be kept and called after the caller's
    // own set is gone.
    return [detectors = std::move(detectors), method](const cv::Mat& rgb) {
        return detect_faces_sync(detectors, rgb, method);
    };
}

namespace {

// Tells whether a file in the output folder is one of the run's photos: the same file (device
// and inode, so links count) or, for a photo that is not there to be found, the same path.
class RunInputs {
public:
    explicit RunInputs(const std::vector<std::string>& paths) {
        for (const std::string& path : paths) {
            struct stat st {};
            // stat follows links, so the number pair is that of the real file. A photo that cannot
            // be found adds its path alone.
            if (::stat(path.c_str(), &st) == 0) files_.insert({st.st_dev, st.st_ino});
            paths_.insert(normal_path(path));
        }
    }

    bool contains(const fs::path& path) const {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && files_.count({st.st_dev, st.st_ino})) return true;
        // Reached when the file is missing or is a different one; a matching path still counts,
        // which protects the name of a photo that could not be looked up.
        return paths_.count(normal_path(path));
    }

private:
    static std::string normal_path(const fs::path& path) {
        std::error_code ec;
        const fs::path absolute = fs::absolute(path, ec);
        // Works on the text alone, so it also serves paths that do not exist: "a/../b.jpg" under
        // /work becomes "/work/b.jpg". Links are not resolved here.
        return (ec ? path : absolute).lexically_normal().string();
    }

    std::set<std::pair<dev_t, ino_t>> files_;
    std::unordered_set<std::string> paths_;
};

}  // namespace

// Gives the folder to repeat below the output folder. With /work as the current folder,
// /work/a/b.jpg gives "a", /work/b.jpg gives an empty string, and /data/c/b.jpg, which lies
// outside, gives "data/c".
std::string batch_mirrored_folder(const std::string& photo_path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(fs::path(photo_path), ec).lexically_normal();
    const fs::path cwd = fs::current_path(ec).lexically_normal();
    const fs::path folder = absolute.parent_path();
    const fs::path relative = folder.lexically_relative(cwd);
    if (!ec && !relative.empty() && *relative.begin() != "..")
        return relative == "." ? std::string() : relative.string();
    return folder.relative_path().string();
}

std::string batch_output_path(const std::string& output_dir, const std::string& prefix, const std::string& name) {
    const fs::path n(name);
    // The prefix goes on the file name, not on the folder: "out", "processed_" and "a/b.jpg" give
    // "out/a/processed_b.jpg".
    return (fs::path(output_dir) / n.parent_path() / (prefix + n.filename().string())).string();
}

// Names are handed out in list order, so the first photo of a name keeps it. x/a.jpg, y/A.jpg and
// z/a.jpg become "a.jpg", "A (2).jpg" and "a (3).jpg" when folders are not kept; the same list in
// another order gives other names.
std::vector<std::string> batch_output_names(const std::vector<std::string>& paths, const std::string& output_dir,
                                            bool keep_folders) {
    std::optional<RunInputs> inputs;
    if (!output_dir.empty()) inputs.emplace(paths);
    // Whether an output under this name would replace one of the run's own photos.
    const auto replaces_input = [&](const std::string& name) {
        if (!inputs) return false;
        // Both prefixes are tried because whether a photo has faces is not known yet when the
        // names are chosen.
        return inputs->contains(batch_output_path(output_dir, "processed_", name)) ||
               inputs->contains(batch_output_path(output_dir, "noface_", name));
    };
    std::vector<std::string> names;
    names.reserve(paths.size());
    std::unordered_set<std::string> taken;
    // Per name (letter case ignored), the number its next copy tries first: the numbers below
    // it are taken already, so each photo is named in constant time however many share a name.
    std::unordered_map<std::string, int> next_number;
    for (const std::string& path : paths) {
        const fs::path name = fs::path(path).filename();
        const fs::path folder = keep_folders ? fs::path(batch_mirrored_folder(path)) : fs::path();
        std::string candidate = (folder / name).string();
        const std::string key = lower_ascii(candidate);
        if (taken.count(key) || replaces_input(candidate)) {
            // A reference into the map, so the n++ below is remembered for the next photo with
            // this key. Counting starts at 2, as the plain name stands for the first.
            int& n = next_number.try_emplace(key, 2).first->second;
            do {
                candidate =
                    (folder / (name.stem().string() + " (" + std::to_string(n++) + ")" + name.extension().string()))
                        .string();
            } while (taken.count(lower_ascii(candidate)) || replaces_input(candidate));
        }
        // The final name is recorded, not the one asked for: once "a (2).jpg" has been made up, a
        // photo really called that becomes "a (2) (2).jpg".
        taken.insert(lower_ascii(candidate));
        names.push_back(std::move(candidate));
    }
    return names;
}

// Counts, for each kind of metadata, the written photos that lost it. An empty result means no
// output was written, and batch_summary_text then leaves the line out; outputs without any removed
// metadata get a sentence of their own instead.
std::string removed_metadata_summary(const std::vector<BatchPhotoResult>& photos) {
    std::map<MetadataItem, int> counts;
    int written = 0;
    for (const BatchPhotoResult& p : photos) {
        if (p.output_path.empty() || p.status == BatchPhotoStatus::Skipped) continue;
        ++written;
        for (MetadataItem item : p.removed_metadata) ++counts[item];
    }
    if (written == 0) return {};
    if (counts.empty()) return "🧹 Kaldırılan üst veri yok: fotoğraflarda üst veri bulunmuyordu";
    std::string line = "🧹 Kaldırılan üst veriler: ";
    bool first = true;
    // The map is sorted by the enumeration's values, so the kinds come in the same order in each
    // report.
    for (const auto& [item, count] : counts) {
        if (!first) line += ", ";
        first = false;
        line += metadata_item_name(item);
        line += " (" + std::to_string(count) + " fotoğraf)";
    }
    return line;
}

std::string batch_report_text(int total, int success, int failed, int faces,
                              const std::vector<BatchFailure>& failed_files, const std::string& output_dir,
                              const std::string& removed_metadata) {
    std::ostringstream text;
    text << "📊 TOPLU İŞLEM RAPORU\n\n"
         << "✅ İşlenen Dosya: " << total << "\n"
         << "🎭 Bulunan Yüz: " << faces << "\n"
         << "✔️ Başarılı: " << success << "\n"
         << "❌ Başarısız: " << failed << "\n\n";
    if (!failed_files.empty()) {
        // At most ten failures are listed to keep the text short: with 13, ten are named and the
        // last line speaks of 3 more. batch_summary_text names them all.
        constexpr std::size_t listed = 10;
        text << "Başarısız Dosyalar:\n";
        for (std::size_t i = 0; i < std::min(listed, failed_files.size()); ++i) {
            text << "• " << failed_files[i].file_name << ": " << failed_files[i].reason << "\n";
        }
        if (failed_files.size() > listed) text << "... ve " << failed_files.size() - listed << " dosya daha\n";
    }
    if (!removed_metadata.empty()) text << "\n" << removed_metadata << "\n";
    text << "\n📁 Çıktı Klasörü:\n" << output_dir;
    return text.str();
}

}  // namespace gizlova
