#include "video/video_codec.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include "imaging/image_io.h"
#include "video/audio_treatment.h"
#include "video/av_handles.h"
#include "video/partial_output.h"

namespace gizlova {

// A borrowed view of a packet, not an owner: the reader unreferences the packet as soon as the
// callback returns, so whoever needs it longer must clone it, as write_audio does.
struct CopiedPacket {
    const AVPacket* packet = nullptr;
    int input_stream = -1;
};

namespace {

// FFmpeg's reason in plain Turkish for the usual ones, its own words for the rest.
std::string av_text(int err) {
    switch (err) {
        case AVERROR(ENOSPC): return "diskte yer kalmadı; yer açıp yeniden deneyin";
        case AVERROR(EDQUOT): return "disk kotası doldu; yer açıp yeniden deneyin";
        case AVERROR(EFBIG): return "dosya bu dosya sistemi ya da izin verilen boyut için çok büyük";
        case AVERROR(EIO): return "giriş/çıkış hatası";
        case AVERROR(EACCES):
        case AVERROR(EPERM): return "izin yok";
        case AVERROR(ENOMEM): return "bellek yetmedi";
        case AVERROR(EINVAL): return "geçersiz değer";
        case AVERROR_INVALIDDATA: return "geçersiz veri";
        case AVERROR_EOF: return "dosya beklenenden önce bitti";
        case AVERROR_PATCHWELCOME: return "FFmpeg bunu henüz desteklemiyor";
        case AVERROR_EXPERIMENTAL: return "FFmpeg bunu yalnızca deneysel olarak yapabiliyor";
        default: break;
    }
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

bool too_large(int w, int h) { return w > kMaxVideoSide || h > kMaxVideoSide || std::int64_t(w) * h > kMaxVideoPixels; }

// FFmpeg's own log lines (the encoder's statistics, a damaged packet's details) would break
// the progress line; failures reach the user through the errors thrown and the damaged-packet count.
void quiet_ffmpeg_log() {
    static std::once_flag once;
    // The log level is global to the process, so setting it once covers every later reader.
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

std::string too_large_text(int w, int h) {
    return "video karesi çok büyük: " + size_text(w, h) + " (bir kenar en çok " + std::to_string(kMaxVideoSide) +
           " piksel, bir kare en çok " + std::to_string(kMaxVideoPixels) + " piksel: 7680 x 4320 kadar)";
}

constexpr int kNoFlip = -2;

// What makes the stream's frames upright: a clockwise turn (0, 90, 180, 270), then a flip
// (OpenCV's code: 1 left to right, 0 top to bottom) for a display matrix that mirrors the
// picture, in the cases FFmpeg's own tools tell apart. A matrix that turns the picture by other
// than right angles is refused: written upright without it, the video would show askew.
struct Orientation {
    int rotation = 0;
    int flip = kNoFlip;
};
Orientation stream_orientation(const AVStream* st, const std::string& path) {
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(int32_t)) return {};
    const auto* m = reinterpret_cast<const int32_t*>(data);
    const double ccw = av_display_rotation_get(m);
    if (std::isnan(ccw)) return {};
    const long turn = std::lround(-ccw / 90.0);
    if (std::abs(-ccw - double(turn) * 90.0) > 1.0) {
        char angle[32];
        std::snprintf(angle, sizeof angle, "%.0f", -ccw);
        throw video_error(path, std::string("görüntü matrisi videoyu ") + angle +
                                    "° döndürüyor: yalnızca 90°'nin katları uygulanabiliyor");
    }
    switch (int(((turn % 4) + 4) % 4) * 90) {
        case 90: return m[3] > 0 ? Orientation{90, 1} : Orientation{90};  // the first: a transpose
        case 180:
            if (m[0] < 0 && m[4] >= 0) return {0, 1};
            if (m[4] < 0 && m[0] >= 0) return {0, 0};
            return {180};
        case 270: return m[3] < 0 ? Orientation{90, 0} : Orientation{270};
        default: return m[4] < 0 ? Orientation{0, 0} : Orientation{0};
    }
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

// swscale's vector code converts rows in blocks of up to 64 pixels: it reads and writes past a
// row's last pixel, and where a row leaves no room for a whole block it leaves the row's end
// unconverted. Pictures it reads or writes have rows of whole blocks and spare rows after them.
constexpr int kSwsBlock = 64;
constexpr int kSpareRows = 2;

int sws_columns(int cols) { return (cols + kSwsBlock - 1) / kSwsBlock * kSwsBlock; }

// An RGB picture of rows x cols inside such a buffer, which is zeroed (its spare bytes are read).
cv::Mat sws_picture(int rows, int cols) {
    cv::Mat buffer(rows + kSpareRows, sws_columns(cols), CV_8UC3, cv::Scalar::all(0));
    return buffer(cv::Rect(0, 0, cols, rows));
}

// Whether the first rows x cols of m can be given to swscale as they are.
bool fits_sws(const cv::Mat& m, int rows, int cols) {
    const std::ptrdiff_t step = std::ptrdiff_t(m.step);
    return step >= std::ptrdiff_t(sws_columns(cols)) * 3 && m.datalimit - (m.data + step * rows) >= step * kSpareRows;
}

// How a file shows it was cut: its own structure announces more bytes than it has. MP4 and
// MOV: a top-level box runs past the end (the media data of a cut file, the last fragment of a
// fragmented one). Matroska and WebM: the segment's size. MPEG-TS: a last packet cut in half.
// Empty when the file looks whole (or its structure says nothing about its length).
std::string cut_structure(const std::string& path, const std::string& format_name) {
    std::ifstream file(path, std::ios::binary);
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!file || ec) return {};
    const auto announced = [&](std::uintmax_t end) {
        return "yapısı " + std::to_string(end) + " bayt bildiriyor, dosyada " + std::to_string(size) + " bayt var";
    };
    const auto read_bytes = [&](std::uintmax_t at, unsigned char* out, std::size_t n) {
        file.clear();
        file.seekg(std::streamoff(at));
        return bool(file.read(reinterpret_cast<char*>(out), std::streamsize(n)));
    };
    if (format_name.find("mp4") != std::string::npos || format_name.find("mov") != std::string::npos) {
        std::uintmax_t at = 0;
        for (int boxes = 0; at + 8 <= size && boxes < 100000; ++boxes) {
            unsigned char head[16];
            if (!read_bytes(at, head, 8)) return {};
            std::uintmax_t box = (std::uintmax_t(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
            if (box == 0) return {};  // runs to the end of the file
            if (box == 1) {
                if (!read_bytes(at + 8, head + 8, 8)) return {};
                box = 0;
                for (int k = 8; k < 16; ++k) box = (box << 8) | head[k];
                if (box < 16) return {};
            } else if (box < 8) {
                return {};  // not a box structure this check understands
            }
            if (box > size - at) return announced(at + box);
            at += box;
        }
        return {};
    }
    if (format_name.find("matroska") != std::string::npos) {
        // An EBML element: its id, then its size as a variable-length number.
        std::uintmax_t at = 0;
        const auto element = [&](std::uint32_t& id, std::uintmax_t& length, bool& unknown) {
            unsigned char b[8];
            if (!read_bytes(at, b, 1)) return false;
            int n = 1;
            while (n <= 4 && !(b[0] & (0x80 >> (n - 1)))) ++n;
            if (n > 4 || !read_bytes(at, b, std::size_t(n))) return false;
            id = 0;
            for (int k = 0; k < n; ++k) id = (id << 8) | b[k];
            at += std::uintmax_t(n);
            if (!read_bytes(at, b, 1)) return false;
            int m = 1;
            while (m <= 8 && !(b[0] & (0x80 >> (m - 1)))) ++m;
            if (m > 8 || !read_bytes(at, b, std::size_t(m))) return false;
            length = b[0] & (0xFF >> m);
            bool all_ones = length == std::uintmax_t(0xFF >> m);
            for (int k = 1; k < m; ++k) {
                length = (length << 8) | b[k];
                all_ones = all_ones && b[k] == 0xFF;
            }
            unknown = all_ones;
            at += std::uintmax_t(m);
            return true;
        };
        std::uint32_t id = 0;
        std::uintmax_t length = 0;
        bool unknown = false;
        if (!element(id, length, unknown) || id != 0x1A45DFA3 || unknown) return {};
        at += length;
        if (!element(id, length, unknown) || id != 0x18538067 || unknown) return {};
        if (length > size - std::min(size, at)) return announced(at + length);
        return {};
    }
    if (format_name == "mpegts" && size % 188 != 0 && size % 192 != 0 && size % 204 != 0)
        return "son TS paketi yarım (" + std::to_string(size) + " bayt, 188'in katı değil)";
    return {};
}

std::string cut_text(const std::string& why) {
    return "video eksik, dosya kesilmiş olabilir: " + why + "; dosyanın tamamını yeniden kopyalayın";
}

}  // namespace

// Decides the container for the whole writer: true gives Matroska, anything else MP4. The
// comparison ignores case, so "a.MKV" matches, but a file named just ".mkv" has no extension by
// std::filesystem's rules and does not.
bool is_matroska_path(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // of a UTF-8 name can be where char is signed.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".mkv";
}

// ---------------------------------------------------------------------------------------------
// Reading

struct VideoReader::Impl {
    std::string path;
    av::InputPtr format;
    av::CodecPtr decoder;
    av::SwsPtr to_rgb;
    av::PacketPtr packet;
    av::FramePtr frame;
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
    cv::Mat converted;  // swscale's output, as stored
    int flip = kNoFlip;  // after the turn, for a mirroring display matrix
    std::int64_t one_second = 1;  // in the stream's time base
    struct Join {
        std::int64_t offset = 0;  // added to the stream's timestamps, in AV_TIME_BASE
        std::int64_t next_dts = AV_NOPTS_VALUE;  // expected next, in AV_TIME_BASE, moved
        std::int64_t last_dts = AV_NOPTS_VALUE;  // in the stream's time base, moved
    };
    std::vector<Join> joins;  // per stream
    std::int64_t last_join_offset = 0;

    [[noreturn]] void fail(const std::string& message) const { throw video_error(path, message); }

    void open(const std::string& file) {
        path = file;
        quiet_ffmpeg_log();
        open_container();
        const int index = pick_video_stream();
        open_decoder();
        describe(index);
    }

    // The container opened and its streams probed, oversized frames refused first.
    void open_container() {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) fail("dosya bulunamadı ya da düz bir dosya değil");
        AVFormatContext* opened = nullptr;  // freed by FFmpeg when the opening fails
        if (const int err = avformat_open_input(&opened, path.c_str(), nullptr, nullptr); err < 0)
            fail("video olarak okunamadı (" + av_text(err) + ")");
        format.reset(opened);
        // Refuse oversized frames before any decoder (stream probing included) allocates one.
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            const AVCodecParameters* par = format->streams[i]->codecpar;
            if (par->codec_type == AVMEDIA_TYPE_VIDEO && too_large(par->width, par->height))
                fail(too_large_text(par->width, par->height));
        }
        av::Dicts probe_options(format->nb_streams);
        for (std::size_t i = 0; i < probe_options.size(); ++i)
            av_dict_set_int(&probe_options.data()[i], "max_pixels", kMaxVideoPixels, 0);
        const int probed = avformat_find_stream_info(format.get(), probe_options.data());
        if (probed < 0) {
            const bool has_video =
                std::any_of(format->streams, format->streams + format->nb_streams,
                            [](const AVStream* st) { return st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO; });
            if (probed == AVERROR_EOF && has_video) fail("videoda okunabilen kare yok");
            fail("video olarak okunamadı (" + av_text(probed) + ")");
        }
    }

    // The video stream to read; a file that shows it was cut is refused here.
    int pick_video_stream() {
        const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index < 0) fail("dosyada video akışı yok");
        if (const std::string why = cut_structure(path, format->iformat->name); !why.empty()) fail(cut_text(why));
        stream = format->streams[index];
        return index;
    }

