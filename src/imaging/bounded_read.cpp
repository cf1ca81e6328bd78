#include "imaging/bounded_read.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/fd_closer.h"
#include "imaging/image_io.h"
#include "imaging/photo_fault.h"
#include "imaging/photo_format.h"

namespace gizlova {

namespace {

using Bytes = std::vector<unsigned char>;

PhotoFault too_large(const std::string& reason, const std::string& path) {
    return PhotoFault(ErrorKind::BadInput, kPlainTooLarge, reason, path);
}

// Opens path for reading when it is a regular file of at most max_bytes (checked before anything
// is read); refusal names that. The descriptor and the file's size.
std::pair<int, std::uint64_t> open_regular_file(const std::string& path, std::uint64_t max_bytes,
                                                const std::string& refusal) {
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever. Only regular
    // files are read, so the flag changes nothing for the reads themselves.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw system_fault(errno, path);
    FdCloser closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw system_fault(errno, path);
    if (S_ISDIR(st.st_mode)) throw system_fault(EISDIR, path);
    if (!S_ISREG(st.st_mode)) throw PhotoFault(ErrorKind::BadInput, kPlainNotRegular, "not a regular file", path);
    if (st.st_size < 0 || std::uint64_t(st.st_size) > max_bytes)
        throw too_large(refusal + " (" + std::to_string(st.st_size) + " bytes)", path);
    closer.fd = -1;
    return {fd, std::uint64_t(st.st_size)};
}

// The most bytes a single picture of that many pixels can need, at the same 8 bytes a pixel
// plus headers that kMaxPhotoFileBytes allows the largest photo.
bool larger_than_its_pixels_need(PhotoFormat format, std::uint64_t file_size, const PhotoHeader& header) {
    return single_picture(format) && header.width > 0 && header.height > 0 &&
           file_size > std::uint64_t(header.width) * std::uint64_t(header.height) * 8 + (64u << 20);
}

}  // namespace

Bytes read_photo_bytes(const std::string& path) {
    // A file larger than any photo the pixel limit lets through is refused unread.
    const auto [fd, size] = open_regular_file(path, kMaxPhotoFileBytes, "file too large for a photo");
    const FdCloser closer{fd};
    Bytes bytes;
    size_t done = 0;
    bool at_end = false;
    // Reads on until upto bytes are in (or the file ends), the buffer grown to match.
    const auto read_up_to = [&](size_t upto) {
        if (bytes.size() < upto) bytes.resize(upto);
        while (done < upto) {
            const ssize_t n = ::read(fd, bytes.data() + done, upto - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw system_fault(errno, path);
            }
            if (n == 0) {
                at_end = true;
                return;
            }
            done += size_t(n);
        }
    };
    // The header first, in growing steps: a photo the pixel limit refuses, or a file far larger
    // than its pixels could need, is refused before its body is read (a sparse file may announce
    // gigabytes of nothing).
    const size_t file_size = static_cast<size_t>(size);
    for (size_t head = 65536;; head *= 2) {
        read_up_to(std::min(head, file_size));
        const PhotoHeader header = walk_photo_header(bytes.data(), done, false);
        if (header.state == PhotoHeader::Known) {
            if (header.width > 0 && header.height > 0 && header.width > kMaxPhotoPixels / header.height) {
                throw PhotoFault(ErrorKind::BadInput, kPlainTooManyPixels,
                                 "image size (" + std::to_string(header.width) + "x" + std::to_string(header.height) +
                                     ") exceeds the limit of 250 megapixels",
                                 path);
            }
            if (larger_than_its_pixels_need(photo_format(bytes.data(), done), file_size, header)) {
                throw too_large("file too large for a photo of " + std::to_string(header.width) + "x" +
                                    std::to_string(header.height) + " (" + std::to_string(file_size) + " bytes)",
                                path);
            }
        }
        if (header.state != PhotoHeader::NeedMore || at_end || done >= file_size) break;
    }
    while (!at_end) {
        read_up_to(std::max(file_size, done));
        if (at_end) break;
        // The file may have grown since fstat; read on in steps, within the same limit.
        if (done >= kMaxPhotoFileBytes) {
            unsigned char probe;
            const ssize_t more = ::read(fd, &probe, 1);
            if (more > 0) throw too_large("file too large for a photo", path);
            if (more == 0) break;
            if (errno == EINTR) continue;
            throw system_fault(errno, path);
        }
        read_up_to(std::min<size_t>(kMaxPhotoFileBytes, done + 65536));
    }
    bytes.resize(done);
    return bytes;
}

Bytes read_regular_file(const std::string& path, std::uint64_t max_bytes) {
    const auto [fd, size] = open_regular_file(path, max_bytes, "too large");
    const FdCloser closer{fd};
    Bytes bytes;
    // One byte past the limit is asked for, so a file that grows while read is caught too.
    const size_t cap = size_t(max_bytes) + 1;
    size_t done = 0;
    bytes.resize(std::min(cap, size_t(size) + 1));
    for (;;) {
        if (done == bytes.size()) {
            if (bytes.size() >= cap)
                throw too_large("too large (more than " + std::to_string(max_bytes) + " bytes)", path);
            bytes.resize(std::min(cap, bytes.size() * 2));
        }
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw system_fault(errno, path);
        }
        if (n == 0) break;
        done += size_t(n);
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace gizlova
