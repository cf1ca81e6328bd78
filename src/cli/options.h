#pragma once

// The option values every program reads alike: whole numbers in a range, colours, and the
// anonymisation options with their lines of the --help text. Plain C++.

#include <string>

#include "detection/method.h"
#include "imaging/anonymise.h"

namespace gizlova {

// A whole decimal number in [low, high] into out, or the error line naming the option.
std::string parse_int(const std::string& option, const std::string& text, int low, int high, int& out);
bool is_hex_color(const std::string& text);
// The anonymisation options every program takes: --style, --strength, --margin, --color, --method.
bool is_anonymise_option(const std::string& option);
// Applies one of them; the error line, empty when the value is good.
std::string parse_anonymise_option(const std::string& option, const std::string& value, AnonymiseSettings& settings,
                                   DetectionMethod& method);
// Their lines of the --help text.
std::string anonymise_options_help(DetectionMethod default_method);

// The --version line of every program.
std::string batch_version_text();

}  // namespace gizlova