    void open_decoder() {
        const AVCodecParameters* par = stream->codecpar;
        if (par->codec_id == AV_CODEC_ID_NONE)
            fail("desteklenmeyen video kodeği: kodek tanınmadı (dosyanın başı bozuk ya da eksik olabilir)");
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (!codec) fail(std::string("desteklenmeyen video kodeği: ") + avcodec_get_name(par->codec_id));
        if (par->width <= 0 || par->height <= 0) fail("video karesinin boyutu okunamadı");
        if (too_large(par->width, par->height)) fail(too_large_text(par->width, par->height));

        decoder.reset(avcodec_alloc_context3(codec));
        if (!decoder || avcodec_parameters_to_context(decoder.get(), par) < 0) fail("video çözücüsü kurulamadı");
        decoder->max_pixels = kMaxVideoPixels;
        decoder->pkt_timebase = stream->time_base;
        decoder->thread_count = codec_threads();
        if (const int err = avcodec_open2(decoder.get(), codec, nullptr); err < 0)
            fail(std::string("desteklenmeyen video kodeği: ") + avcodec_get_name(par->codec_id) + " (" + av_text(err) +
                 ")");
        packet.reset(av_packet_alloc());
        frame.reset(av_frame_alloc());
        if (!packet || !frame) fail("bellek yetmedi");
    }

