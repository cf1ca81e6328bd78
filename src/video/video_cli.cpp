/*
 * Turns the command line into VideoCliOptions, and a job's progress and report into the texts and
 * the JSON that the program prints or saves. One option table, bound to an options object, serves
 * both the parser and the help, so an option's name, help and setter stay together. Parsing first
 * lets the table fill the options, then checks how they combine. Errors travel as strings, where
 * an empty one means success. Nothing is printed or written to disk here: the functions return
 * text and the caller chooses the stream. Only VideoPlainProgress keeps state between calls.
 */
#include "video/video_cli.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>

#include "cli/options.h"
#include "cli/progress_line.h"
#include "common/command_line.h"
#include "common/option_table.h"

namespace gizlova {

namespace {

// A decimal number of seconds in [low, high], or the error line naming the option.
std::string parse_seconds(const std::string& option, const std::string& text, double low, double high, double& out) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so "1.5s" gives 1.5 with end before
    // the "s" and is refused here. It also reads "inf" and "nan", and a NaN would pass both range
    // comparisons below, hence the isfinite test.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || !std::isfinite(value))
        return option + " saniye olarak bir sayı olmalı: '" + text + "'";
    // Both ends of the range are allowed.
    if (value < low || value > high) {
        std::ostringstream range;
        range << option << " " << low << " ile " << high << " saniye arasında olmalı: " << text;
        return range.str();
    }
    // Written only on success, so a refused value leaves the default in place.
    out = value;
    return {};
}

// Reads the bytes as UTF-8, which the Turkish texts and file names need.
QString q(const std::string& text) { return QString::fromStdString(text); }

// --mute A-B, --beep A-B, --disguise-voice [A-B] (without a span: the whole clip).
std::string parse_audio_option(CommandLineOption& option, std::vector<AudioSpan>& spans) {
    AudioSpan span;
    // The option's own name picks the treatment, which lets one parser serve all three options. A
    // treatment added to AudioTreat must join this list, or its option would keep the span's
    // default treatment.
    for (const AudioTreat t : {AudioTreat::Mute, AudioTreat::Beep, AudioTreat::Disguise})
        if (option.name() == audio_treat_option(t)) span.treat = t;
    std::string value;
    if (span.treat == AudioTreat::Disguise) {
        // Tells a span from the next argument, as this option's value may be left out. "12.5-20"
        // passes; "2024-toplanti.mp4" fails on its letters and "-o" on its first character. The
        // cast is needed because isdigit is undefined for negative values, which the bytes of a
        // non-ASCII name can be where char is signed.
        const auto looks_like_span = [](const std::string& word) {
            return !word.empty() && std::isdigit(static_cast<unsigned char>(word.front())) &&
                   word.find('-') != std::string::npos && word.find_first_not_of("0123456789.-") == std::string::npos;
        };
        if (!option.take_optional_value(value, looks_like_span)) {
            // The span keeps its default ends, which stand for the whole clip.
            spans.push_back(span);
            return {};
        }
    } else if (!option.take_value(value)) {
        return {};
    }
    // A span that does not parse is never added, so the list holds only spans that were read in
    // full.
    if (std::string error = parse_audio_span(option.name(), value, span); !error.empty()) return error;
    spans.push_back(span);
    return {};
}

// "12.5-20 sn susturuldu, 30-32 sn bip sesiyle örtüldü"
std::string audio_spans_text(const std::vector<AudioSpan>& spans) {
    std::string text;
    // The last branch of the conditional takes whatever is neither Mute nor Beep, so a new
    // treatment needs a case of its own or it would be described as a changed voice.
    for (const AudioSpan& s : spans) {
        if (!text.empty()) text += ", ";
        text += audio_span_text(s) + " sn ";
        text += s.treat == AudioTreat::Mute   ? "susturuldu"
                : s.treat == AudioTreat::Beep ? "bip sesiyle örtüldü"
                                              : "ses tonu değiştirildi";
    }
    return text;
}

}  // namespace

