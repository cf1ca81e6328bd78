// gizlova-batch [OPTIONS] -o OUTPUT_DIR PHOTO|FOLDER...
// The window's batch run as a command: progress and diagnostics on standard error, the summary
// on standard output. See --help.

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <opencv2/core/utils/logger.hpp>

#include "batch/batch_cli.h"
#include "batch/batch_jobs.h"
#include "batch/batch_report.h"
#include "batch/faces_file.h"
#include "batch/reviewed_faces.h"
#include "cli/inputs.h"
#include "cli/options.h"
#include "cli/output_paths.h"
#include "cli/progress_line.h"
#include "cli/stop_signals.h"
#include "common/command_line.h"
#include "common/error.h"
#include "common/resources.h"
#include "detection/pipeline.h"
#include "imaging/image_io.h"

namespace {

using namespace gizlova;

int terminal_width() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// Standard error's side of the run: the redrawn progress line on a terminal, plain lines
// otherwise, and the engine's console lines (std::cout) printed above the progress line.
class Console : public std::streambuf {
public:
    Console(bool quiet, bool terminal) : quiet_(quiet), terminal_(terminal && !quiet) {}

    void photo_started(const std::string& path) {
        const std::lock_guard<std::mutex> lock(mutex_);
        photo_ = std::filesystem::path(path).filename().string();
        // In a job's log the photo in hand is named, so a task killed on it (memory, time) says which.
        if (!quiet_ && !terminal_) std::cerr << "başlıyor: " << path << std::endl;
        redraw();
    }
    void photo_finished(const BatchPhotoResult& result, int done) {
        const std::lock_guard<std::mutex> lock(mutex_);
        done_ = done;
        if (quiet_) return;
        if (terminal_) {
            redraw();
        } else {
            std::cerr << batch_plain_line(done, total_, result) << std::endl;
        }
    }
    void mute(bool muted) {
        const std::lock_guard<std::mutex> lock(mutex_);
        muted_ = muted;
    }
    void set_total(int total) { total_ = total; }
    // Removes the progress line before the summary.
    void close() {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (terminal_ && shown_) std::cerr << "\r\x1b[K" << std::flush;
        shown_ = false;
        terminal_ = false;
    }

protected:
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        const std::lock_guard<std::mutex> lock(mutex_);
        if (c != '\n') {
            line_ += static_cast<char>(c);
            return c;
        }
        if (!quiet_ && !muted_) {
            if (terminal_ && shown_) std::cerr << "\r\x1b[K";
            std::cerr << line_ << '\n';
            redraw();
            std::cerr << std::flush;
        }
        line_.clear();
        return c;
    }

private:
    void redraw() {
        if (!terminal_ || photo_.empty()) return;  // nothing to show before the first photo
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        std::cerr << "\r\x1b[K" << batch_progress_line(done_, total_, photo_, elapsed, terminal_width()) << std::flush;
        shown_ = true;
    }

    std::mutex mutex_;
    const bool quiet_;
    bool terminal_;
    bool shown_ = false;
    bool muted_ = false;
    std::string line_, photo_;
    int done_ = 0, total_ = 0;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Standard error written straight to a file descriptor, for --quiet (see quiet_libraries).
class FdStreambuf : public std::streambuf {
public:
    explicit FdStreambuf(int fd) : fd_(fd) {}

protected:
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        const char byte = static_cast<char>(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::streamsize written = 0;
        while (written < n) {
            const ssize_t k = ::write(fd_, s + written, static_cast<std::size_t>(n - written));
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) break;
            written += k;
        }
        return written;
    }

private:
    int fd_;
};

// --quiet means only errors: libpng ("libpng warning: iCCP: ...") and the image libraries print
// their warnings straight to file descriptor 2, out of this program's hands. That descriptor
// goes to /dev/null; std::cerr keeps the real standard error for this program's own errors.
void quiet_libraries() {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    const int saved = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved < 0 || null < 0) {
        if (saved >= 0) ::close(saved);
        if (null >= 0) ::close(null);
        return;
    }
    ::fcntl(saved, F_SETFD, FD_CLOEXEC);
    // Never destroyed: std::cerr is flushed after static objects are gone, at exit.
    static FdStreambuf* const errors = new FdStreambuf(saved);
    std::cerr.flush();
    std::cerr.rdbuf(errors);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
}

