#include "batch/batch_cli.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <istream>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/core/utility.hpp>

#include "batch/file_names.h"
#include "batch/review_model.h"
#include "common/command_line.h"
#include "detection/pipeline.h"
#include "imaging/image_io.h"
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
    for (const Style style : all_styles()) ids.push_back(style_id(style));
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

namespace {

// "I/N", 0 <= I < N: the task's slice of the list.
std::string parse_shard(const std::string& text, int& index, int& count) {
    const auto slash = text.find('/');
    const std::string bad = "--shard I/N biçiminde olmalı (0 ≤ I < N, örneğin 0/4): '" + text + "'";
    if (slash == std::string::npos) return bad;
    int i = 0, n = 0;
    if (!parse_int("--shard", text.substr(0, slash), 0, 9'999'999, i).empty() ||
        !parse_int("--shard", text.substr(slash + 1), 1, 10'000'000, n).empty() || i >= n)
        return bad;
    index = i;
    count = n;
    return {};
}

}  // namespace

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
        } else if (arg == "--no-lossless-jpeg") {
            bool off = false;
            option.flag(off);
            o.keep_jpeg_blocks = !off;
        } else if (arg == "--no-privacy-floor") {
            bool off = false;
            option.flag(off);
            o.settings.privacy_floor = !off;
        } else if (arg == "-o" || arg == "--output") {
            if (option.take_single_value(value, "--output")) o.output_dir = value;
        } else if (arg == "--files-from") {
            if (option.take_single_value(value, arg)) o.files_from = value;
        } else if (arg == "--report") {
            if (option.take_single_value(value, arg)) o.report_path = value;
        } else if (arg == "--faces-out") {
            if (option.take_single_value(value, arg)) o.faces_out = value;
        } else if (arg == "--faces-in") {
            if (option.take_single_value(value, arg)) o.faces_in = value;
        } else if (arg == "--faces-base") {
            if (option.take_single_value(value, arg)) o.faces_base = value;
        } else if (is_anonymise_option(arg)) {
            if (option.take_single_value(value, arg))
                option.fail(parse_anonymise_option(arg, value, o.settings, o.method));
        } else if (arg == "-j" || arg == "--jobs") {
            if (option.take_single_value(value, "--jobs")) option.fail(parse_int("--jobs", value, 1, 64, o.jobs));
        } else if (arg == "--shard") {
            if (option.take_single_value(value, arg)) option.fail(parse_shard(value, o.shard_index, o.shard_count));
        } else if (arg == "--keep-folders") {
            option.flag(o.keep_folders);
        } else if (arg == "--null") {
            option.flag(o.null_list);
        } else if (arg == "--max-megapixels") {
            int megapixels = 0;
            if (option.take_single_value(value, arg)) {
                option.fail(parse_int(arg, value, 1, 250, megapixels));
                o.max_pixels = megapixels * 1'000'000LL;
            }
        } else if (arg == "--journal") {
            if (option.take_single_value(value, arg)) o.journal_path = value;
        } else if (arg == "--merge-reports") {
            bool merge = false;
            option.flag(merge);
            if (merge) o.merge_reports.emplace_back();  // the operands are the reports
        } else {
            option.fail("bilinmeyen seçenek: " + arg);
        }
    });
    if (!parse.error.empty() || o.help || o.version) return parse;
    if (!o.merge_reports.empty()) {
        // --merge-reports A B ...: the operands are reports, nothing is treated.
        o.merge_reports = o.inputs;
        o.inputs.clear();
        if (o.merge_reports.empty()) parse.error = "--merge-reports: birleştirilecek rapor verilmedi";
        else if (!o.output_dir.empty() || !o.files_from.empty() || !o.faces_in.empty() || !o.faces_out.empty() ||
                 !o.journal_path.empty())
            parse.error = "--merge-reports yalnız raporları birleştirir: -o, --files-from, --faces-in, --faces-out, "
                          "--journal verilmemeli";
        return parse;
    }
    if (!o.faces_base.empty() && o.faces_in.empty()) {
        parse.error = "--faces-base yalnız --faces-in ile kullanılır";
    } else if (!o.faces_out.empty() && !o.faces_in.empty()) {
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
            "         gizlova-batch [SEÇENEKLER] -o ÇIKTI_KLASÖRÜ --faces-in YÜZLER.json [FOTOĞRAF|KLASÖR...]\n"
            "         gizlova-batch --merge-reports [--report RAPOR.json] RAPOR|GÜNLÜK...\n\n"
            "Fotoğraflardaki yüzleri pencerenin toplu işlemi gibi anonimleştirir: yüz bulunan\n"
            "fotoğraf \"processed_{ad}\", yüz bulunmayan değiştirilmeden \"noface_{ad}\" olarak yazılır.\n"
            "Aynı adlı iki fotoğrafın ikincisi \"processed_{ad} (2).{uzantı}\" olur.\n\n"
            "Seçenekler:\n"
            "  -o, --output KLASÖR      çıktı klasörü (yoksa oluşturulur)\n"
         << anonymise_options_help(DetectionMethod::Thorough) <<
            "  -r, --recursive          klasörlerin alt klasörlerindeki fotoğrafları da al\n"
            "      --files-from LİSTE   yolları dosyadan oku, satır başına bir yol (\"-\": standart girdi)\n"
            "      --null               listedeki yollar NUL baytıyla biter (find -print0), satır sonuyla değil\n"
            "      --skip-existing      çıktısı zaten olan fotoğrafı atla (yarıda kalan işi sürdürür)\n"
            "      --no-lossless-jpeg   JPEG'den JPEG'e yüzlerin dışını da yeniden kodla (varsayılan:\n"
            "                           yüzlere dokunmayan bloklar fotoğraftaki gibi, kayıpsız kalır)\n"
            "      --report DOSYA.json  fotoğraf başına sonucu ve denetim kaydını (girişin ve çıkışın SHA-256'sı,\n"
            "                           ayarlar, kaynaklarıyla bölgeler, model) JSON olarak yaz\n"
            "      --faces-out DOSYA    yüzleri bul ve yüz dosyasına yaz, fotoğraf yazma (-o gerekmez)\n"
            "      --faces-in DOSYA     yüzleri aramadan yüz dosyasındakileri (\"treat\": true) uygula;\n"
            "                           fotoğraf verilmezse dosyadaki fotoğraflar işlenir\n"
            "      --faces-base KLASÖR  yüz dosyasındaki göreli yolları dosyanın klasörüne değil KLASÖR'e göre al\n"
            "  -j, --jobs N             aynı anda incelenen fotoğraf sayısı, 1..64 (1)\n"
            "      --shard I/N          listenin N dilimden I. dilimini işle (0'dan başlar); çıktı adları\n"
            "                           bütün listeden hesaplanır, N görev tek bir çalıştırmanın yazdığını yazar\n"
            "      --keep-folders       çıktıları girdi klasörlerinin düzeninde yaz (anonim/2019/processed_a.jpg)\n"
            "      --max-megapixels N   N megapikselden büyük fotoğrafı açmadan başarısız say\n"
            "      --journal DOSYA      her başlayan ve biten fotoğraf için bir JSON satırı ekle (sürdürmede korunur)\n"
            "      --merge-reports RAPOR...  dilimlerin raporlarını ve günlüklerini tek rapora topla\n"
            "  -q, --quiet              yalnızca hataları göster (ilerleme ve uyarı satırları yok)\n"
            "  -h, --help               bu yardımı göster\n"
            "      --version            sürümü göster\n\n"
            "Klasörlerden alınan fotoğraflar: *.png *.jpg *.jpeg *.bmp *.gif *.webp (büyük/küçük harf\n"
            "fark etmez), ada göre sıralı.\n\n"
            "Aynı dosya iki kez verilirse (başka bir yoldan da olsa) bir kez işlenir.\n\n"
            "Yüz bulunmayan fotoğraf \"noface_\" olarak yazılır ve başarılı sayılır; --skip-existing ile\n"
            "atlanan fotoğraf ne başarılı ne başarısızdır (raporda \"faces\": null).\n\n"
            "Yüz dosyası (JSON): {\"version\": 1, \"settings\": {...}, \"photos\": [{\"path\", \"width\",\n"
            "\"height\", \"sha256\", \"reviewed\", \"faces\": [{\"x1\", \"y1\", \"x2\", \"y2\", \"source\", \"score\",\n"
            "\"treat\"}]}]}. Göreli yollar dosyanın klasörüne göredir. --faces-in ile dosyada olmayan ya da\n"
            "boyutu ya da içeriği (SHA-256) değişmiş fotoğraf başarısız sayılır; --method yok sayılır, stil\n"
            "seçenekleri geçerlidir. Fotoğraf verilmezse yalnız yüz dosyasının klasöründekiler işlenir.\n\n"
            "Çıkış durumu: 0 her fotoğraf yazıldı ya da atlandı, 1 bazı fotoğraflar kullanılamadı (yeniden\n"
            "denemek işe yaramaz), 2 hatalı argüman, kullanılamayan yüz dosyası ya da kullanılamayan çıktı ya\n"
            "da rapor klasörü, 3 bir çıktı ya da rapor yazılamadı (disk dolu gibi; yeniden denenebilir), 130\n"
            "Ctrl+C ile durduruldu (SIGTERM ile 143, SIGHUP ile 129, SIGQUIT ile 131). Durdurulunca elindeki\n"
            "fotoğraf bitirilir; yarım yazılmış dosya kalmaz.\n\n"
            "Örnekler:\n"
            "  gizlova-batch -o anonim tatil/\n"
            "  gizlova-batch --style pixelate --strength 40 --recursive -o anonim arsiv/\n"
            "  find arsiv -name '*.jpg' | gizlova-batch --files-from - --skip-existing -o anonim\n"
            "  gizlova-batch --quiet --report rapor.json -o anonim a.jpg b.png\n"
            "  gizlova-batch --faces-out yuzler.json tatil/   # yuzler.json gözden geçirilir, sonra:\n"
            "  gizlova-batch --faces-in yuzler.json -o anonim\n"
            "  gizlova-batch --null --files-from liste --shard 0/4 --keep-folders --skip-existing -o anonim\n"
            "  gizlova-batch --merge-reports gunluk-*.jsonl --report rapor.json\n";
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
                throw BatchListError("listenin " + std::to_string(number) +
                                     ". yolu boş: NUL ile ayrılmış bir yol listesi değil, okuma durdu");
            if (!line.empty()) paths.push_back(std::move(line));
            line.clear();
            if (c == std::char_traits<char>::eof()) break;
            ++number;
            continue;
        }
        if (c == '\0')
            throw BatchListError("listenin " + std::to_string(number) +
                                 ". satırında NUL baytı var: bir yol listesi değil, okuma durdu (find -print0 "
                                 "listesi için --null)");
        // The line break's carriage return may still follow a line of the greatest length.
        if (line.size() > kMaxListLineBytes || (line.size() == kMaxListLineBytes && (nul_separated || c != '\r')))
            throw BatchListError("listenin " + std::to_string(number) + unit + " çok uzun (" +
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
    return check_file_to_write(path, "rapor dosyası", "rapor klasörü", "rapor klasörüne");
}

