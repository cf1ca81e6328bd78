#include "batch/batch_cli.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <istream>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/core/utility.hpp>

#include "batch/file_names.h"
#include "batch/review_model.h"
#include "common/command_line.h"
#include "detection/pipeline.h"
#include "imaging/styles.h"

namespace gizlova {

namespace fs = std::filesystem;

namespace {

// The open dialog's photo extensions.
constexpr const char* kPhotoExtensions[] = {".png", ".jpg", ".jpeg", ".bmp", ".gif", ".webp"};

template <class List>
std::string joined(const List& list, const char* separator) {
    std::string text;
    for (const auto& item : list) text += (text.empty() ? "" : separator) + std::string(item);
    return text;
}

// The style identifiers, in the order the help and the errors list them.
std::vector<std::string_view> style_ids() {
    std::vector<std::string_view> ids;
    for (const Style style : kAllStyles) ids.push_back(style_id(style));
    return ids;
}

bool hidden(const fs::path& p) { return p.filename().string().starts_with("."); }

bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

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
    std::sort(found.begin(), found.end(),
              [&](const fs::path& a, const fs::path& b) { return a.lexically_relative(folder) < b.lexically_relative(folder); });
    std::vector<std::string> paths;
    for (const fs::path& p : found) paths.push_back(p.string());
    return paths;
}

// Code points of a UTF-8 text.
std::size_t columns(const std::string& text) {
    return std::count_if(text.begin(), text.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; });
}

// The last max_columns code points of text, led by "…" when cut.
std::string tail_columns(const std::string& text, std::size_t max_columns) {
    if (columns(text) <= max_columns) return text;
    if (max_columns == 0) return {};
    std::size_t keep = max_columns - 1, start = text.size();
    while (start > 0 && keep > 0) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) --keep;
    }
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    return "…" + text.substr(start);
}

// The successes written unchanged because no face was found.
int noface_count(const BatchReport& report) {
    return static_cast<int>(std::count_if(report.photos.begin(), report.photos.end(),
                                          [](const BatchPhotoResult& p) { return p.status == BatchPhotoStatus::NoFace; }));
}

const char* status_id(BatchPhotoStatus status) {
    switch (status) {
        case BatchPhotoStatus::Processed: return "processed";
        case BatchPhotoStatus::NoFace: return "noface";
        case BatchPhotoStatus::Skipped: return "skipped";
        case BatchPhotoStatus::Failed: break;
    }
    return "failed";
}

}  // namespace

std::string parse_int(const std::string& option, const std::string& text, int low, int high, int& out) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return option + " bir tam sayı olmalı: '" + text + "'";
    if (value < low || value > high)
        return option + " " + std::to_string(low) + " ile " + std::to_string(high) + " arasında olmalı: " + text;
    out = value;
    return {};
}

