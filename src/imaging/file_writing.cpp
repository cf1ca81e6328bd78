#include "imaging/image_io.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/fd_closer.h"
#include "imaging/photo_fault.h"

namespace gizlova {

namespace {

using Bytes = std::vector<unsigned char>;

}  // namespace

void write_file_replacing(const std::string& path, const Bytes& data) {
    // The entry itself, not what a symlink points to.
    struct stat entry {};
    const bool exists = ::lstat(path.c_str(), &entry) == 0;
    if (exists && S_ISDIR(entry.st_mode)) throw system_fault(EISDIR, path);
    const bool regular = exists && S_ISREG(entry.st_mode);
    if (regular && ::access(path.c_str(), W_OK) != 0) throw system_fault(EACCES, path);
    AtomicFile file(path);
    file.write(data.data(), data.size());
    if (regular) file.set_mode(entry.st_mode & 07777);
    file.commit();
}

namespace {

// Where write_report_file sends its bytes: through the path or a standard stream it names, or
// into a new file replacing the entry at path. Throws for what it refuses.
enum class ReportTarget { Replace, OpenPath, Stdout, Stderr };

PhotoFault refused(const std::string& reason, const std::string& path) {
    return PhotoFault(ErrorKind::BadInput, "", reason, path);
}

ReportTarget report_target(const std::string& path) {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0 || S_ISREG(entry.st_mode)) return ReportTarget::Replace;
    if (S_ISDIR(entry.st_mode)) throw system_fault(EISDIR, path);
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0) {
        // A dangling link is replaced, as before any file was there.
        if (S_ISLNK(entry.st_mode)) return ReportTarget::Replace;
        throw system_fault(errno, path);
    }
    if (S_ISCHR(target.st_mode) || S_ISFIFO(target.st_mode)) return ReportTarget::OpenPath;
    if (S_ISBLK(target.st_mode)) throw refused("a block device, not a file a report may go to", path);
    if (S_ISSOCK(target.st_mode)) throw refused("a socket, not a file a report may go to", path);
    if (S_ISDIR(target.st_mode)) throw system_fault(EISDIR, path);
    // A link to the file a redirection opened ("> out.json", seen as /dev/stdout).
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat open_file {};
        if (::fstat(fd, &open_file) == 0 && open_file.st_dev == target.st_dev && open_file.st_ino == target.st_ino)
            return fd == STDOUT_FILENO ? ReportTarget::Stdout : ReportTarget::Stderr;
    }
    return ReportTarget::Replace;
}

void write_all(int fd, const Bytes& data, const std::string& path) {
    for (size_t done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw system_fault(n < 0 ? errno : ENOSPC, path);
        done += size_t(n);
    }
}

}  // namespace

void write_report_file(const std::string& path, const Bytes& data) {
    switch (report_target(path)) {
        case ReportTarget::Replace: write_file_replacing(path, data); return;
        case ReportTarget::Stdout: write_all(STDOUT_FILENO, data, path); return;
        case ReportTarget::Stderr: write_all(STDERR_FILENO, data, path); return;
        case ReportTarget::OpenPath: break;
    }
    // No O_CREAT and no O_TRUNC: the device or FIFO is there and stays what it is.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw system_fault(errno, path);
    const FdCloser closer{fd};
    struct stat st {};
    // Checked again on what was opened: the entry may have changed since it was looked at.
    if (::fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))
        throw refused("not a device or FIFO any more", path);
    write_all(fd, data, path);
}

bool report_written_through(const std::string& path) {
    try {
        return report_target(path) != ReportTarget::Replace;
    } catch (const Error&) {
        return false;
    }
}

}  // namespace gizlova
