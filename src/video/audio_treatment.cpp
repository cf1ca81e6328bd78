/*
 * Runs one sound stream through decoding, treatment and encoding. Packets enter through write();
 * decoded frames pass the to_double chain into planar doubles, treat() splits them at span edges,
 * and the resulting pieces go through to_encoder to the encoder and out by write_packet. After
 * handing something to a stage, the code drains that stage at once, so data moves on as far as it
 * can. Positions are counted in samples from the clip's start, and finish() must follow the last
 * write() to bring out what the stages still hold.
 */
#include "video/audio_treatment.h"

#include <algorithm>
#include <cmath>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "video/av_handles.h"
#include "video/video_codec.h"

namespace gizlova {

namespace {

std::string reason(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

constexpr std::int64_t kOpenEnd = std::numeric_limits<std::int64_t>::max();

// A chain of FFmpeg's audio filters at one rate and channel layout, from one sample format to
// another; frame_size > 0 cuts the output into frames of that many samples (the last shorter).
class FilterChain {
public:
    FilterChain(int rate, const AVChannelLayout& layout, AVSampleFormat in, const std::string& filters,
                AVSampleFormat out, int frame_size, const std::string& path)
        : path_(path) {
        char layout_text[128] = {};
        av_channel_layout_describe(&layout, layout_text, sizeof layout_text);
        graph_.reset(avfilter_graph_alloc());
        if (!graph_) fail("bellek yetmedi");
        // A time base of one sample makes the pts of the frames pushed in a plain sample index.
        const std::string source_args = "sample_rate=" + std::to_string(rate) +
                                        ":sample_fmt=" + av_get_sample_fmt_name(in) + ":channel_layout=" + layout_text +
                                        ":time_base=1/" + std::to_string(rate);
        if (avfilter_graph_create_filter(&source_, avfilter_get_by_name("abuffer"), "in", source_args.c_str(), nullptr,
                                         graph_.get()) < 0 ||
            avfilter_graph_create_filter(&sink_, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                         graph_.get()) < 0)
            fail("ses süzgeçleri kurulamadı");
        // The closing aformat brings whatever the filters produce back to the given rate and
        // layout, so a chain with no filters of its own is a pure sample format conversion.
        const std::string chain = (filters.empty() ? "" : filters + ",") +
                                  "aformat=sample_fmts=" + av_get_sample_fmt_name(out) +
                                  ":sample_rates=" + std::to_string(rate) + ":channel_layouts=" + layout_text;
        av::InOutPtr outputs(avfilter_inout_alloc());
        av::InOutPtr inputs(avfilter_inout_alloc());
        int err = outputs && inputs ? 0 : AVERROR(ENOMEM);
        if (err == 0) {
            // The lists are seen from outside the text being parsed: its open input "in" is fed by
            // the source's output, hence outputs holds the source and inputs the sink. The names
            // are duplicated because freeing the lists frees them too.
            outputs->name = av_strdup("in");
            outputs->filter_ctx = source_;
            inputs->name = av_strdup("out");
            inputs->filter_ctx = sink_;
            // The parser consumes the lists it is given and hands back what is left of them.
            AVFilterInOut* in_list = inputs.release();
            AVFilterInOut* out_list = outputs.release();
            err = avfilter_graph_parse_ptr(graph_.get(), chain.c_str(), &in_list, &out_list, nullptr);
            inputs.reset(in_list);
            outputs.reset(out_list);
        }
        if (err >= 0) err = avfilter_graph_config(graph_.get(), nullptr);
        if (err < 0) fail("ses süzgeçleri kurulamadı (" + chain + ": " + reason(err) + ")");
        // This acts on the configured link, so it has to follow avfilter_graph_config().
        if (frame_size > 0) av_buffersink_set_frame_size(sink_, unsigned(frame_size));
    }

    // nullptr ends the input.
    void push(AVFrame* frame) {
        if (const int err = av_buffersrc_add_frame_flags(source_, frame, AV_BUFFERSRC_FLAG_KEEP_REF); err < 0)
            fail("ses süzgeçten geçirilemedi (" + reason(err) + ")");
    }
    bool pull(AVFrame* frame) {
        const int got = av_buffersink_get_frame(sink_, frame);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return false;
        if (got < 0) fail("ses süzgeçten geçirilemedi (" + reason(got) + ")");
        return true;
    }

private:
    [[noreturn]] void fail(const std::string& message) const { throw video_error(path_, message); }

    std::string path_;
    av::GraphPtr graph_;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
};

// The disguise: pitch and formants lowered together, rubberband's when this FFmpeg has it,
// otherwise a slower playback brought back to the rate and the length.
std::string disguise_filters(int rate) {
    char factor[32];
    if (avfilter_get_by_name("rubberband")) {
        std::snprintf(factor, sizeof factor, "%.4f", kDisguisePitch);
        return std::string("rubberband=pitch=") + factor + ":formant=shifted:pitchq=quality";
    }
    // At 48000 Hz, asetrate declares the samples to be at 38400 Hz, which lowers pitch and
    // formants and makes the sound 1.25 times as long; aresample returns to 48000 Hz and
    // atempo=1.2500 restores the length.
    std::snprintf(factor, sizeof factor, "%.4f", 1.0 / kDisguisePitch);
    return "asetrate=" + std::to_string(std::lround(rate * kDisguisePitch)) + ",aresample=" + std::to_string(rate) +
           ",atempo=" + factor;
}

struct SampleSpan {
    std::int64_t first = 0, end = 0;  // sample indices from the clip's start; end kOpenEnd: to the end
    AudioTreat treat = AudioTreat::Mute;
};

}  // namespace

struct AudioTreatment::Impl {
    std::string path;  // the output's, for the errors
    AVFormatContext* output = nullptr;
    AVStream* stream = nullptr;
    AVRational source_time_base{1, 1};
    std::function<void(AVPacket*)> write_packet;
    av::CodecPtr decoder;
    av::CodecPtr encoder;
    av::PacketPtr packet;
    av::FramePtr decoded;
    av::FramePtr converted;
    av::FramePtr piece;
    av::FramePtr disguised;
    av::FramePtr ready;
    int rate = 0, channels = 0;
    AVChannelLayout layout{};
    std::unique_ptr<FilterChain> to_double, to_encoder, disguise;
    std::vector<SampleSpan> spans;
    std::int64_t next_in = AV_NOPTS_VALUE;  // index of the next sample to treat
    // Between the runs of treat(), next_out equals next_in less the samples the disguise chain
    // still owes, disguise_in - disguise_out.
    std::int64_t next_out = 0;  // of the next sample written
    int disguise_span = -1;  // the span the disguise chain belongs to
    std::int64_t disguise_in = 0, disguise_out = 0;

