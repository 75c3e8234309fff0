// The BMP file format, read and written in one place: the head of a file (its
// two headers and the bit-field masks) parsed once for every reader of BMP
// files (our bitmap, the picture library's other layouts, the thumbnail list,
// lumivo-cli), what our bitmap takes judged from that head alone, and the one
// writer of BMP files for the tools and the tests.
#pragma once

#include "platform/win32.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#pragma pack(push, 2)
struct BITMAPFILEHEADER
{
    WORD bfType;
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14);

struct BITMAPINFOHEADER
{
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD
{
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

inline constexpr DWORD BI_RGB = 0;
inline constexpr DWORD BI_RLE8 = 1;
inline constexpr DWORD BI_RLE4 = 2;
inline constexpr DWORD BI_BITFIELDS = 3;
inline constexpr DWORD BI_JPEG = 4;
inline constexpr DWORD BI_PNG = 5;
inline constexpr DWORD BI_ALPHABITFIELDS = 6;

inline constexpr WORD BMP_SIGNATURE = 0x4D42; // "BM"
inline constexpr size_t BMP_FILE_HEADER_SIZE = sizeof(BITMAPFILEHEADER);
inline constexpr DWORD BMP_CORE_HEADER_SIZE = 12; // OS/2 1.x
inline constexpr DWORD BMP_INFO_HEADER_SIZE = sizeof(BITMAPINFOHEADER);
// Where the bit-field masks sit: right after a 40-byte info header, inside a
// longer one.
inline constexpr size_t BMP_MASKS_AT = BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE;
// The bytes of a file every reader looks at before its pixels.
inline constexpr size_t BMP_HEAD_SIZE = BMP_MASKS_AT + 3 * sizeof(DWORD);

// The head of a BMP file. file, info and adwMasks hold the bytes as stored
// (zeros past the file's end); the fields below them are what the header
// means whatever its size: an OS/2 core header's 16-bit fields, the fields a
// shorter header does not hold as zeros.
struct CBmpHeader
{
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    DWORD adwMasks[3] = {}; // red, green, blue
    size_t nHeadBytes = 0;  // how much of the head the file holds

    bool bCore = false;
    int64_t nWidth = 0; // as stored: may be negative
    int64_t nRows = 0;  // the height's magnitude
    bool bTopDown = false;
    int nBitCount = 0;
    DWORD dwCompression = BI_RGB;
    DWORD dwColours = 0;

    bool IsBmp() const { return file.bfType == BMP_SIGNATURE; }
    // The pixels the header announces (the width's magnitude times the rows).
    uint64_t Pixels() const;
};

// Parses the first nSize bytes of a file (at most BMP_HEAD_SIZE are read).
CBmpHeader ParseBmpHeader(const BYTE* pHead, size_t nSize);

// Why our bitmap's reader refuses a file.
enum class BmpRefusal
{
    None,
    NotBmp,
    InfoHeaderShort,
    BitCount,
    Compression,
    Masks,
    SizeOutOfRange,
    OutOfMemory,
};

// The words our bitmap's trace and LastLoadFailure() carry ("bit count not
// read"); null for None.
const char* BmpRefusalText(BmpRefusal refusal);

// What our bitmap's reader makes of a file with this head: None when it reads
// it (pb565: whether 16-bit masks are 5-6-5), else the refusal it gives. Only
// running out of memory is left for the load itself to find.
BmpRefusal BitmapReaderVerdict(const CBmpHeader& header, bool* pb565 = nullptr);

// True for the refusals about a BMP layout our bitmap does not read (not about
// a broken file): the picture library reads those layouts.
bool IsOtherBmpLayout(BmpRefusal refusal);

// The two headers as a file stores them, least significant byte first.
void AppendBmpFileHeader(std::vector<BYTE>& out, const BITMAPFILEHEADER& header);
void AppendBmpInfoHeader(std::vector<BYTE>& out, const BITMAPINFOHEADER& header);

// A 24-bit BMP file (40-byte info header, bottom row first, rows padded to 4
// bytes) of nWidth x nHeight pixels of 8-bit red, green, blue given top row first.
std::vector<BYTE> BuildBmpFile(int nWidth, int nHeight, const BYTE* pRgb);
