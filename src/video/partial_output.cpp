/*
 * Keeps one descriptor and one temporary path from creation until the file is either renamed over
 * the output or unlinked.
 */
#include "video/partial_output.h"

#include <cerrno>
#include <cstdio>

#include <unistd.h>

#include "imaging/image_io.h"

namespace gizlova {

PartialOutput::PartialOutput(const std::string& output_path) : output_path_(output_path) {
    const TemporaryFile created = create_temporary_beside(output_path);
    fd_ = created.fd;
    path_ = created.path;
}

PartialOutput::~PartialOutput() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
}

int PartialOutput::commit() {
    // The data must reach the disk before the rename, or a crash could leave the output's name on
    // incomplete content.
    if (::fdatasync(fd_) != 0) return errno;
    const int fd = fd_;
    // Cleared before the close, so that the destructor does not close the same number again after
    // a failure.
    fd_ = -1;
    if (::close(fd) != 0) return errno;
    if (::rename(path_.c_str(), output_path_.c_str()) != 0) return errno;
    committed_ = true;
    return 0;
}

}  // namespace gizlova
