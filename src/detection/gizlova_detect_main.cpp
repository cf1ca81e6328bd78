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
#include "common/resources.h"
#include "detection/method.h"
#include "detection/pipeline.h"
#include "imaging/image_io.h"

namespace {

// The hybrid misses many faces of group photos.
constexpr gizlova::DetectionMethod kDefaultMethod = gizlova::DetectionMethod::Thorough;

std::string usage_line() {
    return "Kullanım: gizlova-detect [--method " + gizlova::detection_method_ids("|") +
           "] [--scores] [--candidates] FOTOĞRAF...\n";
}

// A bad command line: the reason (when there is one), then the usage, on standard error.
int usage(const std::string& reason = {}) {
    if (!reason.empty()) std::cerr << "gizlova-detect: " << reason << "\n";
    std::cerr << usage_line() << std::flush;
    return 2;
}

void help() {
    std::cout << usage_line()
              << "\n"
                 "Pencerenin yüz algılamasını her fotoğrafta çalıştırır ve her yüz için standart çıktıya\n"
                 "bir satır yazar: \"dosya,x1,y1,x2,y2\" (CSV: virgül, tırnak ya da satır sonu içeren\n"
                 "bir ad tırnak içinde, içindeki tırnaklar ikilenmiş). Diğer her şey standart hataya gider.\n"
                 "\n"
                 "Seçenekler:\n"
                 "      --method YÖNTEM  "
              << gizlova::detection_method_ids("|") << " (" << gizlova::detection_method_id(kDefaultMethod) << ")\n"
              << "      --scores         altıncı alan: algılayıcının puanı (0..1; Haar kutularında boş)\n"
                 "      --candidates     kontrol edilecek yerleri de yaz; son alan \"face\" ya da \"candidate\"\n"
                 "  -h, --help           bu yardımı göster\n"
                 "      --version        sürümü göster\n"
                 "\n"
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
    std::string method(gizlova::detection_method_id(kDefaultMethod));
    bool scores = false, candidates = false, show_help = false, show_version = false;
    std::vector<std::string> photos;
    const std::string error = gizlova::read_command_line(
        std::vector<std::string>(argv + 1, argv + argc), [&](const std::string& word) { photos.push_back(word); },
        [&](gizlova::CommandLineOption& option) {
            const std::string& name = option.name();
            if (name == "--method") {
                option.take_single_value(method, name);
            } else if (name == "--scores") {
                option.flag(scores);
            } else if (name == "--candidates") {
                option.flag(candidates);
            } else if (name == "-h" || name == "--help") {
                option.flag(show_help);
            } else if (name == "--version") {
                option.flag(show_version);
            } else {
                option.fail("bilinmeyen seçenek: " + name);
            }
        });
    if (!error.empty()) return usage(error);
    if (show_help) {
        help();
        return 0;
    }
    if (show_version) {
        std::cout << "Gizlova v" GIZLOVA_VERSION "\n";
        return 0;
    }
    const std::optional<gizlova::DetectionMethod> known = gizlova::detection_method_from_id(method);
    if (!known)
        return usage("bilinmeyen algılama yöntemi: '" + method + "' (" + gizlova::detection_method_ids(", ") + ")");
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
                if (scores) {
                    char text[32] = "";
                    if (f.score) std::snprintf(text, sizeof text, "%.4f", static_cast<double>(*f.score));
                    results << ',' << text;
                }
                if (candidates) results << ',' << kind;
                results << '\n';
            };
            for (const gizlova::ScoredFace& f : found.faces) print(f, "face");
            if (candidates)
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