int bad_arguments(const std::string& error) {
    std::cerr << "gizlova-batch: " << error << "\n" << batch_usage_text();
    return 2;
}

// Writes a JSON report to path (a device or FIFO written through); the exit status it adds.
int write_report(const std::string& path, const std::string& json) {
    try {
        std::cout.flush();
        write_report_file(path, std::vector<unsigned char>(json.begin(), json.end()));
        return 0;
    } catch (const Error&) {
        std::cerr << "gizlova-batch: rapor yazılamadı: " << path << std::endl;
        return kBatchOutputTrouble;
    }
}

// --merge-reports: the shares' reports and journals as one run's summary (and --report).
int merge_reports(const BatchCliOptions& options) {
    BatchReport report;
    try {
        report = merge_batch_reports(options.merge_reports);
    } catch (const Error& e) {
        if (e.kind() == ErrorKind::Internal) throw;
        std::cerr << "gizlova-batch: " << e.what() << std::endl;
        return 2;
    }
    // The run's settings and output folder, as the first whole report gives them.
    QJsonObject first;
    for (const std::string& file : options.merge_reports) {
        QFile f(QString::fromStdString(file));
        if (!f.open(QIODevice::ReadOnly)) continue;
        first = QJsonDocument::fromJson(f.read(kMaxFacesFileBytes)).object();
        if (first.contains("settings")) break;
    }
    const std::string output_dir = first.value("output_dir").toString().toStdString();
    std::cout << batch_summary_text(report, output_dir, false) << std::flush;
    int status = batch_exit_status(report, 0);
    if (!options.report_path.empty()) {
        QJsonObject merged =
            QJsonDocument::fromJson(QByteArray::fromStdString(batch_report_json(report, options, false))).object();
        for (const char* key : {"settings", "output_dir", "output_dir_base64"})
            if (first.contains(key)) merged.insert(key, first.value(key));
        const std::string json = QJsonDocument(merged).toJson(QJsonDocument::Indented).toStdString();
        if (const int trouble = write_report(options.report_path, json)) status = trouble;
    }
    return status;
}

// The journal (--journal): opened for appending, so a resumed share adds to what its killed run
// wrote; each line goes out in one write, whole, as it happens.
class Journal {
public:
    explicit Journal(const std::string& path) : path_(path) {
        if (path.empty()) return;
        fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd_ < 0) {
            std::cerr << "gizlova-batch: günlük açılamadı: " << path << ": " << std::strerror(errno) << std::endl;
            failed_ = true;
        }
    }
    ~Journal() {
        if (fd_ >= 0) ::close(fd_);
    }
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    bool failed() const { return failed_; }
    void write(const std::string& line) {
        if (fd_ < 0) return;
        for (std::size_t done = 0; done < line.size();) {
            const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (!failed_)
                    std::cerr << "gizlova-batch: günlük yazılamadı: " << path_ << ": " << std::strerror(errno)
                              << std::endl;
                failed_ = true;
                return;
            }
            done += std::size_t(n);
        }
    }

private:
    std::string path_;
    int fd_ = -1;
    bool failed_ = false;
};

// What the command was asked to treat.
struct BatchRequest {
    BatchCliOptions options;
    std::vector<std::string> photos;
    std::shared_ptr<ReviewedFaces> reviewed;  // --faces-in
};