namespace {

// The command's options, read into o (the video's path into inputs), in the order the help
// lists them.
OptionTable video_option_table(VideoCliOptions& o) {
    // The setters below write through references into o, so o must outlive the returned table. s
    // refers to o.settings itself and is not a local copy, which keeps the lambdas usable after
    // this function returns.
    VideoJobSettings& s = o.settings;
    std::vector<OptionRow> rows{text_row("-o", "--output", "DOSYA",
                                         {"çıktı videosu; klasörü var olmalı (yoksa önce mkdir -p ile",
                                          "oluşturun: yanlış yazılmış bir yol klasör açmaz)"},
                                         o.output),
                                switch_row({}, "--skip-existing",
                                           {"çıktı zaten varsa videoyu işlemeden atla (çıkış durumu 0);",
                                            "yarıda kalan bir işi yeniden başlatmak için"},
                                           o.skip_existing)};
    // The default method comes from a fresh VideoJobSettings, so it does not depend on what o
    // holds when the table is built.
    for (OptionRow& row : anonymise_option_rows(s.anonymise, s.method, VideoJobSettings().method))
        rows.push_back(std::move(row));
    // Builds the row of a sound option. Its handler gets the option itself and not a ready value,
    // because parse_audio_option decides whether a value is taken at all. Spans are appended, so
    // repeating an option adds to the earlier ones.
    const auto audio = [&s](const char* name, const char* value_name, std::vector<std::string> help) {
        return OptionRow{{}, name, value_name, std::move(help), [&s](CommandLineOption& option) {
                             option.fail(parse_audio_option(option, s.audio_spans));
                         }};
    };
    const std::vector<OptionRow> rest{
        value_row({}, "--hold", "SN",
                  {"algılayıcı kaçırınca yüzü bu kadar saniye daha kapat; karenin",
                   "kenarında kesilen yüzü, bir parçası içerideyken 4 katı (0.5)"},
                  [&s](const std::string& value) {
                      // The 0.5 and the factor 4 in this help text repeat TrackerSettings'
                      // hold_seconds and edge_hold by hand: change them together.
                      return parse_seconds("--hold", value, 0, 10, s.tracking.hold_seconds);
                  }),
        value_row({}, "--lookahead", "SN", {"yeni bulunan yüzü bu kadar saniye geriye de kapat (0.25)"},
                  [&s](const std::string& value) {
                      // The look-ahead delays every frame by its own length, so the upper limit
                      // also bounds the frames kept waiting: 2 seconds at 30 frames per second is
                      // about 60 frames.
                      return parse_seconds("--lookahead", value, 0, 2, s.tracking.lookahead_seconds);
                  }),
        value_row({}, "--detect-every", "N",
                  {"algılamayı her N karede bir yap, arada izle; 0: saniyede 10 kez",
                   "(30 fps'de her 3 karede bir, 15 fps'in altında her karede, en", "çok 30 karede bir) (0)"},
                  [&s](const std::string& value) {
                      // 0 is a real choice here, the automatic step, and so the lowest value is
                      // not 1.
                      return parse_int("--detect-every", value, 0, kMaxDetectEvery, s.detect_every);
                  }),
        value_row({}, "--crf", "N", {"H.264 kalitesi, 0..51, küçük değer daha iyi (20)"},
                  [&s](const std::string& value) { return parse_int("--crf", value, 0, 51, s.crf); }),
        off_switch_row("--no-audio", {"sesi yazma (çıktının alamadığı bir ses kodeği için)"}, s.audio),
        audio("--mute", "A-B",
              {"sesi A. saniyeden B. saniyeye sustur (örneğin 12.5-20; tekrar",
               "verilebilir): sesi gizlemenin güvenli yolu"}),
        audio("--beep", "A-B", {"sesi bu aralıkta 1 kHz bip sesiyle ört (tekrar verilebilir)"}),
        audio("--disguise-voice", "[A-B]",
              {"", "konuşanın ses tonunu (perde ve formantlar) bu aralıkta, aralık",
               "verilmezse bütün videoda değiştir. Kararlı bir dinleyici bunu",
               "geri alıp sesi tanıyabilir: kimliği gizlemek için --mute seçin.",
               "Aralık verilince ses baştan kodlanır: PCM ve FLAC'ta aralık",
               "dışındaki örnekler aynen kalır, AAC gibi kayıplı kodeklerde aynı",
               "örnekleme hızı, kanal ve bit hızıyla bir kez daha kodlanır"}),
        text_row({}, "--report", "DOSYA.json", {"sonucu (kareler, izler, akışlar, ayarlar) JSON olarak yaz"},
                 o.report_path),
        text_row({}, "--tracks-out", "DOSYA",
                 {"yüzleri bul ve izle, izleri iz dosyasına yaz, video yazma", "(-o gerekmez)"}, o.tracks_out),
        text_row({}, "--tracks-in", "DOSYA",
                 {"videoyu iz dosyasından yaz, algılama yapma: işaretli",
                  "(\"treat\": true) izlerin kutuları kapatılır (VİDEO verilmezse", "dosyadaki video)"},
                 o.tracks_in),
        switch_row("-q", "--quiet",
                   {"ilerlemeyi gösterme (terminalde yerinde yenilenen satır,",
                    "değilse her %10'da ve en az 30 saniyede bir düz satır)"},
                   o.quiet),
        switch_row("-h", "--help", {"bu yardımı göster"}, o.help),
        switch_row({}, "--version", {"sürümü göster"}, o.version),
    };
    // Appended last, since the order of the rows is the order of the help: output options, the
    // photo options, then these.
    rows.insert(rows.end(), rest.begin(), rest.end());
    return OptionTable(27, std::move(rows));
}

}  // namespace

