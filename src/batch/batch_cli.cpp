#include "batch/batch_cli.h"

#include <sstream>

#include "cli/options.h"
#include "common/command_line.h"

namespace gizlova {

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

}  // namespace gizlova
