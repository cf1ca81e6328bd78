#include "video/video_codec.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "imaging/image_io.h"

namespace gizlova {

struct CopiedPacket {
    const AVPacket* packet = nullptr;
    int input_stream = -1;
};

namespace {

std::string av_text(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

bool too_large(int w, int h) {
    return w > kMaxVideoSide || h > kMaxVideoSide || std::int64_t(w) * h > kMaxVideoPixels;
}

// FFmpeg's own log lines (the encoder's statistics, a damaged packet's details) would break
// the progress line; failures reach the user through VideoError and the damaged-packet count.
void quiet_ffmpeg_log() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

// FFmpeg's and x264's worker threads synchronise in code ThreadSanitizer cannot see: in such a
// build they run on the calling thread, so its reports are about the project's own threads.
int codec_threads() {
#if defined(__SANITIZE_THREAD__)
    return 1;
#else
    return 0;  // as many as the codec finds useful
#endif
}

std::string size_text(int w, int h) { return std::to_string(w) + " x " + std::to_string(h); }

// Clockwise turn (0, 90, 180, 270) that makes the stream's frames upright.
int stream_rotation(const AVStream* st) {
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!matrix || size < 9 * sizeof(int32_t)) return 0;
    const double ccw = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(ccw)) return 0;
    const long turn = std::lround(-ccw / 90.0);
    return int(((turn % 4) + 4) % 4) * 90;
}

// The colour matrix of a frame's YUV: its own when tagged, otherwise BT.709 for HD and BT.601 below.
int colour_matrix(AVColorSpace space, int height) {
    switch (space) {
        case AVCOL_SPC_BT709: return SWS_CS_ITU709;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
        case AVCOL_SPC_FCC: return SWS_CS_FCC;
        case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
        default: return height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

}  // namespace

bool is_matroska_path(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".mkv";
}

// ---------------------------------------------------------------------------------------------
// Reading

struct VideoReader::Impl {
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    SwsContext* to_rgb = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVStream* stream = nullptr;
    VideoInfo info;
    AVRational frame_rate{0, 1};
    AVColorSpace colour_space = AVCOL_SPC_UNSPECIFIED;
    bool draining = false;
    bool ended = false;
    std::int64_t last_pts = AV_NOPTS_VALUE;
    std::int64_t frame_step = 1;  // one frame's duration in the stream's time base
    int damaged = 0;
    int stored_width = 0, stored_height = 0;  // before the turn

    ~Impl() {
        sws_freeContext(to_rgb);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }

    void open(const std::string& path) {
        quiet_ffmpeg_log();
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) throw VideoError("dosya bulunamadı ya da düz bir dosya değil");
        if (const int err = avformat_open_input(&format, path.c_str(), nullptr, nullptr); err < 0)
            throw VideoError("video olarak okunamadı (" + av_text(err) + ")");
        // Refuse oversized frames before any decoder (stream probing included) allocates one.
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            const AVCodecParameters* par = format->streams[i]->codecpar;
            if (par->codec_type == AVMEDIA_TYPE_VIDEO && too_large(par->width, par->height))
                throw VideoError("video karesi çok büyük: " + size_text(par->width, par->height) + " (en çok " +
                                 size_text(7680, 4320) + ")");
        }
        std::vector<AVDictionary*> probe_options(format->nb_streams, nullptr);
        for (AVDictionary*& options : probe_options)
            av_dict_set_int(&options, "max_pixels", kMaxVideoPixels, 0);
        const int probed = avformat_find_stream_info(format, probe_options.data());
        for (AVDictionary*& options : probe_options) av_dict_free(&options);
        if (probed < 0) {
            const bool has_video = std::any_of(format->streams, format->streams + format->nb_streams, [](const AVStream* st) {
                return st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
            });
            if (probed == AVERROR_EOF && has_video) throw VideoError("videoda okunabilen kare yok");
            throw VideoError("video olarak okunamadı (" + av_text(probed) + ")");
        }

        const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index < 0) throw VideoError("dosyada video akışı yok");
        stream = format->streams[index];
        const AVCodecParameters* par = stream->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (!codec) throw VideoError(std::string("desteklenmeyen video kodeği: ") + avcodec_get_name(par->codec_id));
        if (par->width <= 0 || par->height <= 0) throw VideoError("video karesinin boyutu okunamadı");
        if (too_large(par->width, par->height))
            throw VideoError("video karesi çok büyük: " + size_text(par->width, par->height));