// The arguments, the list file and the output folder: the request, or the exit status when the
// command ends before any photo (help, version, bad arguments, an unusable folder).
std::variant<BatchRequest, int> parse_request(const std::vector<std::string>& args) {
    const BatchCliParse parse = parse_batch_arguments(args);
    if (!parse.error.empty()) return bad_arguments(parse.error);
    const BatchCliOptions& options = parse.options;
    if (options.help) {
        std::cout << batch_help_text();
        return 0;
    }
    if (options.version) {
        std::cout << batch_version_text();
        return 0;
    }
    if (!options.merge_reports.empty()) return merge_reports(options);

    // A faces file that cannot be used stops the command before anything is written.
    std::shared_ptr<ReviewedFaces> reviewed;
    std::vector<std::string> inputs = options.inputs;
    if (!options.faces_in.empty()) {
        try {
            const FacesFile file = read_faces_file(options.faces_in);
            reviewed = std::make_shared<ReviewedFaces>(options.faces_in, file.photos, options.faces_base);
            reviewed->set_model_sha256(file.model_sha256);
            // Without photos given, the file's own are the list: only those beside it.
            if (inputs.empty() && options.files_from.empty()) {
                reviewed->take_own_photos();
                inputs = reviewed->paths();
            }
        } catch (const Error& e) {
            if (e.kind() == ErrorKind::Internal) throw;
            std::cerr << "gizlova-batch: " << e.what() << std::endl;
            return 2;
        }
    }

    if (!options.files_from.empty()) {
        std::ifstream file;
        if (options.files_from != "-") {
            file.open(options.files_from);
            if (!file) return bad_arguments("liste okunamadı: " + options.files_from);
        }
        try {
            for (std::string& p : read_batch_file_list(options.files_from == "-" ? std::cin : file, options.null_list))
                inputs.push_back(std::move(p));
        } catch (const Error& e) {
            if (e.kind() != ErrorKind::BadInput) throw;
            return bad_arguments(e.what());
        }
    }
    // The output folder (and the report's) must be usable before any photo is read.
    const std::string problem = options.faces_out.empty() ? prepare_batch_output_dir(options.output_dir)
                                                          : check_batch_faces_path(options.faces_out);
    if (!problem.empty()) {
        std::cerr << "gizlova-batch: " << problem << std::endl;
        return 2;
    }
    if (!options.report_path.empty()) {
        if (const std::string problem = check_batch_report_path(options.report_path); !problem.empty()) {
            std::cerr << "gizlova-batch: " << problem << std::endl;
            return 2;
        }
    }
    if (!options.journal_path.empty()) {
        if (const std::string problem = check_batch_report_path(options.journal_path); !problem.empty()) {
            std::cerr << "gizlova-batch: " << problem << std::endl;
            return 2;
        }
    }
    std::vector<std::string> repeated;
    std::vector<std::string> photos = expand_batch_inputs(inputs, options.recursive, options.output_dir, &repeated);
    if (!options.quiet)
        for (const std::string& path : repeated)
            std::cerr << "gizlova-batch: aynı dosya ikinci kez verildi, bir kez işlenecek: " << path << std::endl;
    if (photos.empty()) return bad_arguments("işlenecek fotoğraf yok");
    // The faces file must never replace one of the photos it describes.
    if (!options.faces_out.empty()) {
        for (const std::string& photo : photos) {
            std::error_code ec;
            if (std::filesystem::equivalent(photo, options.faces_out, ec))
                return bad_arguments("yüz dosyası fotoğraflardan biri: " + options.faces_out);
        }
    }
    return BatchRequest{options, std::move(photos), std::move(reviewed)};
}

// The faces found by a --faces-out run, one slot per photo, filled by the jobs.
struct FoundFaces {
    std::mutex mutex;
    std::vector<std::optional<ReviewPhoto>> photos;
    std::string model_sha256;  // the face model the detection used, for the file's record
};

// The SHA-256 of the face model a detection with this method consults; empty when it uses none.
std::string model_sha256_of(const DetectorSet& set, DetectionMethod method) {
    if (method == DetectionMethod::OpenCvHaar) return {};
    return face_model_sha256(set);
}

// The faces file of what was found so far, in the list's order.
FacesFile faces_file_of(const BatchCliOptions& options, FoundFaces& found) {
    FacesFile file;
    file.settings = options.settings;
    file.method = options.method;
    file.model_sha256 = found.model_sha256;
    const std::lock_guard<std::mutex> lock(found.mutex);
    for (const auto& photo : found.photos)
        if (photo) file.photos.push_back(*photo);
    return file;
}

