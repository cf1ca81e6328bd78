// The sound of a video: spans muted, beeped or disguised, the rest kept; wrong spans refused.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "support/video_clips.h"
#include "video/audio_treatment.h"
#include "video/video_job.h"

namespace gizlova {
namespace {

using testing::ClipSpec;

constexpr int kRate = 16000;  // the test clips' sound: a 440 Hz tone at 0.3, mono

// The first audio stream decoded to mono samples; first_sample: the first one's index at kRate.
std::vector<float> decode_sound(const std::string& path, std::int64_t* first_sample = nullptr) {
    // On failure the result is empty and first_sample is left untouched, so a caller's starting
    // value such as -1 shows that nothing was decoded.
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return {};
    avformat_find_stream_info(fmt, nullptr);
    const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    std::vector<float> samples;
    if (index < 0) {
        avformat_close_input(&fmt);
        return samples;
    }
    const AVStream* st = fmt->streams[index];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, st->codecpar);
    // The decoder needs the packets' time base to correct a frame's timestamp when it drops
    // leading samples; first_sample is read from that timestamp.
    dec->pkt_timebase = st->time_base;
    avcodec_open2(dec, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool first = true;
    const auto drain = [&] {
        while (avcodec_receive_frame(dec, frame) == 0) {
            // Just the first frame sets the start, converted from the stream's time base to
            // samples: with a base of 1/1000, a pts of 64 becomes 64 * 16000 / 1000 = 1024. A
            // frame without a pts counts as starting at 0.
            if (first && first_sample)
                *first_sample = frame->pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(frame->pts, st->time_base, {1, kRate});
            first = false;
            for (int k = 0; k < frame->nb_samples; ++k) {
                // S16 is interleaved, so the index steps by the channel count; FLTP keeps each
                // channel in its own plane. Both branches take the first channel, and dividing by
                // 32768 brings S16 to the same -1 to 1 scale as the floats.
                if (frame->format == AV_SAMPLE_FMT_S16)
                    samples.push_back(
                        reinterpret_cast<const int16_t*>(frame->data[0])[k * frame->ch_layout.nb_channels] / 32768.f);
                else if (frame->format == AV_SAMPLE_FMT_FLTP)
                    samples.push_back(reinterpret_cast<const float*>(frame->extended_data[0])[k]);
                else ADD_FAILURE() << "sample format " << frame->format;
            }
        }
    };
    // Frames are drained after every packet, since a decoder with a full output refuses further
    // input. Packets of other streams are dropped but must still be unreferenced.
    while (av_read_frame(fmt, packet) >= 0) {
        if (packet->stream_index == index) avcodec_send_packet(dec, packet);
        av_packet_unref(packet);
        drain();
    }
    // The null packet marks the end of the stream and makes the decoder release the frames it
    // still holds; without it the tail of the sound could be missing.
    avcodec_send_packet(dec, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    return samples;
}

// Samples [a, b) seconds of a decoded sound.
std::vector<float> window(const std::vector<float>& s, double a, double b) {
    // Both ends are clamped to the sound, so a window past its end comes back shorter or empty.
    // For 48000 samples, window(s, 2, 3) is [32000, 48000).
    const auto from = std::size_t(std::clamp<double>(a * kRate, 0, double(s.size())));
    const auto to = std::size_t(std::clamp<double>(b * kRate, 0, double(s.size())));
    return {s.begin() + long(from), s.begin() + long(std::max(from, to))};
}
// Root mean square level; an empty sound gives 0, the same as silence, so callers must check
// separately that something was decoded.
double rms(const std::vector<float>& s) {
    double sum = 0;
    for (const float v : s) sum += double(v) * v;
    return s.empty() ? 0.0 : std::sqrt(sum / double(s.size()));
}
// The tone's frequency, from its sign changes.
double frequency(const std::vector<float>& s) {
    // A tone changes sign twice in each cycle, hence the division by 2: 704 changes in 0.8 s make
    // 704 / 2 / 0.8 = 440 Hz. Zero counts as positive, so pure silence gives 0 Hz.
    int changes = 0;
    for (std::size_t k = 1; k < s.size(); ++k) changes += (s[k - 1] < 0) != (s[k] < 0);
    return s.empty() ? 0.0 : changes / 2.0 / (double(s.size()) / kRate);
}
double largest_difference(const std::vector<float>& a, const std::vector<float>& b) {
    // Different lengths give 1e9, which fails every limit used here, so a lost or added sample
    // cannot hide behind a matching common part.
    double most = a.size() == b.size() ? 0.0 : 1e9;
    for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k) most = std::max(most, double(std::abs(a[k] - b[k])));
    return most;
}

// The level of the sample-by-sample difference. Unlike the largest difference it averages over the
// window, which suits AAC, where single samples may stray. Unequal lengths give 1e9 here too.
double difference_rms(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> d(std::min(a.size(), b.size()));
    for (std::size_t k = 0; k < d.size(); ++k) d[k] = a[k] - b[k];
    return a.size() == b.size() ? rms(d) : 1e9;
}

// Each test gets its own temporary folder, removed with the fixture; clip() writes an input there
// and run() puts it through the video job.
class VideoAudio : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmp_.isValid()); }
    std::string path(const std::string& name) const { return tmp_.path().toStdString() + "/" + name; }
    // A 3 s clip with sound: AAC in MP4, or the codec given ("pcm_s16le", "flac") in Matroska.
    std::string clip(const std::string& codec, bool audio = true) {
        ClipSpec spec;
        spec.frames = 45;
        spec.audio = audio;
        spec.audio_codec = codec;
        // Each combination gets its own name, for example aac.mp4, flac.mkv or silent.mp4, so one
        // test can hold a clip with sound and a silent one side by side.
        const std::string name = (audio ? (codec.empty() ? std::string("aac") : codec) : std::string("silent")) +
                                 (codec.empty() ? ".mp4" : ".mkv");
        testing::write_test_clip(path(name), spec);
        return path(name);
    }
    // The face detector passed in finds nothing and the token is never cancelled, so the sound
    // spans are the one setting that varies between runs.
    VideoJobResult run(const std::string& in, const std::string& out, std::vector<AudioSpan> spans) {
        VideoJobSettings s;
        s.audio_spans = std::move(spans);
        const CancelToken cancel;
        return run_video_job(
            in, out, s, [](const cv::Mat&) { return FaceList{}; }, cancel);
    }
    QTemporaryDir tmp_;
};

