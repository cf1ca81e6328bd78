/*
 * Encodes small synthetic clips with FFmpeg, reads files back as packets, tags or RGB frames, and
 * scores treated regions against a simulated camera whose face positions are known. Writing goes
 * through Muxer: open the container, open the encoders, add streams, write the header, then send
 * frames and drain packets, and end with the trailer. On the measuring side, PanningCamera::view
 * is the single source of geometry: render and faces_at both derive from it, so picture and boxes
 * agree. FFmpeg failures that pass through check become std::runtime_error, and the owning handles
 * release what was open.
 */
#include "support/video_clips.h"

#include "support/app_fixture.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "video/av_handles.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace gizlova::testing {

namespace {

// Only negative values are errors in FFmpeg, so a call that returns a useful non-negative number,
// such as a stream index, can be checked the same way.
void check(int err, const char* what) {
    if (err < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(err, text, sizeof text);
        throw std::runtime_error(std::string(what) + ": " + text);
    }
}

// The 8x8 square moves 3 px per frame and wraps at w - 8: in a 64 px wide clip frame 18 has it at
// 54 and frame 19 at 57 % 56 = 1. The max keeps the modulo from dividing by zero in clips 8 px
// wide or less.
cv::Mat pattern(int i, int w, int h) {
    cv::Mat m(h, w, CV_8UC3, cv::Scalar(40, 90, 160));
    cv::rectangle(m, cv::Rect((i * 3) % std::max(1, w - 8), h / 3, 8, 8), cv::Scalar(250, 250, 30), cv::FILLED);
    return m;
}

// target is a Mat header passed by value that shares the caller's pixels. copyTo writes into them
// only while size and type match; a render callback returning another size or type would make it
// allocate a new buffer, and the caller's would stay unchanged. Pictures must therefore be CV_8UC3
// of width x height.
void spec_render_into(const ClipSpec& spec, int i, cv::Mat target) {
    const cv::Mat rgb = spec.render ? spec.render(i) : pattern(i, spec.width, spec.height);
    rgb.copyTo(target);
}

// An output context writing its own file (avio_open): the file is closed with it.
struct CloseOutput {
    // avformat_free_context does not close the file, so pb is closed first. It is still null when
    // an error came before avio_open.
    void operator()(AVFormatContext* c) const {
        if (c->pb) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};

// The streams are owned by fmt, so vst and ast are plain pointers that live only as long as it
// does. One packet is reused for both encoders.
struct Muxer {
    std::unique_ptr<AVFormatContext, CloseOutput> fmt;
    av::CodecPtr venc;
    av::CodecPtr aenc;
    AVStream* vst = nullptr;
    AVStream* ast = nullptr;
    av::PacketPtr pkt{av_packet_alloc()};

