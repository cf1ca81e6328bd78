#pragma once

// The option values every program reads alike: whole numbers in a range, colours, and the
// anonymisation options with their lines of the --help text. Plain C++.

#include <string>
#include <vector>

#include "common/option_table.h"

#include "detection/method.h"
#include "imaging/anonymise.h"

namespace gizlova {

// A whole decimal number in [low, high] into out, or the error line naming the option.
std::string parse_int(const std::string& option, const std::string& text, int low, int high, int& out);
bool is_hex_color(const std::string& text);
// The rows of the anonymisation options every program takes (--style, --strength, --margin,
// --color, --no-privacy-floor, --method), read into settings and method; the help names
// default_method as the default.
std::vector<OptionRow> anonymise_option_rows(AnonymiseSettings& settings, DetectionMethod& method,
                                             DetectionMethod default_method);

// The --version line of every program.
std::string batch_version_text();

}  // namespace gizlova
