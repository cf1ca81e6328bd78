/*
 * Turns face widths into a suggested style and strength, then into display text. The averaged
 * width passes through two independent threshold ladders, and the privacy floor is consulted last,
 * where it can lengthen the reason but leaves style and strength alone.
 */
#include "imaging/suggestion.h"

#include <algorithm>

namespace gizlova {

SmartSuggestion suggestion_for_width(double average_width) {
    SmartSuggestion s;
    if (average_width < 60) {
        s.style = Style::Pixelate;
        s.reason = "Küçük yüzlerde pikselleştirme daha güvenlidir.";
    } else {
        s.style = Style::Gaussian;
        s.reason = "Yeterli çözünürlük olduğu için doğal blur önerilir.";
    }
    s.style_name = std::string(s.style.info().display_name);
    // These bands do not line up with the style split at 60: widths 50 and 80 both get strength
    // 15, the first with Pixelate, the second with Gaussian.
    if (average_width < 40) {
        s.strength = 30;
    } else if (average_width < 100) {
        s.strength = 15;
    } else if (average_width < 300) {
        s.strength = 5;
    } else {
        s.strength = 2;
    }
    return s;
}

std::optional<SmartSuggestion> compute_smart_suggestion(const FaceList& faces, const std::vector<bool>& selected,
                                                        double m, bool privacy_floor) {
    if (faces.empty()) return std::nullopt;
    const bool any_selected = std::find(selected.begin(), selected.end(), true) != selected.end();
    double total = 0;
    int counted = 0;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        // A selection list shorter than the face list leaves the remaining faces unselected.
        const bool is_selected = i < selected.size() && selected[i];
        if (any_selected && !is_selected) continue;
        // With m = 0.25 a box 100 pixels wide counts as 150, which alone would suggest Gaussian at
        // strength 5.
        total += (faces[i].x2 - faces[i].x1) * (1 + 2 * m);
        ++counted;
    }
    const double average = total / counted;
    SmartSuggestion s = suggestion_for_width(average);
    // The floor test takes whole pixels, so an average of 59.9 is tested as 59.
    const int width = static_cast<int>(average);
    // Heights play no part in the suggestion; a square region stands in for the pixelation rows.
    if (privacy_floor && privacy_floor_raises(s.style, width, width, s.strength)) s.reason += kFloorReasonNote;
    return s;
}

std::string suggestion_text(const SmartSuggestion& s) {
    return "✨ Öneri: " + s.style_name + " (Sertlik: " + std::to_string(s.strength) + ")\n💡 " + s.reason;
}

}  // namespace gizlova
