#pragma once

// Owning handles for FFmpeg's objects: each frees its object the one way FFmpeg wants it freed,
// whatever path leaves the scope. For video's own sources only; the public headers name no
// FFmpeg type.

#include <cstddef>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace gizlova::av {

struct FreeInput {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
// An output context only: its I/O is custom (see IoPtr), so no file is closed here.
struct FreeOutput {
    void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
struct FreeCodec {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FreeFrame {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct FreePacket {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FreeSws {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct FreeGraph {
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
struct FreeInOut {
    void operator()(AVFilterInOut* io) const { avfilter_inout_free(&io); }
};
// The context and the buffer it was given (or a larger one it swapped in since).
struct FreeIo {
    void operator()(AVIOContext* io) const {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct FreeMemory {
    void operator()(void* p) const { av_free(p); }
};

using InputPtr = std::unique_ptr<AVFormatContext, FreeInput>;
using OutputPtr = std::unique_ptr<AVFormatContext, FreeOutput>;
using CodecPtr = std::unique_ptr<AVCodecContext, FreeCodec>;
using FramePtr = std::unique_ptr<AVFrame, FreeFrame>;
using PacketPtr = std::unique_ptr<AVPacket, FreePacket>;
using SwsPtr = std::unique_ptr<SwsContext, FreeSws>;
using GraphPtr = std::unique_ptr<AVFilterGraph, FreeGraph>;
using InOutPtr = std::unique_ptr<AVFilterInOut, FreeInOut>;
using IoPtr = std::unique_ptr<AVIOContext, FreeIo>;
using MemoryPtr = std::unique_ptr<unsigned char, FreeMemory>;

// Option dictionaries for FFmpeg to read and fill in, one per stream or a single one; FFmpeg
// takes them as an array of pointers.
class Dicts {
public:
    explicit Dicts(std::size_t count = 1) : dicts_(count, nullptr) {}
    ~Dicts() {
        for (AVDictionary*& d : dicts_) av_dict_free(&d);
    }
    Dicts(const Dicts&) = delete;
    Dicts& operator=(const Dicts&) = delete;
    AVDictionary** data() { return dicts_.data(); }
    std::size_t size() const { return dicts_.size(); }

private:
    std::vector<AVDictionary*> dicts_;
};

}  // namespace gizlova::av