bool is_hex_color(const std::string& text) {
    return text.size() == 7 && text[0] == '#' &&
           std::all_of(text.begin() + 1, text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

bool is_anonymise_option(const std::string& option) {
    return option == "--style" || option == "--method" || option == "--color" || option == "--strength" ||
           option == "--margin";
}

std::string parse_anonymise_option(const std::string& option, const std::string& value, AnonymiseSettings& settings,
                                   DetectionMethod& method) {
    if (option == "--style") {
        if (const auto style = style_from_id(value)) settings.style = *style;
        else return "bilinmeyen stil: '" + value + "' (" + joined(style_ids(), ", ") + ")";
    } else if (option == "--method") {
        const std::optional<DetectionMethod> known = detection_method_from_id(value);
        if (!known) return "bilinmeyen algılama yöntemi: '" + value + "' (" + detection_method_ids(", ") + ")";
        method = *known;
    } else if (option == "--color") {
        settings.fill_color = value;
        if (!is_hex_color(value)) return "--color #RRGGBB biçiminde olmalı: '" + value + "'";
    } else if (option == "--strength") {
        return parse_int("--strength", value, 1, 100, settings.strength);
    } else if (option == "--margin") {
        int percent = 15;
        const std::string error = parse_int("--margin", value, 0, 100, percent);  // the window's slider range
        settings.margin = percent / 100.0;
        return error;
    }
    return {};
}

std::string anonymise_options_help(DetectionMethod default_method) {
    std::ostringstream text;
    text << "      --style STİL         " << joined(style_ids(), "|") << " (gaussian)\n"
            "      --strength N         güç, 1..100 (3)\n"
            "      --margin N           yüz alanı genişletme yüzdesi, 0..100 (15)\n"
            "      --color #RRGGBB      \"color\" stilinin rengi (#000000)\n"
            "      --no-privacy-floor   tanınmazlık güvencesini kapat: bulanıklaştırma ve pikselleştirme\n"
            "                           yüz boyutunun gerektirdiğinden zayıf kalabilir\n"
            "      --method YÖNTEM      " << detection_method_ids("|") << " (" << detection_method_id(default_method) << ")\n";
    return text.str();
}

BatchCliParse parse_batch_arguments(const std::vector<std::string>& args) {
    BatchCliParse parse;
    BatchCliOptions& o = parse.options;
    const auto operand = [&](const std::string& word) { o.inputs.push_back(word); };
    parse.error = read_command_line(args, operand, [&](CommandLineOption& option) {
        const std::string& arg = option.name();
        std::string value;
        if (arg == "-h" || arg == "--help") {
            option.flag(o.help);
        } else if (arg == "--version") {
            option.flag(o.version);
        } else if (arg == "-r" || arg == "--recursive") {
            option.flag(o.recursive);
        } else if (arg == "-q" || arg == "--quiet") {
            option.flag(o.quiet);
        } else if (arg == "--skip-existing") {
            option.flag(o.skip_existing);
        } else if (arg == "--no-privacy-floor") {
            bool off = false;
            option.flag(off);
            o.settings.privacy_floor = !off;
        } else if (arg == "-o" || arg == "--output") {
            if (option.take_value(value)) o.output_dir = value;
        } else if (arg == "--files-from") {
            if (option.take_value(value)) o.files_from = value;
        } else if (arg == "--report") {
            if (option.take_value(value)) o.report_path = value;
        } else if (arg == "--faces-out") {
            if (option.take_value(value)) o.faces_out = value;
        } else if (arg == "--faces-in") {
            if (option.take_value(value)) o.faces_in = value;
        } else if (is_anonymise_option(arg)) {
            if (option.take_value(value)) option.fail(parse_anonymise_option(arg, value, o.settings, o.method));
        } else if (arg == "-j" || arg == "--jobs") {
            if (option.take_value(value)) option.fail(parse_int("--jobs", value, 1, 64, o.jobs));
        } else {
            option.fail("bilinmeyen seçenek: " + arg);
        }
    });
    if (!parse.error.empty() || o.help || o.version) return parse;
    if (!o.faces_out.empty() && !o.faces_in.empty()) {
        parse.error = "--faces-out ile --faces-in birlikte kullanılamaz";
    } else if (!o.faces_out.empty() && !o.output_dir.empty()) {
        parse.error = "--faces-out fotoğraf yazmaz: -o verilmemeli";
    } else if (!o.faces_out.empty() && o.skip_existing) {
        parse.error = "--faces-out fotoğraf yazmaz: --skip-existing verilmemeli";
    } else if (o.output_dir.empty() && o.faces_out.empty()) {
        parse.error = "çıktı klasörü verilmedi (-o KLASÖR)";
    } else if (o.inputs.empty() && o.files_from.empty() && o.faces_in.empty()) {
        // With --faces-in the file's own photos are the list.
        parse.error = "fotoğraf verilmedi";
    }
    return parse;
}

std::string batch_usage_text() {
    return "Kullanım: gizlova-batch [SEÇENEKLER] -o ÇIKTI_KLASÖRÜ FOTOĞRAF|KLASÖR...\n"
           "         gizlova-batch [SEÇENEKLER] -o ÇIKTI_KLASÖRÜ --files-from LİSTE\n"
           "         gizlova-batch [SEÇENEKLER] --faces-out YÜZLER.json FOTOĞRAF|KLASÖR...\n"
           "         gizlova-batch [SEÇENEKLER] -o ÇIKTI_KLASÖRÜ --faces-in YÜZLER.json [FOTOĞRAF|KLASÖR...]\n"
           "Ayrıntılar için: gizlova-batch --help\n";
}

std::string batch_help_text() {
    std::ostringstream text;
    text << "Kullanım: gizlova-batch [SEÇENEKLER] -o ÇIKTI_KLASÖRÜ FOTOĞRAF|KLASÖR...\n"
            "         gizlova-batch [SEÇENEKLER] -o ÇIKTI_KLASÖRÜ --files-from LİSTE\n"
            "         gizlova-batch [SEÇENEKLER] --faces-out YÜZLER.json FOTOĞRAF|KLASÖR...\n"
            "         gizlova-batch [SEÇENEKLER] -o ÇIKTI_KLASÖRÜ --faces-in YÜZLER.json [FOTOĞRAF|KLASÖR...]\n\n"
            "Fotoğraflardaki yüzleri pencerenin toplu işlemi gibi anonimleştirir: yüz bulunan\n"
            "fotoğraf \"processed_{ad}\", yüz bulunmayan değiştirilmeden \"noface_{ad}\" olarak yazılır.\n"
            "Aynı adlı iki fotoğrafın ikincisi \"processed_{ad} (2).{uzantı}\" olur.\n\n"
            "Seçenekler:\n"
            "  -o, --output KLASÖR      çıktı klasörü (yoksa oluşturulur)\n"
         << anonymise_options_help(DetectionMethod::Thorough) <<
            "  -r, --recursive          klasörlerin alt klasörlerindeki fotoğrafları da al\n"
            "      --files-from LİSTE   yolları dosyadan oku, satır başına bir yol (\"-\": standart girdi)\n"
            "      --skip-existing      çıktısı zaten olan fotoğrafı atla (yarıda kalan işi sürdürür)\n"
            "      --report DOSYA.json  fotoğraf başına sonucu JSON olarak yaz\n"
            "      --faces-out DOSYA    yüzleri bul ve yüz dosyasına yaz, fotoğraf yazma (-o gerekmez)\n"
            "      --faces-in DOSYA     yüzleri aramadan yüz dosyasındakileri (\"treat\": true) uygula;\n"
            "                           fotoğraf verilmezse dosyadaki fotoğraflar işlenir\n"
            "  -j, --jobs N             aynı anda incelenen fotoğraf sayısı, 1..64 (1)\n"
            "  -q, --quiet              yalnızca hataları göster (ilerleme ve uyarı satırları yok)\n"
            "  -h, --help               bu yardımı göster\n"
            "      --version            sürümü göster\n\n"
            "Klasörlerden alınan fotoğraflar: *.png *.jpg *.jpeg *.bmp *.gif *.webp (büyük/küçük harf\n"
            "fark etmez), ada göre sıralı.\n\n"
            "Aynı dosya iki kez verilirse (başka bir yoldan da olsa) bir kez işlenir.\n\n"
            "Yüz bulunmayan fotoğraf \"noface_\" olarak yazılır ve başarılı sayılır; --skip-existing ile\n"
            "atlanan fotoğraf ne başarılı ne başarısızdır (raporda \"faces\": null).\n\n"
            "Yüz dosyası (JSON): {\"version\": 1, \"settings\": {...}, \"photos\": [{\"path\", \"width\",\n"
            "\"height\", \"reviewed\", \"faces\": [{\"x1\", \"y1\", \"x2\", \"y2\", \"source\", \"score\", \"treat\"}]}]}.\n"
            "Göreli yollar dosyanın klasörüne göredir. --faces-in ile dosyada olmayan ya da boyutu\n"
            "değişmiş fotoğraf başarısız sayılır; --method yok sayılır, stil seçenekleri geçerlidir.\n\n"
            "Çıkış durumu: 0 her fotoğraf yazıldı ya da atlandı, 1 bazı fotoğraflar başarısız, 2 hatalı\n"
            "argüman, kullanılamayan yüz dosyası ya da kullanılamayan çıktı ya da rapor klasörü, 130\n"
            "Ctrl+C ile durduruldu (SIGTERM ile 143). Durdurulunca elindeki fotoğraf bitirilir; yarım yazılmış dosya kalmaz.\n\n"
            "Örnekler:\n"
            "  gizlova-batch -o anonim tatil/\n"
            "  gizlova-batch --style pixelate --strength 40 --recursive -o anonim arsiv/\n"
            "  find arsiv -name '*.jpg' | gizlova-batch --files-from - --skip-existing -o anonim\n"
            "  gizlova-batch --quiet --report rapor.json -o anonim a.jpg b.png\n"
            "  gizlova-batch --faces-out yuzler.json tatil/   # yuzler.json gözden geçirilir, sonra:\n"
            "  gizlova-batch --faces-in yuzler.json -o anonim\n";
    return text.str();
}

std::string batch_version_text() { return "Gizlova v" GIZLOVA_VERSION "\n"; }

bool is_batch_photo_name(const std::string& file_name) {
    const std::string name = lower_ascii(file_name);
    return std::any_of(std::begin(kPhotoExtensions), std::end(kPhotoExtensions), [&](const char* ext) {
        return name.size() > std::strlen(ext) && name.ends_with(ext);
    });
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
        const bool first = ::stat(path.c_str(), &st) == 0 ? files.insert({st.st_dev, st.st_ino}).second
                                                           : missing.insert(path).second;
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

std::vector<std::string> read_batch_file_list(std::istream& in) {
    std::vector<std::string> paths;
    std::string line;
    std::size_t number = 1;
    std::streambuf& buffer = *in.rdbuf();
    // Byte by byte through the stream's buffer: a line never grows past the cap, whatever the
    // input is (a binary file, /dev/zero, a path list without line breaks).
    for (int c = buffer.sbumpc();; c = buffer.sbumpc()) {
        if (c == std::char_traits<char>::eof() || c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) paths.push_back(std::move(line));
            line.clear();
            if (c == std::char_traits<char>::eof()) break;
            ++number;
            continue;
        }
        if (c == '\0')
            throw BatchListError("listenin " + std::to_string(number) +
                                 ". satırında NUL baytı var: bir yol listesi değil, okuma durdu");
        // The line break's carriage return may still follow a line of the greatest length.
        if (line.size() > kMaxListLineBytes || (line.size() == kMaxListLineBytes && c != '\r'))
            throw BatchListError("listenin " + std::to_string(number) + ". satırı çok uzun (" +
                                 std::to_string(kMaxListLineBytes) + " bayttan fazla): bir yol değil, okuma durdu");
        line.push_back(static_cast<char>(c));
    }
    return paths;
}

namespace {

// what names the folder ("çıktı klasörü"), into (the same with its dative ending) where it is
// written to: "çıktı klasörü bir klasör değil", "çıktı klasörüne yazılamıyor".
std::string folder_problem(const fs::path& dir, const std::string& what, const std::string& into) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return what + " bir klasör değil: " + dir.string();
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return into + " yazılamıyor: " + dir.string() + ": " + std::strerror(errno);
    return {};
}

}  // namespace

std::string prepare_batch_output_dir(const std::string& dir) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec) return "çıktı klasörü oluşturulamadı: " + dir + ": " + ec.message();
    }
    return folder_problem(dir, "çıktı klasörü", "çıktı klasörüne");
}

