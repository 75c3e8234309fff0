/*
 * Parses the fixed head of a BMP file into its raw fields and their meaning, judges from that head
 * alone whether our bitmap reader accepts the file, and writes headers and whole 24-bit files.
 * ParseBmpHeader comes first: BitmapReaderVerdict works only on its result, and IsOtherBmpLayout
 * sorts the verdict's refusals. Every multi-byte field goes through the little-endian helpers, so
 * host alignment and byte order do not matter.
 */
#include "bitmap/BmpFormat.h"

#include "bitmap/LittleEndian.h"
#include "bitmap/PixelBitmap.h"

#include <algorithm>
#include <cstring>

uint64_t CBmpHeader::Pixels() const
{
    // The stored width is signed and only its magnitude counts: -640 by 480 rows gives 307200
    // pixels.
    const uint64_t nColumns = nWidth < 0 ? uint64_t(-nWidth) : uint64_t(nWidth);
    return nColumns * uint64_t(nRows);
}

CBmpHeader ParseBmpHeader(const BYTE* pHead, size_t nSize)
{
    CBmpHeader header;
    // The zeroed copy makes a short or null input read as zeros past its end. With 10 bytes,
    // bfOffBits and every info field parse as 0.
    BYTE head[BMP_HEAD_SIZE] = {};
    header.nHeadBytes = std::min(nSize, BMP_HEAD_SIZE);
    if (pHead)
        std::memcpy(head, pHead, header.nHeadBytes);
    else
        header.nHeadBytes = 0;
    // The 40-byte layout and the masks at BMP_MASKS_AT are read whatever biSize says; what they
    // mean for this size is worked out below.
    header.file.bfType = GetWord(head);
    header.file.bfSize = GetDword(head + 2);
    header.file.bfReserved1 = GetWord(head + 6);
    header.file.bfReserved2 = GetWord(head + 8);
    header.file.bfOffBits = GetDword(head + 10);
    const BYTE* pInfo = head + BMP_FILE_HEADER_SIZE;
    BITMAPINFOHEADER& info = header.info;
    info.biSize = GetDword(pInfo);
    info.biWidth = static_cast<LONG>(GetDword(pInfo + 4));
    info.biHeight = static_cast<LONG>(GetDword(pInfo + 8));
    info.biPlanes = GetWord(pInfo + 12);
    info.biBitCount = GetWord(pInfo + 14);
    info.biCompression = GetDword(pInfo + 16);
    info.biSizeImage = GetDword(pInfo + 20);
    info.biXPelsPerMeter = static_cast<LONG>(GetDword(pInfo + 24));
    info.biYPelsPerMeter = static_cast<LONG>(GetDword(pInfo + 28));
    info.biClrUsed = GetDword(pInfo + 32);
    info.biClrImportant = GetDword(pInfo + 36);
    for (int c = 0; c < 3; ++c)
        header.adwMasks[c] = GetDword(head + BMP_MASKS_AT + 4 * c);

    // The core header keeps width, height and bit count at its own offsets, with the planes word
    // between them skipped. Sizes from 13 to 15 bytes match neither branch and leave width and
    // rows at 0.
    if (info.biSize == BMP_CORE_HEADER_SIZE)
    {
        // OS/2 core header: 16-bit sizes, no compression.
        header.bCore = true;
        header.nWidth = GetWord(pInfo + 4);
        header.nRows = GetWord(pInfo + 6);
        header.nBitCount = GetWord(pInfo + 10);
    }
    else if (info.biSize >= 16)
    {
        // Windows headers and OS/2 2.x ones (16 to 64 bytes): fields the
        // header is too short to hold read as zeros.
        BYTE held[BMP_INFO_HEADER_SIZE] = {};
        // Only biSize bytes are kept. A 16-byte header therefore yields width, height and bit
        // count, while compression reads as BI_RGB and the colour count as 0.
        std::memcpy(held, pInfo, std::min<size_t>(info.biSize, BMP_INFO_HEADER_SIZE));
        const auto nHeight = static_cast<int32_t>(GetDword(held + 8));
        header.nWidth = static_cast<int32_t>(GetDword(held + 4));
        header.bTopDown = nHeight < 0;
        // The height is widened to 64 bits before it is negated, so INT32_MIN becomes 2147483648
        // rows instead of overflowing.
        header.nRows = nHeight < 0 ? -int64_t{nHeight} : nHeight;
        header.nBitCount = GetWord(held + 14);
        header.dwCompression = GetDword(held + 16);
        header.dwColours = GetDword(held + 32);
    }
    return header;
}