        decoder = avcodec_alloc_context3(codec);
        if (!decoder || avcodec_parameters_to_context(decoder, par) < 0) throw VideoError("video çözücüsü kurulamadı");
        decoder->max_pixels = kMaxVideoPixels;
        decoder->pkt_timebase = stream->time_base;
        decoder->thread_count = codec_threads();
        if (const int err = avcodec_open2(decoder, codec, nullptr); err < 0)
            throw VideoError(std::string("desteklenmeyen video kodeği: ") + avcodec_get_name(par->codec_id) + " (" +
                             av_text(err) + ")");
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!packet || !frame) throw VideoError("bellek yetmedi");

        stored_width = par->width;
        colour_space = par->color_space;
        stored_height = par->height;
        info.rotation = stream_rotation(stream);
        const bool sideways = info.rotation == 90 || info.rotation == 270;
        info.width = sideways ? par->height : par->width;
        info.height = sideways ? par->width : par->height;
        info.time_base_num = stream->time_base.num;
        info.time_base_den = stream->time_base.den;
        frame_rate = av_guess_frame_rate(format, stream, nullptr);
        if (frame_rate.num <= 0 || frame_rate.den <= 0) frame_rate = {25, 1};
        info.frame_rate = av_q2d(frame_rate);
        frame_step = std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(frame_rate), stream->time_base));
        info.frame_count = std::max<std::int64_t>(0, stream->nb_frames);
        if (stream->duration > 0) info.duration = double(stream->duration) * av_q2d(stream->time_base);
        else if (format->duration > 0) info.duration = double(format->duration) / AV_TIME_BASE;
        info.codec = avcodec_get_name(par->codec_id);
        info.video_stream = index;
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            AVStream* st = format->streams[i];
            if (int(i) == index) continue;
            if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                info.audio_streams.push_back(int(i));
                info.audio_codecs.push_back(avcodec_get_name(st->codecpar->codec_id));
            } else {
                st->discard = AVDISCARD_ALL;
            }
        }
    }

    void convert(cv::Mat& rgb) {
        const int w = frame->width, h = frame->height;
        if (w <= 0 || h <= 0 || too_large(w, h)) throw VideoError("video karesinin boyutu geçersiz: " + size_text(w, h));
        const auto pixel_format = AVPixelFormat(frame->format);
        to_rgb = sws_getCachedContext(to_rgb, w, h, pixel_format, stored_width, stored_height, AV_PIX_FMT_RGB24,
                                      SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!to_rgb) throw VideoError("video karesi dönüştürülemedi");
        const bool full_range = frame->color_range == AVCOL_RANGE_JPEG || pixel_format == AV_PIX_FMT_YUVJ420P ||
                                pixel_format == AV_PIX_FMT_YUVJ422P || pixel_format == AV_PIX_FMT_YUVJ444P;
        const int* coefficients = sws_getCoefficients(colour_matrix(frame->colorspace, h));
        sws_setColorspaceDetails(to_rgb, coefficients, full_range ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);
        // swscale's vector code may write a little past the end of the last row: two spare rows.
        // Cleared, since it can leave pixels of the frame unwritten (seen at 128 x 96): stale
        // memory must not reach the detector or the output.
        cv::Mat buffer(stored_height + 2, stored_width, CV_8UC3, cv::Scalar::all(0));
        cv::Mat stored = buffer.rowRange(0, stored_height);
        uint8_t* planes[4] = {stored.data, nullptr, nullptr, nullptr};
        int strides[4] = {int(stored.step), 0, 0, 0};
        sws_scale(to_rgb, frame->data, frame->linesize, 0, h, planes, strides);
        switch (info.rotation) {
            case 90: cv::rotate(stored, rgb, cv::ROTATE_90_CLOCKWISE); break;
            case 180: cv::rotate(stored, rgb, cv::ROTATE_180); break;
            case 270: cv::rotate(stored, rgb, cv::ROTATE_90_COUNTERCLOCKWISE); break;
            default: rgb = stored; break;
        }
    }

    bool read(cv::Mat& rgb, std::int64_t& pts, const std::function<void(const CopiedPacket&)>& on_audio) {
        int read_errors = 0;
        while (!ended) {
            const int got = avcodec_receive_frame(decoder, frame);
            if (got == 0) {
                std::int64_t t = frame->best_effort_timestamp;
                if (t == AV_NOPTS_VALUE) t = last_pts == AV_NOPTS_VALUE ? 0 : last_pts + frame_step;
                // Timestamps must rise for the encoder; a repeated one moves up by the least step.
                if (last_pts != AV_NOPTS_VALUE && t <= last_pts) t = last_pts + 1;
                last_pts = t;
                convert(rgb);
                av_frame_unref(frame);
                pts = t;
                return true;
            }
            if (got == AVERROR_EOF) {
                ended = true;
                break;
            }
            if (got != AVERROR(EAGAIN)) {
                ++damaged;  // a picture the decoder could not rebuild
                continue;
            }
            if (draining) {
                ended = true;
                break;
            }
            const int status = av_read_frame(format, packet);
            if (status == AVERROR_EOF || (status < 0 && format->pb && avio_feof(format->pb))) {
                avcodec_send_packet(decoder, nullptr);
                draining = true;
                continue;
            }
            if (status < 0) {
                ++damaged;
                if (++read_errors > 1000) throw VideoError("video okunamıyor (" + av_text(status) + ")");
                continue;
            }
            read_errors = 0;
            if (packet->stream_index == info.video_stream) {
                if (packet->flags & AV_PKT_FLAG_CORRUPT) {
                    ++damaged;
                } else if (const int sent = avcodec_send_packet(decoder, packet); sent < 0 && sent != AVERROR(EAGAIN)) {
                    ++damaged;
                }
            } else if (on_audio && std::find(info.audio_streams.begin(), info.audio_streams.end(),
                                             packet->stream_index) != info.audio_streams.end()) {
                on_audio(CopiedPacket{packet, packet->stream_index});
            }
            av_packet_unref(packet);
        }
        return false;
    }
};