std::string check_batch_report_path(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return "rapor dosyası bir klasör: " + path;
    fs::path parent = fs::path(path).parent_path();
    if (parent.empty()) parent = ".";
    return folder_problem(parent, "rapor klasörü", "rapor klasörüne");
}

std::string check_file_to_write(const std::string& path, const std::string& file, const std::string& folder,
                                const std::string& into) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return file + " bir klasör: " + path;
    fs::path parent = fs::path(path).parent_path();
    if (parent.empty()) parent = ".";
    return folder_problem(parent, folder, into);
}

std::string check_batch_faces_path(const std::string& path) {
    return check_file_to_write(path, "yüz dosyası", "yüz dosyasının klasörü", "yüz dosyasının klasörüne");
}

std::string format_batch_duration(double seconds) {
    const long long total = std::max(0LL, std::llround(seconds));
    const long long h = total / 3600, m = total / 60 % 60, s = total % 60;
    char text[32];
    if (h > 0) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", h, m, s);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", m, s);
    }
    return text;
}

std::string batch_progress_line(int done, int total, const std::string& photo, double elapsed_seconds, int width) {
    std::string head = "[" + std::to_string(done) + "/" + std::to_string(total) + "] %" +
                       std::to_string(batch_percent(done, total)) + " ";
    std::string times = " | " + format_batch_duration(elapsed_seconds) + " geçti";
    if (done > 0 && done < total)
        times += ", ~" + format_batch_duration(elapsed_seconds / done * (total - done)) + " kaldı";
    const std::size_t fixed = columns(head) + columns(times);
    const std::size_t room = width > 0 && std::size_t(width) > fixed + 1 ? std::size_t(width) - 1 - fixed : 0;
    return head + tail_columns(photo, room) + times;
}

