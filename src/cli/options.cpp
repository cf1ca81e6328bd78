/*
 * Turns option text into checked settings and builds the table rows that do so.
 * anonymise_option_rows ties each value-taking row to parse_anonymise_option, which picks a branch
 * by option name, stores the result in the caller's settings or method and returns an error line,
 * empty on success. Numeric options go through parse_int. The id lists in the help and in the
 * errors come from the same helpers, so the two agree.
 */
#include "cli/options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string_view>

#include "imaging/styles.h"

namespace gizlova {

namespace {

// The separator is added only once text is non-empty, so an empty list gives an empty string.
template <class List>
std::string joined(const List& list, const char* separator) {
    std::string text;
    for (const auto& item : list) text += (text.empty() ? "" : separator) + std::string(item);
    return text;
}

// The style identifiers, in the order the help and the errors list them.
std::vector<std::string_view> style_ids() {
    std::vector<std::string_view> ids;
    for (const Style style : all_styles()) ids.push_back(style_id(style));
    return ids;
}

}  // namespace

std::string parse_int(const std::string& option, const std::string& text, int low, int high, int& out) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // std::from_chars accepts a minus sign but no leading space or plus, and stops at the first
    // non-digit, so "12x" fails the end check. A number too large for int sets ec and gets this
    // message, not the range one.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return option + " bir tam sayı olmalı: '" + text + "'";
    if (value < low || value > high)
        return option + " " + std::to_string(low) + " ile " + std::to_string(high) + " arasında olmalı: " + text;
    // Written only after both checks, so a rejected text leaves the caller's value as it was.
    out = value;
    return {};
}

// "#1a2B3c" passes, "#fff" does not. The lambda takes unsigned char because std::isxdigit is
// undefined for negative values.
bool is_hex_color(const std::string& text) {
    return text.size() == 7 && text[0] == '#' &&
           std::all_of(text.begin() + 1, text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

namespace {

// Applies one of the anonymisation options; the error line, empty when the value is good.
std::string parse_anonymise_option(const std::string& option, const std::string& value, AnonymiseSettings& settings,
                                   DetectionMethod& method) {
    if (option == "--style") {
        if (const auto style = style_from_id(value)) settings.style = *style;
        else return "bilinmeyen stil: '" + value + "' (" + joined(style_ids(), ", ") + ")";
    } else if (option == "--method") {
        const std::optional<DetectionMethod> known = detection_method_from_id(value);
        if (!known) return "bilinmeyen algılama yöntemi: '" + value + "' (" + detection_method_ids(", ") + ")";
        method = *known;
    } else if (option == "--color") {
        settings.fill_color = value;
        if (!is_hex_color(value)) return "--color #RRGGBB biçiminde olmalı: '" + value + "'";
    } else if (option == "--strength") {
        return parse_int("--strength", value, 1, 100, settings.strength);
    } else if (option == "--margin") {
        int percent = 15;
        const std::string error = parse_int("--margin", value, 0, 100, percent);  // the window's slider range
        // The percentage becomes a fraction: "25" gives 0.25.
        settings.margin = percent / 100.0;
        return error;
    }
    // A name that matches no branch also ends here as a success, so a new row needs its own branch
    // above.
    return {};
}

}  // namespace

std::vector<OptionRow> anonymise_option_rows(AnonymiseSettings& settings, DetectionMethod& method,
                                             DetectionMethod default_method) {
    // The handler keeps references to settings and method, so both must outlive the returned rows.
    const auto row = [&](const char* name, const char* value_name, std::vector<std::string> help) {
        return value_row({}, name, value_name, std::move(help), [&settings, &method, name](const std::string& value) {
            return parse_anonymise_option(name, value, settings, method);
        });
    };
    // Apart from the method's, the defaults in brackets are fixed text and must be edited by hand
    // when a default changes.
    return {row("--style", "STİL", {joined(style_ids(), "|") + " (gaussian)"}),
            row("--strength", "N", {"güç, 1..100 (3)"}),
            row("--margin", "N", {"yüz alanı genişletme yüzdesi, 0..100 (15)"}),
            row("--color", "#RRGGBB", {"\"color\" stilinin rengi (#000000)"}),
            off_switch_row("--no-privacy-floor",
                           {"tanınmazlık güvencesini kapat: bulanıklaştırma ve pikselleştirme",
                            "yüz boyutunun gerektirdiğinden zayıf kalabilir"},
                           settings.privacy_floor),
            row("--method", "YÖNTEM",
                {detection_method_ids("|") + " (" + std::string(detection_method_id(default_method)) + ")"})};
}

// GIZLOVA_VERSION must be a string literal, since adjacent literals are joined at compile time.
std::string batch_version_text() { return "Gizlova v" GIZLOVA_VERSION "\n"; }

}  // namespace gizlova
