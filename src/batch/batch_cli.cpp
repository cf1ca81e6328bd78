/*
 * Turns the command line into a BatchCliOptions and writes the command's usage and help texts. One
 * table of option rows serves both reading and help: parse_batch_arguments reads the words through
 * it, then checks which options may go together, while help_text prints the same rows between
 * hand-written prose. The rows hold references into the options object they were built for, so
 * that object must outlive its table. Errors travel as text: an empty string means success, both
 * from a row's handler and in the parse result.
 */
#include "batch/batch_cli.h"

#include <sstream>

#include "cli/options.h"
#include "common/option_table.h"

namespace gizlova {

namespace {

// "I/N", 0 <= I < N: the task's slice of the list.
std::string parse_shard(const std::string& text, int& index, int& count) {
    // The first slash splits the text, so "0/4" gives "0" and "4"; a text with no slash, such as
    // "4", is refused before either half is read.
    const auto slash = text.find('/');
    const std::string bad = "--shard I/N biçiminde olmalı (0 ≤ I < N, örneğin 0/4): '" + text + "'";
    if (slash == std::string::npos) return bad;
    int i = 0, n = 0;
    // The comparison comes last, so it only sees two numbers that were read. The ranges let the
    // largest index be one below the largest count, and N starts at 1 because batch_shard divides
    // by it. "3/4" passes, "4/4" is refused since slices count from 0. Whatever parse_int says
    // about one half is replaced by the message that quotes the whole value.
    if (!parse_int("--shard", text.substr(0, slash), 0, 9'999'999, i).empty() ||
        !parse_int("--shard", text.substr(slash + 1), 1, 10'000'000, n).empty() || i >= n)
        return bad;
    // The options are written only once both halves are accepted, so a refused value leaves the
    // earlier slice in place. With ten photos, 0/4 makes batch_shard take positions 0 and 1, and
    // 1/4 takes 2 to 4.
    index = i;
    count = n;
    return {};
}

// The command's options, read into o, in the order the help lists them.
OptionTable batch_option_table(BatchCliOptions& o) {
    // Row order is help order: the output folder first, then the anonymisation rows, then the
    // batch's own.
    std::vector<OptionRow> rows{
        text_row("-o", "--output", "KLASÖR", {"çıktı klasörü (yoksa oluşturulur)"}, o.output_dir)};
    // The Thorough passed here repeats the initial value of BatchCliOptions::method.
    for (OptionRow& row : anonymise_option_rows(o.settings, o.method, DetectionMethod::Thorough))
        rows.push_back(std::move(row));
    // Limits shown in the help strings are typed apart from the ones enforced: the "1..64" of
    // --jobs and the bounds given to parse_int have to be changed together.
    const std::vector<OptionRow> rest{
        switch_row("-r", "--recursive", {"klasörlerin alt klasörlerindeki fotoğrafları da al"}, o.recursive),
        text_row({}, "--files-from", "LİSTE", {"yolları dosyadan oku, satır başına bir yol (\"-\": standart girdi)"},
                 o.files_from),
        switch_row({}, "--null", {"listedeki yollar NUL baytıyla biter (find -print0), satır sonuyla değil"},
                   o.null_list),
        switch_row({}, "--skip-existing", {"çıktısı zaten olan fotoğrafı atla (yarıda kalan işi sürdürür)"},
                   o.skip_existing),
        off_switch_row("--no-lossless-jpeg",
                       {"JPEG'den JPEG'e yüzlerin dışını da yeniden kodla (varsayılan:",
                        "yüzlere dokunmayan bloklar fotoğraftaki gibi, kayıpsız kalır)"},
                       o.keep_jpeg_blocks),
        text_row({}, "--report", "DOSYA.json",
                 {"fotoğraf başına sonucu ve denetim kaydını (girişin ve çıkışın SHA-256'sı,",
                  "ayarlar, kaynaklarıyla bölgeler, model) JSON olarak yaz"},
                 o.report_path),
        text_row({}, "--faces-out", "DOSYA", {"yüzleri bul ve yüz dosyasına yaz, fotoğraf yazma (-o gerekmez)"},
                 o.faces_out),
        text_row({}, "--faces-in", "DOSYA",
                 {"yüzleri aramadan yüz dosyasındakileri (\"treat\": true) uygula;",
                  "fotoğraf verilmezse dosyadaki fotoğraflar işlenir"},
                 o.faces_in),
        text_row({}, "--faces-base", "KLASÖR",
                 {"yüz dosyasındaki göreli yolları dosyanın klasörüne değil KLASÖR'e göre al"}, o.faces_base),
        value_row("-j", "--jobs", "N", {"aynı anda incelenen fotoğraf sayısı, 1..64 (1)"},
                  [&o](const std::string& value) { return parse_int("--jobs", value, 1, 64, o.jobs); }),
        value_row({}, "--shard", "I/N",
                  {"listenin N dilimden I. dilimini işle (0'dan başlar); çıktı adları",
                   "bütün listeden hesaplanır, N görev tek bir çalıştırmanın yazdığını yazar"},
                  [&o](const std::string& value) { return parse_shard(value, o.shard_index, o.shard_count); }),
        switch_row({}, "--keep-folders", {"çıktıları girdi klasörlerinin düzeninde yaz (anonim/2019/processed_a.jpg)"},
                   o.keep_folders),
        value_row({}, "--max-megapixels", "N", {"N megapikselden büyük fotoğrafı açmadan başarısız say"},
                  [&o](const std::string& value) {
                      int megapixels = 0;
                      std::string error = parse_int("--max-megapixels", value, 1, 250, megapixels);
                      // Megapixels become pixels here, so 24 is stored as 24000000. Since 0 is
                      // outside the accepted range, "no limit" is reached only by leaving the
                      // option out.
                      o.max_pixels = megapixels * 1'000'000LL;
                      return error;
                  }),
        text_row({}, "--journal", "DOSYA",
                 {"her başlayan ve biten fotoğraf için bir JSON satırı ekle (sürdürmede korunur)"}, o.journal_path),
        // A switch: the operands are the reports.
        OptionRow{{},
                  "--merge-reports",
                  "RAPOR...",
                  {"dilimlerin raporlarını ve günlüklerini tek rapora topla"},
                  [&o](CommandLineOption& option) {
                      bool merge = false;
                      option.flag(merge);
                      // The empty string is a marker: it makes merge_reports non-empty, which is
                      // how parse_batch_arguments learns that merging was asked for. The operands
                      // are not all known yet at this point, and they replace the marker later.
                      if (merge) o.merge_reports.emplace_back();
                  }},
        switch_row("-q", "--quiet", {"yalnızca hataları göster (ilerleme ve uyarı satırları yok)"}, o.quiet),
        switch_row("-h", "--help", {"bu yardımı göster"}, o.help),
        switch_row({}, "--version", {"sürümü göster"}, o.version),
    };
    // rest is const, so its rows are copied, unlike the shared ones above, which are moved.
    rows.insert(rows.end(), rest.begin(), rest.end());
    return OptionTable(27, std::move(rows));
}

}  // namespace

// Reads the words first, then judges the combination, because an option may come before or after
// the one it conflicts with. Only one error is reported, the first that applies, and it is
// returned rather than thrown.
BatchCliParse parse_batch_arguments(const std::vector<std::string>& args) {
    BatchCliParse parse;
    BatchCliOptions& o = parse.options;
    // Words that are not options land in inputs, in the order given. The table is a temporary,
    // gone at the end of this statement, so its references to the options end before the result is
    // returned.
    parse.error = batch_option_table(o).read(args, [&](const std::string& word) { o.inputs.push_back(word); });
    // Help and version skip the checks below; otherwise "--help" alone would be answered with the
    // missing output folder.
    if (!parse.error.empty() || o.help || o.version) return parse;
    if (!o.merge_reports.empty()) {
        // --merge-reports A B ...: the operands are reports, nothing is treated.
        o.merge_reports = o.inputs;
        // The operands now live in merge_reports, and inputs is emptied so that they are not also
        // taken for photos.
        o.inputs.clear();
        // With no operands the marker has been overwritten by an empty list, so this error is the
        // only remaining sign that merging was asked for. --report is left out of the refused
        // options below because it names the merged result.
        if (o.merge_reports.empty()) parse.error = "--merge-reports: birleştirilecek rapor verilmedi";
        else if (!o.output_dir.empty() || !o.files_from.empty() || !o.faces_in.empty() || !o.faces_out.empty() ||
                 !o.journal_path.empty())
            parse.error =
                "--merge-reports yalnız raporları birleştirir: -o, --files-from, --faces-in, --faces-out, "
                "--journal verilmemeli";
        // Merging leaves here, as the checks that follow would demand an output folder and photos.
        return parse;
    }
    // The order of this chain decides which message is shown: "--faces-out f.json -o out
    // --skip-existing" is told about -o and not about --skip-existing.
    if (!o.faces_base.empty() && o.faces_in.empty()) {
        parse.error = "--faces-base yalnız --faces-in ile kullanılır";
    } else if (!o.faces_out.empty() && !o.faces_in.empty()) {
        parse.error = "--faces-out ile --faces-in birlikte kullanılamaz";
    } else if (!o.faces_out.empty() && !o.output_dir.empty()) {
        parse.error = "--faces-out fotoğraf yazmaz: -o verilmemeli";
    } else if (!o.faces_out.empty() && o.skip_existing) {
        parse.error = "--faces-out fotoğraf yazmaz: --skip-existing verilmemeli";
    } else if (o.output_dir.empty() && o.faces_out.empty()) {
        // Only --faces-out may go without an output folder. "--faces-in f.json" alone passes the
        // earlier checks and stops here.
        parse.error = "çıktı klasörü verilmedi (-o KLASÖR)";
    } else if (o.inputs.empty() && o.files_from.empty() && o.faces_in.empty()) {
        // With --faces-in the file's own photos are the list.
        parse.error = "fotoğraf verilmedi";
    }
    // The options come back even when error is set, possibly half filled, so the caller has to
    // look at error first.
    return parse;
}

// The four forms are repeated at the top of the help text, which adds the merge form; a change to
// one belongs in both.
std::string batch_usage_text() {
    return "Kullanım: gizlova-batch [SEÇENEKLER] -o ÇIKTI_KLASÖRÜ FOTOĞRAF|KLASÖR...\n"
           "         gizlova-batch [SEÇENEKLER] -o ÇIKTI_KLASÖRÜ --files-from LİSTE\n"
           "         gizlova-batch [SEÇENEKLER] --faces-out YÜZLER.json FOTOĞRAF|KLASÖR...\n"
           "         gizlova-batch [SEÇENEKLER] -o ÇIKTI_KLASÖRÜ --faces-in YÜZLER.json [FOTOĞRAF|KLASÖR...]\n"
           "Ayrıntılar için: gizlova-batch --help\n";
}

std::string batch_help_text() {
    // Nothing is read into this object; it exists because the table's rows need options to refer
    // to.
    BatchCliOptions options;
    std::ostringstream text;
    // Only the option list comes from the table. The name prefixes, file patterns, faces file
    // layout and exit statuses are plain text here, to be updated by hand when the behaviour they
    // describe changes.
    text
        << "Kullanım: gizlova-batch [SEÇENEKLER] -o ÇIKTI_KLASÖRÜ FOTOĞRAF|KLASÖR...\n"
           "         gizlova-batch [SEÇENEKLER] -o ÇIKTI_KLASÖRÜ --files-from LİSTE\n"
           "         gizlova-batch [SEÇENEKLER] --faces-out YÜZLER.json FOTOĞRAF|KLASÖR...\n"
           "         gizlova-batch [SEÇENEKLER] -o ÇIKTI_KLASÖRÜ --faces-in YÜZLER.json [FOTOĞRAF|KLASÖR...]\n"
           "         gizlova-batch --merge-reports [--report RAPOR.json] RAPOR|GÜNLÜK...\n\n"
           "Fotoğraflardaki yüzleri pencerenin toplu işlemi gibi anonimleştirir: yüz bulunan\n"
           "fotoğraf \"processed_{ad}\", yüz bulunmayan değiştirilmeden \"noface_{ad}\" olarak yazılır.\n"
           "Aynı adlı iki fotoğrafın ikincisi \"processed_{ad} (2).{uzantı}\" olur.\n\n"
           "Seçenekler:\n"
        << batch_option_table(options).help()
        << "\n"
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
