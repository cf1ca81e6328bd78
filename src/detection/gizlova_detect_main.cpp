// gizlova-detect [--method hybrid|mediapipe|opencv_haar] PHOTO...
// Runs the application's detection pipeline on each photo and prints one line per face,
// "file,x1,y1,x2,y2", on standard output. Everything else goes to standard error.

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>


#include "detection/pipeline.h"
#include "imaging/image_io.h"

namespace {

int usage() {
    std::cerr << "Kullanım: gizlova-detect [--method hybrid|mediapipe|opencv_haar] FOTOĞRAF..." << std::endl;
    return 2;
}

// The installed layout (bin/ beside share/gizlova/) first, then the working directory.
std::string resource_path(const std::filesystem::path& exe_dir, const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path installed = exe_dir / ".." / GIZLOVA_INSTALL_DATADIR / name;
    if (fs::is_regular_file(installed, ec)) return fs::weakly_canonical(installed, ec).string();
    return (fs::current_path(ec) / name).string();
}

std::filesystem::path executable_dir(const char* argv0) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return self.parent_path();
    return std::filesystem::absolute(argv0, ec).parent_path();
}

}  // namespace

int main(int argc, char** argv) {
    std::string method = "hybrid";
    std::vector<std::string> photos;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--method") {
            if (i + 1 >= argc) return usage();
            method = argv[++i];
        } else if (arg.rfind("--method=", 0) == 0) {
            method = arg.substr(9);
        } else if (arg == "-h" || arg == "--help") {
            usage();
            return 0;
        } else {
            photos.push_back(arg);
        }
    }
    if (photos.empty() || (method != "hybrid" && method != "mediapipe" && method != "opencv_haar")) return usage();

    // The detectors' console lines are diagnostics here: standard output carries only the boxes.
    std::ostream results(std::cout.rdbuf());
    std::cout.rdbuf(std::cerr.rdbuf());

    const auto exe_dir = executable_dir(argv[0]);
    const gizlova::DetectorSet detectors = gizlova::load_detection_models(
        GIZLOVA_WITH_MEDIAPIPE != 0, [&](const std::string& name) { return resource_path(exe_dir, name); });

    int failed = 0;
    for (const std::string& photo : photos) {
        try {
            const cv::Mat rgb = gizlova::read_photo_rgb(photo);
            for (const gizlova::FaceBox& b : gizlova::detect_faces_sync(detectors, rgb, method))
                results << photo << ',' << b.x1 << ',' << b.y1 << ',' << b.x2 << ',' << b.y2 << '\n';
            results.flush();
        } catch (const std::exception& e) {
            std::cerr << photo << ": " << e.what() << std::endl;
            ++failed;
        }
    }
    std::cout.rdbuf(results.rdbuf());
    return failed ? 1 : 0;
}