// On success the input may still be empty, but only with --tracks-in, where main then takes the
// video's path from the tracks file. The output is empty only with --tracks-out.
VideoCliParse parse_video_arguments(const std::vector<std::string>& args) {
    VideoCliParse parse;
    VideoCliOptions& o = parse.options;
    std::vector<std::string> inputs;
    // Words that are not options are collected and not judged yet, as whether a video is required
    // depends on options that may come after it.
    parse.error = video_option_table(o).read(args, [&](const std::string& word) { inputs.push_back(word); });
    // Help and version skip the checks below, or "--help" alone would be refused for its missing
    // video.
    if (!parse.error.empty() || o.help || o.version) return parse;
    // The checks form one chain, so a command line with several mistakes reports the first that
    // matches.
    if (!o.tracks_out.empty() && !o.tracks_in.empty()) {
        parse.error = "--tracks-out ile --tracks-in birlikte kullanılamaz";
    } else if (!o.tracks_out.empty() && !o.output.empty()) {
        parse.error = "--tracks-out video yazmaz: -o verilmemeli";
    } else if (!o.settings.audio && !o.settings.audio_spans.empty()) {
        // Names the first span given: "--beep 1-2 --mute 3-4 --no-audio" reports --beep.
        parse.error = std::string("--no-audio ile ") + audio_treat_option(o.settings.audio_spans.front().treat) +
                      " birlikte verilemez";
    } else if (inputs.empty() && o.tracks_in.empty()) {
        parse.error = "video verilmedi";
    } else if (inputs.size() > 1) {
        // Names the second word, the first one too many: for "a.mp4 b.mp4 c.mp4" that is b.mp4.
        parse.error = "tek bir video verilmeli: '" + inputs[1] + "' fazla";
    } else if (o.output.empty() && o.tracks_out.empty()) {
        parse.error = "çıktı dosyası verilmedi (-o ÇIKTI.mp4)";
    } else if (!inputs.empty()) {
        // Reached only when no check above matched, so after an error the input stays empty.
        o.input = inputs.front();
    }
    return parse;
}

// The three forms are written out again in video_help_text: a change to one belongs in both.
std::string video_usage_text() {
    return "Kullanım: gizlova-video [SEÇENEKLER] VİDEO -o ÇIKTI.mp4|ÇIKTI.mkv\n"
           "         gizlova-video [SEÇENEKLER] --tracks-out İZLER.json VİDEO\n"
           "         gizlova-video [SEÇENEKLER] --tracks-in İZLER.json [VİDEO] -o ÇIKTI.mp4\n"
           "Ayrıntılar için: gizlova-video --help\n";
}

std::string video_help_text() {
    // A throwaway object for the table to bind to; no arguments are read into it.
    VideoCliOptions options;
    std::ostringstream text;
    // The exit statuses listed in this text are set in main and must follow it. A stop gives 128
    // plus the signal's number: SIGINT is 2, hence 130, and SIGTERM is 15, hence 143.
    text << "Kullanım: gizlova-video [SEÇENEKLER] VİDEO -o ÇIKTI.mp4|ÇIKTI.mkv\n"
            "         gizlova-video [SEÇENEKLER] --tracks-out İZLER.json VİDEO\n"
            "         gizlova-video [SEÇENEKLER] --tracks-in İZLER.json [VİDEO] -o ÇIKTI.mp4\n\n"
            "Videodaki yüzleri her karede bulur, kareden kareye izler ve fotoğraflardaki gibi\n"
            "anonimleştirir. Görüntü H.264 olarak yeniden kodlanır (.mkv ile biten ad Matroska, öteki\n"
            "adlar MP4); ses akışları olduğu gibi kopyalanır, kare sayısı ve zaman damgaları korunur,\n"
            "döndürme bilgisi uygulanır (çıktı dik). Girdinin üst verisi (konum, cihaz, tarih) yazılmaz.\n\n"
            "Seçenekler:\n"
         << video_option_table(options).help()
         << "\n"
            "Çıkış durumu: 0 video yazıldı (ya da --skip-existing ile atlandı), 1 video kullanılamadı\n"
            "(okunamadı, bozuk, kesik: yeniden denemek değiştirmez), 2 hatalı argüman (bulunamayan\n"
            "video, kullanılamayan çıktı yolu, bozuk ya da başka bir videonun iz dosyası), 3 çıktı ya da\n"
            "rapor yazılamadı (disk dolu, paylaşım koptu: yeniden denemek geçebilir), 130 Ctrl+C ile\n"
            "durduruldu (SIGTERM ile 143, SIGHUP ile 129, SIGQUIT ile 131). Başarısız ya da durdurulan\n"
            "işten yarım dosya kalmaz; girdiye hiç dokunulmaz.\n\n"
            "Örnekler:\n"
            "  gizlova-video roportaj.mp4 -o anonim_roportaj.mp4\n"
            "  gizlova-video --style pixelate --strength 40 --hold 1 tören.mov -o anonim.mkv\n"
            "  gizlova-video --quiet --report rapor.json kamera.mp4 -o anonim.mp4\n"
            "  gizlova-video --tracks-out izler.json toplanti.mp4   # izler.json gözden geçirilir, sonra:\n"
            "  gizlova-video --tracks-in izler.json -o anonim_toplanti.mp4\n";
    return text.str();
}