std::string batch_plain_line(int done, int total, const BatchPhotoResult& result) {
    std::string line = "[" + std::to_string(done) + "/" + std::to_string(total) + "] " + result.input_path + ": ";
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

BatchJobsResult run_batch_jobs(const std::vector<std::string>& photos, const BatchCliOptions& options,
                               const std::function<BatchDetectFn(int job)>& make_detect,
                               const std::atomic<bool>& stop, const BatchJobsEvents& events,
                               const std::function<BatchFacesFn(int job)>& make_faces) {
    const int count = static_cast<int>(photos.size());
    int jobs = std::clamp(options.jobs, 1, std::max(1, count));
    const bool photo_in_output = std::any_of(photos.begin(), photos.end(), [&](const std::string& p) {
        return same_folder(fs::path(p).parent_path().empty() ? "." : fs::path(p).parent_path(), options.output_dir);
    });
    if (photo_in_output) jobs = 1;

    const std::vector<std::string> names = batch_output_names(photos, options.output_dir);
    std::mutex mutex;
    std::vector<std::optional<BatchPhotoResult>> results(photos.size());
    int done = 0;
    BatchJobsResult result;
    // run_batch over some photos of the list, with their names from the whole list.
    const auto run_share = [&](int job, const std::vector<int>& indices) {
        BatchRunOptions run_options;
        run_options.skip_existing = options.skip_existing;
        run_options.write_outputs = options.faces_out.empty();
        if (make_faces) {
            run_options.faces = [faces = make_faces(job), &indices](int local, const cv::Mat& rgb) {
                return faces(indices[local], rgb);
            };
        }
        std::vector<std::string> paths;
        for (int i : indices) {
            paths.push_back(photos[i]);
            run_options.output_names.push_back(names[i]);
        }
        std::size_t finished = 0;
        BatchEvents share_events;
        share_events.photo_started = [&](const std::string& name) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (events.photo_started) events.photo_started(name);
        };
        share_events.photo_finished = [&](const BatchPhotoResult& r) {
            const std::lock_guard<std::mutex> lock(mutex);
            results[indices[finished++]] = r;
            ++done;
            if (events.photo_finished) events.photo_finished(r, done);
        };
        std::string error;
        share_events.aborted = [&](const std::string& e) { error = e; };
        const BatchOutcome outcome =
            run_batch(paths, options.output_dir, options.settings, make_detect(job), stop, share_events, run_options);
        if (outcome == BatchOutcome::Aborted) {
            const std::lock_guard<std::mutex> lock(mutex);
            result.outcome = outcome;
            result.error = error;
        }
        return outcome;
    };
    if (jobs == 1) {
        std::vector<int> all(photos.size());
        std::iota(all.begin(), all.end(), 0);
        run_share(0, all);
    } else {
        // Each job treats one photo at a time, start to end, with OpenCV on its own thread only:
        // no job waits for another's share of a parallel loop, which on a busy machine costs more
        // than it gains.
        const int opencv_threads = cv::getNumThreads();
        cv::setNumThreads(1);
        std::atomic<int> next{0};
        const auto job_loop = [&](int job) {
            for (int i = next++; i < count && !stop.load(); i = next++)
                if (run_share(job, {i}) != BatchOutcome::Finished) break;
        };
        std::vector<std::thread> threads;
        for (int job = 1; job < jobs; ++job) threads.emplace_back(job_loop, job);
        job_loop(0);
        for (std::thread& t : threads) t.join();
        cv::setNumThreads(opencv_threads);
    }
    if (result.outcome != BatchOutcome::Aborted && stop.load() && done < count) result.outcome = BatchOutcome::Cancelled;

    std::vector<BatchPhotoResult> in_order;
    for (auto& r : results)
        if (r) in_order.push_back(std::move(*r));
    result.report = batch_report_from_results(in_order, count);
    return result;
}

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
                report.total_faces += p.faces;
                report.failed_files.push_back({name, p.error});
                break;
        }
    }
    return report;
}

