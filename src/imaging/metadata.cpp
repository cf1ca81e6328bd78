/*
 * Recognises a photo's format by its first bytes, walks its segments, chunks or blocks, and notes
 * in one shared set which kinds of metadata turn up. The JPEG, PNG and WebP walkers hand Exif
 * blocks to ExifReader, which follows the TIFF directories by their offsets; GIF has no such step
 * and is walked by hand here. Mostly tags, markers and keywords decide the kind, not the values
 * behind them. The set then becomes a sorted list, and the last functions turn kinds into ids,
 * Turkish names and one line of text.
 */
#include "imaging/metadata.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>

#include "imaging/file_segments.h"

namespace gizlova {

namespace {

using Bytes = std::vector<unsigned char>;
using Items = std::set<MetadataItem>;

// A TIFF-structured Exif block: what its directories hold.
class ExifReader {
public:
    // Keeps the pointer and the reference without copying, so the block and the set must outlive
    // the reader.
    ExifReader(const unsigned char* p, size_t size, Items& items) : p_(p), size_(size), items_(items) {}

    // The TIFF header takes 8 bytes: byte order and magic number in the first four, then the
    // offset of the main directory. The main directory's link leads to the thumbnail's directory,
    // and the chain is followed no further.
    void read() {
        if (size_ < 8) return;
        le_ = bytes_at(p_, size_, 0, "II*\0", 4);
        if (!le_ && !bytes_at(p_, size_, 0, "MM\0*", 4)) return;
        const size_t ifd1 = directory(u32(4), Directory::Main);
        if (ifd1) directory(ifd1, Directory::Thumbnail);
    }

private:
    enum class Directory { Main, Exif, Gps, Thumbnail };

    // Neither this nor u32 checks bounds: the caller must know that the bytes lie inside the
    // block. The byte order in le_ must be set first.
    std::uint32_t u16(size_t at) const {
        return le_ ? std::uint32_t(p_[at]) | (std::uint32_t(p_[at + 1]) << 8)
                   : (std::uint32_t(p_[at]) << 8) | p_[at + 1];
    }
    std::uint32_t u32(size_t at) const { return le_ ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2); }

    // Reads the directory at offset; returns the offset of the next one (0 when none).
    size_t directory(size_t offset, Directory kind) {
        // An offset below 8 would point into the header. The insert fails for an offset seen
        // before, which ends loops between directories.
        if (offset < 8 || offset + 2 > size_ || !visited_.insert(offset).second) return 0;
        const size_t count = u16(offset);
        // A directory is a 2-byte count, 12 bytes an entry and a 4-byte link, so 3 entries need 42
        // bytes. One that doesn't fit is skipped whole, and this single check covers every read
        // that tag makes.
        if (offset + 2 + 12 * count + 4 > size_) return 0;
        for (size_t k = 0; k < count; ++k) tag(offset + 2 + 12 * k, kind);
        return u32(offset + 2 + 12 * count);
    }

    // An entry at e holds its id in bytes 0 and 1 and its value, or the offset of it, in bytes 8
    // to 11. Main and Exif directories share the switch below.
    void tag(size_t e, Directory kind) {
        const std::uint32_t id = u16(e);
        if (kind == Directory::Gps) {
            if (id != 0x0000) items_.insert(MetadataItem::Gps);  // the version alone says nowhere
            return;
        }
        if (kind == Directory::Thumbnail) {
            // Either tag locates picture data, as a JPEG stream or as strips; the others in this
            // directory only describe it.
            if (id == 0x0201 || id == 0x0111) items_.insert(MetadataItem::Thumbnail);
            return;
        }
        switch (id) {
            // The value is the offset of a subdirectory, read at once by recursion; its link to a
            // next directory is ignored.
            case 0x8769: directory(u32(e + 8), Directory::Exif); return;
            case 0x8825: directory(u32(e + 8), Directory::Gps); return;
            case 0x010F:
            case 0x0110:
            case 0xA433:
            case 0xA434: items_.insert(MetadataItem::Camera); return;
            case 0xA431:
            case 0xA435:
            case 0xA420: items_.insert(MetadataItem::Serial); return;
            // Besides the three times themselves, their time zone offsets and fractions of a
            // second count as dates.
            case 0x0132:
            case 0x9003:
            case 0x9004:
            case 0x9010:
            case 0x9011:
            case 0x9012:
            case 0x9290:
            case 0x9291:
            case 0x9292: items_.insert(MetadataItem::Dates); return;
            case 0x013B:
            case 0x8298:
            case 0xA430: items_.insert(MetadataItem::Owner); return;
            case 0x010E:
            case 0x9286:
            case 0x9C9B:
            case 0x9C9C:
            case 0x9C9F: items_.insert(MetadataItem::Comments); return;
            case 0x927C: items_.insert(MetadataItem::MakerNotes); return;
            case 0x02BC: items_.insert(MetadataItem::Xmp); return;
            case 0x83BB: items_.insert(MetadataItem::Iptc); return;
            case 0x8773: items_.insert(MetadataItem::ColorProfile); return;
            // How the block is laid out, and the orientation, which the pixels take on.
            case 0x0112:
            case 0x011A:
            case 0x011B:
            case 0x0128:
            case 0x0213:
            case 0x9000:
            case 0xA000:
            case 0xA001:
            case 0xA002:
            case 0xA003:
            case 0xA005:
            case 0x9101: return;
            // An id not listed above is still reported, so nothing in these directories goes
            // unmentioned.
            default: items_.insert(MetadataItem::Other); return;
        }
    }

