#pragma once

// A program's options as one table: each row names an option, the name of its value, its lines
// of the --help text and what reading it does. The same rows read the command line and write
// the help's option lines; the man page (help2man) and the shell's completion read that help,
// so a new option is one row. Plain C++.

#include <functional>
#include <string>
#include <vector>

#include "common/command_line.h"

namespace gizlova {

struct OptionRow {
    std::string short_name;  // "-o"; empty when the option has none
    std::string long_name;  // "--output"
    // What the help names after the option: its value ("KLASÖR", "DOSYA.json", "[A-B]" when it
    // may be left out), or the operands a switch makes of the words after it ("RAPOR..."); empty
    // for a plain switch. The completion reads it: "KLASÖR" a folder, a file's name a file.
    std::string value_name;
    // Its text in the help, one string per line; a first line that is empty starts the text
    // below the option's name.
    std::vector<std::string> help;
    // Reads the option (its value, when it takes one) into the program's options.
    std::function<void(CommandLineOption&)> read;
};

// A switch that sets field.
OptionRow switch_row(std::string short_name, std::string long_name, std::vector<std::string> help, bool& field);
// A switch that clears field ("--no-audio").
OptionRow off_switch_row(std::string long_name, std::vector<std::string> help, bool& field);
// An option given at most once whose value apply checks and takes: the error line, "" when good.
OptionRow value_row(std::string short_name, std::string long_name, std::string value_name,
                    std::vector<std::string> help, std::function<std::string(const std::string&)> apply);
// The same for a value taken as it is (a path).
OptionRow text_row(std::string short_name, std::string long_name, std::string value_name, std::vector<std::string> help,
                   std::string& field);

class OptionTable {
public:
    // column: where the help's texts start (the names before it, padded).
    OptionTable(int column, std::vector<OptionRow> rows) : column_(column), rows_(std::move(rows)) {}

    // Walks args (the command line without the program name) with read_command_line: each option
    // read by its row, any other one refused. The first error line, "" when none.
    std::string read(const std::vector<std::string>& args,
                     const std::function<void(const std::string&)>& operand) const;
    // The option lines of the help, one row after the other.
    std::string help() const;

    const std::vector<OptionRow>& rows() const { return rows_; }

private:
    std::string row_help(const OptionRow& row) const;

    int column_;
    std::vector<OptionRow> rows_;
};

}  // namespace gizlova
