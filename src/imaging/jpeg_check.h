#pragma once

#include <cstddef>
#include <string>

namespace gizlova {

// What libjpeg itself says about a stream's data when it reads every scan to its end.
struct JpegDataCheck {
    enum class Damage {
        None,  // every scan read whole and clean
        EndsEarly,  // the data ran out before the scans did ("premature end")
        Corrupt,  // the entropy-coded data is damaged (bad codes, lost restart markers...)
    };
    Damage damage = Damage::None;
    std::string message;  // libjpeg's own text for the damage; empty when none
};

// Reads the stream with libjpeg at 1/8 scale (which still decodes every coefficient) and stops
// at the first warning that says the data is damaged. The decoder would otherwise fill what it
// could not read with grey (or garbage) rows and report success. Zero bytes before the
// end-of-image marker, the padding some cameras write, are not damage.
JpegDataCheck check_jpeg_data(const unsigned char* data, std::size_t size);

}  // namespace gizlova