    // What info() tells of the stream: its upright size, timing, frame count and the other streams.
    void describe(int index) {
        const AVCodecParameters* par = stream->codecpar;
        stored_width = par->width;
        colour_space = par->color_space;
        stored_height = par->height;
        const Orientation orientation = stream_orientation(stream, path);
        info.rotation = orientation.rotation;
        flip = orientation.flip;
        info.mirrored = flip != kNoFlip;
        const bool sideways = info.rotation == 90 || info.rotation == 270;
        info.width = sideways ? par->height : par->width;
        info.height = sideways ? par->width : par->height;
        info.time_base_num = stream->time_base.num;
        info.time_base_den = stream->time_base.den;
        frame_rate = av_guess_frame_rate(format.get(), stream, nullptr);
        if (frame_rate.num <= 0 || frame_rate.den <= 0) frame_rate = {25, 1};
        info.frame_rate = av_q2d(frame_rate);
        frame_step = std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(frame_rate), stream->time_base));
        one_second = std::max<std::int64_t>(1, av_rescale_q(1, {1, 1}, stream->time_base));
        info.frame_count = std::max<std::int64_t>(0, stream->nb_frames);
        // MP4's count holds every sample; an edit list (a trim copied without re-encoding) shows
        // fewer, and the index marks the others.
        const bool mp4 = std::string(format->iformat->name).find("mp4") != std::string::npos;
        if (const int entries = avformat_index_get_entries_count(stream); mp4 && info.frame_count > 0 && entries > 0) {
            std::int64_t shown = 0;
            for (int i = 0; i < entries; ++i) {
                const AVIndexEntry* e = avformat_index_get_entry(stream, i);
                if (e && !(e->flags & AVINDEX_DISCARD_FRAME)) ++shown;
            }
            info.frame_count = shown;
        }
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
        if (w <= 0 || h <= 0 || too_large(w, h)) fail("video karesinin boyutu geçersiz: " + size_text(w, h));
        const auto pixel_format = AVPixelFormat(frame->format);
        to_rgb.reset(sws_getCachedContext(to_rgb.release(), w, h, pixel_format, stored_width, stored_height,
                                          AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!to_rgb) fail("video karesi dönüştürülemedi");
        const bool full_range = frame->color_range == AVCOL_RANGE_JPEG || pixel_format == AV_PIX_FMT_YUVJ420P ||
                                pixel_format == AV_PIX_FMT_YUVJ422P || pixel_format == AV_PIX_FMT_YUVJ444P;
        const int* coefficients = sws_getCoefficients(colour_matrix(frame->colorspace, h));
        sws_setColorspaceDetails(to_rgb.get(), coefficients, full_range ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);
        if (converted.rows != stored_height || converted.cols != stored_width)
            converted = sws_picture(stored_height, stored_width);
        uint8_t* planes[4] = {converted.data, nullptr, nullptr, nullptr};
        int strides[4] = {int(converted.step), 0, 0, 0};
        if (sws_scale(to_rgb.get(), frame->data, frame->linesize, 0, h, planes, strides) != stored_height)
            fail("video karesi dönüştürülemedi");
        rgb.release();  // every frame gets its own buffer: the caller may keep the last one
        switch (info.rotation) {
            case 90: cv::rotate(converted, rgb, cv::ROTATE_90_CLOCKWISE); break;
            case 180: cv::rotate(converted, rgb, cv::ROTATE_180); break;
            case 270: cv::rotate(converted, rgb, cv::ROTATE_90_COUNTERCLOCKWISE); break;
            default: converted.copyTo(rgb); break;
        }
        if (flip != kNoFlip) cv::flip(rgb, rgb, flip);
    }

