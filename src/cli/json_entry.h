#pragma once

// Reading a JSON file that a person or a script may have edited (the faces file, the video's
// tracks file): a bounded read, the parse, and the members of each object checked one by one,
// every error naming the file and the entry at fault. E is the exception thrown (gizlova::Error,
// with its kind and the file's path, or a type made from the message alone); kind is the file's
// name in the messages ("Yüz dosyası"). Plain C++ over QtCore's JSON.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.h"
#include "imaging/image_io.h"

namespace gizlova {

// Throws E for a fault of the file at path.
template <class E>
[[noreturn]] void throw_file_error(ErrorKind kind, const std::string& path, const std::string& message) {
    if constexpr (std::is_constructible_v<E, ErrorKind, std::string, std::string>) throw E(kind, path, message);
    else throw E(message);
}

// The members of one JSON object.
template <class E = Error>
class JsonEntry {
public:
    // kind: "Yüz dosyası"; name: the entry ("photos[3] (a.jpg)").
    JsonEntry(const QJsonObject& object, const std::string& kind, const std::string& file, std::string name)
        : object_(object), kind_(kind), file_(file), name_(std::move(name)) {}

    [[noreturn]] void fail(const std::string& problem) const {
        throw_file_error<E>(ErrorKind::BadInput, file_,
                            kind_ + " kullanılamıyor: " + file_ + ": " + name_ + ": " + problem);
    }

    QJsonValue member(const char* key) const {
        const QJsonValue value = object_.value(QLatin1String(key));
        if (value.isUndefined()) fail(std::string("\"") + key + "\" eksik");
        return value;
    }

    // A whole number in [low, high].
    int integer(const char* key, int low, int high) const {
        const QJsonValue value = member(key);
        const double d = value.toDouble(std::nan(""));
        if (!value.isDouble() || std::floor(d) != d) fail(std::string("\"") + key + "\" bir tam sayı olmalı");
        if (d < low || d > high)
            fail(std::string("\"") + key + "\" " + std::to_string(low) + " ile " + std::to_string(high) +
                 " arasında olmalı");
        return static_cast<int>(d);
    }

    // A finite number in (low, high] when open_low, else [low, high].
    double number(const char* key, double low, double high, bool open_low = false) const {
        const QJsonValue value = member(key);
        const double d = value.toDouble(std::nan(""));
        if (!value.isDouble() || !std::isfinite(d)) fail(std::string("\"") + key + "\" bir sayı olmalı");
        if (d < low || d > high || (open_low && d == low)) {
            std::ostringstream range;
            range << "\"" << key << "\" " << low << (open_low ? " üstünde ve " : " ile ") << high
                  << (open_low ? " ya da altında olmalı" : " arasında olmalı");
            fail(range.str());
        }
        return d;
    }

    bool boolean(const char* key) const {
        const QJsonValue value = member(key);
        if (!value.isBool()) fail(std::string("\"") + key + "\" true ya da false olmalı");
        return value.toBool();
    }

    std::string text(const char* key) const {
        const QJsonValue value = member(key);
        if (!value.isString()) fail(std::string("\"") + key + "\" bir metin olmalı");
        return value.toString().toStdString();
    }

    QJsonArray array(const char* key) const {
        const QJsonValue value = member(key);
        if (!value.isArray()) fail(std::string("\"") + key + "\" bir liste olmalı");
        return value.toArray();
    }

    // The object at index of array (a member of this entry), or the error naming it.
    QJsonObject object_at(const QJsonArray& array, int index, const std::string& name) const {
        if (!array.at(index).isObject()) fail(name + " bir nesne olmalı");
        return array.at(index).toObject();
    }

    const std::string& name() const { return name_; }

private:
    const QJsonObject& object_;
    const std::string& kind_;
    const std::string& file_;
    std::string name_;
};

// The first member named twice in one object of a JSON text that parsed: the name and the line
// of its second use. Qt keeps one of the two silently, so the scan is made on the text itself.
std::optional<std::pair<std::string, int>> repeated_json_member(const std::string& text);

// The text of a regular file of at most max_bytes (never a FIFO or a device: a read that could
// block or run without end); what: the file's kind in lower case for "too large" ("bir yüz
// dosyası").
template <class E = Error>
std::string read_json_file_text(const std::string& path, std::uint64_t max_bytes, const std::string& kind,
                                const std::string& what) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(path, ec))
        throw_file_error<E>(ErrorKind::BadInput, path, kind + " okunamadı: " + path + ": bir klasör");
    const fs::file_status status = fs::status(path, ec);
    if (!ec && status.type() != fs::file_type::regular)
        throw_file_error<E>(ErrorKind::BadInput, path,
                            kind + " okunamadı: " + path + ": düz bir dosya değil (bir aygıt, FIFO ya da soket)");
    if (const auto size = fs::file_size(path, ec); !ec && size > max_bytes)
        throw_file_error<E>(ErrorKind::BadInput, path,
                            kind + " okunamadı: " + path + ": çok büyük, " + what + " değil");
    std::vector<unsigned char> bytes;
    try {
        // Checked again on the file opened, and the read stops at the limit whatever it holds.
        bytes = read_regular_file(path, max_bytes);
    } catch (const Error& e) {
        throw_file_error<E>(ErrorKind::Io, path, kind + " okunamadı: " + path + " (" + e.what() + ")");
    }
    return std::string(bytes.begin(), bytes.end());
}

// The root object of a file's JSON text; a member named twice in one object is refused, with
// its line, since the parser would keep one of them silently.
template <class E = Error>
QJsonObject parse_json_root(const std::string& text, const std::string& kind, const std::string& file_path) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    if (error.error != QJsonParseError::NoError)
        throw_file_error<E>(ErrorKind::BadInput, file_path,
                            kind + " kullanılamıyor: " + file_path + ": JSON değil (" + std::to_string(error.offset) +
                                ". bayt: " + error.errorString().toStdString() + ")");
    if (!document.isObject())
        throw_file_error<E>(ErrorKind::BadInput, file_path,
                            kind + " kullanılamıyor: " + file_path + ": JSON bir nesne değil");
    if (const auto repeated = repeated_json_member(text))
        throw_file_error<E>(ErrorKind::BadInput, file_path,
                            kind + " kullanılamıyor: " + file_path + ": " + std::to_string(repeated->second) +
                                ". satır: \"" + repeated->first + "\" aynı nesnede ikinci kez var");
    return document.object();
}

}  // namespace gizlova
