// Builds BMP files byte by byte, including malformed ones, for the tests, the
// fuzzer's seeds and the benchmarks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct BmpImage
{
    uint16_t wSignature = 0x4D42;
    int32_t nWidth = 1;
    int32_t nHeight = 1;
    uint16_t wBitCount = 24;
    uint32_t dwCompression = 0;
    uint32_t dwInfoSize = 40;
    uint32_t dwClrUsed = 0;
    uint32_t dwSizeImage = 0;
    // Bit-field masks, written at byte 54: inside an info header of 52 bytes or
    // more, else between the header and the colour table.
    std::vector<uint32_t> vecMasks;
    // Colour table entries as 0x00RRGGBB, written as blue, green, red, 0.
    std::vector<uint32_t> vecPalette;
    // Bytes between the colour table and the pixels.
    std::vector<uint8_t> vecGap;
    // Pixel rows exactly as stored.
    std::vector<uint8_t> vecPixels;
    // The file header's pixel data offset; by default where the pixels are.
    std::optional<uint32_t> offBits;
    // Cut the file to this many bytes.
    std::optional<size_t> truncateTo;
};

std::vector<uint8_t> BuildBmp(const BmpImage& image);

// An OS/2 core-header file: a 12-byte info header of 16-bit sizes, then
// nEntries 3-byte colour entries (vecPalette's 0x00RRGGBB, black past it),
// then the pixel rows exactly as stored.
std::vector<uint8_t> BuildCoreBmp(uint16_t wWidth, uint16_t wHeight, uint16_t wBitCount,
                                  const std::vector<uint32_t>& vecPalette, size_t nEntries,
                                  const std::vector<uint8_t>& vecPixels);

// Rows of nWidth pixels of nBitCount bits, padded to 4 bytes; value(x, row) is
// the pixel (palette index or packed value, little-endian) of the stored row.
std::vector<uint8_t> PackRows(int nWidth, int nHeight, int nBitCount,
                              const std::function<uint32_t(int x, int row)>& value);

// A whole picture in one call: nBitCount 8 (grey palette of 256), 16 (5-5-5),
// 24 or 32; value(x, row) gives 0x00RRGGBB for the stored row.
BmpImage MakePicture(int nWidth, int nHeight, int nBitCount,
                     const std::function<uint32_t(int x, int row)>& colour);

bool WriteFileBytes(const std::string& strPath, const std::vector<uint8_t>& bytes);

// A private folder for test files, removed with its contents.
class CTempDir
{
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::string& Path() const { return m_strPath; }
    // Writes the bytes to a file of that name in the folder and returns its path.
    std::string Write(const std::string& strName, const std::vector<uint8_t>& bytes) const;

private:
    std::string m_strPath;
};
