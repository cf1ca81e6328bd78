#pragma once

// JPEG written from JPEG without a generation of loss where nothing changed: the source's DCT
// coefficients are kept for every MCU whose pixels the treatment left as they were, and only the
// other MCUs are encoded anew, with the source's own quantisation tables. Plain functions over
// libjpeg's coefficient interface, safe on any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

namespace gizlova {

// A JPEG's quantised DCT coefficients as stored (before any orientation is applied).
struct JpegCoefficients {
    struct Component {
        int h_samp = 1, v_samp = 1;  // sampling factors
        int width_in_blocks = 0, height_in_blocks = 0;  // blocks that hold picture, edges included
        std::array<std::uint16_t, 64> quant{};  // its quantisation table, natural order
        std::vector<std::int16_t> coefficients;  // 64 a block, natural order, row after row
        const std::int16_t* block(int bx, int by) const {
            return coefficients.data() + 64 * (std::size_t(by) * std::size_t(width_in_blocks) + std::size_t(bx));
        }
    };
    int width = 0, height = 0;
    bool progressive = false;
    std::vector<Component> components;
};

// The coefficients of a JPEG stream; nullopt when libjpeg cannot read it.
std::optional<JpegCoefficients> read_jpeg_coefficients(const std::vector<unsigned char>& jpeg);

// result: the upright 8-bit RGB picture to write; reference: the source decoded as the reader
// decodes it (upright, same size), which result was made from; orientation: the source's tag
// (1 to 8), applied to the coefficients losslessly. Every MCU whose pixels are the same in
// result and reference keeps the source's coefficients (so it decodes as the source did);
// every other MCU is encoded from result. Progressive sources stay progressive; no marker but
// the plain JFIF header is written. nullopt when the source cannot be kept this way: not a
// colour (YCbCr) or grey 8-bit JPEG, an orientation that would move partial edge blocks (a
// flipped side that is not a whole number of MCUs), sizes that disagree, or a grey source whose
// changed pixels are coloured. The caller then encodes result whole.
std::optional<std::vector<unsigned char>> encode_jpeg_keeping_untouched(const cv::Mat& result, const cv::Mat& reference,
                                                                        const std::vector<unsigned char>& source,
                                                                        int orientation);

}  // namespace gizlova