    const unsigned char* p_;
    size_t size_;
    Items& items_;
    bool le_ = false;
    std::set<size_t> visited_;  // a directory pointing back at itself is read once
};

// JPEG puts a 6-byte lead-in before the TIFF header, and other containers may too. Offsets inside
// count from the TIFF header, so p has to move past the lead-in first.
void exif_block(const unsigned char* p, size_t size, Items& items) {
    if (bytes_at(p, size, 0, "Exif\0\0", 6)) {
        p += 6;
        size -= 6;
    }
    ExifReader(p, size, items).read();
}

void jpeg_metadata(const Bytes& b, Items& items) {
    for_each_jpeg_segment(b, [&](unsigned char marker, const unsigned char* body, size_t size) {
        // JFIF stores its thumbnail's width and height in bytes 12 and 13, hence at least 14 bytes
        // before they are read.
        if (marker == 0xE0) {
            // JFIF's own thumbnail, or a JFXX extension holding one.
            if (bytes_at(body, size, 0, "JFIF\0", 5) && size >= 14 && (body[12] || body[13]))
                items.insert(MetadataItem::Thumbnail);
            if (bytes_at(body, size, 0, "JFXX\0", 5)) items.insert(MetadataItem::Thumbnail);
        } else if (marker == 0xE1) {
            // APP1 is shared by Exif and XMP, so the text at its start tells them apart. The
            // prefix stops at the host name, which takes in both the main XMP packet and its
            // extension.
            if (bytes_at(body, size, 0, "Exif\0", 5)) exif_block(body, size, items);
            else if (bytes_at(body, size, 0, "http://ns.adobe.com/", 20)) items.insert(MetadataItem::Xmp);
            else items.insert(MetadataItem::Other);
        } else if (marker == 0xE2) {
            if (bytes_at(body, size, 0, "ICC_PROFILE\0", 12)) items.insert(MetadataItem::ColorProfile);
            else if (bytes_at(body, size, 0, "MPF\0", 4))
                items.insert(MetadataItem::Thumbnail);  // a second, larger copy
            else items.insert(MetadataItem::Other);
        } else if (marker == 0xED) {
            // APP13 counts by its marker alone, whatever the body holds.
            items.insert(MetadataItem::Iptc);
        } else if (marker == 0xFE) {
            items.insert(MetadataItem::Comments);
        } else if (marker >= 0xE3 && marker <= 0xEF && marker != 0xEE) {
            items.insert(MetadataItem::Other);  // vendors' own segments; APP14 is Adobe's colour note
        }
        return true;
    });
}

// A PNG text chunk by its keyword.
void png_text(const std::string& keyword, Items& items) {
    // Keywords are compared exactly, case included, so "author" would be listed as Other.
    if (keyword == "XML:com.adobe.xmp") items.insert(MetadataItem::Xmp);
    else if (keyword == "Author" || keyword == "Copyright") items.insert(MetadataItem::Owner);
    else if (keyword == "Creation Time") items.insert(MetadataItem::Dates);
    else if (keyword == "Comment" || keyword == "Description" || keyword == "Title")
        items.insert(MetadataItem::Comments);
    else items.insert(MetadataItem::Other);
}

void png_metadata(const Bytes& b, Items& items) {
    for_each_png_chunk(b, [&](const unsigned char* type, const unsigned char* body, size_t length) {
        // Chunk types are four bytes with no closing zero, so they are compared by length.
        const auto is = [&](const char* t) { return std::memcmp(type, t, 4) == 0; };
        if (is("eXIf")) exif_block(body, length, items);
        else if (is("iCCP")) items.insert(MetadataItem::ColorProfile);
        else if (is("tIME")) items.insert(MetadataItem::Dates);
        else if (is("tEXt") || is("zTXt") || is("iTXt")) {
            // The keyword ends at the first zero byte and is never compressed, even in zTXt, so
            // nothing needs inflating. Without a zero the whole body is taken as the keyword.
            const auto* end = static_cast<const unsigned char*>(std::memchr(body, 0, length));
            png_text(std::string(body, end ? end : body + length), items);
        } else if (is("IEND")) {
            return false;
        }
        return true;
    });
}

void webp_metadata(const Bytes& b, Items& items) {
    for_each_riff_chunk(b, [&](const unsigned char* fourcc, const unsigned char* body, size_t length) {
        if (std::memcmp(fourcc, "EXIF", 4) == 0) exif_block(body, length, items);
        else if (std::memcmp(fourcc, "XMP ", 4) == 0) items.insert(MetadataItem::Xmp);
        else if (std::memcmp(fourcc, "ICCP", 4) == 0) items.insert(MetadataItem::ColorProfile);
        return true;
    });
}

void gif_metadata(const Bytes& b, Items& items) {
    // The signature and screen descriptor take 13 bytes, and the flags in byte 10 are read next.
    if (b.size() < 13) return;
    size_t i = 13;
    // The top bit says a global colour table follows; the low three bits give its size. With 7
    // there, 2 << 7 is 256 colours, or 768 bytes, and the blocks start at 781.
    if (b[10] & 0x80) i += 3 * (size_t(2) << (b[10] & 7));
    while (i + 1 < b.size()) {
        if (b[i] == 0x21) {
            const unsigned char label = b[i + 1];
            if (label == 0xFE) items.insert(MetadataItem::Comments);
            // Byte i + 2 is the length of the application name, so the name itself starts at i +
            // 3.
            if (label == 0xFF && bytes_at(b.data(), b.size(), i + 3, "XMP DataXMP", 11))
                items.insert(MetadataItem::Xmp);
            // Data comes in sub-blocks, each a length byte and that many bytes, closed by a zero
            // length. A length of 11 moves j by 12, and the next block starts after the zero.
            size_t j = i + 2;
            while (j < b.size() && b[j] != 0) j += size_t(b[j]) + 1;
            i = j + 1;
        } else if (b[i] == 0x2C) {
            // An image descriptor is 10 bytes, its last holding the flags of a local colour table,
            // sized as the global one.
            if (i + 10 > b.size()) return;
            size_t j = i + 10;
            if (b[i + 9] & 0x80) j += 3 * (size_t(2) << (b[i + 9] & 7));
            ++j;  // code size
            while (j < b.size() && b[j] != 0) j += size_t(b[j]) + 1;
            i = j + 1;
        } else {
            // The trailer ends the walk, and so does any unknown byte, since its length can't be
            // told. What was found so far is kept.
            return;
        }
    }
}

}  // namespace

