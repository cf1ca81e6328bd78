#pragma once

// One sound stream written with its spans treated: its packets are decoded, the spans muted,
// beeped or disguised (pitch and formants lowered with FFmpeg's filters), and the whole stream
// encoded again at the input's rate, channels and bit rate, with the input's codec when FFmpeg
// can encode it and the output can hold it (AAC otherwise). Lossless codecs (PCM, FLAC) thus
// give back the very samples outside the spans; lossy ones lose what one more encoding loses.
// Used by the video writer only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "video/audio_span.h"

struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace gizlova {

// The pitch (and with it the formants) of a disguised voice: about four semitones lower.
inline constexpr double kDisguisePitch = 0.8;
// The beep: a 1 kHz tone at a third of full scale.
inline constexpr double kBeepHertz = 1000.0;
inline constexpr double kBeepLevel = 0.3;

class AudioTreatment {
public:
    // Adds the treated stream to output (before its header is written). write_packet gets each
    // encoded packet, its timestamps in the new stream's time base. Errors name output_path.
    // Throws video_error.
    AudioTreatment(const AVStream* source, AVFormatContext* output, std::vector<AudioSpan> spans,
                   const std::string& output_path, std::function<void(AVPacket*)> write_packet);
    ~AudioTreatment();
    AudioTreatment(const AudioTreatment&) = delete;
    AudioTreatment& operator=(const AudioTreatment&) = delete;

    int output_stream() const;
    std::string encoder_name() const;
    // A packet of the source stream (its time base); false when it could not be decoded (damaged).
    bool write(const AVPacket* packet);
    // Flushes the decoder, filters and encoder.
    void finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gizlova
