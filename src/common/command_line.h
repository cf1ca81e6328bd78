#pragma once

// What the command-line programs share: their first lines in main, and the walk over their
// arguments (options with or without a value, "--", operands). Plain C++.

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace gizlova {

// The start of every command-line program's main, before anything else runs: large buffers
// are kept in the heap (glibc), and OpenCV's loops run inline under ThreadSanitizer.
void start_command_line_program();

// One option word of a command line ("-o", "--output" or "--output=VALUE"), as the walk hands
// it to the program's table.
class CommandLineOption {
public:
    // The option's name, without any "=VALUE".
    const std::string& name() const { return name_; }
    // A switch: sets field; an error when it was given a value ("--quiet=1").
    void flag(bool& field);
    // The value after '=' or the next word; false (and the error set) when there is none or it
    // is empty (a script's unset variable is not a value).
    bool take_value(std::string& value);
    // An optional value: the one after '=', or the next word when is_value accepts it; false
    // (no error) when there is none.
    bool take_optional_value(std::string& value, const std::function<bool(const std::string&)>& is_value);
    // The same for an option given at most once: a second use of the option named key (its
    // long name, so that "-o" and "--output" are one) is an error.
    bool take_single_value(std::string& value, const std::string& key);
    // Ends the walk with this error line.
    void fail(std::string error) { error_ = std::move(error); }

private:
    friend std::string read_command_line(const std::vector<std::string>&,
                                         const std::function<void(const std::string&)>&,
                                         const std::function<void(CommandLineOption&)>&);
    CommandLineOption(const std::vector<std::string>& args, std::size_t& index, std::string& error,
                      std::set<std::string>& given);

    const std::vector<std::string>& args_;
    std::set<std::string>& given_;
    std::size_t& index_;
    std::string& error_;
    std::string name_;
    std::string value_;
    bool has_value_ = false;
};

// Walks args (the command line without the program name): "-", words not starting with '-' and
// every word after "--" go to operand; each option goes to option, which names an unknown one
// with fail("bilinmeyen seçenek: ..."). Stops at the first error and returns it; "" when none.
std::string read_command_line(const std::vector<std::string>& args,
                              const std::function<void(const std::string&)>& operand,
                              const std::function<void(CommandLineOption&)>& option);

}  // namespace gizlova
