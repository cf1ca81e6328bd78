#include "batch/batch_runner.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "batch/file_names.h"
#include "common/console.h"
#include "imaging/image_io.h"

namespace gizlova {

namespace fs = std::filesystem;

namespace {

// Runs f; returns the failure's own text, or nothing when it succeeded.
template <class F>
std::optional<std::string> failure_of(F&& f) {
    try {
        f();
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("Bilinmeyen hata");
    }
}

// A photo read from its file (or the reason it could not be, or the output it was skipped for).
struct LoadedPhoto {
    cv::Mat rgb;
    std::optional<std::string> error;
    std::string existing_output;
};

// A photo examined and waiting to be anonymised and written.
struct ExaminedPhoto {
    int index = 0;
    cv::Mat rgb;
    FaceList faces;
    std::optional<std::string> error;
    std::string existing_output;
};

// Keeps an output from destroying a chosen photo that is still to be read: with the photos'
// own folder as output folder, "processed_a.jpg" may itself be a chosen photo later in the
// list. Such a photo's bytes are read into memory before the output replaces its file.
class UnreadPhotoGuard {
public:
    explicit UnreadPhotoGuard(const std::vector<std::string>& paths) : paths_(paths) {
        for (int j = 0; j < static_cast<int>(paths.size()); ++j) {
            const std::string name = lower_ascii(file_name_of(paths[j]));
            if (name.starts_with("processed_") || name.starts_with("noface_")) by_name_[name].push_back(j);
        }
    }

    // Called before target is written, when every photo up to last_read has been read.
    void before_write(const fs::path& target, int last_read) {
        const auto found = by_name_.find(lower_ascii(target.filename().string()));
        if (found == by_name_.end()) return;
        for (int j : found->second) {
            if (j <= last_read || saved_.count(j)) continue;
            std::error_code ec;
            if (!fs::exists(target, ec) || !fs::equivalent(target, fs::path(paths_[j]), ec)) continue;
            saved_[j] = read_bytes(paths_[j]);
        }
    }

    LoadedPhoto load(int j) {
        LoadedPhoto photo;
        const auto saved = saved_.find(j);
        if (saved == saved_.end()) {
            photo.error = failure_of([&] { photo.rgb = read_photo_rgb(paths_[j]); });
            return photo;
        }
        const SavedBytes bytes = std::move(saved->second);
        saved_.erase(saved);
        if (bytes.error) {
            photo.error = bytes.error;
        } else {
            photo.error = failure_of([&] { photo.rgb = decode_photo_rgb(bytes.data, paths_[j]); });
        }
        return photo;
    }

private:
    struct SavedBytes {
        std::vector<unsigned char> data;
        std::optional<std::string> error;
    };

    static SavedBytes read_bytes(const std::string& path) {
        SavedBytes bytes;
        std::ifstream in(path, std::ios::binary);
        if (in) bytes.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in && !in.eof()) bytes.error = "Dosya okunamadı: " + path;
        return bytes;
    }

    const std::vector<std::string>& paths_;
    std::map<std::string, std::vector<int>> by_name_;
    std::map<int, SavedBytes> saved_;
};

class BatchRun {
public:
    BatchRun(const std::vector<std::string>& paths, const std::string& output_dir, const BatchSettings& settings,
             const BatchEvents& events, const BatchRunOptions& options)
        : paths_(paths), output_dir_(output_dir), settings_(settings), events_(events), options_(options),
          output_names_(options.output_names.size() == paths.size() ? options.output_names : batch_output_names(paths)),
          guard_(paths) {
        report_.total_files = static_cast<int>(paths.size());
    }

    LoadedPhoto load(int index) {
        if (options_.skip_existing) {
            for (const char* prefix : {"processed_", "noface_"}) {
                const fs::path existing = fs::path(output_dir_) / (prefix + output_names_[index]);
                std::error_code ec;
                if (fs::exists(fs::symlink_status(existing, ec))) return {{}, {}, existing.string()};
            }
        }
        last_read_ = std::max(last_read_, index);
        return guard_.load(index);
    }

    // Anonymises and writes an examined photo (or records why it failed), then reports progress.
    void finish(ExaminedPhoto photo) {
        const std::string name = file_name_of(paths_[photo.index]);
        BatchPhotoResult result;
        result.input_path = paths_[photo.index];
        result.faces = static_cast<int>(photo.faces.size());
        result.renamed = output_names_[photo.index] != name;
        std::optional<std::string> error = photo.error;
        if (!photo.existing_output.empty()) {
            result.status = BatchPhotoStatus::Skipped;
            result.output_path = photo.existing_output;
            ++report_.skipped_count;
        } else if (!error && !photo.faces.empty()) {
            report_.total_faces += result.faces;
            error = failure_of([&] {
                // The decoded photo belongs to this run alone, so it is treated in place.
                anonymise_faces(photo.rgb, photo.faces, settings_);
                result.output_path = write(photo.rgb, "processed_" + output_names_[photo.index]);
            });
            if (!error) ++report_.success_count;
            result.status = BatchPhotoStatus::Processed;
        } else if (!error) {
            error = failure_of([&] { result.output_path = write(photo.rgb, "noface_" + output_names_[photo.index]); });
            if (!error) report_.failed_files.push_back({name, "Yüz bulunamadı"});
            result.status = BatchPhotoStatus::NoFace;
        }
        if (error) {
            result.status = BatchPhotoStatus::Failed;
            result.output_path.clear();
            result.error = *error;
            report_.failed_files.push_back({name, *error});
            console_line("Hata (" + name + "): " + *error);
        } else if (result.renamed && result.status != BatchPhotoStatus::Skipped) {
            console_line("Ad çakışması (" + name + "): " + file_name_of(result.output_path));
        }
        photo.rgb.release();
        ++report_.processed_count;
        report_.photos.push_back(result);
        if (events_.photo_finished) events_.photo_finished(result);
        if (events_.progress) {
            const double fraction = static_cast<double>(report_.processed_count) / report_.total_files;
            events_.progress(fraction, batch_percent(report_.processed_count, report_.total_files));
        }
    }