    // With a null format FFmpeg picks the container from the file name. This only creates the
    // context; the output file is opened later with avio_open, before the header is written.
    void open(const std::string& path, const char* format) {
        AVFormatContext* created = nullptr;
        check(avformat_alloc_output_context2(&created, nullptr, format, path.c_str()), "format");
        fmt.reset(created);
    }
    // Writes out the packets the encoder has ready. EAGAIN means it wants another frame and EOF
    // that it has been flushed, so both end the loop normally. It must run after
    // avformat_write_header.
    void drain(AVCodecContext* enc, AVStream* st) {
        for (;;) {
            const int got = avcodec_receive_packet(enc, pkt.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            check(got, "encode");
            pkt->stream_index = st->index;
            // One frame's length in encoder ticks, at least 1: at 15 fps it is 67 with a 1/1000
            // time base and 6000 with 1/90000. It is set before the rescale below, which converts
            // the duration together with the timestamps.
            if (enc->codec_type == AVMEDIA_TYPE_VIDEO)
                pkt->duration = std::max<std::int64_t>(1, std::llround(enc->time_base.den / av_q2d(enc->framerate) /
                                                                       enc->time_base.num));
            // The muxer may have replaced the stream's time base when it wrote the header, so the
            // encoder's ticks are converted here. The write then takes over the packet's data and
            // leaves pkt blank for the next round.
            av_packet_rescale_ts(pkt.get(), enc->time_base, st->time_base);
            check(av_interleaved_write_frame(fmt.get(), pkt.get()), "write");
        }
    }
};

av::InputPtr open_input(const std::string& path) {
    AVFormatContext* opened = nullptr;
    check(avformat_open_input(&opened, path.c_str(), nullptr, nullptr), "open");
    return av::InputPtr(opened);
}

}  // namespace

// The order matters: encoder flags go in before each encoder opens, streams and their side data
// before the header, and packets between header and trailer. An exception on the way leaves a file
// without its trailer.
void write_test_clip(const std::string& path, const ClipSpec& spec) {
    av_log_set_level(AV_LOG_ERROR);
    Muxer m;
    m.open(path, nullptr);
    const bool ticks = !spec.pts_ticks.empty();
    // Without ticks the clip runs on whole milliseconds, so frame times at 15 fps are rounded to
    // 0, 67, 133 and so on.
    const AVRational time_base{1, ticks ? spec.ticks_per_second : 1000};

    const AVCodec* video_codec = avcodec_find_encoder_by_name(spec.codec.empty() ? "libx264" : spec.codec.c_str());
    if (!video_codec) throw std::runtime_error("no encoder " + spec.codec);
    const AVPixelFormat pixel_format = spec.pixel_format.empty()
                                           ? (spec.codec == "mjpeg" ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P)
                                           : av_get_pix_fmt(spec.pixel_format.c_str());
    m.venc.reset(avcodec_alloc_context3(video_codec));
    m.venc->width = spec.width;
    m.venc->height = spec.height;
    m.venc->pix_fmt = pixel_format;
    m.venc->time_base = time_base;
    // Both terms of the fraction are limited to 1000, so a rate such as 29.97 is approximated.
    // This affects the packet durations in drain; the frame times below use spec.fps itself.
    m.venc->framerate = av_d2q(spec.fps, 1000);
    m.venc->thread_count = 1;
    if (spec.codec == "libvpx") m.venc->bit_rate = 200000;
    // Containers with this flag keep codec headers in the stream parameters rather than in the
    // packets. The encoder has to know before it opens, as the parameters are copied from it
    // afterwards.
    if (m.fmt->oformat->flags & AVFMT_GLOBALHEADER) m.venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // These are private options of the encoder. One that lacks them returns an error, which is not
    // checked, so the same lines serve codecs with and without a preset or crf.
    av_opt_set(m.venc->priv_data, "preset", "ultrafast", 0);
    av_opt_set_int(m.venc->priv_data, "crf", 16, 0);
    if (spec.keyframe_interval > 0) m.venc->gop_size = spec.keyframe_interval;
    // x264's ultrafast preset turns B-frames off, so they need an explicit count.
    if (spec.b_frames) m.venc->max_b_frames = 2;
    check(avcodec_open2(m.venc.get(), video_codec, nullptr), video_codec->name);
    // Opens a mono 16 kHz encoder and adds its stream. Streams are numbered in the order they are
    // added, so calling this before or after the video stream is created decides which one comes
    // first. An encoder named in the spec must accept interleaved 16-bit samples; the default AAC
    // one takes planar floats.
    const auto add_audio = [&] {
        const AVCodec* aac = spec.audio_codec.empty() ? avcodec_find_encoder(AV_CODEC_ID_AAC)
                                                      : avcodec_find_encoder_by_name(spec.audio_codec.c_str());
        if (!aac) throw std::runtime_error("no encoder " + spec.audio_codec);
        m.aenc.reset(avcodec_alloc_context3(aac));
        m.aenc->sample_rate = 16000;
        m.aenc->sample_fmt = spec.audio_codec.empty() ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
        av_channel_layout_default(&m.aenc->ch_layout, 1);
        m.aenc->bit_rate = 32000;
        m.aenc->time_base = {1, 16000};
        if (m.fmt->oformat->flags & AVFMT_GLOBALHEADER) m.aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(m.aenc.get(), aac, nullptr), "aac");
        m.ast = avformat_new_stream(m.fmt.get(), nullptr);
        check(avcodec_parameters_from_context(m.ast->codecpar, m.aenc.get()), "aac parameters");
        m.ast->time_base = m.aenc->time_base;
    };
    if (spec.audio && spec.audio_first) add_audio();
    m.vst = avformat_new_stream(m.fmt.get(), nullptr);
    check(avcodec_parameters_from_context(m.vst->codecpar, m.venc.get()), "h264 parameters");
    // Only a request: the muxer may choose another time base when the header is written.
    m.vst->time_base = time_base;
    if (spec.rotation != 0 || spec.mirrored) {
        // A display matrix is 3 x 3 values of 32 bits, hence 9 * 4 bytes.
        auto* matrix = reinterpret_cast<int32_t*>(av_stream_new_side_data(m.vst, AV_PKT_DATA_DISPLAYMATRIX, 9 * 4));
        av_display_rotation_set(matrix, spec.rotation);  // read back as -rotation: a clockwise turn
        // The flip edits the matrix filled by the call above, so it has to come second. For a
        // mirrored clip without a turn, that call supplied the identity matrix.
        if (spec.mirrored) av_display_matrix_flip(matrix, 1, 0);
    }
    if (spec.audio && !spec.audio_first) add_audio();
    if (spec.tagged) {
        av_dict_set(&m.fmt->metadata, "creation_time", "2024-01-01T10:00:00Z", 0);
        av_dict_set(&m.fmt->metadata, "location", "+41.0082+028.9784/", 0);
        av_dict_set(&m.vst->metadata, "creation_time", "2024-01-01T10:00:00Z", 0);
    }
    check(avio_open(&m.fmt->pb, path.c_str(), AVIO_FLAG_WRITE), "open");
    av::Dicts options;
    check(av_dict_parse_string(options.data(), spec.muxer_options.c_str(), "=", ":", 0), "muxer options");
    // From here on the streams' time bases are final. Options the muxer did not recognise stay in
    // the dictionary and raise no error.
    check(avformat_write_header(m.fmt.get(), options.data()), "header");

