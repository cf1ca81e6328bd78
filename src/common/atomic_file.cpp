/*
 * Writes a file under a temporary name and puts it in place with a rename. The constructor creates
 * the temporary, write and set_mode act on its descriptor, and commit ends the sequence. An error
 * in any of these steps goes through fail, which removes the temporary and throws, so the object
 * cannot be written to afterwards.
 */
#include "common/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/error.h"

namespace gizlova {

namespace {

// "<the system's words>: '<path>'", the form every file error of the writers takes. Built step
// by step: g++ 12 warns (-Wrestrict, a false positive) on the chained operator+ form.
Error system_error(int err, const std::string& path) {
    std::string message = std::strerror(err);
    message += ": '";
    message += path;
    message += "'";
    return Error(ErrorKind::Io, path, message, err);
}

}  // namespace

TemporaryFile create_temporary_beside(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path path(target);
    std::string hidden_name = ".";  // step by step: g++ 12 warns (-Wrestrict) on "." + string
    hidden_name += path.filename().string();
    // The temporary shares the target's folder because rename cannot cross filesystems.
    const std::string prefix = (path.parent_path() / hidden_name).string() + ".tmp-" + std::to_string(::getpid()) + "-";
    std::random_device random;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = prefix + std::to_string(counter++) + "-" + std::to_string(random() % 1000000);
        // O_EXCL makes the kernel refuse an existing name, so a clash leads to another try with a
        // new counter and random number. Other errors are thrown at once.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) throw system_error(errno, target);
    }
    if (fd < 0) throw system_error(EEXIST, target);
    return {fd, temp};
}

// target_ is declared before temp_ and so is initialised first; the parameter has already been
// moved from.
AtomicFile::AtomicFile(std::string target) : target_(std::move(target)), temp_(create_temporary_beside(target_)) {}

AtomicFile::~AtomicFile() {
    if (temp_.fd >= 0) ::close(temp_.fd);
    if (!committed_) ::unlink(temp_.path.c_str());
}

// Takes the error number as an argument because close and unlink may overwrite errno.
void AtomicFile::fail(int err) {
    if (temp_.fd >= 0) ::close(temp_.fd);
    temp_.fd = -1;
    ::unlink(temp_.path.c_str());
    committed_ = true;  // nothing is left to remove
    throw system_error(err, target_);
}

void AtomicFile::write(const unsigned char* data, std::size_t size) {
    if (temp_.fd < 0) fail(EBADF);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(temp_.fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero return is treated as a full disk; retrying it could loop forever. Short writes
        // simply continue from done.
        if (n <= 0) fail(n < 0 ? errno : ENOSPC);
        done += std::size_t(n);
    }
}

void AtomicFile::set_mode(unsigned mode) {
    if (temp_.fd < 0) fail(EBADF);
    // Unlike the mode given to open, fchmod is not reduced by the umask.
    if (::fchmod(temp_.fd, mode_t(mode)) != 0) fail(errno);
}

void AtomicFile::commit() {
    if (temp_.fd < 0) fail(EBADF);
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete contents.
    if (::fdatasync(temp_.fd) != 0) fail(errno);
    const int fd = temp_.fd;
    // Cleared before close, so that fail does not close the same number twice; another thread may
    // have been given it by then.
    temp_.fd = -1;
    if (::close(fd) != 0) fail(errno);
    if (::rename(temp_.path.c_str(), target_.c_str()) != 0) fail(errno);
    committed_ = true;
}

}  // namespace gizlova