std::string batch_summary_text(const BatchReport& report, const std::string& output_dir, bool cancelled) {
    std::ostringstream text;
    text << "📊 TOPLU İŞLEM RAPORU\n\n"
         << "✅ İşlenen Dosya: " << report.processed_count << "\n"
         << "🎭 Bulunan Yüz: " << report.total_faces << "\n"
         << "✔️ Başarılı: " << report.success_count << "\n";
    if (const int noface = noface_count(report); noface > 0) {
        text << "   bunların " << noface << " tanesinde yüz yok";
        if (!output_dir.empty()) text << " (\"noface_\" olarak yazıldı)";
        text << "\n";
    }
    text << "❌ Başarısız: " << report.failed_files.size() << "\n";
    if (report.skipped_count > 0) text << "⏭️ Atlanan: " << report.skipped_count << "\n";
    if (cancelled)
        text << "⛔ Durduruldu: " << report.total_files - report.processed_count << " fotoğraf işlenmedi\n";
    if (!report.failed_files.empty()) {
        text << "\nBaşarısız Dosyalar:\n";
        for (const BatchFailure& f : report.failed_files) text << f.file_name << ": " << f.reason << "\n";
    }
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

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned c = *p;
        int more = 0;
        unsigned low = 0x80, high = 0xBF;  // the allowed range of the second byte
        if (c < 0x80) {
            ++p;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (end - p <= more || p[1] < low || p[1] > high) return false;
        for (int k = 2; k <= more; ++k)
            if ((p[k] & 0xC0) != 0x80) return false;
        p += more + 1;
    }
    return true;
}