// The entries of an earlier --faces-out run into the same file (a killed task's, say), by
// path: a photo whose bytes are still those recorded keeps its entry, reviewer's edits and all,
// and is not examined again. Nothing when there is no usable file found the same way.
std::map<std::string, ReviewPhoto> earlier_faces(const BatchCliOptions& options) {
    std::map<std::string, ReviewPhoto> earlier;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(options.faces_out, ec)) return earlier;
    try {
        FacesFile file = read_faces_file(options.faces_out);
        if (file.method != options.method) return earlier;
        for (ReviewPhoto& photo : file.photos)
            if (!photo.sha256.empty()) earlier.emplace(photo.path, std::move(photo));
    } catch (const Error& e) {
        // A file that cannot be read or used is written anew; a fault of the program is not hidden.
        if (e.kind() == ErrorKind::Internal) throw;
    }
    return earlier;
}

// Loads one set of detectors per job (none when the faces come from a file) and runs the
// batch, its progress on standard error. found receives the faces of a --faces-out run.
BatchJobsResult run_request(const BatchRequest& request, FoundFaces& found, bool& journal_failed) {
    const BatchCliOptions& options = request.options;
    const std::vector<std::string>& photos = request.photos;
    Journal journal(options.journal_path);
    install_stop_handlers();
    if (options.quiet) quiet_libraries();
    // The engine's console lines go to standard error, above the progress line; standard
    // output carries only the summary.
    Console console(options.quiet, isatty(STDERR_FILENO) != 0);
    console.set_total(static_cast<int>(
        batch_shard(static_cast<int>(photos.size()), options.shard_index, options.shard_count).size()));
    std::streambuf* const summary_out = std::cout.rdbuf(&console);

    // One set of detectors per job: a set serves one detection at a time. Only the first set's
    // console lines are shown; the others load the same files.
    std::vector<DetectorSet> detectors;
    const int detector_sets = request.reviewed ? 0 : std::min<int>(options.jobs, static_cast<int>(photos.size()));
    for (int job = 0; job < detector_sets; ++job) {
        console.mute(job > 0);
        detectors.push_back(load_detection_models(GIZLOVA_WITH_MEDIAPIPE != 0, resource_file_path));
        if (options.method == DetectionMethod::Thorough) keep_scan_buffers(detectors.back());
    }
    console.mute(false);
    if (!detectors.empty()) found.model_sha256 = model_sha256_of(detectors.front(), options.method);
    const auto detectors_of = [&](int job) { return detectors[std::min<std::size_t>(job, detectors.size() - 1)]; };
    const auto make_detect = [&](int job) -> BatchDetectFn {
        if (detectors.empty()) return {};
        return [set = detectors_of(job), method = options.method](const cv::Mat& rgb) {
            return detect_faces_sync(set, rgb, method);
        };
    };
    // The faces of a reviewed file instead of detection, or detection with its scores and its
    // places to check kept for the faces file and the report.
    std::function<BatchFacesFn(int)> make_faces;
    if (request.reviewed) {
        make_faces = [&](int) -> BatchFacesFn {
            return [&](int index, const cv::Mat& rgb, const std::string& sha256) {
                return request.reviewed->faces_for(photos[index], rgb, sha256);
            };
        };
    } else {
        // Plain runs too: the places to check are counted for the summary and the report.
        if (!options.faces_out.empty()) found.photos.assign(photos.size(), std::nullopt);
        make_faces = [&, earlier = std::make_shared<const std::map<std::string, ReviewPhoto>>(earlier_faces(options))](
                         int job) -> BatchFacesFn {
            return [&, earlier, set = detectors_of(job)](int index, const cv::Mat& rgb, const std::string& sha256) {
                const std::string stored =
                    options.faces_out.empty() ? photos[index] : stored_photo_path(options.faces_out, photos[index]);
                const auto known = earlier->find(stored);
                ReviewPhoto photo;
                if (known != earlier->end() && known->second.sha256 == sha256 && known->second.width == rgb.cols &&
                    known->second.height == rgb.rows) {
                    photo = known->second;
                } else {
                    photo = {stored,
                             rgb.cols,
                             rgb.rows,
                             false,
                             review_faces_of(detect_faces_with_candidates(set, rgb, options.method), options.method,
                                             rgb.cols, rgb.rows),
                             sha256};
                }
                BatchFaces faces = batch_faces_of(photo, model_sha256_of(set, options.method));
                if (options.faces_out.empty()) return faces;
                const std::lock_guard<std::mutex> lock(found.mutex);
                found.photos[index] = std::move(photo);  // each photo's own slot
                return faces;
            };
        };
    }
    // A long --faces-out run writes what it has found every half minute, so a killed task
    // resumes from there.
    const bool write_as_found = !options.faces_out.empty() && !report_written_through(options.faces_out);
    auto last_written = std::chrono::steady_clock::now();

    BatchJobsEvents events;
    events.photo_started = [&](const std::string& path) {
        journal.write(batch_started_json_line(path));
        console.photo_started(path);
    };
    events.photo_finished = [&](const BatchPhotoResult& result, int done) {
        journal.write(batch_photo_json_line(result));
        console.photo_finished(result, done);
        if (write_as_found && std::chrono::steady_clock::now() - last_written > std::chrono::seconds(30)) {
            last_written = std::chrono::steady_clock::now();
            try {
                write_faces_file(options.faces_out, faces_file_of(options, found));
            } catch (const Error&) {
                // The end of the run writes it again and says so when it cannot.
            }
        }
    };
    BatchJobsResult run = run_batch_jobs(photos, options, make_detect, g_stop, events, make_faces);
    journal_failed = journal.failed();

    console.close();
    std::cout.rdbuf(summary_out);
    return run;
}