std::string video_progress_line(const Progress& p, const VideoPace& pace) {
    // The announced total can be missing or too low. Taking the larger number keeps the percent at
    // 100 or below: 240 frames done of 0 announced shows as [240/240] %100.
    const std::int64_t total = std::max(p.total, p.done);
    // The division drops the fraction, so 299 of 300 shows 99 and 100 appears only when done
    // reaches the total. The test avoids dividing by zero before the first frame.
    const int percent = total > 0 ? int(p.done * 100 / total) : 0;
    std::ostringstream line;
    line.setf(std::ios::fixed);
    line.precision(1);
    line << "[" << p.done << "/" << total << "] %" << percent << " | " << pace.frames_per_second << " kare/sn | "
         << format_batch_duration(pace.elapsed_seconds) << " geçti";
    // A negative value means that the time left is not known, and the line then ends after the
    // time elapsed.
    if (pace.seconds_left >= 0) line << ", ~" << format_batch_duration(pace.seconds_left) << " kaldı";
    return line.str();
}

// Returns the line to print, or an empty string when it is not yet time for one. It must be called
// on the same object throughout a job, because the tenth and the time of the last line are kept in
// it.
std::string VideoPlainProgress::line(const Progress& p, const VideoPace& pace) {
    // Tenths only where the file announces its frames (seconds_left known): otherwise the
    // total is the frames read so far and the percent means nothing.
    const std::int64_t total = std::max(p.total, p.done);
    const int tenths = pace.seconds_left >= 0 && total > 0 ? int(p.done * 10 / total) : 0;
    // Either a new tenth or enough time since the last line is reason to print. With 300 frames
    // and tenths_ at 2, frame 89 still gives 2 and waits for the time limit, while frame 90 gives
    // 3 and prints at once.
    if (tenths <= tenths_ && pace.elapsed_seconds - printed_at_ < kPlainProgressSeconds) return {};
    // tenths falls back to 0 when the time left becomes unknown; the maximum keeps a tenth already
    // passed from being announced again.
    tenths_ = std::max(tenths_, tenths);
    // Set for both kinds of line, so the time limit counts from whichever came last.
    printed_at_ = pace.elapsed_seconds;
    return video_progress_line(p, pace);
}

std::string video_summary_text(const VideoReport& r, bool cancelled) {
    std::ostringstream text;
    // A cancelled job has no output, so the counts of written frames and tracks are left out.
    if (cancelled) {
        text << "❌ İptal edildi: " << r.frames_read << " kare okunmuştu; çıktı yazılmadı\n";
        return text.str();
    }
    text << "✅ Yazılan kare: " << r.frames_written << " / okunan: " << r.frames_read << "\n"
         << "🎭 Yüz izi: " << r.tracks.size() << " (bir karede en çok " << r.max_faces_in_frame << " yüz)\n";
    if (r.tracks.empty()) text << "Yüz bulunamadı: video yüz kapatılmadan yeniden kodlandı\n";
    // An encoder in the report means that the sound was treated, and the spans are listed then;
    // otherwise the number of copied streams is given.
    if (r.audio_encoders.empty()) text << "🔊 Kopyalanan ses akışı: " << r.audio_streams_copied.size() << "\n";
    else
        text << "🔇 Ses: " << audio_spans_text(r.audio_spans) << " (" << r.audio_encoders.size()
             << " ses akışı yeniden kodlandı)\n";
    if (r.damaged_packets > 0) text << "⚠️ Atlanan bozuk paket: " << r.damaged_packets << "\n";
    text << "📁 Çıktı: " << r.output << "\n";
    return text.str();
}

