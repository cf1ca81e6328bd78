// gizlova-detect [--method METHOD] [--scores] PHOTO...   (the methods: detection/method.h)
// Runs the application's detection pipeline on each photo and prints one line per face,
// "file,x1,y1,x2,y2", on standard output (CSV: a name holding a comma, a quote or a line break
// is quoted, its quotes doubled). With --scores each line gains a sixth field, the
// detector's score (0 to 1, four decimals) for BlazeFace's faces and empty for the Haar
// cascades' boxes, which have none. With --candidates the places to check (thorough method,
// scores under its threshold) are printed too, and each line ends in "face" or "candidate".
// Everything else goes to standard error.

#include <QCoreApplication>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/option_table.h"
#include "common/resources.h"
#include "detection/method.h"
#include "detection/pipeline.h"
#include "imaging/image_io.h"

namespace {

// What the command was asked.
struct DetectOptions {
    std::string method{gizlova::detection_method_id(
        gizlova::DetectionMethod::Thorough)};  // the hybrid misses many faces of group photos
    bool scores = false;
    bool candidates = false;
    bool help = false;
    bool version = false;
};

// The command's options, read into o, in the order the help lists them.
gizlova::OptionTable detect_option_table(DetectOptions& o) {
    using gizlova::switch_row;
    return gizlova::OptionTable(
        23, {gizlova::text_row({}, "--method", "YÖNTEM",
                               {gizlova::detection_method_ids("|") + " (" +
                                std::string(gizlova::detection_method_id(gizlova::DetectionMethod::Thorough)) + ")"},
                               o.method),
             switch_row({}, "--scores", {"altıncı alan: algılayıcının puanı (0..1; Haar kutularında boş)"}, o.scores),
             switch_row({}, "--candidates", {"kontrol edilecek yerleri de yaz; son alan \"face\" ya da \"candidate\""},
                        o.candidates),
             switch_row("-h", "--help", {"bu yardımı göster"}, o.help),
             switch_row({}, "--version", {"sürümü göster"}, o.version)});
}

std::string usage_text() {
    return "Kullanım: gizlova-detect [--method " + gizlova::detection_method_ids("|") +
           "] [--scores] [--candidates] FOTOĞRAF...\n";
}

// A bad command line: the reason (when there is one), then the usage, on standard error.
int usage(const std::string& reason = {}) {
    if (!reason.empty()) std::cerr << "gizlova-detect: " << reason << "\n";
    std::cerr << usage_text() << std::flush;
    return 2;
}

void help() {
    DetectOptions options;
    std::cout << usage_text()
              << "\n"
                 "Pencerenin yüz algılamasını her fotoğrafta çalıştırır ve her yüz için standart çıktıya\n"
                 "bir satır yazar: \"dosya,x1,y1,x2,y2\" (CSV: virgül, tırnak ya da satır sonu içeren\n"
                 "bir ad tırnak içinde, içindeki tırnaklar ikilenmiş). Diğer her şey standart hataya gider.\n"
                 "\n"
                 "Seçenekler:\n"
              << detect_option_table(options).help()
              << "\n"
                 "Çıkış durumu: 0 her fotoğraf okundu, 1 bazı fotoğraflar okunamadı, 2 hatalı argüman.\n";
}

// A file name as one CSV field: quoted when it holds a separator, a quote or a line break.
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace

int main(int argc, char** argv) {
    gizlova::start_command_line_program();
    QCoreApplication app(argc, argv);
    DetectOptions options;
    std::vector<std::string> photos;
    const std::string error =
        detect_option_table(options).read(std::vector<std::string>(argv + 1, argv + argc),
                                          [&](const std::string& word) { photos.push_back(word); });
    if (!error.empty()) return usage(error);
    if (options.help) {
        help();
        return 0;
    }
    if (options.version) {
        std::cout << "Gizlova v" GIZLOVA_VERSION "\n";
        return 0;
    }
    const std::optional<gizlova::DetectionMethod> known = gizlova::detection_method_from_id(options.method);
    if (!known)
        return usage("bilinmeyen algılama yöntemi: '" + options.method + "' (" + gizlova::detection_method_ids(", ") +
                     ")");
    if (photos.empty()) return usage("fotoğraf verilmedi");

    // The detectors' console lines are diagnostics here: standard output carries only the boxes.
    std::ostream results(std::cout.rdbuf());
    std::cout.rdbuf(std::cerr.rdbuf());

    const gizlova::DetectorSet detectors =
        gizlova::load_detection_models(GIZLOVA_WITH_MEDIAPIPE != 0, gizlova::resource_file_path);
    if (*known == gizlova::DetectionMethod::Thorough) gizlova::keep_scan_buffers(detectors);

    int failed = 0;
    for (const std::string& photo : photos) {
        try {
            const cv::Mat rgb = gizlova::read_photo_rgb(photo);
            const gizlova::DetectionResult found = gizlova::detect_faces_with_candidates(detectors, rgb, *known);
            const auto print = [&](const gizlova::ScoredFace& f, const char* kind) {
                const gizlova::FaceBox& b = f.box;
                results << csv_field(photo) << ',' << b.x1 << ',' << b.y1 << ',' << b.x2 << ',' << b.y2;
                if (options.scores) {
                    char text[32] = "";
                    if (f.score) std::snprintf(text, sizeof text, "%.4f", static_cast<double>(*f.score));
                    results << ',' << text;
                }
                if (options.candidates) results << ',' << kind;
                results << '\n';
            };
            for (const gizlova::ScoredFace& f : found.faces) print(f, "face");
            if (options.candidates)
                for (const gizlova::ScoredFace& f : found.candidates) print(f, "candidate");
            results.flush();
        } catch (const std::exception& e) {
            // A read error names the photo itself; a detection error does not.
            const std::string message = e.what();
            if (message.find(photo) == std::string::npos) std::cerr << photo << ": ";
            std::cerr << message << std::endl;
            ++failed;
        }
    }
    std::cout.rdbuf(results.rdbuf());
    return failed ? 1 : 0;
}
