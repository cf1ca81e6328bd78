/*
 * Reads, names and orders the stretches of sound to be treated. parse_audio_span() takes a text
 * apart into a start and an end, and settle_audio_spans() checks a whole list against the clip,
 * sorts it and joins neighbours. Both report trouble as a ready message and success as an empty
 * string. parse_audio_treat() has no table of its own: it compares with what audio_treat_id()
 * returns, so the two cannot disagree.
 */
#include "video/audio_span.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

namespace gizlova {

namespace {

// A span may reach this far past the clip's announced end: containers round their durations.
constexpr double kEndSlack = 0.1;

bool parse_seconds_value(const std::string& text, double& out) {
    // from_chars ignores the locale and stops at the first character it cannot use, so the end
    // check refuses "12x"; it also accepts "inf" and "nan", which isfinite() turns away.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && std::isfinite(out) && out >= 0;
}

std::string seconds_text(double s) {
    std::ostringstream text;
    text << s;
    return text.str();
}

}  // namespace

const char* audio_treat_id(AudioTreat treat) {
    switch (treat) {
        case AudioTreat::Mute: return "mute";
        case AudioTreat::Beep: return "beep";
        case AudioTreat::Disguise: return "disguise";
    }
    return "mute";
}

bool parse_audio_treat(const std::string& id, AudioTreat& treat) {
    for (const AudioTreat t : {AudioTreat::Mute, AudioTreat::Beep, AudioTreat::Disguise})
        if (id == audio_treat_id(t)) {
            treat = t;
            return true;
        }
    return false;
}

const char* audio_treat_option(AudioTreat treat) {
    switch (treat) {
        case AudioTreat::Mute: return "--mute";
        case AudioTreat::Beep: return "--beep";
        case AudioTreat::Disguise: return "--disguise-voice";
    }
    return "--mute";
}

std::string parse_audio_span(const std::string& option, const std::string& text, AudioSpan& span) {
    // The search starts at 1 so that a leading minus belongs to the number: "-5-10" splits into -5
    // and 10 and is refused as negative.
    const std::size_t dash = text.find('-', 1);
    double start = 0, end = 0;
    if (dash == std::string::npos || !parse_seconds_value(text.substr(0, dash), start) ||
        !parse_seconds_value(text.substr(dash + 1), end))
        return option + " BAŞLANGIÇ-BİTİŞ biçiminde saniye bekliyor (örneğin 12.5-20): '" + text + "'";
    if (end <= start) return option + " aralığı ters ya da boş: '" + text + "' (başlangıç bitişten önce olmalı)";
    span.start = start;
    span.end = end;
    return {};
}

std::string audio_span_text(const AudioSpan& span) {
    return seconds_text(span.start) + "-" + (std::isfinite(span.end) ? seconds_text(span.end) : std::string("son"));
}

std::string settle_audio_spans(std::vector<AudioSpan>& spans, double duration) {
    for (AudioSpan& s : spans) {
        if (duration > 0) {
            // For a clip of 60 s, an end of 60.05 passes and becomes 60, while 60.2 is refused.
            // Earlier spans may already be cut when the error returns.
            if (s.start >= duration || (std::isfinite(s.end) && s.end > duration + kEndSlack))
                return std::string(audio_treat_option(s.treat)) + " " + audio_span_text(s) +
                       " videonun dışında: video " + seconds_text(std::round(duration * 100) / 100) + " saniye";
            s.end = std::min(s.end, duration);
        }
    }
    std::sort(spans.begin(), spans.end(), [](const AudioSpan& a, const AudioSpan& b) {
        return a.start < b.start || (a.start == b.start && a.end < b.end);
    });
    std::vector<AudioSpan> joined;
    for (const AudioSpan& s : spans) {
        // After sorting by start, comparing with the last joined span is enough. Mute 1-3 and mute
        // 3-5 become 1-5; mute 1-3 and beep 3-5 stay apart, touching without overlap.
        if (!joined.empty() && s.start <= joined.back().end) {
            AudioSpan& last = joined.back();
            if (last.treat != s.treat && s.start < last.end)
                return std::string(audio_treat_option(last.treat)) + " " + audio_span_text(last) + " ile " +
                       audio_treat_option(s.treat) + " " + audio_span_text(s) +
                       " çakışıyor: sesin bir anına tek bir işlem verilebilir";
            if (last.treat == s.treat) {
                last.end = std::max(last.end, s.end);
                continue;
            }
        }
        joined.push_back(s);
    }
    spans = std::move(joined);
    return {};
}

}  // namespace gizlova