    const av::FramePtr frame(av_frame_alloc());
    frame->format = pixel_format;
    frame->width = spec.width;
    frame->height = spec.height;
    check(av_frame_get_buffer(frame.get(), 0), "frame");
    const av::SwsPtr sws(sws_getContext(spec.width, spec.height, AV_PIX_FMT_RGB24, spec.width, spec.height,
                                        pixel_format, SWS_BICUBIC, nullptr, nullptr, nullptr));
    // swscale reads rows in whole blocks: the picture goes through a buffer with room after it.
    cv::Mat padded(spec.height + 64, spec.width + 64, CV_8UC3, cv::Scalar::all(0));
    std::int64_t end_ms = 0;
    for (int i = 0; i < spec.frames; ++i) {
        spec_render_into(spec, i, padded(cv::Rect(0, 0, spec.width, spec.height)));
        // The encoder may still hold a reference to the previous picture. This gives the frame its
        // own buffer in that case, so that drawing the next picture does not change one waiting to
        // be encoded.
        check(av_frame_make_writable(frame.get()), "writable");
        const uint8_t* planes[4] = {padded.data, nullptr, nullptr, nullptr};
        const int strides[4] = {int(padded.step), 0, 0, 0};
        sws_scale(sws.get(), planes, strides, 0, spec.height, frame->data, frame->linesize);
        // Tick timestamps win over millisecond ones, and computed times are used when neither is
        // given. A list must hold at least spec.frames entries, since it is indexed by frame.
        frame->pts = ticks                 ? spec.pts_ticks[i]
                     : spec.pts_ms.empty() ? std::llround(i * 1000.0 / spec.fps)
                                           : spec.pts_ms[i];
        // The end of the latest frame, which sets the length of the sound: 10 frames at 15 fps end
        // at 600 + 67 = 667 ms.
        end_ms = av_rescale_q(frame->pts, time_base, {1, 1000}) + std::llround(1000.0 / spec.fps);
        check(avcodec_send_frame(m.venc.get(), frame.get()), "send");
        m.drain(m.venc.get(), m.vst);
    }
    // A null frame tells the encoder that no more input follows, so the drain below also gets the
    // packets it was holding back for lookahead or reordering.
    check(avcodec_send_frame(m.venc.get(), nullptr), "flush");
    m.drain(m.venc.get(), m.vst);

