#include "cli/inputs.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <istream>
#include <set>

#include <sys/stat.h>

#include "common/file_names.h"

namespace gizlova {

namespace fs = std::filesystem;

namespace {

// The open dialog's photo extensions.
constexpr const char* kPhotoExtensions[] = {".png", ".jpg", ".jpeg", ".bmp", ".gif", ".webp"};

bool hidden(const fs::path& p) { return p.filename().string().starts_with("."); }

// The folder's photos, sorted by name (by path below the folder when recursive).
std::vector<std::string> folder_photos(const fs::path& folder, bool recursive, const std::string& output_dir) {
    std::vector<fs::path> found;
    const auto take = [&](const fs::directory_entry& entry) {
        std::error_code ec;
        if (!entry.is_regular_file(ec) || hidden(entry.path())) return;
        const std::string name = entry.path().filename().string();
        if (!is_batch_photo_name(name)) return;
        // An earlier run's results in the output folder are not photos to treat again.
        if ((name.starts_with("processed_") || name.starts_with("noface_")) && !output_dir.empty() &&
            same_folder(entry.path().parent_path(), output_dir))
            return;
        found.push_back(entry.path());
    };
    std::error_code ec;
    if (recursive) {
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            if (it->is_directory(ec) && hidden(it->path())) {
                it.disable_recursion_pending();
                continue;
            }
            take(*it);
        }
    } else {
        for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec))
            take(*it);
    }
    std::sort(found.begin(), found.end(), [&](const fs::path& a, const fs::path& b) {
        return a.lexically_relative(folder) < b.lexically_relative(folder);
    });
    std::vector<std::string> paths;
    for (const fs::path& p : found) paths.push_back(p.string());
    return paths;
}

}  // namespace

bool is_batch_photo_name(const std::string& file_name) {
    const std::string name = lower_ascii(file_name);
    return std::any_of(std::begin(kPhotoExtensions), std::end(kPhotoExtensions),
                       [&](const char* ext) { return name.size() > std::strlen(ext) && name.ends_with(ext); });
}

std::vector<std::string> expand_batch_inputs(const std::vector<std::string>& inputs, bool recursive,
                                             const std::string& output_dir, std::vector<std::string>* repeated) {
    std::vector<std::string> photos;
    // A file is known by its device and inode, whatever path (a link, "./", a folder given
    // beside one of its photos) leads to it; a path that names no file by its text.
    std::set<std::pair<dev_t, ino_t>> files;
    std::set<std::string> missing;
    const auto add = [&](std::string path) {
        struct stat st {};
        const bool first =
            ::stat(path.c_str(), &st) == 0 ? files.insert({st.st_dev, st.st_ino}).second : missing.insert(path).second;
        if (first) photos.push_back(std::move(path));
        else if (repeated) repeated->push_back(std::move(path));
    };
    for (const std::string& input : inputs) {
        std::error_code ec;
        if (fs::is_directory(input, ec)) {
            for (std::string& p : folder_photos(input, recursive, output_dir)) add(std::move(p));
        } else {
            add(input);
        }
    }
    return photos;
}

std::vector<std::string> read_batch_file_list(std::istream& in, bool nul_separated) {
    std::vector<std::string> paths;
    std::string line;
    std::size_t number = 1;
    std::streambuf& buffer = *in.rdbuf();
    const int end_of_path = nul_separated ? '\0' : '\n';
    const char* const unit = nul_separated ? ". yolu" : ". satırı";
    // Byte by byte through the stream's buffer: a line never grows past the cap, whatever the
    // input is (a binary file, /dev/zero, a path list without line breaks).
    for (int c = buffer.sbumpc();; c = buffer.sbumpc()) {
        if (c == std::char_traits<char>::eof() || c == end_of_path) {
            if (!nul_separated && !line.empty() && line.back() == '\r') line.pop_back();
            // find -print0 never ends an empty path: two NUL bytes in a row are some other data
            // (/dev/zero would give them without end).
            if (nul_separated && line.empty() && c != std::char_traits<char>::eof())
                throw Error(ErrorKind::BadInput, {},
                            "listenin " + std::to_string(number) +
                                ". yolu boş: NUL ile ayrılmış bir yol listesi değil, okuma durdu");
            if (!line.empty()) paths.push_back(std::move(line));
            line.clear();
            if (c == std::char_traits<char>::eof()) break;
            ++number;
            continue;
        }
        if (c == '\0')
            throw Error(ErrorKind::BadInput, {},
                        "listenin " + std::to_string(number) +
                            ". satırında NUL baytı var: bir yol listesi değil, okuma durdu (find -print0 "
                            "listesi için --null)");
        // The line break's carriage return may still follow a line of the greatest length.
        if (line.size() > kMaxListLineBytes || (line.size() == kMaxListLineBytes && (nul_separated || c != '\r')))
            throw Error(ErrorKind::BadInput, {},
                        "listenin " + std::to_string(number) + unit + " çok uzun (" +
                            std::to_string(kMaxListLineBytes) + " bayttan fazla): bir yol değil, okuma durdu");
        line.push_back(static_cast<char>(c));
    }
    return paths;
}

}  // namespace gizlova
