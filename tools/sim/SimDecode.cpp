// RGB565 decoding for the module's pictures, written apart from the system's encoder.
#include "SimImage.h"

#include <algorithm>

std::vector<std::uint8_t> DecodeRgb565(const std::vector<std::uint8_t>& vecBlock, int nWidth,
                                       int nHeight, int nNum, int nDen)
{
    // Returns an empty picture for a non-positive size or denominator, so the division below never
    // sees zero.
    if (nWidth <= 0 || nHeight <= 0 || nDen <= 0)
        return {};
    const std::size_t nPixels =
        static_cast<std::size_t>(nWidth) * static_cast<std::size_t>(nHeight);
    std::vector<std::uint8_t> vecRgb(nPixels * 3, 0);
    // A short block fills only the pixels it reaches and leaves the rest black. An odd trailing
    // byte is ignored, and bytes past the picture are never read. For example, 100 bytes into a
    // 96x64 picture fill the first 50 pixels.
    const std::size_t nHave = std::min(nPixels, vecBlock.size() / 2);
    for (std::size_t i = 0; i < nHave; ++i)
    {
        const unsigned nWord = static_cast<unsigned>(vecBlock[2 * i]) << 8 | vecBlock[2 * i + 1];
        const unsigned r5 = nWord >> 11 & 0x1F;
        const unsigned g6 = nWord >> 5 & 0x3F;
        const unsigned b5 = nWord & 0x1F;
        // Repeating the top bits maps 0 to 0 and 31 to 248|7 = 255, so full scale stays full after
        // widening.
        const unsigned r = r5 << 3 | r5 >> 2;
        const unsigned g = g6 << 2 | g6 >> 4;
        const unsigned b = b5 << 3 | b5 >> 2;
        vecRgb[3 * i] = static_cast<std::uint8_t>(r * static_cast<unsigned>(nNum) /
                                                  static_cast<unsigned>(nDen));
        vecRgb[3 * i + 1] = static_cast<std::uint8_t>(g * static_cast<unsigned>(nNum) /
                                                      static_cast<unsigned>(nDen));
        vecRgb[3 * i + 2] = static_cast<std::uint8_t>(b * static_cast<unsigned>(nNum) /
                                                      static_cast<unsigned>(nDen));
    }
    return vecRgb;
}

void PictureSizeForBlock(std::size_t nBytes, int nPanelWidth, int& nWidth, int& nHeight)
{
    // An exact length picks its panel size: 12288, 18432 and 32768 bytes.
    switch (nBytes)
    {
    case 96 * 64 * 2:
        nWidth = 96;
        nHeight = 64;
        return;
    case 96 * 96 * 2:
        nWidth = 96;
        nHeight = 96;
        return;
    case 128 * 128 * 2:
        nWidth = 128;
        nHeight = 128;
        return;
    default:
        break;
    }
    // Otherwise rows are rounded up. 1000 bytes at width 96 give 192-byte rows and (1000+191)/192
    // = 6 rows. Zero bytes give 0 rows, which becomes 1.
    nWidth = nPanelWidth > 0 ? nPanelWidth : 128;
    const std::size_t nRow = static_cast<std::size_t>(nWidth) * 2;
    const std::size_t nRows = (nBytes + nRow - 1) / nRow;
    nHeight = nRows == 0 ? 1 : static_cast<int>(nRows);
}