std::vector<MetadataItem> photo_metadata(const Bytes& b) {
    Items items;
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) jpeg_metadata(b, items);
    else if (bytes_at(b.data(), b.size(), 0, "\x89PNG\r\n\x1a\n", 8)) png_metadata(b, items);
    else if (bytes_at(b.data(), b.size(), 0, "RIFF", 4) && bytes_at(b.data(), b.size(), 8, "WEBP", 4))
        webp_metadata(b, items);
    else if (bytes_at(b.data(), b.size(), 0, "GIF8", 4)) gif_metadata(b, items);
    // A set iterates in the enum's order, so moving an enumerator changes the order the user sees.
    return {items.begin(), items.end()};
}

std::string_view metadata_item_id(MetadataItem item) {
    switch (item) {
        case MetadataItem::Gps: return "gps";
        case MetadataItem::Camera: return "camera";
        case MetadataItem::Serial: return "serial";
        case MetadataItem::Dates: return "dates";
        case MetadataItem::Owner: return "owner";
        case MetadataItem::Thumbnail: return "thumbnail";
        case MetadataItem::Comments: return "comments";
        case MetadataItem::Xmp: return "xmp";
        case MetadataItem::MakerNotes: return "maker_notes";
        case MetadataItem::Iptc: return "iptc";
        case MetadataItem::ColorProfile: return "color_profile";
        case MetadataItem::Other: return "other";
    }
    // Reached only by a value outside the enum, as every enumerator returns above.
    return "other";
}

std::string_view metadata_item_name(MetadataItem item) {
    switch (item) {
        case MetadataItem::Gps: return "GPS konumu";
        case MetadataItem::Camera: return "kamera marka/modeli";
        case MetadataItem::Serial: return "seri numarası";
        case MetadataItem::Dates: return "tarihler";
        case MetadataItem::Owner: return "sahip/telif bilgisi";
        case MetadataItem::Thumbnail: return "küçük resim";
        case MetadataItem::Comments: return "yorumlar";
        case MetadataItem::Xmp: return "XMP";
        case MetadataItem::MakerNotes: return "üretici notları";
        case MetadataItem::Iptc: return "IPTC bilgileri";
        case MetadataItem::ColorProfile: return "renk profili";
        case MetadataItem::Other: return "diğer üst veriler";
    }
    return "diğer üst veriler";
}

std::string removed_metadata_line(const std::vector<MetadataItem>& items) {
    if (items.empty()) return "🧹 Kaldırılan üst veri yok: fotoğrafta üst veri bulunmuyordu";
    std::string line = "🧹 Kaldırılan üst veriler: ";
    for (size_t k = 0; k < items.size(); ++k) {
        // The comma goes before every name but the first, so one item gets none.
        if (k) line += ", ";
        line += metadata_item_name(items[k]);
    }
    return line;
}

}  // namespace gizlova
