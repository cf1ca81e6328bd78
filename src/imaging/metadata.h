#pragma once

// What a photo file carries besides its pixels: every output is written from pixels alone, so
// all of it is dropped; this names it for the user. Plain functions, safe on any thread.

#include <string>
#include <string_view>
#include <vector>

namespace gizlova {

// Kinds of metadata, in the order they are listed.
enum class MetadataItem {
    Gps,  // GPS position
    Camera,  // camera make and model
    Serial,  // camera or lens serial number, unique image id
    Dates,  // when it was taken, digitised or changed
    Owner,  // artist, owner, copyright
    Thumbnail,  // a small (or second) copy of the picture
    Comments,  // comments, descriptions, titles
    Xmp,  // an XMP packet
    MakerNotes,  // the maker's private notes
    Iptc,  // IPTC / Photoshop data
    ColorProfile,  // an ICC colour profile
    Other,  // any other tag or segment (exposure, software, vendor data...)
};

// The kinds a JPEG, PNG, WebP or GIF file carries, each once, in the order above; empty for a
// file without any (or a format not looked into). Never throws: a damaged block is skipped.
std::vector<MetadataItem> photo_metadata(const std::vector<unsigned char>& bytes);

// "gps", "camera", "serial", "dates", "owner", "thumbnail", "comments", "xmp", "maker_notes",
// "iptc", "color_profile", "other": for the JSON report.
std::string_view metadata_item_id(MetadataItem item);
// The Turkish name shown to the user ("GPS konumu", "seri numarası", ...).
std::string_view metadata_item_name(MetadataItem item);

// One line for the user: "🧹 Kaldırılan üst veriler: GPS konumu, seri numarası" or, for a file
// that carried none, "🧹 Kaldırılan üst veri yok: fotoğrafta üst veri bulunmuyordu".
std::string removed_metadata_line(const std::vector<MetadataItem>& items);

}  // namespace gizlova