    ~Impl() { av_channel_layout_uninit(&layout); }

    [[noreturn]] void fail(const std::string& message) const { throw video_error(path, message); }

    // Returns null when the codec cannot serve here, which lets open() try AAC next; a failed
    // context allocation throws instead.
    av::CodecPtr open_encoder(const AVCodec* codec, const AVCodecParameters* par) {
        if (!codec || (codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) ||
            avformat_query_codec(output->oformat, codec->id, FF_COMPLIANCE_NORMAL) != 1)
            return nullptr;
        if (codec->supported_samplerates) {
            bool found = false;
            for (const int* r = codec->supported_samplerates; *r; ++r) found = found || *r == rate;
            if (!found) return nullptr;
        }
        av::CodecPtr c(avcodec_alloc_context3(codec));
        if (!c) fail("bellek yetmedi");
        c->sample_rate = rate;
        av_channel_layout_copy(&c->ch_layout, &layout);
        // The decoder's own format is preferred, so that untreated samples can go back in the form
        // they came in; failing that, the codec's first listed format is taken.
        c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : decoder->sample_fmt;
        for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == decoder->sample_fmt) c->sample_fmt = *f;
        c->time_base = {1, rate};
        if (par->bit_rate > 0) c->bit_rate = par->bit_rate;
        c->bits_per_raw_sample = par->bits_per_raw_sample;
        // Such containers keep the codec's setup data in their header, so the flag has to be set
        // before opening; open() then copies that data into the stream's parameters.
        if (output->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(c.get(), codec, nullptr) < 0) c.reset();
        return c;
    }

