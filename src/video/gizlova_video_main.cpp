// gizlova-video [OPTIONS] VIDEO -o OUTPUT.mp4
// Anonymises the faces of a video, tracked from frame to frame, audio kept. Progress and
// diagnostics on standard error, the summary on standard output. See --help.

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli/options.h"
#include "cli/output_paths.h"
#include "cli/stop_signals.h"
#include "cli/stored_paths.h"
#include "common/command_line.h"
#include "common/resources.h"
#include "detection/pipeline.h"
#include "imaging/image_io.h"
#include "video/video_cli.h"
#include "video/video_job.h"
#include "video/video_tracks.h"

namespace {

using namespace gizlova;

// Usage is added for mistakes in the command line itself, not for path problems, where the error
// line says enough.
int bad_arguments(const std::string& error, bool usage) {
    std::cerr << "gizlova-video: " << error << "\n" << (usage ? video_usage_text() : "");
    return 2;
}

// Writes the --report file; false (and the line said) when it could not be written.
bool write_video_report(const VideoReport& report, const VideoCliOptions& options, const std::string& status,
                        const std::string& error) {
    const std::string json = video_report_json(report, options, status, error);
    try {
        write_report_file(options.report_path, std::vector<unsigned char>(json.begin(), json.end()));
        return true;
    } catch (const Error&) {
        std::cerr << "gizlova-video: rapor yazılamadı: " << options.report_path << std::endl;
        return false;
    }
}

// --skip-existing with the output there: nothing is read or written, and the report of the run
// that wrote the output is kept (a report is written only where there is none).
int report_skipped(const VideoCliOptions& options) {
    std::cout << video_skipped_text(options.output) << std::flush;
    std::error_code ec;
    if (options.report_path.empty() || std::filesystem::exists(options.report_path, ec)) return 0;
    VideoReport report;
    report.input = options.input;
    report.output = options.output;
    return write_video_report(report, options, "skipped", {}) ? 0 : kVideoOutputTrouble;
}

// A failed job's exit status by its error's kind: a wrong request (paths, options, the tracks
// file) 2, an output that could not be written 3 (a retry may pass), a video that cannot be
// used or a fault of the program's own 1.
int failure_status(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::BadInput: return 2;
        case ErrorKind::Io: return kVideoOutputTrouble;
        case ErrorKind::Unsupported:
        case ErrorKind::Internal: return 1;
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    start_command_line_program();
    QCoreApplication app(argc, argv);
    const VideoCliParse parse = parse_video_arguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!parse.error.empty()) return bad_arguments(parse.error, true);
    VideoCliOptions options = parse.options;
    if (options.help) {
        std::cout << video_help_text();
        return 0;
    }
    if (options.version) {
        std::cout << batch_version_text();
        return 0;
    }
    if (!options.report_path.empty()) {
        if (const std::string problem = check_batch_report_path(options.report_path); !problem.empty())
            return bad_arguments(problem, false);
    }
    // The tracks file is read first: a damaged one or one of another video costs nothing.
    VideoTracks tracks;
    if (!options.tracks_in.empty()) {
        try {
            tracks = read_tracks_file(options.tracks_in);
            // The file's sound spans are treated as the command line's are, beside them.
            options.settings.audio_spans.insert(options.settings.audio_spans.end(), tracks.audio.begin(),
                                                tracks.audio.end());
            if (options.input.empty()) options.input = resolve_photo_path(options.tracks_in, tracks.video_path);
            check_video_paths(options.input, options.output);
            check_tracks_video(tracks, options.input, options.tracks_in);
        } catch (const std::exception& e) {
            return bad_arguments(e.what(), false);
        }
    } else if (!options.tracks_out.empty()) {
        if (const std::string problem = check_file_to_write(options.tracks_out, "iz dosyası", "iz dosyasının klasörü",
                                                            "iz dosyasının klasörüne");
            !problem.empty())
            return bad_arguments(problem, false);
        std::error_code ec;
        if (!std::filesystem::exists(options.input, ec))
            return bad_arguments("video bulunamadı: " + options.input, false);
    } else {
        try {
            check_video_paths(options.input, options.output);
        } catch (const Error& e) {
            return bad_arguments(e.what(), false);
        }
    }
    std::error_code exists_error;
    if (options.skip_existing && std::filesystem::exists(options.output, exists_error)) return report_skipped(options);
    // A task killed while writing (SIGKILL, a lost node) left its hidden temporary file here.
    const std::filesystem::path output_folder = std::filesystem::path(options.output).parent_path();
    remove_stale_temporaries(output_folder.empty() ? "." : output_folder.string());