struct TreatCase {
    AudioTreat treat;
    std::string codec;  // "": AAC; else a lossless one
};

class VideoAudioSpans : public VideoAudio, public ::testing::WithParamInterface<TreatCase> {};

// Inside the span [1, 2): silence, a 1 kHz beep or a lowered tone. Outside it the samples are
// the input's: to the bit for PCM; for AAC, encoded once more, within that codec's error (the
// difference 30 dB below the tone; a tenth of a second beside the span is left to its
// transform's spread).
TEST_P(VideoAudioSpans, TreatsOnlyTheSpanAndKeepsTheRest) {
    const TreatCase c = GetParam();
    const bool lossless = !c.codec.empty();
    // The output keeps the input's container: Matroska for the lossless codecs, MP4 for AAC.
    const std::string in = clip(c.codec), out = path(lossless ? "out.mkv" : "out.mp4");
    const VideoJobResult result = run(in, out, {{1.0, 2.0, c.treat}});
    ASSERT_EQ(result.report.audio_spans.size(), 1u);
    EXPECT_EQ(result.report.audio_encoders, std::vector<std::string>{lossless ? c.codec : "aac"});
    std::int64_t first_in = -1, first_out = -1;
    const std::vector<float> before = decode_sound(in, &first_in), after = decode_sound(out, &first_out);
    // An empty decode would measure as silence and let the mute check pass, so at least 40000
    // samples are required first.
    ASSERT_GT(before.size(), std::size_t(2.5 * kRate));
    // Equal first positions show that the treatment has not shifted the sound against the picture.
    EXPECT_EQ(first_in, first_out);
    // Lossless output must have the same length to the sample; AAC may differ by up to one frame
    // of 1024 samples.
    EXPECT_NEAR(double(after.size()), double(before.size()), lossless ? 0 : 1024);

    // A tenth of a second is left out at each end, so the span's edges do not disturb the measured
    // level or pitch.
    const std::vector<float> span = window(after, 1.1, 1.9);
    switch (c.treat) {
        // Lossless silence must be practically zero; AAC coding may leave a faint residue.
        case AudioTreat::Mute: EXPECT_LT(rms(span), lossless ? 1e-9 : 1e-3); break;
        case AudioTreat::Beep:
            EXPECT_NEAR(frequency(span), kBeepHertz, 20);
            // The rms of a sine is its peak divided by the square root of 2, so kBeepLevel is
            // checked as a peak.
            EXPECT_NEAR(rms(span), kBeepLevel / std::sqrt(2.0), 0.02);
            break;
        case AudioTreat::Disguise:
            EXPECT_NEAR(frequency(span), 440 * kDisguisePitch, 15);
            // A 0.3 tone has an rms of about 0.21; staying above 0.1 shows that the voice is
            // lowered in pitch, not silenced.
            EXPECT_GT(rms(span), 0.1);
            break;
    }
    if (lossless) {
        // These windows run right up to the span: sample 15999 is the last one before it and
        // sample 32000 the first one after it, and both must be unchanged.
        EXPECT_EQ(largest_difference(window(after, 0, 1), window(before, 0, 1)), 0.0);
        EXPECT_EQ(largest_difference(window(after, 2, 3), window(before, 2, 3)), 0.0);
    } else {
        // The encoder's first frame (1024 samples) settles in, as any AAC encoding does.
        EXPECT_LT(difference_rms(window(after, 0.07, 0.9), window(before, 0.07, 0.9)), 0.01);
        // Against the tone's peak of 0.3, a limit of 0.01 is a factor of 30, or about 30 dB. A
        // shift in time would also fail here, as the samples are subtracted one by one.
        EXPECT_LT(difference_rms(window(after, 2.1, 2.9), window(before, 2.1, 2.9)), 0.01);
    }
    EXPECT_NEAR(frequency(window(after, 2.2, 2.9)), 440, 10);
}

