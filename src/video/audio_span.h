#pragma once

// Stretches of a video's sound to be treated, in seconds from the clip's start, and how: the
// command line's --mute, --beep and --disguise-voice, a tracks file's "audio" list. Plain C++.

#include <limits>
#include <string>
#include <vector>

namespace gizlova {

enum class AudioTreat { Mute, Beep, Disguise };

struct AudioSpan {
    double start = 0.0;
    double end = std::numeric_limits<double>::infinity();  // infinity: to the clip's end
    AudioTreat treat = AudioTreat::Mute;
    friend bool operator==(const AudioSpan&, const AudioSpan&) = default;
};

// "mute", "beep", "disguise": the names scripts and files use.
const char* audio_treat_id(AudioTreat treat);
bool parse_audio_treat(const std::string& id, AudioTreat& treat);
// The command line's option for a treatment: "--mute", "--beep", "--disguise-voice".
const char* audio_treat_option(AudioTreat treat);

// "A-B" in seconds (12.5-20) into span's start and end; the error line naming option, or "".
std::string parse_audio_span(const std::string& option, const std::string& text, AudioSpan& span);

// Checks spans against a clip of duration seconds (0: unknown, only their order is checked)
// and puts them in order: an open end becomes the clip's end, spans of one treatment that touch
// are joined. The error line when one lies outside the clip or spans of different treatments
// overlap; "" otherwise.
std::string settle_audio_spans(std::vector<AudioSpan>& spans, double duration);

// "12.5-20" as the command line writes it.
std::string audio_span_text(const AudioSpan& span);

}  // namespace gizlova
