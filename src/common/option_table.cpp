/*
 * Turns option rows into both a command-line reader and the option part of the help text. The row
 * builders wrap a caller's variable or check in a function stored in the row; reading finds the
 * row for each option and calls that function, while the help uses only the row's texts. Rows hold
 * references to the caller's variables, so those must outlive the table.
 */
#include "common/option_table.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "common/file_names.h"

namespace gizlova {

OptionRow switch_row(std::string short_name, std::string long_name, std::vector<std::string> help, bool& field) {
    return {std::move(short_name), std::move(long_name), {}, std::move(help), [&field](CommandLineOption& option) {
                option.flag(field);
            }};
}

OptionRow off_switch_row(std::string long_name, std::vector<std::string> help, bool& field) {
    return {{}, std::move(long_name), {}, std::move(help), [&field](CommandLineOption& option) {
                // Read into a local first, so that the inverse can be stored: a switch read as
                // true leaves field false.
                bool off = false;
                option.flag(off);
                field = !off;
            }};
}

OptionRow value_row(std::string short_name, std::string long_name, std::string value_name,
                    std::vector<std::string> help, std::function<std::string(const std::string&)> apply) {
    // Copied before long_name is moved into the row, since the lambda needs the name later.
    const std::string key = long_name;  // "-o" and "--output" are one option
    return {std::move(short_name), std::move(long_name), std::move(value_name), std::move(help),
            [key, apply = std::move(apply)](CommandLineOption& option) {
                std::string value;
                // apply runs only when a value was taken; its empty result stands for a good
                // value.
                if (option.take_single_value(value, key)) option.fail(apply(value));
            }};
}

OptionRow text_row(std::string short_name, std::string long_name, std::string value_name, std::vector<std::string> help,
                   std::string& field) {
    return value_row(std::move(short_name), std::move(long_name), std::move(value_name), std::move(help),
                     [&field](const std::string& value) {
                         field = value;
                         return std::string();
                     });
}

std::string OptionTable::read(const std::vector<std::string>& args,
                              const std::function<void(const std::string&)>& operand) const {
    return read_command_line(args, operand, [&](CommandLineOption& option) {
        const auto row = std::find_if(rows_.begin(), rows_.end(), [&](const OptionRow& r) {
            // The first matching row wins; an empty short name is skipped, so it can never match.
            return option.name() == r.long_name || (!r.short_name.empty() && option.name() == r.short_name);
        });
        if (row == rows_.end()) option.fail("bilinmeyen seçenek: " + option.name());
        else row->read(option);
    });
}

std::string OptionTable::row_help(const OptionRow& row) const {
    // Six spaces equal the width of "  -o, ", so long names line up.
    std::string line = row.short_name.empty() ? "      " : "  " + row.short_name + ", ";
    line += row.long_name;
    if (!row.value_name.empty()) line += " " + row.value_name;
    const std::string indent(std::size_t(column_), ' ');
    std::size_t first = 0;
    if (!row.help.empty() && row.help.front().empty()) {
        first = 1;  // the text starts on the next line
    } else {
        // Counted in columns, not bytes: with column_ 30, "  -o, --output KLASÖR" takes 21 and
        // gets 9 spaces. Names reaching the column get two spaces instead.
        const std::size_t used = text_columns(line);
        line += used < std::size_t(column_) ? std::string(std::size_t(column_) - used, ' ') : std::string("  ");
        if (!row.help.empty()) line += row.help.front();
        first = 1;
    }
    line += "\n";
    for (std::size_t i = first; i < row.help.size(); ++i) line += indent + row.help[i] + "\n";
    return line;
}

std::string OptionTable::help() const {
    std::string text;
    for (const OptionRow& row : rows_) text += row_help(row);
    return text;
}

}  // namespace gizlova
