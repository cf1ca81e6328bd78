/*
 * Checks output locations and clears leftover temporaries. The checks return a message for the
 * user, empty when the place is usable, and end in folder_problem, which tests the folder itself;
 * only the batch output folder is created when missing. Filesystem calls take an error_code, so a
 * failed query becomes a message or a skipped entry instead of an exception.
 */
#include "cli/output_paths.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>

#include <unistd.h>

#include "imaging/image_io.h"

namespace gizlova {

namespace fs = std::filesystem;

namespace {

// what names the folder ("çıktı klasörü"), into (the same with its dative ending) where it is
// written to: "çıktı klasörü bir klasör değil", "çıktı klasörüne yazılamıyor".
std::string folder_problem(const fs::path& dir, const std::string& what, const std::string& into) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return what + " bir klasör değil: " + dir.string();
    // Creating an entry in a folder needs both write and search permission on it.
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
        return into + " yazılamıyor: " + dir.string() + ": " + std::strerror(errno);
    return {};
}

}  // namespace

std::string prepare_batch_output_dir(const std::string& dir) {
    std::error_code ec;
    // An existing path that is not a folder skips creation and is reported by folder_problem
    // below.
    if (!fs::exists(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec) return "çıktı klasörü oluşturulamadı: " + dir + ": " + ec.message();
    }
    return folder_problem(dir, "çıktı klasörü", "çıktı klasörüne");
}

std::string check_batch_report_path(const std::string& path) {
    return check_file_to_write(path, "rapor dosyası", "rapor klasörü", "rapor klasörüne");
}

std::string check_file_to_write(const std::string& path, const std::string& file, const std::string& folder,
                                const std::string& into) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return file + " bir klasör: " + path;
    if (report_written_through(path)) return {};  // a device or FIFO: its folder is not written
    fs::path parent = fs::path(path).parent_path();
    // A bare name such as "report.csv" has no parent part, so the working folder is checked.
    if (parent.empty()) parent = ".";
    return folder_problem(parent, folder, into);
}

std::string check_batch_faces_path(const std::string& path) {
    return check_file_to_write(path, "yüz dosyası", "yüz dosyasının klasörü", "yüz dosyasının klasörüne");
}

int remove_stale_temporaries(const std::string& folder) {
    int removed = 0;
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    // A folder that cannot be opened, or an error while stepping, ends the loop; the count so far
    // is still returned.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // ".{name}.tmp-{pid}-{counter}-{random}", as create_temporary_beside names them.
        const auto tmp = name.rfind(".tmp-");
        if (!name.starts_with(".") || tmp == std::string::npos) continue;
        int pid = 0;
        const char* digits = name.c_str() + tmp + 5;
        const auto [after, bad] = std::from_chars(digits, name.c_str() + name.size(), pid);
        // Reading *after is valid even at the end of the name, where it is the terminating null.
        // Zero and negative numbers are refused because kill would take them as process groups.
        if (bad != std::errc() || *after != '-' || pid <= 0) continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // running here, or not ours to ask
        std::error_code entry_ec;
        // is_regular_file follows links, so symlinks need their own test.
        if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
        const auto changed = it->last_write_time(entry_ec);
        if (entry_ec || now - changed < std::chrono::minutes(1)) continue;
        // Counts only files this call removed; one that has vanished meanwhile gives false.
        if (fs::remove(it->path(), entry_ec)) ++removed;
    }
    return removed;
}

}  // namespace gizlova