// Sets object[key] to a path as text and, when the path is not UTF-8 (a name from an older
// system's Latin-1, say), object[key + "_base64"] to its exact bytes, so a script can still find
// the file. An empty path is null.
void put_path(QJsonObject& object, const QString& key, const std::string& path) {
    if (path.empty()) {
        object.insert(key, QJsonValue());
        return;
    }
    object.insert(key, QString::fromStdString(path));
    if (!is_utf8(path))
        object.insert(key + "_base64", QString::fromLatin1(QByteArray::fromStdString(path).toBase64()));
}

}  // namespace

std::string batch_report_json(const BatchReport& report, const BatchCliOptions& options, bool cancelled) {
    const auto text = [](const std::string& s) { return QJsonValue(QString::fromStdString(s)); };
    const auto text_or_null = [&](const std::string& s) { return s.empty() ? QJsonValue() : text(s); };
    QJsonArray photos, to_check;
    for (const BatchPhotoResult& p : report.photos) {
        // A skipped photo was never looked at: its faces are unknown.
        const bool skipped = p.status == BatchPhotoStatus::Skipped;
        // Places scored just under the threshold, or a crowd, where the scan misses faces most.
        const bool check = !skipped && (p.candidates > 0 || p.faces >= kCrowdFaces);
        QJsonObject photo{{"status", status_id(p.status)},
                          {"faces", skipped ? QJsonValue() : QJsonValue(p.faces)},
                          {"candidates", skipped ? QJsonValue() : QJsonValue(p.candidates)},
                          {"to_check", check},
                          {"error", text_or_null(p.error)},
                          {"renamed", p.renamed}};
        put_path(photo, "input", p.input_path);
        put_path(photo, "output", p.output_path);
        photos.append(photo);
        if (check) to_check.append(text(p.input_path));
    }
    const QJsonObject settings{{"style", text(std::string(style_id(options.settings)))},
                               {"strength", options.settings.strength},
                               {"margin", static_cast<int>(std::lround(options.settings.margin * 100))},
                               {"color", text(options.settings.fill_color)},
                               {"method", text(std::string(detection_method_id(options.method)))},
                               {"privacy_floor", options.settings.privacy_floor}};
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
    if (stop_signal > 0) return 128 + stop_signal;
    const bool failed = std::any_of(report.photos.begin(), report.photos.end(),
                                    [](const BatchPhotoResult& p) { return p.status == BatchPhotoStatus::Failed; });
    return failed ? 1 : 0;
}

