#pragma once

// The smart suggestion: a style and a strength chosen from the sizes of the faces.
// Plain functions, safe on any thread.

#include <optional>
#include <string>
#include <vector>

#include "imaging/face_box.h"
#include "imaging/styles.h"

namespace gizlova {

struct SmartSuggestion {
    Style style = Style::Gaussian;  // Pixelate or Gaussian
    std::string style_name;  // the name the sidebar shows
    std::string reason;  // one line telling the user why
    int strength = 0;  // 30, 15, 5 or 2
};

// The band for an average effective face width in photo pixels (all bounds exclusive above).
SmartSuggestion suggestion_for_width(double average_width);

// Averages the widths of the selected faces (of every face when none is selected), each grown
// by the margin fraction m on both sides without clipping. nullopt for an empty list. With
// privacy_floor on, when the suggested strength is weaker than the floor for that width the
// reason line says the floor will raise it (the rules themselves do not change).
std::optional<SmartSuggestion> compute_smart_suggestion(const FaceList& faces, const std::vector<bool>& selected,
                                                        double m, bool privacy_floor = false);

// Appended to the reason when the floor will treat the suggested faces more strongly.
inline constexpr const char* kFloorReasonNote =
    " 🛡️ Tanınmazlık güvencesi seviyeyi yüzü gizleyecek kadar artırır.";

// "✨ Öneri: {name} (Sertlik: {strength})\n💡 {reason}"
std::string suggestion_text(const SmartSuggestion& suggestion);

}  // namespace gizlova
