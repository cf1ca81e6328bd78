#pragma once

// The photo readers' and writers' own error: the engine's Error, its message the libraries' and
// the system's words, with the plain Turkish words for the reason written beside them where
// the fault is found. The file-naming functions of image_io.h put both in the text they show.

#include <string>
#include <utility>

#include "common/error.h"

namespace gizlova {

class PhotoFault : public Error {
public:
    // plain: the reason in plain Turkish words, or empty when none is plainer than reason.
    // With a path, the message is "<reason>: '<path>'".
    PhotoFault(ErrorKind kind, std::string plain, const std::string& reason, const std::string& path = {})
        : Error(kind, path, path.empty() ? reason : reason + ": '" + path + "'"), plain_(std::move(plain)),
          reason_(reason) {}

    const std::string& plain() const { return plain_; }
    // The reason without the path.
    const std::string& reason() const { return reason_; }

private:
    std::string plain_;
    std::string reason_;
};

// Plain words shared by several faults.
inline constexpr const char* kPlainDamaged = "dosya bozuk ya da eksik";
inline constexpr const char* kPlainTooLarge = "dosya çok büyük";
inline constexpr const char* kPlainTooManyPixels = "fotoğraf çok büyük";
inline constexpr const char* kPlainNotAnImage = "dosya bir resim değil";
inline constexpr const char* kPlainCannotEncode = "resim kodlanamadı";
inline constexpr const char* kPlainNoMemory = "bellek yetmedi";
inline constexpr const char* kPlainNoExtension = "dosya uzantısı tanınmıyor";
inline constexpr const char* kPlainNotRegular = "sıradan bir dosya değil";

inline PhotoFault damaged_file(const std::string& reason) {
    return PhotoFault(ErrorKind::BadInput, kPlainDamaged, reason);
}
inline PhotoFault truncated_file() { return damaged_file("image file is truncated"); }

// A failed system call on path, as the writers and readers report it: "<the system's words>: '<path>'".
PhotoFault system_fault(int err, const std::string& path);
// The plain words and the reason (without the path) of any of the engine's errors: a
// PhotoFault's own, a failed system call's by its errno (an AtomicFile's, say), else none and
// the message.
std::string plain_words(const Error& error);
std::string reason_of(const Error& error);

}  // namespace gizlova
