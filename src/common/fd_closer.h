#pragma once

#include <unistd.h>

namespace gizlova {

// Closes a file descriptor when the scope ends, however it ends (a negative one is left alone).
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace gizlova