    // The sound is encoded after the whole picture track; av_interleaved_write_frame does the
    // ordering between the two streams.
    if (m.aenc) {
        const av::FramePtr a(av_frame_alloc());
        // Encoders that accept frames of any length, such as PCM, report a frame size of 0 and get
        // 1024 samples at a time.
        const int per = m.aenc->frame_size > 0 ? m.aenc->frame_size : 1024;
        // 16 samples per millisecond at 16 kHz. Frames are sent whole, so the tone can run past
        // the end by less than one frame: 667 ms is 10672 samples, sent as 11 frames of 1024, or
        // 11264.
        const std::int64_t total = end_ms * 16;
        for (std::int64_t at = 0; at < total; at += per) {
            // Each round gets a fresh buffer, because the encoder may still refer to the last one.
            av_frame_unref(a.get());
            a->format = m.aenc->sample_fmt;
            a->nb_samples = per;
            a->sample_rate = 16000;
            av_channel_layout_default(&a->ch_layout, 1);
            check(av_frame_get_buffer(a.get(), 0), "audio frame");
            for (int k = 0; k < per; ++k) {
                // The phase comes from the sample's position in the whole clip, so the tone
                // continues without a jump from one frame to the next.
                const double v = 0.3 * std::sin(2 * M_PI * 440 * double(at + k) / 16000);
                if (m.aenc->sample_fmt == AV_SAMPLE_FMT_S16)
                    reinterpret_cast<int16_t*>(a->data[0])[k] = int16_t(v * 32767);
                else reinterpret_cast<float*>(a->data[0])[k] = float(v);
            }
            a->pts = at;
            check(avcodec_send_frame(m.aenc.get(), a.get()), "audio send");
            m.drain(m.aenc.get(), m.ast);
        }
        check(avcodec_send_frame(m.aenc.get(), nullptr), "audio flush");
        m.drain(m.aenc.get(), m.ast);
    }
    check(av_write_trailer(m.fmt.get()), "trailer");
}

// No encoder is involved: the stream parameters are filled in by hand, so the claimed size costs
// no picture memory here, however large it is. Three keyframe packets follow at 0, 40 and 80 ms.
void write_claimed_clip(const std::string& path, int width, int height) {
    av_log_set_level(AV_LOG_FATAL);
    Muxer m;
    m.open(path, "matroska");
    AVStream* st = avformat_new_stream(m.fmt.get(), nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_MPEG4;
    st->codecpar->width = width;
    st->codecpar->height = height;
    st->time_base = {1, 1000};
    check(avio_open(&m.fmt->pb, path.c_str(), AVIO_FLAG_WRITE), "open");
    check(avformat_write_header(m.fmt.get(), nullptr), "header");
    for (int i = 0; i < 3; ++i) {
        // The write below takes over the packet's data, so each round allocates it anew.
        av_new_packet(m.pkt.get(), 64);
        std::memset(m.pkt->data, 0x5A, 64);
        m.pkt->pts = m.pkt->dts = av_rescale_q(i * 40, {1, 1000}, st->time_base);
        m.pkt->stream_index = 0;
        m.pkt->flags = AV_PKT_FLAG_KEY;
        check(av_interleaved_write_frame(m.fmt.get(), m.pkt.get()), "write");
    }
    check(av_write_trailer(m.fmt.get()), "trailer");
}

// Copies packets without decoding them, from the one stream FFmpeg ranks best for the kind. Any
// kind other than "audio" means video. A file without such a stream gives an empty result, not an
// exception.
StreamPackets read_stream_packets(const std::string& path, const std::string& kind) {
    StreamPackets out;
    const av::InputPtr fmt = open_input(path);
    check(avformat_find_stream_info(fmt.get(), nullptr), "info");
    const int index =
        av_find_best_stream(fmt.get(), kind == "audio" ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index >= 0) {
        const AVStream* st = fmt->streams[index];
        out.width = st->codecpar->width;
        out.height = st->codecpar->height;
        size_t size = 0;
        // FFmpeg reports the angle counterclockwise, so it is negated, rounded to quarter turns
        // and brought into 0 to 3. A reading of -90 gives 1 and thus 90; a reading of 90 gives -1,
        // then 3 after adding 4, and thus 270.
        if (const uint8_t* sd = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size))
            out.rotation =
                int(((std::lround(-av_display_rotation_get(reinterpret_cast<const int32_t*>(sd)) / 90.0) % 4 + 4) % 4) *
                    90);
        const av::PacketPtr pkt(av_packet_alloc());
        while (av_read_frame(fmt.get(), pkt.get()) >= 0) {
            if (pkt->stream_index == index) {
                out.data.emplace_back(pkt->data, pkt->data + pkt->size);
                out.pts.push_back(av_rescale_q(pkt->pts, st->time_base, {1, 1000}));
                out.pos.push_back(pkt->pos);
            }
            av_packet_unref(pkt.get());
        }
    }
    return out;
}

std::vector<std::string> file_tags(const std::string& path) {
    std::vector<std::string> tags;
    const av::InputPtr fmt = open_input(path);
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, which makes av_dict_get walk
    // the dictionary. The container's tags come first, then each stream's, and a tag present in
    // both is listed twice.
    const auto add = [&](const AVDictionary* d) {
        const AVDictionaryEntry* e = nullptr;
        while ((e = av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX))) tags.push_back(std::string(e->key) + "=" + e->value);
    };
    add(fmt->metadata);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) add(fmt->streams[i]->metadata);
    return tags;
}