    void open(const AVStream* source, std::vector<AudioSpan> wanted) {
        const AVCodecParameters* par = source->codecpar;
        source_time_base = source->time_base;
        const std::string name = avcodec_get_name(par->codec_id);
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (codec) decoder.reset(avcodec_alloc_context3(codec));
        if (!decoder || avcodec_parameters_to_context(decoder.get(), par) < 0 ||
            avcodec_open2(decoder.get(), codec, nullptr) < 0)
            fail("ses akışı (" + name + ") çözülemiyor: aralıkları işlenemez");
        decoder->pkt_timebase = source->time_base;
        rate = par->sample_rate;
        channels = par->ch_layout.nb_channels;
        // An unspecified or custom layout is replaced by the default one for the channel count,
        // since the filters are set up from the layout's text name.
        if (par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) av_channel_layout_copy(&layout, &par->ch_layout);
        else av_channel_layout_default(&layout, channels);

        encoder = open_encoder(avcodec_find_encoder(par->codec_id), par);
        if (!encoder) encoder = open_encoder(avcodec_find_encoder(AV_CODEC_ID_AAC), par);
        if (!encoder) fail("ses akışı (" + name + ") yeniden kodlanamıyor: aralıkları işlenemez");

        stream = avformat_new_stream(output, nullptr);
        if (!stream || avcodec_parameters_from_context(stream->codecpar, encoder.get()) < 0)
            fail("ses akışı kurulamadı");
        stream->time_base = encoder->time_base;
        stream->disposition = source->disposition;

        // An encoder such as AAC takes frames of a set length, with a shorter one allowed at the
        // end; to_encoder then cuts the pieces to that size. Passing 0 leaves them as they come.
        const bool fixed =
            encoder->frame_size > 0 && !(encoder->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
        to_double = std::make_unique<FilterChain>(rate, layout, decoder->sample_fmt, "", AV_SAMPLE_FMT_DBLP, 0, path);
        to_encoder = std::make_unique<FilterChain>(rate, layout, AV_SAMPLE_FMT_DBLP, "", encoder->sample_fmt,
                                                   fixed ? encoder->frame_size : 0, path);
        packet.reset(av_packet_alloc());
        decoded.reset(av_frame_alloc());
        converted.reset(av_frame_alloc());
        piece.reset(av_frame_alloc());
        disguised.reset(av_frame_alloc());
        ready.reset(av_frame_alloc());
        if (!packet || !decoded || !converted || !piece || !disguised || !ready) fail("bellek yetmedi");
        for (const AudioSpan& s : wanted) {
            // At 48000 Hz a span 12.5-20 becomes samples 600000 up to but not including 960000.
            // One that rounds to no samples is dropped. treat() relies on the list being sorted
            // and free of overlaps, as settle_audio_spans() leaves it.
            const std::int64_t first = std::llround(s.start * rate);
            const std::int64_t end = std::isfinite(s.end) ? std::llround(s.end * rate) : kOpenEnd;
            if (end > first) spans.push_back({first, end, s.treat});
        }
    }

    // ---- encoding
    void drain_encoder() {
        for (;;) {
            const int got = avcodec_receive_packet(encoder.get(), packet.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            if (got < 0) fail("ses kodlanamadı (" + reason(got) + ")");
            packet->stream_index = stream->index;
            // The stream's time base is read anew for each packet, since writing the header may
            // have changed it from the one set in open().
            av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
            write_packet(packet.get());
            av_packet_unref(packet.get());
        }
    }
    void drain_to_encoder() {
        while (to_encoder->pull(ready.get())) {
            const int err = avcodec_send_frame(encoder.get(), ready.get());
            av_frame_unref(ready.get());
            if (err < 0) fail("ses kodlanamadı (" + reason(err) + ")");
            // Emptying the encoder after each frame keeps it ready to accept the next, so EAGAIN
            // from sending can be treated as a failure.
            drain_encoder();
        }
    }

    // ---- the samples written, in order
    AVFrame* blank_piece(int samples) {
        // The filters may still hold the previous buffer, so a new one is allocated instead of
        // writing over the old.
        av_frame_unref(piece.get());
        piece->format = AV_SAMPLE_FMT_DBLP;
        piece->nb_samples = samples;
        piece->sample_rate = rate;
        av_channel_layout_copy(&piece->ch_layout, &layout);
        if (av_frame_get_buffer(piece.get(), 0) < 0) fail("bellek yetmedi");
        return piece.get();
    }
    // Writes samples [from, from + count) of a DBLP frame, or silence when frame is null.
    void emit(const AVFrame* frame, int from, int count) {
        if (count <= 0) return;
        AVFrame* out = blank_piece(count);
        for (int c = 0; c < channels; ++c) {
            auto* to = reinterpret_cast<double*>(out->extended_data[c]);
            if (frame) std::copy_n(reinterpret_cast<const double*>(frame->extended_data[c]) + from, count, to);
            else std::fill_n(to, count, 0.0);
        }
        // Pieces are stamped from what has been written, not from the source frame, so the
        // timestamps run on without a break.
        out->pts = next_out;
        next_out += count;
        to_encoder->push(out);
        drain_to_encoder();
    }
    void emit_beep(const SampleSpan& span, std::int64_t at, int count) {
        AVFrame* out = blank_piece(count);
        const double fade = 0.01 * rate;  // 10 ms in and out: no click at the edges
        auto* first = reinterpret_cast<double*>(out->extended_data[0]);
        for (int k = 0; k < count; ++k) {
            // Phase and fades count from the span's start, not the piece's, so a beep spread over
            // several frames has no seams. At 48000 Hz fade is 480 samples, so i = 240 gives half
            // the gain; a span with an open end gets no fade-out.
            const double i = double(at - span.first + k);
            double gain = std::min(1.0, i / fade);
            if (span.end != kOpenEnd) gain = std::min(gain, double(span.end - at - k) / fade);
            first[k] = kBeepLevel * std::max(0.0, gain) * std::sin(2 * M_PI * kBeepHertz * i / rate);
        }
        for (int c = 1; c < channels; ++c) std::copy_n(first, count, reinterpret_cast<double*>(out->extended_data[c]));
        out->pts = next_out;
        next_out += count;
        to_encoder->push(out);
        drain_to_encoder();
    }

    // ---- the disguise of one span: its output, as long as its input
    void drain_disguise() {
        while (disguise->pull(disguised.get())) {
            // The chain may hand back more than it was given; the surplus is cut so that the span
            // keeps its length and what follows keeps its time.
            const int take = int(std::min<std::int64_t>(disguised->nb_samples, disguise_in - disguise_out));
            emit(disguised.get(), 0, take);
            disguise_out += take;
            av_frame_unref(disguised.get());
        }
    }
    // Must run before other samples are written, because the chain may still hold earlier ones;
    // without a chain it does nothing.
    void end_disguise() {
        if (!disguise) return;
        disguise->push(nullptr);
        drain_disguise();
        while (disguise_out < disguise_in) {  // the filter's delay: its last samples come as silence
            const int n = int(std::min<std::int64_t>(4096, disguise_in - disguise_out));
            emit(nullptr, 0, n);
            disguise_out += n;
        }
        disguise.reset();
        disguise_span = -1;
    }
    void push_disguise(int span, const AVFrame* frame, int from, int count) {
        // A chain carries sound over from one frame to the next, so it is kept for the length of a
        // span and replaced for the next span.
        if (disguise && disguise_span != span) end_disguise();
        if (!disguise) {
            disguise = std::make_unique<FilterChain>(rate, layout, AV_SAMPLE_FMT_DBLP, disguise_filters(rate),
                                                     AV_SAMPLE_FMT_DBLP, 0, path);
            disguise_span = span;
            disguise_in = disguise_out = 0;
        }
        AVFrame* in = blank_piece(count);
        for (int c = 0; c < channels; ++c)
            std::copy_n(reinterpret_cast<const double*>(frame->extended_data[c]) + from, count,
                        reinterpret_cast<double*>(in->extended_data[c]));
        in->pts = disguise_in;
        disguise_in += count;
        // The input is the shared piece, which emit() takes over while draining; the chain lives
        // on its own reference to the buffer.
        disguise->push(in);
        drain_disguise();
    }

    // A decoded frame in DBLP, split where spans begin and end.
    void treat(const AVFrame* frame) {
        const std::int64_t at = frame->pts != AV_NOPTS_VALUE ? frame->pts : next_in;
        // The first frame sets both counters, so a stream that starts late keeps its offset. After
        // that a frame counts as following a gap when it is more than a tenth of a second late,
        // 4800 samples at 48000 Hz; with smaller jumps or steps backwards its samples simply
        // follow on, so rounded timestamps open no holes.
        if (next_in == AV_NOPTS_VALUE) {
            next_in = at;
            next_out = at;
        } else if (at > next_in + rate / 10) {
            // A gap in the sound stays a gap of silence, so what follows keeps its time.
            end_disguise();
            for (std::int64_t left = at - next_in; left > 0;) {
                const int n = int(std::min<std::int64_t>(left, 4096));
                emit(nullptr, 0, n);
                left -= n;
            }
            next_in = at;
        }
        for (int pos = 0; pos < frame->nb_samples;) {
            // With mute on 600000-960000 and a frame of 1024 samples at 599500, the first run is
            // 500 samples copied and the second 524 silent ones. The span found ends after
            // next_in, so a run has at least one sample and the loop moves on.
            const auto it =
                std::find_if(spans.begin(), spans.end(), [&](const SampleSpan& s) { return s.end > next_in; });
            const bool inside = it != spans.end() && it->first <= next_in;
            std::int64_t run = frame->nb_samples - pos;
            if (inside && it->end != kOpenEnd) run = std::min(run, it->end - next_in);
            if (!inside && it != spans.end()) run = std::min(run, it->first - next_in);
            const int count = int(run);
            if (!inside || it->treat != AudioTreat::Disguise) end_disguise();
            if (!inside) emit(frame, pos, count);
            else if (it->treat == AudioTreat::Mute) emit(nullptr, 0, count);
            else if (it->treat == AudioTreat::Beep) emit_beep(*it, next_in, count);
            else push_disguise(int(it - spans.begin()), frame, pos, count);
            pos += count;
            next_in += count;
        }
    }

    void drain_decoder() {
        for (;;) {
            const int got = avcodec_receive_frame(decoder.get(), decoded.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            if (got < 0) return;  // a damaged packet's frame: left out
            if (decoded->sample_rate != rate || decoded->ch_layout.nb_channels != channels)
                fail("ses akışının örnekleme hızı ya da kanal sayısı ortasında değişiyor: aralıkları işlenemez");
            // From here on pts is a sample index: 1500 in a time base of 1/1000 becomes 72000 at
            // 48000 Hz.
            decoded->pts = decoded->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE
                                                          : av_rescale_q(decoded->pts, source_time_base, {1, rate});
            // The frame may carry the layout that open() replaced; the chain expects the one it
            // was set up with.
            av_channel_layout_uninit(&decoded->ch_layout);
            av_channel_layout_copy(&decoded->ch_layout, &layout);
            to_double->push(decoded.get());
            av_frame_unref(decoded.get());
            drain_converted();
        }
    }
    void drain_converted() {
        while (to_double->pull(converted.get())) {
            treat(converted.get());
            av_frame_unref(converted.get());
        }
    }

    bool write(const AVPacket* p) {
        const int sent = avcodec_send_packet(decoder.get(), p);
        drain_decoder();
        return sent >= 0;
    }

    // The stages are ended from front to back, each drained into the next before that one is
    // ended, or its last samples would arrive too late. The decoder takes no packets afterwards,
    // so write() must not follow.
    void finish() {
        avcodec_send_packet(decoder.get(), nullptr);
        drain_decoder();
        to_double->push(nullptr);
        drain_converted();
        end_disguise();
        to_encoder->push(nullptr);
        drain_to_encoder();
        if (const int err = avcodec_send_frame(encoder.get(), nullptr); err < 0 && err != AVERROR_EOF)
            fail("ses kodlanamadı (" + reason(err) + ")");
        drain_encoder();
    }
};

AudioTreatment::AudioTreatment(const AVStream* source, AVFormatContext* output, std::vector<AudioSpan> spans,
                               const std::string& output_path, std::function<void(AVPacket*)> write_packet)
    : impl_(std::make_unique<Impl>()) {
    impl_->path = output_path;
    impl_->output = output;
    impl_->write_packet = std::move(write_packet);
    // open() comes last because it uses the fields set above, the path for its errors among them.
    impl_->open(source, std::move(spans));
}
// Defined here, where Impl is complete, as unique_ptr needs the full type to delete it.
AudioTreatment::~AudioTreatment() = default;
int AudioTreatment::output_stream() const { return impl_->stream->index; }
std::string AudioTreatment::encoder_name() const { return impl_->encoder->codec->name; }
bool AudioTreatment::write(const AVPacket* packet) { return impl_->write(packet); }
void AudioTreatment::finish() { impl_->finish(); }

}  // namespace gizlova
