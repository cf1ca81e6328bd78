#include "common/command_line.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "common/opencv_threads.h"

namespace gizlova {

void start_command_line_program() {
#ifdef __GLIBC__
    // Every photo or frame needs buffers of megabytes, above glibc's largest mmap threshold, so
    // each one would be a fresh mapping whose pages the kernel faults in and zeroes again, photo
    // after photo (a sixth of the CPU time of a batch run). Kept in the heap they are reused.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
    run_opencv_loops_inline_under_tsan();
}

CommandLineOption::CommandLineOption(const std::vector<std::string>& args, std::size_t& index, std::string& error,
                                     std::set<std::string>& given)
    : args_(args), given_(given), index_(index), error_(error), name_(args[index]) {
    if (const auto eq = name_.find('='); name_.starts_with("--") && eq != std::string::npos) {
        value_ = name_.substr(eq + 1);
        name_.resize(eq);
        has_value_ = true;
    }
}

void CommandLineOption::flag(bool& field) {
    if (has_value_) error_ = name_ + " bir değer almaz";
    field = true;
}

bool CommandLineOption::take_value(std::string& value) {
    if (!has_value_) {
        if (index_ + 1 >= args_.size()) {
            error_ = name_ + " bir değer bekliyor";
            return false;
        }
        value_ = args_[++index_];
        has_value_ = true;
    }
    if (value_.empty()) {
        error_ = name_ + " boş bir değer aldı";
        return false;
    }
    value = value_;
    return true;
}

bool CommandLineOption::take_optional_value(std::string& value,
                                            const std::function<bool(const std::string&)>& is_value) {
    if (!has_value_ && (index_ + 1 >= args_.size() || !is_value(args_[index_ + 1]))) return false;
    return take_value(value);
}

bool CommandLineOption::take_single_value(std::string& value, const std::string& key) {
    if (!take_value(value)) return false;
    if (!given_.insert(key).second) {
        error_ = key + " birden çok kez verildi";
        return false;
    }
    return true;
}

std::string read_command_line(const std::vector<std::string>& args,
                              const std::function<void(const std::string&)>& operand,
                              const std::function<void(CommandLineOption&)>& option) {
    std::string error;
    std::set<std::string> given;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size() && error.empty(); ++i) {
        const std::string& arg = args[i];
        if (options_done || arg == "-" || !arg.starts_with("-")) {
            operand(arg);
        } else if (arg == "--") {
            options_done = true;
        } else {
            CommandLineOption word(args, i, error, given);
            option(word);
        }
    }
    return error;
}

}  // namespace gizlova