// Frames come in the order the decoder puts out, and the display matrix is not applied. Unlike
// read_stream_packets, this throws when the file has no video stream.
std::vector<cv::Mat> decode_frames(const std::string& path, std::vector<std::int64_t>* pts_ms) {
    std::vector<cv::Mat> frames;
    const av::InputPtr fmt = open_input(path);
    check(avformat_find_stream_info(fmt.get(), nullptr), "info");
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    check(index, "video stream");
    AVStream* st = fmt->streams[index];
    const av::CodecPtr dec(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(dec.get(), st->codecpar);
    dec->pkt_timebase = st->time_base;
    check(avcodec_open2(dec.get(), codec, nullptr), "decoder");
    const av::PacketPtr pkt(av_packet_alloc());
    const av::FramePtr f(av_frame_alloc());
    av::SwsPtr sws;
    // Takes every frame the decoder has ready. Any result other than 0 ends the loop, including a
    // decoding error, so damaged packets show up as fewer frames rather than as an exception.
    const auto receive = [&] {
        while (avcodec_receive_frame(dec.get(), f.get()) == 0) {
            // The cached call either returns the context it was given or frees it and makes
            // another when size or format changed. Ownership is released to it first so the old
            // context is not freed twice.
            sws.reset(sws_getCachedContext(sws.release(), f->width, f->height, AVPixelFormat(f->format), f->width,
                                           f->height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr));
            // swscale writes rows in whole blocks, past the end of a small one.
            cv::Mat buffer(f->height + 8, f->width + 64, CV_8UC3);
            uint8_t* planes[4] = {buffer.data, nullptr, nullptr, nullptr};
            int strides[4] = {int(buffer.step), 0, 0, 0};
            sws_scale(sws.get(), f->data, f->linesize, 0, f->height, planes, strides);
            // The clone drops the padding, leaving a compact picture of exactly the frame's size.
            frames.push_back(buffer(cv::Rect(0, 0, f->width, f->height)).clone());
            if (pts_ms) pts_ms->push_back(av_rescale_q(f->best_effort_timestamp, st->time_base, {1, 1000}));
        }
    };
    while (av_read_frame(fmt.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == index) {
            avcodec_send_packet(dec.get(), pkt.get());
            receive();
        }
        av_packet_unref(pkt.get());
    }
    // A null packet flushes the decoder; without it the last frames of a clip with reordered
    // pictures would be missing.
    avcodec_send_packet(dec.get(), nullptr);
    receive();
    return frames;
}

// t runs from 0 at the first frame to 1 at the last, and stays 0 for a single frame, where the
// division would be by zero.
cv::Rect2d PanningCamera::view(int frame) const {
    const double t = frames > 1 ? double(frame) / (frames - 1) : 0.0;
    // One non-empty view is enough to select this path, and both are then used as end points, so
    // they need to be set together.
    if (!first_view.empty() || !last_view.empty())
        return {first_view.x + (last_view.x - first_view.x) * t, first_view.y + (last_view.y - first_view.y) * t,
                first_view.width + (last_view.width - first_view.width) * t,
                first_view.height + (last_view.height - first_view.height) * t};
    const double aspect = double(width) / height;
    // Zooms in from 85 % to 65 % of the photo's width while panning from left to right.
    double w = photo.cols * (0.85 - 0.2 * t), h = w / aspect;
    // Flat photos would not hold the full height, so the height is capped and the width follows.
    // For a 1000 x 600 photo and a 64 x 48 frame, the first view would be 850 x 637.5 and becomes
    // 760 x 570.
    if (h > photo.rows * 0.95) {
        h = photo.rows * 0.95;
        w = h * aspect;
    }
    // The offsets are shares of the room left over, so the view stays inside the photo: from the
    // left edge to the right one, and from 30 % to 70 % of the spare height.
    const double x = (photo.cols - w) * t;
    const double y = (photo.rows - h) * (0.3 + 0.4 * t);
    return {x, y, w, h};
}

// The matrix maps photo to frame as (x - v.x) * s. The horizontal scale serves both axes, so a
// view of another aspect would not fill the frame exactly. Points outside the photo repeat its
// edge pixels.
cv::Mat PanningCamera::render(int frame) const {
    const cv::Rect2d v = view(frame);
    const double s = width / v.width;
    const cv::Matx23d m(s, 0, -v.x * s, 0, s, -v.y * s);
    cv::Mat out;
    cv::warpAffine(photo, out, m, cv::Size(width, height), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    // The jolt falls mid-period: with jolt_every 10 it hits frames 5, 15, 25. The one-row kernel
    // averages sideways only, and its weights add up to 1, so brightness is kept.
    if (jolt_every > 0 && frame % jolt_every == jolt_every / 2) {
        const cv::Mat kernel = cv::Mat::ones(1, jolt_blur, CV_32F) / float(jolt_blur);
        cv::filter2D(out, out, -1, kernel);
    }
    return out;
}

// Rounds the boxes from faces_at to whole pixels before clipping them, and drops those with no
// width or height left.
FaceList PanningCamera::faces_in(int frame) const {
    FaceList out;
    for (const FaceInFrame& f : faces_at(frame)) {
        const int x1 = std::max(0, int(std::lround(f.box.x))), y1 = std::max(0, int(std::lround(f.box.y)));
        const int x2 = std::min(width, int(std::lround(f.box.br().x))),
                  y2 = std::min(height, int(std::lround(f.box.br().y)));
        if (x2 > x1 && y2 > y1) out.push_back({x1, y1, x2, y2});
    }
    return out;
}

// Uses the same view and scale as render, so the boxes lie on the faces it draws. A face's index
// survives even when others are out of view, which lets callers follow it over frames.
std::vector<FaceInFrame> PanningCamera::faces_at(int frame) const {
    const cv::Rect2d v = view(frame);
    const double s = width / v.width;
    std::vector<FaceInFrame> out;
    for (std::size_t k = 0; k < faces.size(); ++k) {
        const FaceBox& b = faces[k];
        const cv::Rect2d box((b.x1 - v.x) * s, (b.y1 - v.y) * s, (b.x2 - b.x1) * s, (b.y2 - b.y1) * s);
        const cv::Rect2d inside = box & cv::Rect2d(0, 0, width, height);
        // A box reaching 10 px of its 40 past the left edge has a share of 0.75. Faces wholly
        // outside, and boxes without area, are left out, so the division is never by zero.
        if (inside.area() > 0) out.push_back({int(k), box, inside.area() / box.area()});
    }
    return out;
}

// First marks each face in each frame as covered or not, then scans every face's row of marks for
// short gaps. Frames missing from regions count as having nothing treated.
Coverage measure_coverage(const PanningCamera& camera, const std::map<std::int64_t, FaceList>& regions,
                          double min_inside, int min_side) {
    Coverage c;
    // Per face and frame: -1 not counted, 0 uncovered, 1 covered.
    std::vector<std::vector<int>> state(camera.faces.size(), std::vector<int>(std::max(0, camera.frames), -1));
    const cv::Rect frame_rect(0, 0, camera.width, camera.height);
    for (int f = 0; f < camera.frames; ++f) {
        cv::Mat1b mask(camera.height, camera.width, uchar(0));
        if (const auto it = regions.find(f); it != regions.end())
            for (const FaceBox& r : it->second) mask(cv::Rect(r.x1, r.y1, r.x2 - r.x1, r.y2 - r.y1) & frame_rect) = 255;
        for (const FaceInFrame& face : camera.faces_at(f)) {
            if (std::min(face.box.width, face.box.height) < min_side || face.inside < min_inside) continue;
            const cv::Rect inside = cv::Rect(face.box) & frame_rect;
            if (inside.empty()) continue;
            int& slot = state[face.face][f];
            // Counting in the mask means overlapping regions are not counted twice. Of a 20 x 20
            // inside part, at least 320 of the 400 pixels must be treated.
            slot = cv::countNonZero(mask(inside)) >= 0.8 * inside.area() ? 1 : 0;
            ++c.faces;
            c.covered += slot;
        }
    }
    for (const std::vector<int>& s : state) {
        for (int f = 0; f < camera.frames;) {
            if (s[f] != 0) {
                ++f;
                continue;
            }
            int end = f;
            while (end < camera.frames && s[end] == 0) ++end;
            // A gap counts only with a covered frame directly on both sides: 1 0 0 1 is one blink,
            // while a gap at the clip's start or end, next to an uncounted frame, or longer than 5
            // frames is none.
            if (f > 0 && s[f - 1] == 1 && end < camera.frames && s[end] == 1 && end - f <= 5) ++c.blinks;
            f = end;
        }
    }
    return c;
}

// Builds two masks per frame, one of the grown face boxes and one of the treated regions, and
// counts what lies in the second but not the first.
Ghosts measure_ghosts(const PanningCamera& camera, const std::map<std::int64_t, FaceList>& regions, double reach) {
    Ghosts g;
    const cv::Rect frame_rect(0, 0, camera.width, camera.height);
    for (const auto& [f, list] : regions) {
        if (list.empty()) continue;
        cv::Mat1b near(camera.height, camera.width, uchar(0)), treated(camera.height, camera.width, uchar(0));
        std::vector<cv::Rect> reaches;
        for (const FaceInFrame& face : camera.faces_at(int(f))) {
            const cv::Rect2d& b = face.box;
            // With reach 0.5, a 20 x 30 box at (100, 50) grows by 10 and 15 px on each side, to
            // (90, 35) up to (130, 95). Rounding goes outwards, in the treated regions' favour.
            const cv::Rect r(cv::Point(int(std::floor(b.x - reach * b.width)), int(std::floor(b.y - reach * b.height))),
                             cv::Point(int(std::ceil(b.br().x + reach * b.width)),
                                       int(std::ceil(b.br().y + reach * b.height))));
            reaches.push_back(r);
            near(r & frame_rect) = 255;
        }
        for (const FaceBox& box : list) {
            const cv::Rect r = cv::Rect(box.x1, box.y1, box.x2 - box.x1, box.y2 - box.y1) & frame_rect;
            treated(r) = 255;
            bool close = false;
            // Touching one face's reach is enough to keep a region out of the box count; its parts
            // beyond the reach still add to the pixels.
            for (const cv::Rect& n : reaches) close = close || (n & r).area() > 0;
            if (!close && r.area() > 0) ++g.boxes;
        }
        const int far = cv::countNonZero(treated & ~near);
        g.pixels += far;
        g.frames += far > 0;
    }
    return g;
}

// Averages over face-frames, so a face weighs in once for each frame it shows in. Cut faces count
// with their whole box.
double mean_face_area(const PanningCamera& camera) {
    double sum = 0;
    int n = 0;
    for (int f = 0; f < camera.frames; ++f)
        for (const FaceInFrame& face : camera.faces_at(f)) {
            sum += face.box.area();
            ++n;
        }
    return n ? sum / n : 0.0;
}

// On false the camera may already be changed: the photo and an empty face list are set before it
// is known whether the file has rows for this name. The jolts and the first and last views are
// left as they were.
bool shared_photo_camera(const std::string& name, int width, int height, int frames, PanningCamera& camera) {
    const std::string dir = shared_path("faces/");
    if (dir.empty()) return false;
    const cv::Mat bgr = cv::imread(dir + name);
    std::ifstream csv(dir + "boxes.csv");
    if (bgr.empty() || !csv) return false;
    cv::cvtColor(bgr, camera.photo, cv::COLOR_BGR2RGB);
    camera.faces.clear();
    std::string line;
    while (std::getline(csv, line)) {
        // The comma makes the whole name match, not just its beginning. A row "a.jpg,10,20,50,80"
        // gives x1 10, y1 20, x2 50, y2 80; anything after the fourth number is ignored.
        if (!line.starts_with(name + ",")) continue;
        std::stringstream fields(line.substr(name.size() + 1));
        FaceBox b;
        char comma;
        fields >> b.x1 >> comma >> b.y1 >> comma >> b.x2 >> comma >> b.y2;
        camera.faces.push_back(b);
    }
    camera.width = width;
    camera.height = height;
    camera.frames = frames;
    return !camera.faces.empty();
}

bool group_photo_camera(int width, int height, int frames, PanningCamera& camera) {
    return shared_photo_camera("wider_val_12_Group_Group_12_Group_Group_12_10.jpg", width, height, frames, camera);
}

}  // namespace gizlova::testing
