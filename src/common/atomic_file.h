#pragma once

// A file that is replaced whole or not at all: the bytes go to a hidden temporary beside the
// target, which commit() flushes and renames over it. Until then the target is untouched, and
// the temporary is removed when the object ends without a commit, however it ends. Several
// writers in one folder never share a temporary, and a symlink at the target is replaced
// itself, never written through.

#include <cstddef>
#include <string>

namespace gizlova {

// A new hidden file beside target that no other writer picks (created exclusively, named
// ".{name}.tmp-{pid}-{counter}-{random}"), open for writing: its descriptor and path. The
// caller owns both. Throws Error (Io) naming target.
struct TemporaryFile {
    int fd = -1;
    std::string path;
};
TemporaryFile create_temporary_beside(const std::string& target);

class AtomicFile {
public:
    // Creates the temporary. Throws Error (Io) naming target.
    explicit AtomicFile(std::string target);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const std::string& target() const { return target_; }
    const std::string& temporary_path() const { return temp_.path; }

    // Appends to the temporary. Throws Error (Io) naming the target.
    void write(const unsigned char* data, std::size_t size);
    // The permissions the file gets (an existing file's own, say) instead of a new file's.
    void set_mode(unsigned mode);
    // Flushes the temporary to the disk, closes it and renames it over the target. Throws
    // Error (Io) naming the target; the temporary is gone then too.
    void commit();

private:
    [[noreturn]] void fail(int err);

    std::string target_;
    TemporaryFile temp_;
    bool committed_ = false;
};

}  // namespace gizlova