VideoReader::VideoReader(const std::string& path) : impl_(std::make_unique<Impl>()) { impl_->open(path); }
VideoReader::~VideoReader() = default;
const VideoInfo& VideoReader::info() const { return impl_->info; }
bool VideoReader::read(cv::Mat& rgb, std::int64_t& pts, const std::function<void(const CopiedPacket&)>& on_audio) {
    return impl_->read(rgb, pts, on_audio);
}
int VideoReader::damaged_packets() const { return impl_->damaged; }

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

int write_to_fd(void* opaque, uint8_t* data, int size) {
    const int fd = *static_cast<int*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return AVERROR(n < 0 ? errno : ENOSPC);
        done += int(n);
    }
    return size;
}

int64_t seek_fd(void* opaque, int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

}  // namespace

struct VideoWriter::Impl {
    std::string output_path;
    TemporaryFile temp;
    bool finished = false;
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    AVCodecContext* encoder = nullptr;
    SwsContext* to_yuv = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    AVStream* video = nullptr;
    std::vector<int> audio_out;  // output stream per input stream index, -1 for none
    std::vector<AVRational> input_time_bases;
    std::int64_t written = 0;
    // Each frame's duration (up to the next frame), by timestamp, for its packet: MP4 cuts a
    // last sample without one out of the edit list, losing the last frame.
    std::map<std::int64_t, std::int64_t> durations;
    std::int64_t previous_pts = AV_NOPTS_VALUE;
    std::int64_t last_duration = 1;

    ~Impl() {
        sws_freeContext(to_yuv);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&encoder);
        if (format) avformat_free_context(format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (temp.fd >= 0) ::close(temp.fd);
        if (!finished && !temp.path.empty()) ::unlink(temp.path.c_str());
    }