// The summary on standard output, the faces file and the JSON report; returns the exit status.
int report_run(const BatchCliOptions& options, const BatchJobsResult& run, FoundFaces& found, bool journal_failed) {
    const BatchReport& report = run.report;
    const bool stopped = run.outcome == BatchOutcome::Cancelled;
    std::cout << batch_summary_text(report, options.output_dir, stopped) << std::flush;
    int status = batch_exit_status(report, stopped ? g_stop_signal : 0);
    if (!options.faces_out.empty()) {
        // The photos examined, in the list's order; a stopped run keeps what it found so far.
        const FacesFile file = faces_file_of(options, found);
        try {
            std::cout.flush();
            write_faces_file(options.faces_out, file);
            std::cout << "\n📝 Yüz Dosyası:\n" << options.faces_out << "\n" << std::flush;
        } catch (const Error&) {
            std::cerr << "gizlova-batch: yüz dosyası yazılamadı: " << options.faces_out << std::endl;
            if (status == 0 || status == kBatchPhotosFailed) status = kBatchOutputTrouble;
        }
    }
    if (run.outcome == BatchOutcome::Aborted) {
        std::cerr << "gizlova-batch: toplu işlem yarıda kaldı: " << run.error << std::endl;
        status = kBatchOutputTrouble;
    }
    if (!options.report_path.empty()) {
        // A fixed temporary name could be a planted symlink: write as photos are written.
        if (const int trouble = write_report(options.report_path, batch_report_json(report, options, stopped));
            trouble && (status == 0 || status == kBatchPhotosFailed))
            status = trouble;
    }
    if (journal_failed && (status == 0 || status == kBatchPhotosFailed)) status = kBatchOutputTrouble;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    start_command_line_program();
    QCoreApplication app(argc, argv);
    const std::variant<BatchRequest, int> parsed = parse_request(std::vector<std::string>(argv + 1, argv + argc));
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    const BatchRequest& request = std::get<BatchRequest>(parsed);
    FoundFaces found;
    bool journal_failed = false;
    const BatchJobsResult run = run_request(request, found, journal_failed);
    return report_run(request.options, run, found, journal_failed);
}