    install_stop_handlers();
    // The engine's console lines go to standard error; standard output carries only the summary.
    std::streambuf* const summary_out = std::cout.rdbuf(std::cerr.rdbuf());
    // Writing from a tracks file detects nothing.
    const DetectorSet detectors = options.tracks_in.empty()
                                      ? load_detection_models(GIZLOVA_WITH_MEDIAPIPE != 0, resource_file_path)
                                      : DetectorSet{};
    const VideoDetectFn detect = [&](const cv::Mat& rgb) {
        return detect_faces_sync(detectors, rgb, options.settings.method);
    };

    // A terminal gets one line redrawn in place; a job's log plain lines now and then.
    const bool terminal = !options.quiet && isatty(STDERR_FILENO) != 0;
    bool shown = false;
    auto last_draw = std::chrono::steady_clock::time_point{};
    VideoPlainProgress plain;
    VideoJobEvents events;
    events.progress = [&](const Progress& p, const VideoPace& pace) {
        if (options.quiet) return;
        if (!terminal) {
            if (const std::string line = plain.line(p, pace); !line.empty()) std::cerr << line << std::endl;
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - last_draw < std::chrono::milliseconds(200)) return;
        last_draw = now;
        std::cerr << "\r\x1b[K" << video_progress_line(p, pace) << std::flush;
        shown = true;
    };

    VideoJobResult result;
    std::string status = "finished", error;
    int tracks_written = -1;  // --tracks-out: the tracks in the file written
    int exit_status = 0;
    try {
        if (!options.tracks_out.empty()) {
            VideoAnalysis analysis = analyse_video(options.input, options.settings, detect, g_stop, events);
            result.outcome = analysis.outcome;
            result.report = std::move(analysis.report);
            if (result.outcome == VideoOutcome::Finished) {
                analysis.tracks.video_path = stored_photo_path(options.tracks_out, options.input);
                try {
                    write_tracks_file(options.tracks_out, analysis.tracks);
                } catch (const Error& e) {
                    throw video_output_error(options.tracks_out,
                                             "iz dosyası yazılamadı: " + options.tracks_out + ": " + e.what());
                }
                tracks_written = int(analysis.tracks.tracks.size());
            }
        } else if (!options.tracks_in.empty()) {
            result = write_video_from_tracks(options.input, options.output, options.settings, tracks, options.tracks_in,
                                             g_stop, events);
        } else {
            result = run_video_job(options.input, options.output, options.settings, detect, g_stop, events);
        }
        if (result.outcome == VideoOutcome::Cancelled) {
            status = "cancelled";
            exit_status = 128 + (g_stop_signal ? int(g_stop_signal) : SIGINT);
        }
    } catch (const Error& e) {
        error = e.what();
        status = "failed";
        exit_status = failure_status(e.kind());
    } catch (const std::exception& e) {
        error = e.what();
        status = "failed";
        exit_status = 1;
    }
    if (shown) std::cerr << "\r\x1b[K" << std::flush;
    std::cout.rdbuf(summary_out);
    if (status == "failed") {
        std::cerr << "gizlova-video: " << options.input << ": " << error << std::endl;
    } else {
        std::cout << (tracks_written >= 0 ? video_tracks_summary_text(result.report, options.tracks_out, tracks_written)
                                          : video_summary_text(result.report, status == "cancelled"))
                  << std::flush;
    }
    // Output trouble wins over a failed video, not over a stop's signal status.
    if (!options.report_path.empty() && !write_video_report(result.report, options, status, error) &&
        (exit_status == 0 || exit_status == 1))
        exit_status = kVideoOutputTrouble;
    return exit_status;
}