    std::string seconds_text(std::int64_t t) const {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", double(t) * av_q2d(stream->time_base));
        return text;
    }

    // MPEG-TS and PS files joined end to end (cat) start their timestamps again inside the file.
    // As FFmpeg's own tools do, a stream that jumps back by more than 0.1 s or ahead by more
    // than 10 s has its later timestamps moved so that it goes on where it was. The streams meet
    // the join one after the other (the demuxer hands a picture on late), so each moves on its
    // own, by the move of the stream that met it first when that lets it go on too: sound stays
    // with its pictures. False for a sound packet that, after the move, would not come after the
    // one before it (the few milliseconds by which the parts' sound overlaps): it is left out.
    bool bridge_discontinuity(AVPacket* p) {
        if (!(format->iformat->flags & AVFMT_TS_DISCONT) || p->dts == AV_NOPTS_VALUE) return true;
        const int index = p->stream_index;
        const AVStream* st = format->streams[index];
        if (joins.size() < format->nb_streams) joins.resize(format->nb_streams);
        Join& j = joins[index];
        const std::int64_t raw = av_rescale_q(p->dts, st->time_base, AV_TIME_BASE_Q);
        const auto continues = [&](std::int64_t offset) {
            const std::int64_t delta = raw + offset - j.next_dts;
            return delta >= -AV_TIME_BASE / 10 && delta <= 10 * std::int64_t(AV_TIME_BASE);
        };
        if (j.next_dts != AV_NOPTS_VALUE && !continues(j.offset))
            j.offset = continues(last_join_offset) ? last_join_offset : (last_join_offset = j.next_dts - raw);
        std::int64_t duration = p->duration > 0 ? p->duration : index == info.video_stream ? frame_step : 0;
        j.next_dts = raw + j.offset + av_rescale_q(duration, st->time_base, AV_TIME_BASE_Q);
        if (j.offset != 0) {
            const std::int64_t shift = av_rescale_q(j.offset, AV_TIME_BASE_Q, st->time_base);
            p->dts += shift;
            if (p->pts != AV_NOPTS_VALUE) p->pts += shift;
        }
        if (index != info.video_stream && j.last_dts != AV_NOPTS_VALUE && p->dts <= j.last_dts) return false;
        j.last_dts = p->dts;
        return true;
    }

    // A file whose timestamps start later (a TS recording at 10 h, the lead-in FFmpeg gives every
    // TS it makes) is written from 0, every stream moved by the same amount.
    void start_at_zero(AVPacket* p) const {
        if (format->start_time == AV_NOPTS_VALUE || format->start_time <= 0) return;
        const std::int64_t shift =
            av_rescale_q(format->start_time, AV_TIME_BASE_Q, format->streams[p->stream_index]->time_base);
        if (p->dts != AV_NOPTS_VALUE) p->dts -= shift;
        if (p->pts != AV_NOPTS_VALUE) p->pts -= shift;
    }

    bool can_seek() const {
        return !(format->iformat->flags & AVFMT_TS_DISCONT) && format->pb &&
               (format->pb->seekable & AVIO_SEEKABLE_NORMAL);
    }

    // To the keyframe at or before pts (read()'s timestamp), the decoder emptied.
    bool seek_before(std::int64_t t) {
        if (format->start_time != AV_NOPTS_VALUE && format->start_time > 0)
            t += av_rescale_q(format->start_time, AV_TIME_BASE_Q, stream->time_base);
        if (av_seek_frame(format.get(), stream->index, t, AVSEEK_FLAG_BACKWARD) < 0) return false;
        avcodec_flush_buffers(decoder.get());
        draining = false;
        ended = false;
        last_pts = AV_NOPTS_VALUE;
        return true;
    }

