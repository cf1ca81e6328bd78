#pragma once

// The file a video is written into before it is finished: hidden beside the output, named so
// that no other writer picks it. Until commit() renames it over the output, the output is
// untouched, and a writer that stops (a failure, a cancel, an exception) removes it.

#include <string>

namespace gizlova {

class PartialOutput {
public:
    // Creates the file, open for writing. Throws Error.
    explicit PartialOutput(const std::string& output_path);
    // Closes the file and removes it unless commit() succeeded.
    ~PartialOutput();
    PartialOutput(const PartialOutput&) = delete;
    PartialOutput& operator=(const PartialOutput&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // Syncs and closes the file, then renames it over the output. Returns 0, or the errno of the
    // step that failed (the file is then still removed at the end).
    int commit();

private:
    std::string output_path_;
    std::string path_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace gizlova
