/*
 * Turns errno values and the engine's errors into two texts, plain Turkish words and a technical
 * reason without the path; a PhotoFault already carries both, and other errors are read by their
 * system code.
 */
#include "imaging/photo_fault.h"

#include <cerrno>
#include <cstring>

namespace gizlova {

namespace {

const char* plain_words_for_errno(int err) {
    switch (err) {
        case ENOENT: return "dosya yok";
        case EACCES: return "izin yok";
        case EISDIR: return "bu bir klasör";
        case ENOSPC: return "diskte yer kalmadı";
        case EFBIG:
        case EOVERFLOW: return kPlainTooLarge;
        case EROFS: return "salt okunur bir yer";
        default: return "";
    }
}

}  // namespace

PhotoFault system_fault(int err, const std::string& path) {
    return PhotoFault(ErrorKind::Io, plain_words_for_errno(err), std::strerror(err), path);
}

std::string plain_words(const Error& error) {
    if (const auto* fault = dynamic_cast<const PhotoFault*>(&error)) return fault->plain();
    return error.system_code() ? plain_words_for_errno(error.system_code()) : "";
}

std::string reason_of(const Error& error) {
    // Asked first because a PhotoFault's message may end in its path, which reason() leaves out.
    if (const auto* fault = dynamic_cast<const PhotoFault*>(&error)) return fault->reason();
    return error.system_code() ? std::strerror(error.system_code()) : error.what();
}

}  // namespace gizlova