    bool read(cv::Mat& rgb, std::int64_t& pts, const std::function<void(const CopiedPacket&)>& on_audio) {
        int read_errors = 0;
        while (!ended) {
            const int got = avcodec_receive_frame(decoder.get(), frame.get());
            if (got == 0) {
                std::int64_t t = frame->best_effort_timestamp;
                if (t == AV_NOPTS_VALUE) t = last_pts == AV_NOPTS_VALUE ? 0 : last_pts + frame_step;
                // Timestamps must rise for the encoder; a repeated one moves up by the least step.
                // One that goes back further is not moved: the frames after it would flash by.
                if (last_pts != AV_NOPTS_VALUE && t < last_pts - std::max(frame_step, one_second))
                    fail("zaman damgaları geri gidiyor (" + seconds_text(t) + " sn, önceki kare " +
                         seconds_text(last_pts) +
                         " sn): dosya birleştirilmiş ya da bozuk olabilir; parçalarını ayrı ayrı verin");
                if (last_pts != AV_NOPTS_VALUE && t <= last_pts) t = last_pts + 1;
                last_pts = t;
                convert(rgb);
                av_frame_unref(frame.get());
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
            const int status = av_read_frame(format.get(), packet.get());
            // A read error where the file ends: its last packet is cut.
            if (status < 0 && status != AVERROR_EOF && format->pb && avio_feof(format->pb))
                fail(cut_text("son paketi okunamadı (" + av_text(status) + ")"));
            if (status == AVERROR_EOF) {
                avcodec_send_packet(decoder.get(), nullptr);
                draining = true;
                continue;
            }
            if (status < 0) {
                ++damaged;
                if (++read_errors > 1000) fail("video okunamıyor (" + av_text(status) + ")");
                continue;
            }
            read_errors = 0;
            if (!bridge_discontinuity(packet.get())) {
                av_packet_unref(packet.get());
                continue;
            }
            start_at_zero(packet.get());
            if (packet->stream_index == info.video_stream) {
                if (packet->flags & AV_PKT_FLAG_CORRUPT) {
                    ++damaged;
                } else if (const int sent = avcodec_send_packet(decoder.get(), packet.get());
                           sent < 0 && sent != AVERROR(EAGAIN)) {
                    ++damaged;
                }
            } else if (on_audio && std::find(info.audio_streams.begin(), info.audio_streams.end(),
                                             packet->stream_index) != info.audio_streams.end()) {
                on_audio(CopiedPacket{packet.get(), packet->stream_index});
            }
            av_packet_unref(packet.get());
        }
        return false;
    }
};

VideoReader::VideoReader(const std::string& path) : impl_(std::make_unique<Impl>()), path_(path) { impl_->open(path); }
VideoReader::~VideoReader() = default;
const VideoInfo& VideoReader::info() const { return impl_->info; }
bool VideoReader::read(cv::Mat& rgb, std::int64_t& pts, const std::function<void(const CopiedPacket&)>& on_audio) {
    if (!impl_->read(rgb, pts, on_audio)) return false;
    ++decoded_;
    if (next_ == static_cast<std::int64_t>(frame_pts_.size())) frame_pts_.push_back(pts);
    ++next_;
    return true;
}

// Decoding forward is cheaper than a seek for this many frames.
constexpr std::int64_t kDecodeRatherThanSeek = 48;

bool VideoReader::read_frame(std::int64_t frame, cv::Mat& rgb, std::int64_t& pts) {
    if (frame < 0) return false;
    const bool known = frame < static_cast<std::int64_t>(frame_pts_.size());
    // next_ is unknown (-1) only after a seek that failed half-way: then the file is read again.
    const bool ahead = next_ >= 0 && frame >= next_ && (frame - next_ < kDecodeRatherThanSeek || !known);
    // Joined TS parts move their timestamps as they are met: a seek would not find them again.
    if (!ahead && known && impl_->can_seek()) {
        // Further back when the keyframe found comes after the frame (pictures stored out of order).
        for (const std::int64_t back : {std::int64_t(0), impl_->one_second, 10 * impl_->one_second})
            if (seek_to(frame, back, rgb, pts)) return true;
    }
    if (!ahead) {
        impl_ = std::make_unique<Impl>();
        impl_->open(path_);
        next_ = 0;
    }
    while (next_ <= frame)
        if (!read(rgb, pts, {})) return false;
    return true;
}

bool VideoReader::seek_to(std::int64_t frame, std::int64_t back, cv::Mat& rgb, std::int64_t& pts) {
    next_ = -1;  // unknown until a frame is placed
    if (!impl_->seek_before(frame_pts_[frame] - back)) return false;
    std::int64_t at = -1;  // the number of the frame last decoded
    while (at < frame) {
        if (!impl_->read(rgb, pts, {})) return false;
        ++decoded_;
        const auto found = std::lower_bound(frame_pts_.begin(), frame_pts_.end(), pts);
        if (found == frame_pts_.end() || *found != pts) return false;
        const std::int64_t number = found - frame_pts_.begin();
        // After the first, each frame must be the one after the last.
        if ((at >= 0 && number != at + 1) || number > frame) return false;
        at = number;
    }
    next_ = frame + 1;
    return true;
}
bool VideoReader::learn_timestamps(std::int64_t frames, const CancelToken& cancel) {
    if (frames <= frames_known()) return frames == frames_known();
    if (!impl_->can_seek()) return false;
    // A demuxer of its own: the decoding one stays where it is.
    Impl scan;
    scan.open(path_);
    std::vector<std::int64_t> found;
    while (true) {
        if (cancel.cancelled()) return false;
        const int status = av_read_frame(scan.format.get(), scan.packet.get());
        if (status == AVERROR_EOF) break;
        if (status < 0) return false;
        AVPacket* p = scan.packet.get();
        if (p->stream_index == scan.info.video_stream) {
            scan.start_at_zero(p);
            // A damaged packet or one without a timestamp: its frame cannot be placed.
            if ((p->flags & AV_PKT_FLAG_CORRUPT) || p->pts == AV_NOPTS_VALUE) return false;
            found.push_back(p->pts);
        }
        av_packet_unref(p);
        if (std::int64_t(found.size()) > frames) return false;
    }
    std::sort(found.begin(), found.end());
    if (std::int64_t(found.size()) != frames || std::adjacent_find(found.begin(), found.end()) != found.end() ||
        !std::equal(frame_pts_.begin(), frame_pts_.end(), found.begin()))
        return false;
    frame_pts_ = std::move(found);
    return true;
}

int VideoReader::damaged_packets() const { return impl_->damaged; }

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

int write_to_fd(void* opaque, uint8_t* data, int size) {
    const int fd = static_cast<const PartialOutput*>(opaque)->fd();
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
    const int fd = static_cast<const PartialOutput*>(opaque)->fd();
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
    std::optional<PartialOutput> partial;
    // Declared after the file, so freed before it: the I/O context writes to its descriptor.
    av::IoPtr io;
    av::OutputPtr format;
    av::CodecPtr encoder;
    av::SwsPtr to_yuv;
    av::FramePtr frame;
    av::PacketPtr packet;
    AVStream* video = nullptr;
    std::vector<int> audio_out;  // output stream per input stream index, -1 for none
    std::vector<AVRational> input_time_bases;
    std::int64_t written = 0;
    // Each frame's duration (up to the next frame), by timestamp, for its packet: MP4 cuts a
    // last sample without one out of the edit list, losing the last frame.
    std::map<std::int64_t, std::int64_t> durations;
    std::int64_t previous_pts = AV_NOPTS_VALUE;
    std::int64_t last_duration = 1;
    cv::Mat spare_room;  // a frame swscale cannot read as it is goes through here
    int skipped_audio = 0;
    std::vector<std::unique_ptr<AudioTreatment>> treated;  // per input stream index, for audio spans
    bool mkv = false;
    int colour = SWS_CS_ITU601;  // the matrix the frames are converted with

    ~Impl() {
        // The treatments write through the muxer: they go first, the file last.
        treated.clear();
        format.reset();
        io.reset();
    }

    void open(const std::string& path, const VideoReader::Impl& in, const VideoWriterSettings& settings) {
        output_path = path;
        mkv = is_matroska_path(path);
        const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
        if (!h264) throw video_error(output_path, "H.264 kodlayıcısı (libx264) bulunamadı");
        open_container();
        open_video_encoder(h264, in, settings.crf);
        add_video_stream(in);
        add_audio_streams(in, settings);
        write_header(in);
        prepare_frames();
    }

    // The temporary file and the muxer writing into it through our own I/O.
    void open_container() {
        try {
            partial.emplace(output_path);
        } catch (const Error& e) {
            throw video_output_error(output_path, std::string("çıktı dosyası oluşturulamadı: ") + e.what());
        }
        AVFormatContext* created = nullptr;
        if (avformat_alloc_output_context2(&created, nullptr, mkv ? "matroska" : "mp4", partial->path().c_str()) < 0 ||
            !created)
            throw video_error(output_path, "çıktı biçimi kurulamadı");
        format.reset(created);
        constexpr int kBuffer = 1 << 16;
        av::MemoryPtr buffer(static_cast<unsigned char*>(av_malloc(kBuffer)));
        if (buffer) {
            io.reset(avio_alloc_context(buffer.get(), kBuffer, 1, &*partial, nullptr, write_to_fd, seek_fd));
            if (io) buffer.release();  // io's now
        }
        if (!io) throw video_error(output_path, "bellek yetmedi");
        format->pb = io.get();
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
    }

    void open_video_encoder(const AVCodec* h264, const VideoReader::Impl& in, int crf) {
        // 4:2:0 needs even sides: an odd last row or column is left out.
        const int width = in.info.width & ~1, height = in.info.height & ~1;
        if (width < 2 || height < 2) throw video_error(output_path, "video karesi kodlanamayacak kadar küçük");
        encoder.reset(avcodec_alloc_context3(h264));
        if (!encoder) throw video_error(output_path, "bellek yetmedi");
        encoder->width = width;
        encoder->height = height;
        encoder->pix_fmt = AV_PIX_FMT_YUV420P;
        encoder->time_base = in.stream->time_base;
        last_duration = in.frame_step;
        encoder->framerate = in.frame_rate;
        AVRational sar = in.stream->codecpar->sample_aspect_ratio;
        if (sar.num > 0 && (in.info.rotation == 90 || in.info.rotation == 270)) sar = av_inv_q(sar);
        encoder->sample_aspect_ratio = sar.num > 0 ? sar : AVRational{1, 1};
        colour = colour_matrix(in.colour_space, in.info.height);
        encoder->colorspace = colour == SWS_CS_ITU709 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
        encoder->color_range = AVCOL_RANGE_MPEG;
        encoder->thread_count = codec_threads();
        if (format->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set_int(encoder->priv_data, "crf", crf, 0);
        if (const int err = avcodec_open2(encoder.get(), h264, nullptr); err < 0)
            throw video_error(output_path, "H.264 kodlayıcısı açılamadı (" + av_text(err) + ")");
    }

    void add_video_stream(const VideoReader::Impl& in) {
        video = avformat_new_stream(format.get(), nullptr);
        if (!video || avcodec_parameters_from_context(video->codecpar, encoder.get()) < 0)
            throw video_error(output_path, "çıktı akışı kurulamadı");
        video->time_base = encoder->time_base;
        video->avg_frame_rate = in.frame_rate;
    }

    // Each audio stream copied as it is, or treated when there are spans; none with audio off.
    void add_audio_streams(const VideoReader::Impl& in, const VideoWriterSettings& settings) {
        audio_out.assign(in.format->nb_streams, -1);
        for (unsigned i = 0; i < in.format->nb_streams; ++i)
            input_time_bases.push_back(in.format->streams[i]->time_base);
        if (!settings.audio) return;
        for (const int index : in.info.audio_streams) {
            const AVStream* source = in.format->streams[index];
            const AVCodecID id = source->codecpar->codec_id;
            if (source->codecpar->sample_rate <= 0 || source->codecpar->ch_layout.nb_channels <= 0)
                throw video_error(
                    output_path,
                    std::string("ses akışı (") + avcodec_get_name(id) +
                        ") okunamadı: örnekleme hızı ya da kanal sayısı yok; dosya kesilmiş ya da bozuk olabilir");
            if (!settings.audio_spans.empty()) {
                open_treatment(source, index, settings.audio_spans);
                continue;
            }
            if (avformat_query_codec(format->oformat, id, FF_COMPLIANCE_NORMAL) != 1)
                throw video_error(output_path, std::string("ses akışı (") + avcodec_get_name(id) + ") " +
                                                   (mkv ? "MKV" : "MP4") + " dosyasına olduğu gibi kopyalanamıyor; " +
                                                   (mkv ? "" : "çıktı adını .mkv ile verin ya da ") +
                                                   "sesi atmak için --no-audio verin");
            AVStream* copy = avformat_new_stream(format.get(), nullptr);
            if (!copy || avcodec_parameters_copy(copy->codecpar, source->codecpar) < 0)
                throw video_error(output_path, "ses akışı kurulamadı");
            copy->codecpar->codec_tag = 0;
            copy->time_base = source->time_base;
            copy->disposition = source->disposition;
            audio_out[index] = copy->index;
        }
    }

    void write_header(const VideoReader::Impl& in) {
        av::Dicts options;
        if (!mkv) av_dict_set(options.data(), "movflags", "+faststart", 0);
        if (const int header = avformat_write_header(format.get(), options.data()); header < 0) {
            std::string why = output_text(header);
            if (!in.info.audio_codecs.empty() && !mkv)
                why += "; ses akışı (" + in.info.audio_codecs.front() +
                       ") MP4 dosyasına yazılamıyor olabilir: çıktı adını .mkv ile verin ya da sesi atmak için "
                       "--no-audio verin";
            throw video_error(output_path, why);
        }
    }

    // The encoder's picture and the conversion into it.
    void prepare_frames() {
        const int width = encoder->width, height = encoder->height;
        frame.reset(av_frame_alloc());
        packet.reset(av_packet_alloc());
        if (!frame || !packet) throw video_error(output_path, "bellek yetmedi");
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = width;
        frame->height = height;
        if (av_frame_get_buffer(frame.get(), 0) < 0) throw video_error(output_path, "bellek yetmedi");
        to_yuv.reset(sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                                    nullptr, nullptr, nullptr));
        if (!to_yuv) throw video_error(output_path, "video karesi dönüştürülemedi");
        const int* coefficients = sws_getCoefficients(colour);
        sws_setColorspaceDetails(to_yuv.get(), coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
    }

    void open_treatment(const AVStream* source, int index, const std::vector<AudioSpan>& spans) {
        if (treated.size() < audio_out.size()) treated.resize(audio_out.size());
        treated[index] =
            std::make_unique<AudioTreatment>(source, format.get(), spans, output_path, [this](AVPacket* p) {
                if (const int err = av_interleaved_write_frame(format.get(), p); err < 0)
                    throw video_output_error(output_path, output_text(err) + ": ses paketi yazılamadı");
            });
        audio_out[index] = treated[index]->output_stream();
    }

    // A failure to write names the output, not the input the job is about.
    std::string output_text(int err) const {
        return "çıktı dosyası yazılamadı: " + output_path + " (" + av_text(err) + ")";
    }

    void drain_encoder() {
        for (;;) {
            const int got = avcodec_receive_packet(encoder.get(), packet.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            if (got < 0) throw video_error(output_path, "video kodlanamadı (" + av_text(got) + ")");
            packet->stream_index = video->index;
            if (const auto it = durations.find(packet->pts); it != durations.end()) {
                packet->duration = it->second;
                durations.erase(it);
            } else {
                packet->duration = last_duration;
            }
            av_packet_rescale_ts(packet.get(), encoder->time_base, video->time_base);
            if (const int err = av_interleaved_write_frame(format.get(), packet.get()); err < 0)
                throw video_output_error(output_path, output_text(err));
        }
    }

    void write_frame(const cv::Mat& rgb, std::int64_t pts) {
        CV_Assert(rgb.type() == CV_8UC3 && rgb.cols >= encoder->width && rgb.rows >= encoder->height);
        if (av_frame_make_writable(frame.get()) < 0) throw video_error(output_path, "bellek yetmedi");
        // The encoded size may leave out an odd last row or column.
        const cv::Mat* source = &rgb;
        if (!fits_sws(rgb, encoder->height, encoder->width)) {
            if (spare_room.empty()) spare_room = sws_picture(encoder->height, encoder->width);
            rgb(cv::Rect(0, 0, encoder->width, encoder->height)).copyTo(spare_room);
            source = &spare_room;
        }
        const uint8_t* planes[4] = {source->data, nullptr, nullptr, nullptr};
        const int strides[4] = {int(source->step), 0, 0, 0};
        if (sws_scale(to_yuv.get(), planes, strides, 0, encoder->height, frame->data, frame->linesize) !=
            encoder->height)
            throw video_error(output_path, "video karesi dönüştürülemedi");
        frame->pts = pts;
        if (previous_pts != AV_NOPTS_VALUE) {
            last_duration = std::max<std::int64_t>(1, pts - previous_pts);
            durations[previous_pts] = last_duration;
        }
        previous_pts = pts;
        if (const int err = avcodec_send_frame(encoder.get(), frame.get()); err < 0)
            throw video_error(output_path, "video kodlanamadı (" + av_text(err) + ")");
        ++written;
        drain_encoder();
    }

    bool write_audio(const CopiedPacket& copied) {
        const int out = copied.input_stream >= 0 && copied.input_stream < int(audio_out.size())
                            ? audio_out[copied.input_stream]
                            : -1;
        if (out < 0) return false;
        if (copied.input_stream < int(treated.size()) && treated[copied.input_stream]) {
            if (treated[copied.input_stream]->write(copied.packet)) return true;
            ++skipped_audio;
            return false;
        }
        const av::PacketPtr copy(av_packet_clone(copied.packet));
        if (!copy) throw video_error(output_path, "bellek yetmedi");
        copy->stream_index = out;
        copy->pos = -1;
        av_packet_rescale_ts(copy.get(), input_time_bases[copied.input_stream], format->streams[out]->time_base);
        const int err = av_interleaved_write_frame(format.get(), copy.get());
        // A damaged sound packet (an ADTS header the container's filter cannot read, or reads
        // as a layout it does not take) is left out and counted, as a damaged picture is.
        if (err == AVERROR_INVALIDDATA || err == AVERROR_PATCHWELCOME) {
            ++skipped_audio;
            return false;
        }
        if (err < 0) throw video_output_error(output_path, output_text(err) + ": ses paketi yazılamadı");
        return true;
    }

    void finish() {
        for (const auto& t : treated)
            if (t) t->finish();
        if (const int err = avcodec_send_frame(encoder.get(), nullptr); err < 0 && err != AVERROR_EOF)
            throw video_error(output_path, "video kodlanamadı (" + av_text(err) + ")");
        drain_encoder();
        if (const int err = av_write_trailer(format.get()); err < 0)
            throw video_output_error(output_path, output_text(err));
        avio_flush(io.get());
        if (io->error < 0) throw video_output_error(output_path, output_text(io->error));
        if (const int err = partial->commit(); err != 0)
            throw video_output_error(output_path, output_text(AVERROR(err)));
    }
};

VideoWriter::VideoWriter(const std::string& output_path, const VideoReader& reader, const VideoWriterSettings& settings)
    : impl_(std::make_unique<Impl>()) {
    impl_->open(output_path, *reader.impl_, settings);
}
VideoWriter::~VideoWriter() = default;
void VideoWriter::write_frame(const cv::Mat& rgb, std::int64_t pts) { impl_->write_frame(rgb, pts); }
bool VideoWriter::write_audio(const CopiedPacket& packet) { return impl_->write_audio(packet); }
int VideoWriter::damaged_audio_packets() const { return impl_->skipped_audio; }
std::vector<std::string> VideoWriter::audio_encoders() const {
    std::vector<std::string> names;
    for (const auto& t : impl_->treated)
        if (t) names.push_back(t->encoder_name());
    return names;
}
void VideoWriter::finish() { impl_->finish(); }
std::int64_t VideoWriter::frames_written() const { return impl_->written; }
int VideoWriter::width() const { return impl_->encoder->width; }
int VideoWriter::height() const { return impl_->encoder->height; }

}  // namespace gizlova