std::string check_file_to_write(const std::string& path, const std::string& file, const std::string& folder,
                                const std::string& into) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return file + " bir klasör: " + path;
    if (report_written_through(path)) return {};  // a device or FIFO: its folder is not written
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
    // This task's photos; names, as every task's, come from the whole list.
    const std::vector<int> selected = batch_shard(static_cast<int>(photos.size()), options.shard_index, options.shard_count);
    const int count = static_cast<int>(selected.size());
    int jobs = std::clamp(options.jobs, 1, std::max(1, count));
    const bool photo_in_output = std::any_of(photos.begin(), photos.end(), [&](const std::string& p) {
        return same_folder(fs::path(p).parent_path().empty() ? "." : fs::path(p).parent_path(), options.output_dir);
    });
    if (photo_in_output) jobs = 1;

    const std::vector<std::string> names = batch_output_names(photos, options.output_dir, options.keep_folders);
    if (options.faces_out.empty()) {
        // A process killed while writing leaves its temporary file beside the output.
        std::set<std::string> folders;
        for (int i : selected) folders.insert(fs::path(batch_output_path(options.output_dir, "", names[i])).parent_path().string());
        for (const std::string& folder : folders) remove_stale_temporaries(folder);
    }
    std::mutex mutex;
    std::vector<std::optional<BatchPhotoResult>> results(photos.size());
    int done = 0;
    BatchJobsResult result;
    // run_batch over some photos of the list, with their names from the whole list.
    const auto run_share = [&](int job, const std::vector<int>& indices) {
        BatchRunOptions run_options;
        run_options.skip_existing = options.skip_existing;
        run_options.write_outputs = options.faces_out.empty();
        run_options.keep_jpeg_blocks = options.keep_jpeg_blocks;
        run_options.max_pixels = options.max_pixels;
        if (make_faces) {
            run_options.faces = [faces = make_faces(job), &indices](int local, const cv::Mat& rgb,
                                                                     const std::string& sha256) {
                return faces(indices[local], rgb, sha256);
            };
        }
        std::vector<std::string> paths;
        for (int i : indices) {
            paths.push_back(photos[i]);
            run_options.output_names.push_back(names[i]);
        }
        std::size_t started = 0, finished = 0;
        BatchEvents share_events;
        share_events.photo_started = [&](const std::string&) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (events.photo_started) events.photo_started(photos[indices[started]]);
            ++started;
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
        run_share(0, selected);
    } else {
        // Each job treats one photo at a time, start to end, with OpenCV on its own thread only:
        // no job waits for another's share of a parallel loop, which on a busy machine costs more
        // than it gains.
        const int opencv_threads = cv::getNumThreads();
        cv::setNumThreads(1);
        std::atomic<int> next{0};
        const auto job_loop = [&](int job) {
            for (int k = next++; k < count && !stop.load(); k = next++)
                if (run_share(job, {selected[k]}) != BatchOutcome::Finished) break;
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
    if (const std::string removed = removed_metadata_summary(report.photos); !removed.empty()) text << removed << "\n";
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

// Places scored just under the threshold, or a crowd, where the scan misses faces most.
bool photo_to_check(const BatchPhotoResult& p) {
    return p.status != BatchPhotoStatus::Skipped && (p.candidates > 0 || p.faces >= kCrowdFaces);
}

QJsonObject photo_object(const BatchPhotoResult& p) {
    // A skipped photo was never looked at: its faces are unknown.
    const bool skipped = p.status == BatchPhotoStatus::Skipped;
    QJsonObject photo{{"status", status_id(p.status)},
                      {"faces", skipped ? QJsonValue() : QJsonValue(p.faces)},
                      {"candidates", skipped ? QJsonValue() : QJsonValue(p.candidates)},
                      {"to_check", photo_to_check(p)},
                      {"error", p.error.empty() ? QJsonValue() : QJsonValue(QString::fromStdString(p.error))},
                      {"renamed", p.renamed}};
    if (p.output_failed) photo.insert("output_failed", true);
    put_path(photo, "input", p.input_path);
    put_path(photo, "output", p.output_path);
    // What the output does not carry of the input's metadata; null when nothing was written.
    if (p.output_path.empty() || skipped) {
        photo.insert("removed_metadata", QJsonValue());
    } else {
        QJsonArray removed;
        for (MetadataItem item : p.removed_metadata)
            removed.append(QString::fromStdString(std::string(metadata_item_id(item))));
        photo.insert("removed_metadata", removed);
        photo.insert("removed_metadata_text", QString::fromStdString(removed_metadata_line(p.removed_metadata)));
    }
    // The audit record: the bytes in and out, and what was treated, how, found by what.
    const auto hash = [](const std::string& hex) { return hex.empty() ? QJsonValue() : QJsonValue(QString::fromStdString(hex)); };
    photo.insert("input_sha256", hash(p.input_sha256));
    photo.insert("output_sha256", hash(p.output_sha256));
    QJsonObject settings = settings_json(p.settings);
    settings.insert("lossless_jpeg", p.lossless_jpeg);
    photo.insert("settings", settings);
    QJsonArray regions;
    int raised = 0;
    for (std::size_t k = 0; k < p.regions.size(); ++k) {
        QJsonObject region = region_json(p.regions[k]);
        const bool floor = k < p.floor_raised.size() && p.floor_raised[k];
        region.insert("floor_raised", floor);
        raised += floor ? 1 : 0;
        regions.append(region);
    }
    photo.insert("regions", skipped ? QJsonValue() : QJsonValue(regions));
    photo.insert("raised_by_floor", raised);
    photo.insert("reviewed", p.reviewed);
    photo.insert("program", QString::fromStdString(program_version_text()));
    photo.insert("model_sha256", hash(p.model_sha256));
    return photo;
}

// A path member as put_path wrote it: its exact bytes when it has them in base64.
std::string path_of(const QJsonObject& object, const QString& key) {
    if (object.contains(key + "_base64"))
        return QByteArray::fromBase64(object.value(key + "_base64").toString().toLatin1()).toStdString();
    return object.value(key).toString().toStdString();
}

BatchPhotoResult photo_result(const QJsonObject& photo) {
    BatchPhotoResult p;
    const QString status = photo.value("status").toString();
    p.status = status == "processed" ? BatchPhotoStatus::Processed
               : status == "noface"  ? BatchPhotoStatus::NoFace
               : status == "skipped" ? BatchPhotoStatus::Skipped
                                     : BatchPhotoStatus::Failed;
    p.faces = photo.value("faces").toInt();
    p.candidates = photo.value("candidates").toInt();
    for (const QJsonValue& id : photo.value("removed_metadata").toArray())
        for (int k = 0; k <= static_cast<int>(MetadataItem::Other); ++k)
            if (id.toString().toStdString() == metadata_item_id(static_cast<MetadataItem>(k)))
                p.removed_metadata.push_back(static_cast<MetadataItem>(k));
    p.error = photo.value("error").toString().toStdString();
    p.renamed = photo.value("renamed").toBool();
    p.output_failed = photo.value("output_failed").toBool();
    p.input_path = path_of(photo, "input");
    p.output_path = photo.value("output").isNull() ? std::string() : path_of(photo, "output");
    p.input_sha256 = photo.value("input_sha256").toString().toStdString();
    p.output_sha256 = photo.value("output_sha256").toString().toStdString();
    const QJsonObject settings = photo.value("settings").toObject();
    p.settings.style = style_from_id(settings.value("style").toString().toStdString());
    p.settings.strength = settings.value("strength").toInt(p.settings.strength);
    p.settings.margin = settings.value("margin").toInt(15) / 100.0;
    p.settings.fill_color = settings.value("color").toString(QString::fromStdString(p.settings.fill_color)).toStdString();
    p.settings.privacy_floor = settings.value("privacy_floor").toBool(true);
    p.lossless_jpeg = settings.value("lossless_jpeg").toBool(true);
    for (const QJsonValue& region : photo.value("regions").toArray()) {
        p.regions.push_back(region_from_json(region.toObject()));
        p.floor_raised.push_back(region.toObject().value("floor_raised").toBool());
    }
    p.reviewed = photo.value("reviewed").toBool();
    p.model_sha256 = photo.value("model_sha256").toString().toStdString();
    return p;
}

std::string compact_line(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

}  // namespace

std::string batch_photo_json_line(const BatchPhotoResult& photo) {
    QJsonObject line = photo_object(photo);
    line.insert("event", "finished");
    return compact_line(line);
}

std::string batch_photo_record_json(const BatchPhotoResult& photo) {
    return QJsonDocument(photo_object(photo)).toJson(QJsonDocument::Indented).toStdString();
}

std::string audit_record_path(const std::string& photo_path) { return photo_path + ".json"; }

std::string batch_started_json_line(const std::string& input_path) {
    QJsonObject line{{"event", "started"}};
    put_path(line, "input", input_path);
    return compact_line(line);
}

BatchReport merge_batch_reports(const std::vector<std::string>& files) {
    std::vector<BatchPhotoResult> photos;
    std::map<std::string, std::size_t> index;  // input path -> its place in photos
    int not_done = 0;                          // photos a stopped share never reached
    const auto take = [&](BatchPhotoResult p) {
        const auto [at, fresh] = index.try_emplace(p.input_path, photos.size());
        if (fresh) {
            photos.push_back(std::move(p));
            return;
        }
        // A resumed share passes over what its earlier run wrote: the earlier result stands.
        if (p.status == BatchPhotoStatus::Skipped && photos[at->second].status != BatchPhotoStatus::Skipped) return;
        photos[at->second] = std::move(p);
    };
    for (const std::string& file : files) {
        std::vector<unsigned char> bytes;
        try {
            bytes = read_regular_file(file, kMaxFacesFileBytes);
        } catch (const ImageError& e) {
            throw std::runtime_error("rapor okunamadı: " + file + " (" + e.what() + ")");
        }
        const QByteArray text(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
        QJsonParseError error{};
        const QJsonDocument whole = QJsonDocument::fromJson(text, &error);
        if (error.error == QJsonParseError::NoError && whole.isObject() && whole.object().value("photos").isArray()) {
            const QJsonArray list = whole.object().value("photos").toArray();
            not_done += std::max(0, whole.object().value("total").toInt() - int(list.size()));
            for (const QJsonValue& photo : list) take(photo_result(photo.toObject()));
            continue;
        }
        // A journal: one object a line; a line cut by a kill is passed over.
        int number = 0;
        for (const QByteArray& line : text.split('\n')) {
            ++number;
            if (line.trimmed().isEmpty()) continue;
            const QJsonDocument one = QJsonDocument::fromJson(line, &error);
            if (error.error != QJsonParseError::NoError || !one.isObject()) {
                if (number == int(text.count('\n')) + 1) continue;  // the last line, cut short
                throw std::runtime_error("rapor okunamadı: " + file + ": " + std::to_string(number) +
                                         ". satır ne bir rapor ne bir günlük satırı");
            }
            if (one.object().value("event").toString() == "finished") take(photo_result(one.object()));
        }
    }
    return batch_report_from_results(photos, int(photos.size()) + not_done);
}

std::string batch_report_json(const BatchReport& report, const BatchCliOptions& options, bool cancelled) {
    const auto text = [](const std::string& s) { return QJsonValue(QString::fromStdString(s)); };
    QJsonArray photos, to_check;
    for (const BatchPhotoResult& p : report.photos) {
        photos.append(photo_object(p));
        if (photo_to_check(p)) to_check.append(text(p.input_path));
    }
    QJsonObject settings = settings_json(options.settings);
    settings.insert("method", text(std::string(detection_method_id(options.method))));
    settings.insert("lossless_jpeg", options.keep_jpeg_blocks);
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
    const auto any = [&](auto&& f) { return std::any_of(report.photos.begin(), report.photos.end(), f); };
    if (any([](const BatchPhotoResult& p) { return p.status == BatchPhotoStatus::Failed && p.output_failed; }))
        return kBatchOutputTrouble;
    return any([](const BatchPhotoResult& p) { return p.status == BatchPhotoStatus::Failed; }) ? kBatchPhotosFailed : 0;
}

std::vector<int> batch_shard(int count, int index, int shards) {
    shards = std::max(shards, 1);
    const long long begin = static_cast<long long>(count) * index / shards;
    const long long end = static_cast<long long>(count) * (index + 1) / shards;
    std::vector<int> slice;
    for (long long i = begin; i < end; ++i) slice.push_back(static_cast<int>(i));
    return slice;
}

int remove_stale_temporaries(const std::string& folder) {
    int removed = 0;
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // ".{name}.tmp-{pid}-{counter}-{random}", as create_temporary_beside names them.
        const auto tmp = name.rfind(".tmp-");
        if (!name.starts_with(".") || tmp == std::string::npos) continue;
        int pid = 0;
        const char* digits = name.c_str() + tmp + 5;
        const auto [after, bad] = std::from_chars(digits, name.c_str() + name.size(), pid);
        if (bad != std::errc() || *after != '-' || pid <= 0) continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // running here, or not ours to ask
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
        const auto changed = it->last_write_time(entry_ec);
        if (entry_ec || now - changed < std::chrono::minutes(1)) continue;
        if (fs::remove(it->path(), entry_ec)) ++removed;
    }
    return removed;
}

namespace {

std::string normal_absolute(const std::string& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return (ec ? fs::path(path) : absolute).lexically_normal().string();
}

}  // namespace

ReviewedFaces::ReviewedFaces(const std::string& faces_file_path, const std::vector<ReviewPhoto>& photos,
                             const std::string& base)
    : file_path_(faces_file_path),
      anchor_(base.empty() ? faces_file_path : (fs::path(base) / fs::path(faces_file_path).filename()).string()),
      photos_(photos) {
    std::map<std::pair<dev_t, ino_t>, std::size_t> files;
    for (const ReviewPhoto& p : photos_) {
        resolved_.push_back(resolve_photo_path(anchor_, p.path));
        normal_.push_back(normal_absolute(resolved_.back()));
        // Two paths to one file (a link, "a/../b.jpg" against "b.jpg"): one review each would
        // leave the choice to chance.
        struct stat st {};
        if (::stat(resolved_.back().c_str(), &st) != 0) continue;
        const std::size_t index = resolved_.size() - 1;
        if (const auto [at, fresh] = files.try_emplace({st.st_dev, st.st_ino}, index); !fresh)
            throw FacesFileError("Yüz dosyası kullanılamıyor: " + faces_file_path + ": photos[" +
                                 std::to_string(at->second) + "] (" + photos_[at->second].path + ") ve photos[" +
                                 std::to_string(index) + "] (" + p.path + ") aynı fotoğraf");
    }
}

std::vector<std::string> ReviewedFaces::paths() const { return resolved_; }

void ReviewedFaces::take_own_photos() {
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(fs::absolute(fs::path(anchor_), ec).parent_path(), ec);
    for (std::size_t i = 0; i < photos_.size(); ++i) {
        // Links are followed: a link inside the folder to a file outside it is outside.
        std::error_code photo_ec;
        const fs::path photo = fs::weakly_canonical(fs::path(normal_[i]), photo_ec);
        const fs::path relative = photo.lexically_relative(folder);
        if (ec || photo_ec || relative.empty() || *relative.begin() == "..")
            throw FacesFileError("Yüz dosyası kullanılamıyor: " + file_path_ + ": photos[" + std::to_string(i) +
                                 "] (" + photos_[i].path +
                                 "): yüz dosyasının klasörünün dışında; bu fotoğrafları komut satırında ya da "
                                 "--files-from ile verin");
    }
    own_photos_ = true;
}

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

BatchFaces ReviewedFaces::faces_for(const std::string& path, const cv::Mat& rgb, const std::string& sha256) const {
    const ReviewPhoto* photo = find(path);
    if (!photo) throw std::runtime_error("yüz dosyasında yok: " + file_path_);
    if (photo->width != rgb.cols || photo->height != rgb.rows)
        throw std::runtime_error("incelemeden sonra değişmiş: şimdi " + std::to_string(rgb.cols) + "×" +
                                 std::to_string(rgb.rows) + ", yüz dosyasında " + std::to_string(photo->width) + "×" +
                                 std::to_string(photo->height));
    if (!photo->sha256.empty() && !sha256.empty() && photo->sha256 != sha256)
        throw std::runtime_error("incelemeden sonra değişmiş: içeriği yüz dosyasındakinden başka (SHA-256 " +
                                 sha256.substr(0, 12) + "…, yüz dosyasında " + photo->sha256.substr(0, 12) +
                                 "…); yüzlerini yeniden bulun (--faces-out)");
    BatchFaces faces = batch_faces_of(*photo, model_sha256_);
    // Copied out untreated on the file's word alone only when the file names these very bytes:
    // a file made for photos its writer could not read cannot.
    if (faces.faces.empty() && own_photos_ && (photo->sha256.empty() || sha256.empty()))
        throw std::runtime_error("yüz dosyasında işaretli yüzü yok ve fotoğrafın SHA-256'sı yok: olduğu gibi "
                                 "yazılmadı; fotoğrafı komut satırında verin");
    return faces;
}

}  // namespace gizlova