    void open(const std::string& path, const VideoReader::Impl& in, int crf) {
        output_path = path;
        const bool mkv = is_matroska_path(path);
        const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
        if (!h264) throw VideoError("H.264 kodlayıcısı (libx264) bulunamadı");
        try {
            temp = create_temporary_beside(path);
        } catch (const ImageError& e) {
            throw VideoError(std::string("çıktı dosyası oluşturulamadı: ") + e.what());
        }
        if (avformat_alloc_output_context2(&format, nullptr, mkv ? "matroska" : "mp4", temp.path.c_str()) < 0 || !format)
            throw VideoError("çıktı biçimi kurulamadı");
        constexpr int kBuffer = 1 << 16;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
        io = buffer ? avio_alloc_context(buffer, kBuffer, 1, &temp.fd, nullptr, write_to_fd, seek_fd) : nullptr;
        if (!io) {
            av_free(buffer);
            throw VideoError("bellek yetmedi");
        }
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;

        // 4:2:0 needs even sides: an odd last row or column is left out.
        const int width = in.info.width & ~1, height = in.info.height & ~1;
        if (width < 2 || height < 2) throw VideoError("video karesi kodlanamayacak kadar küçük");
        encoder = avcodec_alloc_context3(h264);
        if (!encoder) throw VideoError("bellek yetmedi");
        encoder->width = width;
        encoder->height = height;
        encoder->pix_fmt = AV_PIX_FMT_YUV420P;
        encoder->time_base = in.stream->time_base;
        last_duration = in.frame_step;
        encoder->framerate = in.frame_rate;
        AVRational sar = in.stream->codecpar->sample_aspect_ratio;
        if (sar.num > 0 && (in.info.rotation == 90 || in.info.rotation == 270)) sar = av_inv_q(sar);
        encoder->sample_aspect_ratio = sar.num > 0 ? sar : AVRational{1, 1};
        const int matrix = colour_matrix(in.colour_space, in.info.height);
        encoder->colorspace = matrix == SWS_CS_ITU709 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
        encoder->color_range = AVCOL_RANGE_MPEG;
        encoder->thread_count = codec_threads();
        if (format->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set_int(encoder->priv_data, "crf", crf, 0);
        if (const int err = avcodec_open2(encoder, h264, nullptr); err < 0)
            throw VideoError("H.264 kodlayıcısı açılamadı (" + av_text(err) + ")");

        video = avformat_new_stream(format, nullptr);
        if (!video || avcodec_parameters_from_context(video->codecpar, encoder) < 0)
            throw VideoError("çıktı akışı kurulamadı");
        video->time_base = encoder->time_base;
        video->avg_frame_rate = in.frame_rate;

        audio_out.assign(in.format->nb_streams, -1);
        for (unsigned i = 0; i < in.format->nb_streams; ++i) input_time_bases.push_back(in.format->streams[i]->time_base);
        for (const int index : in.info.audio_streams) {
            const AVStream* source = in.format->streams[index];
            const AVCodecID id = source->codecpar->codec_id;
            if (avformat_query_codec(format->oformat, id, FF_COMPLIANCE_NORMAL) != 1)
                throw VideoError(std::string("ses akışı (") + avcodec_get_name(id) + ") " + (mkv ? "MKV" : "MP4") +
                                 " dosyasına olduğu gibi kopyalanamıyor" + (mkv ? "" : "; çıktı adını .mkv ile verin"));
            AVStream* copy = avformat_new_stream(format, nullptr);
            if (!copy || avcodec_parameters_copy(copy->codecpar, source->codecpar) < 0)
                throw VideoError("ses akışı kurulamadı");
            copy->codecpar->codec_tag = 0;
            copy->time_base = source->time_base;
            copy->disposition = source->disposition;
            audio_out[index] = copy->index;
        }

        AVDictionary* options = nullptr;
        if (!mkv) av_dict_set(&options, "movflags", "+faststart", 0);
        const int header = avformat_write_header(format, &options);
        av_dict_free(&options);
        if (header < 0) throw VideoError("çıktı dosyası yazılamadı (" + av_text(header) + ")");

        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (!frame || !packet) throw VideoError("bellek yetmedi");
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = width;
        frame->height = height;
        if (av_frame_get_buffer(frame, 0) < 0) throw VideoError("bellek yetmedi");
        to_yuv = sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                nullptr, nullptr);
        if (!to_yuv) throw VideoError("video karesi dönüştürülemedi");
        const int* coefficients = sws_getCoefficients(matrix);
        sws_setColorspaceDetails(to_yuv, coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
    }

    void drain_encoder() {
        for (;;) {
            const int got = avcodec_receive_packet(encoder, packet);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            if (got < 0) throw VideoError("video kodlanamadı (" + av_text(got) + ")");
            packet->stream_index = video->index;
            if (const auto it = durations.find(packet->pts); it != durations.end()) {
                packet->duration = it->second;
                durations.erase(it);
            } else {
                packet->duration = last_duration;
            }
            av_packet_rescale_ts(packet, encoder->time_base, video->time_base);
            if (const int err = av_interleaved_write_frame(format, packet); err < 0)
                throw VideoError("çıktı dosyası yazılamadı (" + av_text(err) + ")");
        }
    }

    void write_frame(const cv::Mat& rgb, std::int64_t pts) {
        CV_Assert(rgb.type() == CV_8UC3 && rgb.cols >= encoder->width && rgb.rows >= encoder->height);
        if (av_frame_make_writable(frame) < 0) throw VideoError("bellek yetmedi");
        const uint8_t* planes[4] = {rgb.data, nullptr, nullptr, nullptr};
        const int strides[4] = {int(rgb.step), 0, 0, 0};
        sws_scale(to_yuv, planes, strides, 0, encoder->height, frame->data, frame->linesize);
        frame->pts = pts;
        if (previous_pts != AV_NOPTS_VALUE) {
            last_duration = std::max<std::int64_t>(1, pts - previous_pts);
            durations[previous_pts] = last_duration;
        }
        previous_pts = pts;
        if (const int err = avcodec_send_frame(encoder, frame); err < 0)
            throw VideoError("video kodlanamadı (" + av_text(err) + ")");
        ++written;
        drain_encoder();
    }

    void write_audio(const CopiedPacket& copied) {
        const int out = copied.input_stream >= 0 && copied.input_stream < int(audio_out.size())
                            ? audio_out[copied.input_stream] : -1;
        if (out < 0) return;
        AVPacket* copy = av_packet_clone(copied.packet);
        if (!copy) throw VideoError("bellek yetmedi");
        copy->stream_index = out;
        copy->pos = -1;
        av_packet_rescale_ts(copy, input_time_bases[copied.input_stream], format->streams[out]->time_base);
        const int err = av_interleaved_write_frame(format, copy);
        av_packet_free(&copy);
        if (err < 0) throw VideoError("ses akışı yazılamadı (" + av_text(err) + ")");
    }

    void finish() {
        if (const int err = avcodec_send_frame(encoder, nullptr); err < 0 && err != AVERROR_EOF)
            throw VideoError("video kodlanamadı (" + av_text(err) + ")");
        drain_encoder();
        if (const int err = av_write_trailer(format); err < 0)
            throw VideoError("çıktı dosyası yazılamadı (" + av_text(err) + ")");
        avio_flush(io);
        if (io->error < 0) throw VideoError("çıktı dosyası yazılamadı (" + av_text(io->error) + ")");
        if (::fdatasync(temp.fd) != 0) throw VideoError(std::string("çıktı dosyası yazılamadı: ") + std::strerror(errno));
        const int fd = temp.fd;
        temp.fd = -1;
        if (::close(fd) != 0) throw VideoError(std::string("çıktı dosyası yazılamadı: ") + std::strerror(errno));
        if (::rename(temp.path.c_str(), output_path.c_str()) != 0)
            throw VideoError(std::string("çıktı dosyası yazılamadı: ") + std::strerror(errno));
        finished = true;
    }
};

VideoWriter::VideoWriter(const std::string& output_path, const VideoReader& reader, const VideoWriterSettings& settings)
    : impl_(std::make_unique<Impl>()) {
    impl_->open(output_path, *reader.impl_, settings.crf);
}
VideoWriter::~VideoWriter() = default;
void VideoWriter::write_frame(const cv::Mat& rgb, std::int64_t pts) { impl_->write_frame(rgb, pts); }
void VideoWriter::write_audio(const CopiedPacket& packet) { impl_->write_audio(packet); }
void VideoWriter::finish() { impl_->finish(); }
std::int64_t VideoWriter::frames_written() const { return impl_->written; }
int VideoWriter::width() const { return impl_->encoder->width; }
int VideoWriter::height() const { return impl_->encoder->height; }

}  // namespace gizlova