const char* BmpRefusalText(BmpRefusal refusal)
{
    // None breaks out to the null return, as does any value outside the enumeration.
    switch (refusal)
    {
    case BmpRefusal::None:
        break;
    case BmpRefusal::NotBmp:
        return "not a BMP file";
    case BmpRefusal::InfoHeaderShort:
        return "info header shorter than 40 bytes";
    case BmpRefusal::BitCount:
        return "bit count not read";
    case BmpRefusal::Compression:
        return "compression not read";
    case BmpRefusal::Masks:
        return "bit-field masks not read";
    case BmpRefusal::SizeOutOfRange:
        return "picture size out of range";
    case BmpRefusal::OutOfMemory:
        return "out of memory";
    }
    return nullptr;
}

BmpRefusal BitmapReaderVerdict(const CBmpHeader& header, bool* pb565)
{
    if (pb565)
        *pb565 = false;
    const BITMAPINFOHEADER& info = header.info;
    // The checks run in this order and the first failure wins: a 4-bit file that is also too large
    // is refused for its bit count.
    if (!header.IsBmp())
        return BmpRefusal::NotBmp;
    // Requiring 40 bytes excludes core and short OS/2 headers, whose derived fields ParseBmpHeader
    // still fills for other readers.
    if (info.biSize < BMP_INFO_HEADER_SIZE)
        return BmpRefusal::InfoHeaderShort;
    const int nBitCount = info.biBitCount;
    if (nBitCount != 8 && nBitCount != 16 && nBitCount != 24 && nBitCount != 32)
        return BmpRefusal::BitCount;
    const int64_t nWidth = header.nWidth;
    const int64_t nHeight = header.nRows;
    // A negative stored width fails the lower bound. The area limit assumes 4 bytes a pixel, the
    // 32-bit array the reader builds.
    if (nWidth < 1 || nWidth > CPixelBitmap::kMaxSide || nHeight < 1 ||
        nHeight > CPixelBitmap::kMaxSide || 4 * nWidth * nHeight > CPixelBitmap::kMaxImageBytes)
        return BmpRefusal::SizeOutOfRange;
    // Only masks the reader can unpack pass: 5-6-5 or 5-5-5 at 16 bits, 8-8-8 at 32. BI_BITFIELDS
    // at 8 or 24 bits falls to the else branch and is refused as Compression.
    if (info.biCompression == BI_BITFIELDS && (nBitCount == 16 || nBitCount == 32))
    {
        const DWORD dwRed = header.adwMasks[0], dwGreen = header.adwMasks[1],
                    dwBlue = header.adwMasks[2];
        const bool b565 =
            nBitCount == 16 && dwRed == 0xF800 && dwGreen == 0x07E0 && dwBlue == 0x001F;
        const bool b555 =
            nBitCount == 16 && dwRed == 0x7C00 && dwGreen == 0x03E0 && dwBlue == 0x001F;
        const bool b888 =
            nBitCount == 32 && dwRed == 0x00FF0000 && dwGreen == 0x0000FF00 && dwBlue == 0x000000FF;
        if (!b565 && !b555 && !b888)
            return BmpRefusal::Masks;
        // This stays false for 5-5-5 and for every BI_RGB file, so a 16-bit BI_RGB file is read as
        // 5-5-5.
        if (pb565)
            *pb565 = b565;
    }
    else if (info.biCompression != BI_RGB)
        return BmpRefusal::Compression;
    return BmpRefusal::None;
}