INSTANTIATE_TEST_SUITE_P(Treatments, VideoAudioSpans,
                         ::testing::Values(TreatCase{AudioTreat::Mute, "pcm_s16le"},
                                           TreatCase{AudioTreat::Beep, "pcm_s16le"},
                                           TreatCase{AudioTreat::Disguise, "pcm_s16le"},
                                           TreatCase{AudioTreat::Beep, "flac"}, TreatCase{AudioTreat::Mute, ""},
                                           TreatCase{AudioTreat::Disguise, ""}),
                         [](const ::testing::TestParamInfo<TreatCase>& info) {
                             // Test names must be unique within a suite. Mute, for one, runs with
                             // both PCM and AAC, so the codec is part of the name.
                             return std::string(audio_treat_id(info.param.treat)) + "_" +
                                    (info.param.codec.empty() ? "aac" : info.param.codec);
                         });

TEST_F(VideoAudio, DisguisesTheWholeClipWithoutASpanAndCopiesWithoutOne) {
    const std::string in = clip("pcm_s16le");
    // An infinite end means up to the end of the clip; the report must give the real end, about 3
    // s, instead.
    const VideoJobResult whole = run(in, path("whole.mkv"), {AudioSpan{0.0, INFINITY, AudioTreat::Disguise}});
    ASSERT_EQ(whole.report.audio_spans.size(), 1u);
    EXPECT_NEAR(whole.report.audio_spans[0].end, 3.0, 0.1);
    const std::vector<float> after = decode_sound(path("whole.mkv"));
    // One window in each half shows that the lowered pitch holds through the clip and does not
    // drift.
    EXPECT_NEAR(frequency(window(after, 0.3, 1.3)), 440 * kDisguisePitch, 15);
    EXPECT_NEAR(frequency(window(after, 1.7, 2.7)), 440 * kDisguisePitch, 15);
    // PCM, which MP4 cannot hold, is treated into AAC there.
    EXPECT_EQ(run(in, path("pcm.mp4"), {{1.0, 2.0, AudioTreat::Mute}}).report.audio_encoders,
              std::vector<std::string>{"aac"});
    EXPECT_LT(rms(window(decode_sound(path("pcm.mp4")), 1.1, 1.9)), 1e-3);
    // No span: the packets are copied, not re-encoded.
    const VideoJobResult plain = run(in, path("plain.mkv"), {});
    EXPECT_TRUE(plain.report.audio_encoders.empty());
    EXPECT_EQ(testing::read_stream_packets(path("plain.mkv"), "audio").data,
              testing::read_stream_packets(in, "audio").data);
}

TEST_F(VideoAudio, AVideoWithoutSoundIsWrittenAndRefusesSpans) {
    const std::string in = clip("", false);
    // Missing sound is no error by itself; it becomes one when a span asks for a treatment.
    EXPECT_EQ(run(in, path("a.mp4"), {}).report.frames_written, 45);
    try {
        run(in, path("b.mp4"), {{1.0, 2.0, AudioTreat::Mute}});
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        // The kind matters as well as the throw: a span on a silent video counts as bad input.
        EXPECT_EQ(e.kind(), ErrorKind::BadInput) << e.what();
    }
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path("b.mp4"))));
}