namespace {

std::string normal_absolute(const std::string& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return (ec ? fs::path(path) : absolute).lexically_normal().string();
}

}  // namespace

ReviewedFaces::ReviewedFaces(const std::string& faces_file_path, const std::vector<ReviewPhoto>& photos)
    : file_path_(faces_file_path), photos_(photos) {
    for (const ReviewPhoto& p : photos_) {
        resolved_.push_back(resolve_photo_path(faces_file_path, p.path));
        normal_.push_back(normal_absolute(resolved_.back()));
    }
}

std::vector<std::string> ReviewedFaces::paths() const { return resolved_; }

const ReviewPhoto* ReviewedFaces::find(const std::string& path) const {
    const std::string wanted = normal_absolute(path);
    for (std::size_t i = 0; i < photos_.size(); ++i)
        if (normal_[i] == wanted) return &photos_[i];
    // The same file reached by another path (a link, a moved working folder).
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return nullptr;
    for (std::size_t i = 0; i < photos_.size(); ++i) {
        struct stat other {};
        if (::stat(resolved_[i].c_str(), &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino)
            return &photos_[i];
    }
    return nullptr;
}

FaceList ReviewedFaces::faces_for(const std::string& path, const cv::Mat& rgb) const {
    const ReviewPhoto* photo = find(path);
    if (!photo) throw std::runtime_error("yüz dosyasında yok: " + file_path_);
    if (photo->width != rgb.cols || photo->height != rgb.rows)
        throw std::runtime_error("incelemeden sonra değişmiş: şimdi " + std::to_string(rgb.cols) + "×" +
                                 std::to_string(rgb.rows) + ", yüz dosyasında " + std::to_string(photo->width) + "×" +
                                 std::to_string(photo->height));
    return treated_faces(*photo);
}

}  // namespace gizlova