// The number of tracks is passed in by the caller, which counts those in the file it wrote, and is
// not taken from the report.
std::string video_tracks_summary_text(const VideoReport& r, const std::string& tracks_file, int tracks) {
    std::ostringstream text;
    text << "✅ İncelenen kare: " << r.frames_read << "\n"
         << "🎭 Yüz izi: " << tracks << " (bir karede en çok " << r.max_faces_in_frame << " yüz)\n"
         << "📝 İz dosyası: " << tracks_file << " (video yazılmadı)\n";
    return text.str();
}

std::string video_skipped_text(const std::string& output) {
    return "⏭️ Atlandı, çıktı zaten var: " + output + "\n";
}

std::string video_report_json(const VideoReport& r, const VideoCliOptions& o, const std::string& status,
                              const std::string& error) {
    // The same keys are written for every status. A skipped or failed run can come with a
    // default-built report, which gives empty lists where a finished one has entries.
    QJsonObject root;
    // The paths and settings come from the options, as the report may not have been filled when
    // the job failed.
    root["input"] = q(o.input);
    // Null unless the output is really there, so that a reader does not look for the file of a
    // failed or cancelled run.
    root["output"] = status == "finished" || status == "skipped" ? QJsonValue(q(o.output)) : QJsonValue();
    root["status"] = q(status);
    root["error"] = error.empty() ? QJsonValue() : QJsonValue(q(error));
    // An std::int64_t is long on 64-bit Linux while qint64 is long long; without the cast, the
    // choice between QJsonValue's number constructors would be ambiguous.
    root["frames_read"] = qint64(r.frames_read);
    root["frames_written"] = qint64(r.frames_written);
    root["frames_detected"] = qint64(r.frames_detected);
    root["duration_seconds"] = r.duration_seconds;
    root["processing_seconds"] = r.processing_seconds;
    root["width"] = r.width;
    root["height"] = r.height;
    root["rotation_applied"] = r.rotation;
    root["frame_rate"] = r.frame_rate;
    root["video_codec"] = q(r.video_codec);
    // One entry per stream, so two streams of the same codec appear twice.
    QJsonArray streams;
    for (const std::string& codec : r.audio_streams_copied)
        streams.append(QJsonObject{{"type", "audio"}, {"codec", q(codec)}});
    root["streams_copied"] = streams;
    root["audio_packets_copied"] = qint64(r.audio_packets_copied);
    QJsonArray treated;
    for (const AudioSpan& a : r.audio_spans)
        treated.append(QJsonObject{{"start", a.start}, {"end", a.end}, {"treat", audio_treat_id(a.treat)}});
    root["audio"] = treated;
    QJsonArray encoders;
    for (const std::string& name : r.audio_encoders) encoders.append(q(name));
    root["audio_reencoded_with"] = encoders;
    QJsonArray tracks;
    for (const TrackSummary& t : r.tracks)
        tracks.append(QJsonObject{{"id", t.id},
                                  {"first_frame", qint64(t.first_frame)},
                                  {"last_frame", qint64(t.last_frame)},
                                  {"frames_detected", t.frames_detected},
                                  {"frames_held", t.frames_held}});
    root["tracks"] = tracks;
    root["faces_found"] = !r.tracks.empty();
    root["max_faces_in_frame"] = r.max_faces_in_frame;
    root["frames_with_faces"] = qint64(r.frames_with_faces);
    root["damaged_packets_skipped"] = r.damaged_packets;
    const VideoJobSettings& s = o.settings;
    // The margin is kept as a fraction and written in percent. It is rounded because 0.29 * 100
    // comes out just below 29, which a plain cast would turn into 28. detect_every is taken from
    // the report, as the option's own value may be 0 for automatic.
    root["settings"] = QJsonObject{{"style", q(std::string(style_id(s.anonymise)))},
                                   {"strength", s.anonymise.strength},
                                   {"margin", int(std::lround(s.anonymise.margin * 100))},
                                   {"color", q(s.anonymise.fill_color)},
                                   {"method", q(std::string(detection_method_id(s.method)))},
                                   {"privacy_floor", s.anonymise.privacy_floor},
                                   {"hold_seconds", s.tracking.hold_seconds},
                                   {"lookahead_seconds", s.tracking.lookahead_seconds},
                                   {"detect_every", r.detect_every},
                                   {"crf", s.crf},
                                   {"audio", s.audio}};
    // QJsonObject keeps its keys sorted, so the order of the assignments above does not show in
    // the text. toJson gives UTF-8.
    return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

}  // namespace gizlova