bool IsOtherBmpLayout(BmpRefusal refusal)
{
    // NotBmp, SizeOutOfRange and OutOfMemory stay false, because they describe a broken or
    // oversized file rather than an unread layout.
    return refusal == BmpRefusal::InfoHeaderShort || refusal == BmpRefusal::BitCount ||
           refusal == BmpRefusal::Compression || refusal == BmpRefusal::Masks;
}

void AppendBmpFileHeader(std::vector<BYTE>& out, const BITMAPFILEHEADER& header)
{
    PutWord(out, header.bfType);
    PutDword(out, header.bfSize);
    PutWord(out, header.bfReserved1);
    PutWord(out, header.bfReserved2);
    PutDword(out, header.bfOffBits);
}

// Appends 40 bytes. Signed fields keep their two's-complement bits, so a negative height stays
// negative.
void AppendBmpInfoHeader(std::vector<BYTE>& out, const BITMAPINFOHEADER& header)
{
    PutDword(out, header.biSize);
    PutDword(out, static_cast<DWORD>(header.biWidth));
    PutDword(out, static_cast<DWORD>(header.biHeight));
    PutWord(out, header.biPlanes);
    PutWord(out, header.biBitCount);
    PutDword(out, header.biCompression);
    PutDword(out, header.biSizeImage);
    PutDword(out, static_cast<DWORD>(header.biXPelsPerMeter));
    PutDword(out, static_cast<DWORD>(header.biYPelsPerMeter));
    PutDword(out, header.biClrUsed);
    PutDword(out, header.biClrImportant);
}

std::vector<BYTE> BuildBmpFile(int nWidth, int nHeight, const BYTE* pRgb)
{
    // A width of 5 needs 15 bytes and gets a stride of 16.
    const size_t nStride = (3 * static_cast<size_t>(nWidth) + 3) & ~size_t{3};
    const size_t nPixels = nStride * static_cast<size_t>(nHeight);
    const size_t nHeaders = BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE;
    std::vector<BYTE> out;
    out.reserve(nHeaders + nPixels);
    // The size fields are informative; a picture past 4 GiB is refused anyway.
    AppendBmpFileHeader(out, BITMAPFILEHEADER{BMP_SIGNATURE, static_cast<DWORD>(nHeaders + nPixels),
                                              0, 0, static_cast<DWORD>(nHeaders)});
    // 2835 pixels a metre: 72 dpi.
    AppendBmpInfoHeader(out, BITMAPINFOHEADER{BMP_INFO_HEADER_SIZE, nWidth, nHeight, 1, 24, BI_RGB,
                                              static_cast<DWORD>(nPixels), 2835, 2835, 0, 0});
    // Resizing fills the pixel area with zeros, so each row's padding is already zero when the
    // loop writes only pixel bytes.
    out.resize(nHeaders + nPixels, 0);
    // pRgb is read as unpadded rows of 3 * nWidth bytes, so it must hold 3 * nWidth * nHeight
    // bytes.
    for (int y = 0; y < nHeight; ++y)
    {
        // Row y from the top is stored row height - 1 - y.
        const BYTE* pIn = pRgb + static_cast<size_t>(y) * 3 * static_cast<size_t>(nWidth);
        BYTE* pOut = out.data() + nHeaders + static_cast<size_t>(nHeight - 1 - y) * nStride;
        for (int x = 0; x < nWidth; ++x, pIn += 3, pOut += 3)
        {
            // The input is red, green, blue; the file stores blue, green, red.
            pOut[0] = pIn[2];
            pOut[1] = pIn[1];
            pOut[2] = pIn[0];
        }
    }
    return out;
}
