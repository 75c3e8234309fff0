/*
 * Builds BMP files byte by byte for tests, malformed ones included. BuildBmp lays out a file
 * header, an info header of any stated size with optional colour masks, a palette, an optional gap
 * and the pixels, and can override the pixel offset or cut the result short; BuildCoreBmp writes
 * the core header form. MakePicture turns a colour function into a BmpImage through PackRows, and
 * CTempDir gives each test a folder removed with it.
 */
#include "BmpBuilder.h"

#include "bitmap/BmpFormat.h"
#include "bitmap/LittleEndian.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

std::vector<uint8_t> BuildBmp(const BmpImage& image)
{
    std::vector<uint8_t> info;
    AppendBmpInfoHeader(info, BITMAPINFOHEADER{image.dwInfoSize, image.nWidth, image.nHeight, 1,
                                               image.wBitCount, image.dwCompression,
                                               image.dwSizeImage, 2835, 2835, image.dwClrUsed, 0});
    std::vector<uint8_t> masks;
    for (uint32_t m : image.vecMasks)
        PutDword(masks, m);
    // Masks go inside the info header when dwInfoSize leaves room for them after 40 bytes,
    // otherwise after it: with three masks (12 bytes), a size of 52 holds them and 40 does not.
    const bool bMasksInside = image.dwInfoSize >= 40 + masks.size() && !masks.empty();
    if (bMasksInside)
        info.insert(info.end(), masks.begin(), masks.end());
    // Pads the header with zeros up to dwInfoSize, or cuts it down to that size.
    info.resize(image.dwInfoSize, 0);
    if (!bMasksInside)
        info.insert(info.end(), masks.begin(), masks.end());

    std::vector<uint8_t> table;
    // Each palette colour is written lowest byte first, with a zero fourth byte.
    for (uint32_t c : image.vecPalette)
    {
        table.push_back(static_cast<uint8_t>(c));
        table.push_back(static_cast<uint8_t>(c >> 8));
        table.push_back(static_cast<uint8_t>(c >> 16));
        table.push_back(0);
    }

    // 14 is the file header's size; with a 40-byte header, 256 palette entries and no gap, pixels
    // start at 14 + 40 + 1024 = 1078.
    const size_t nPixelStart = 14 + info.size() + table.size() + image.vecGap.size();
    const size_t nFileSize = nPixelStart + image.vecPixels.size();
    std::vector<uint8_t> out;
    AppendBmpFileHeader(
        out, BITMAPFILEHEADER{image.wSignature, static_cast<uint32_t>(nFileSize), 0, 0,
                              image.offBits.value_or(static_cast<uint32_t>(nPixelStart))});
    out.insert(out.end(), info.begin(), info.end());
    out.insert(out.end(), table.begin(), table.end());
    out.insert(out.end(), image.vecGap.begin(), image.vecGap.end());
    out.insert(out.end(), image.vecPixels.begin(), image.vecPixels.end());
    if (image.truncateTo && *image.truncateTo < out.size())
        out.resize(*image.truncateTo);
    return out;
}

std::vector<uint8_t> BuildCoreBmp(uint16_t wWidth, uint16_t wHeight, uint16_t wBitCount,
                                  const std::vector<uint32_t>& vecPalette, size_t nEntries,
                                  const std::vector<uint8_t>& vecPixels)
{
    const size_t nPixelStart = BMP_FILE_HEADER_SIZE + BMP_CORE_HEADER_SIZE + 3 * nEntries;
    std::vector<uint8_t> out;
    AppendBmpFileHeader(out, BITMAPFILEHEADER{BMP_SIGNATURE,
                                              static_cast<uint32_t>(nPixelStart + vecPixels.size()),
                                              0, 0, static_cast<uint32_t>(nPixelStart)});
    PutDword(out, BMP_CORE_HEADER_SIZE);
    PutWord(out, wWidth);
    PutWord(out, wHeight);
    PutWord(out, 1); // planes
    PutWord(out, wBitCount);
    // nEntries may exceed the palette given; the extra entries are written as zeros, three bytes
    // each.
    for (size_t i = 0; i < nEntries; ++i)
    {
        const uint32_t c = i < vecPalette.size() ? vecPalette[i] : 0;
        out.insert(out.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                               static_cast<uint8_t>(c >> 16)});
    }
    out.insert(out.end(), vecPixels.begin(), vecPixels.end());
    return out;
}

std::vector<uint8_t> PackRows(int nWidth, int nHeight, int nBitCount,
                              const std::function<uint32_t(int x, int row)>& value)
{
    const size_t nBytes = static_cast<size_t>(nBitCount / 8);
    // Rows are padded to a multiple of four bytes: width 5 at 24 bits gives 15 bytes, stride 16.
    const size_t nStride = (nBytes * nWidth + 3) & ~size_t{3};
    std::vector<uint8_t> out(nStride * nHeight, 0);
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
        {
            const uint32_t v = value(x, y);
            for (size_t b = 0; b < nBytes; ++b)
                out[y * nStride + x * nBytes + b] = static_cast<uint8_t>(v >> (8 * b));
        }
    return out;
}

BmpImage MakePicture(int nWidth, int nHeight, int nBitCount,
                     const std::function<uint32_t(int x, int row)>& colour)
{
    BmpImage image;
    image.nWidth = nWidth;
    image.nHeight = nHeight;
    image.wBitCount = static_cast<uint16_t>(nBitCount);
    std::function<uint32_t(int, int)> value = colour;
    if (nBitCount == 8)
    {
        // At 8 bits the palette is 256 greys and each pixel's index is bits 8–15 of its colour.
        for (uint32_t i = 0; i < 256; ++i)
            image.vecPalette.push_back(i * 0x010101u);
        value = [&colour](int x, int y) { return (colour(x, y) >> 8) & 0xFF; };
    }
    else if (nBitCount == 16)
    {
        value = [&colour](int x, int y)
        {
            const uint32_t c = colour(x, y);
            // At 16 bits the top five bits of each colour byte are packed as 5-5-5, so 0xFF0000
            // becomes 0x7C00.
            return ((c >> 19) & 0x1F) << 10 | ((c >> 11) & 0x1F) << 5 | ((c >> 3) & 0x1F);
        };
    }
    image.vecPixels = PackRows(nWidth, nHeight, nBitCount, value);
    return image;
}

bool WriteFileBytes(const std::string& strPath, const std::vector<uint8_t>& bytes)
{
    std::FILE* file = std::fopen(strPath.c_str(), "wb");
    // False when the file cannot be opened, not all bytes are written, or closing fails.
    if (!file)
        return false;
    // An empty vector's data() may be null, which fwrite must not be given.
    const bool bOk =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && bOk;
}

CTempDir::CTempDir()
{
    const char* base = std::getenv("TMPDIR");
    // TMPDIR is used only when set and non-empty; a failed mkdtemp leaves the path empty, which
    // tests check.
    std::string strTemplate = std::string(base && *base ? base : "/tmp") + "/lumivo-bmp-XXXXXX";
    if (::mkdtemp(strTemplate.data()))
        m_strPath = strTemplate;
}

CTempDir::~CTempDir()
{
    if (!m_strPath.empty())
    {
        std::error_code ec;
        // The error_code form keeps removal failures from throwing out of the destructor.
        std::filesystem::remove_all(m_strPath, ec);
    }
}

std::string CTempDir::Write(const std::string& strName, const std::vector<uint8_t>& bytes) const
{
    const std::string strPath = m_strPath + "/" + strName;
    // Returns the path whether or not the write succeeded.
    WriteFileBytes(strPath, bytes);
    return strPath;
}
