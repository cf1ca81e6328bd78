#pragma once

// The engine's one error: what went wrong (its kind), the file it concerns and a message written
// in Turkish where the fault is found, ready for the person. Callers decide by kind (exit codes,
// whether a batch goes on), never by the message's words.

#include <stdexcept>
#include <string>
#include <utility>

namespace gizlova {

enum class ErrorKind {
    BadInput,  // the file or the request is wrong: damaged, hostile, out of range
    Io,  // reading or writing failed: missing, no space, no permission
    Unsupported,  // well-formed but beyond what the program handles
    Internal,  // a fault of the program's own
};

class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, std::string path, const std::string& message, int system_code = 0)
        : std::runtime_error(message), kind_(kind), path_(std::move(path)), system_code_(system_code) {}

    ErrorKind kind() const { return kind_; }
    // The file the error concerns; empty when none does.
    const std::string& path() const { return path_; }
    // The errno of the system call that failed; 0 when the fault is not the system's.
    int system_code() const { return system_code_; }

private:
    ErrorKind kind_;
    std::string path_;
    int system_code_ = 0;
};

}  // namespace gizlova