    const BatchReport& report() const { return report_; }

private:
    std::string write(const cv::Mat& image, const std::string& file_name) {
        const fs::path target = fs::path(output_dir_) / file_name;
        guard_.before_write(target, last_read_);
        write_photo_rgb(image, target.string());
        return target.string();
    }

    const std::vector<std::string>& paths_;
    const std::string output_dir_;
    const BatchSettings settings_;
    const BatchEvents& events_;
    const BatchRunOptions options_;
    const std::vector<std::string> output_names_;
    UnreadPhotoGuard guard_;
    BatchReport report_;
    int last_read_ = -1;
};

}  // namespace

BatchOutcome run_batch(const std::vector<std::string>& paths, const std::string& output_dir,
                       const BatchSettings& settings, const BatchDetectFn& detect, const std::atomic<bool>& cancel,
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
            if (cancel.load()) {
                if (examined) run.finish(std::move(*examined));
                if (events.cancelled) events.cancelled();
                return BatchOutcome::Cancelled;
            }
            if (events.photo_started) events.photo_started(file_name_of(paths[i]));
            LoadedPhoto current = std::move(next);
            next = LoadedPhoto{};
            std::future<std::pair<FaceList, std::optional<std::string>>> faces;
            if (!current.error && current.existing_output.empty()) {
                faces = std::async(std::launch::async, [&detect, rgb = current.rgb] {
                    FaceList found;
                    auto error = failure_of([&] { found = detect(rgb); });
                    return std::make_pair(std::move(found), std::move(error));
                });
            }
            if (examined) {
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
                auto [found, error] = faces.get();
                photo.rgb = std::move(current.rgb);
                photo.faces = std::move(found);
                photo.error = std::move(error);
            }
            examined = std::move(photo);
        }
        if (examined) run.finish(std::move(*examined));
        if (events.finished) events.finished(run.report());
        return BatchOutcome::Finished;
    } catch (const std::exception& e) {
        if (events.aborted) events.aborted(e.what());
    } catch (...) {
        if (events.aborted) events.aborted("Bilinmeyen hata");
    }
    return BatchOutcome::Aborted;
}

BatchDetectFn pipeline_batch_detect(DetectorSet detectors, DetectionMethod method) {
    return [detectors = std::move(detectors), method](const cv::Mat& rgb) {
        return detect_faces_sync(detectors, rgb, method);
    };
}

std::vector<std::string> batch_output_names(const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    names.reserve(paths.size());
    std::set<std::string> taken;
    for (const std::string& path : paths) {
        const fs::path name = fs::path(path).filename();
        std::string candidate = name.string();
        for (int n = 2; !taken.insert(lower_ascii(candidate)).second; ++n)
            candidate = name.stem().string() + " (" + std::to_string(n) + ")" + name.extension().string();
        names.push_back(candidate);
    }
    return names;
}

int batch_percent(int processed, int total) {
    if (total <= 0) return 0;
    return static_cast<int>(static_cast<long long>(processed) * 100 / total);
}

std::string batch_report_text(int total, int success, int failed, int faces,
                              const std::vector<BatchFailure>& failed_files, const std::string& output_dir) {
    std::ostringstream text;
    text << "📊 TOPLU İŞLEM RAPORU\n\n"
         << "✅ İşlenen Dosya: " << total << "\n"
         << "🎭 Bulunan Yüz: " << faces << "\n"
         << "✔️ Başarılı: " << success << "\n"
         << "❌ Başarısız: " << failed << "\n\n";
    if (!failed_files.empty()) {
        constexpr std::size_t listed = 10;
        text << "Başarısız Dosyalar:\n";
        for (std::size_t i = 0; i < std::min(listed, failed_files.size()); ++i) {
            text << "• " << failed_files[i].file_name << ": " << failed_files[i].reason << "\n";
        }
        if (failed_files.size() > listed) text << "... ve " << failed_files.size() - listed << " dosya daha\n";
    }
    text << "\n📁 Çıktı Klasörü:\n" << output_dir;
    return text.str();
}

namespace {

// The Windows normal form of a path: backslashes, no doubled separators, "." and ".." folded.
std::string windows_normal_path(const std::string& path) {
    std::string p = path;
    std::replace(p.begin(), p.end(), '/', '\\');
    std::string prefix;
    std::size_t pos = 0;
    if (p.size() >= 2 && p[1] == ':') {
        prefix = p.substr(0, 2);
        pos = 2;
    } else if (p.starts_with("\\\\")) {
        // \\server\share stays a network prefix.
        prefix = "\\\\";
        pos = 2;
    }
    const bool absolute = pos < p.size() && p[pos] == '\\';
    if (absolute && prefix != "\\\\") prefix += '\\';
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(p.substr(pos));
    while (std::getline(in, part, '\\')) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
                continue;
            }
            if (absolute || prefix == "\\\\") continue;
        }
        parts.push_back(part);
    }
    std::string result = prefix;
    for (std::size_t i = 0; i < parts.size(); ++i) result += (i ? "\\" : "") + parts[i];
    return result.empty() ? "." : result;
}

}  // namespace

FileManagerCommand file_manager_command(const std::string& system, const std::string& folder) {
    if (system == "Windows") return {"explorer", windows_normal_path(folder)};
    if (system == "Darwin") return {"open", folder};
    return {"xdg-open", folder};
}

}  // namespace gizlova