// The program refuses wrong spans with a Turkish line and exit status 2, writing nothing.
TEST_F(VideoAudio, WrongSpansEndTheProgramWithStatusTwo) {
    const QString program = QCoreApplication::applicationDirPath() + "/gizlova-video";
    // The program is looked for beside the test binary; without it the test is skipped, not
    // failed.
    if (!QFileInfo(program).isExecutable()) GTEST_SKIP() << "gizlova-video is not built";
    const QString in = QString::fromStdString(clip("")), silent = QString::fromStdString(clip("", false));
    const QString out = QString::fromStdString(path("o.mp4"));
    // Each message is matched as a part of standard error. A span that starts inside the clip but
    // ends beyond it, such as 1-9, is refused and not shortened, and two different treatments may
    // not share any time: 1-2 and 1.5-2.5 meet in 1.5-2.
    const struct {
        QStringList args;
        QString message;
    } cases[] = {
        {{in, "--mute", "2-1"}, "--mute aralığı ters ya da boş: '2-1'"},
        {{in, "--beep", "soon"}, "--beep BAŞLANGIÇ-BİTİŞ biçiminde saniye bekliyor"},
        {{in, "--mute", "1-9"}, "--mute 1-9 videonun dışında: video 3 saniye"},
        {{in, "--disguise-voice", "4-5"}, "--disguise-voice 4-5 videonun dışında"},
        {{in, "--mute", "1-2", "--beep", "1.5-2.5"}, "--mute 1-2 ile --beep 1.5-2.5 çakışıyor"},
        {{silent, "--mute", "1-2"}, "videoda ses yok: --mute uygulanamaz"},
        {{in, "--no-audio", "--beep", "1-2"}, "--no-audio ile --beep birlikte verilemez"},
    };
    // The cases share one output path, so a file written by any of them would also fail the cases
    // after it.
    for (const auto& c : cases) {
        QProcess process;
        process.start(program, QStringList(c.args) << "-q"
                                                   << "-o" << out);
        ASSERT_TRUE(process.waitForFinished(120000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        EXPECT_EQ(process.exitCode(), 2) << c.args.join(' ').toStdString() << "\n" << err.toStdString();
        EXPECT_TRUE(err.contains(c.message)) << err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out));
    }
    // A treated run reports its spans, in order, the whole-clip one ended at the clip's end.
    {
        const QString report = QString::fromStdString(path("r.json"));
        QProcess process;
        // The two mutes overlap but ask for the same treatment, so they join into 0.5-2. The beep
        // starts exactly at 2, where the mute ends, which is no overlap; it is given first yet
        // reported second, by start time.
        process.start(program, {"-q", "--beep", "2-2.5", "--mute", "0.5-1.5", "--mute", "1-2", "--report", report, in,
                                "-o", out});
        ASSERT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        EXPECT_TRUE(QString::fromUtf8(process.readAllStandardOutput())
                        .contains("🔇 Ses: 0.5-2 sn susturuldu, 2-2.5 sn bip sesiyle örtüldü"));
        QFile file(report);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        const QJsonArray audio = root["audio"].toArray();
        ASSERT_EQ(audio.size(), 2);
        // Whole objects are compared, so an extra or missing key fails as well as a wrong value.
        EXPECT_EQ(audio[0].toObject(), (QJsonObject{{"start", 0.5}, {"end", 2.0}, {"treat", "mute"}}));
        EXPECT_EQ(audio[1].toObject(), (QJsonObject{{"start", 2.0}, {"end", 2.5}, {"treat", "beep"}}));
        EXPECT_EQ(root["audio_reencoded_with"].toArray(), QJsonArray{"aac"});
        // The treated output is removed so that the next run starts without a file at that path.
        QFile::remove(out);
    }
    // --disguise-voice takes no span when the next word is the input.
    QProcess process;
    // Had the input path been taken as the option's span, the run would fail for another reason,
    // so the overlap message is checked along with the exit status.
    process.start(program, {"-q", "--mute", "0.5-1.5", "--mute", "1-2", "--disguise-voice", in, "-o", out});
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 2);  // the whole-clip disguise overlaps the mutes
    EXPECT_TRUE(QString::fromUtf8(process.readAllStandardError()).contains("çakışıyor"));
}

}  // namespace
}  // namespace gizlova
