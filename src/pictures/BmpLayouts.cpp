// Every BMP layout our bitmap's reader refuses: 1-, 2-, 4- and 8-bit palettes,
// run-length coding (8- and 4-bit, with delta and end-of-line codes), OS/2
// headers, any bit-field masks. The picture starts black and only what the file
// gives is written into it: a file cut short or runs that stop early leave the
// rest black.
#include "bitmap/LittleEndian.h"
#include "bitmap/PixelBitmap.h"
#include "pictures/Reader.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace
{

// One channel of a bit-field mask: where it sits and how wide it is.
struct Channel
{
    int nShift = 0;
    int nBits = 0;
    DWORD dwMask = 0;

    explicit Channel(DWORD dw) : dwMask(dw)
    {
        if (!dw)
            return;
        while (!(dw & 1))
        {
            dw >>= 1;
            ++nShift;
        }
        while (dw)
        {
            dw >>= 1;
            ++nBits;
        }
    }

    // The channel at 8 bits: wider ones keep their top bits, narrower ones
    // repeat theirs so that full scale stays full scale (5 bits: v << 3 | v >> 2).
    BYTE Get(DWORD v) const
    {
        if (!nBits)
            return 0;
        DWORD n = (v & dwMask) >> nShift;
        if (nBits >= 8)
            return static_cast<BYTE>(n >> (nBits - 8));
        DWORD out = 0;
        int nFilled = 0;
        while (nFilled < 8)
        {
            out = out << nBits | n;
            nFilled += nBits;
        }
        return static_cast<BYTE>(out >> (nFilled - 8));
    }
};

struct Layout
{
    int64_t nWidth = 0;
    int64_t nHeight = 0; // rows, positive
    bool bTopDown = false;
    int nBitCount = 0;
    DWORD dwCompression = BI_RGB;
    std::array<BYTE, 256 * 3> palette{}; // red, green, blue; past the table: black
};

// Pixel (x, file row) of the picture, where the file's rows run bottom-up
// unless it says top-down.
BYTE* PixelAt(const Layout& layout, CRgbPicture& picture, int64_t x, int64_t nRow)
{
    const int64_t y = layout.bTopDown ? nRow : layout.nHeight - 1 - nRow;
    return picture.vecRgb.data() + 3 * static_cast<size_t>(y * layout.nWidth + x);
}

void PutIndex(const Layout& layout, CRgbPicture& picture, int64_t x, int64_t nRow, unsigned nIndex)
{
    if (x < 0 || x >= layout.nWidth || nRow < 0 || nRow >= layout.nHeight)
        return;
    std::memcpy(PixelAt(layout, picture, x, nRow), &layout.palette[3 * (nIndex & 0xFF)], 3);
}

// The palette index of pixel k of a 4-bit run's two-index byte, or of a literal
// stretch's k-th pixel.
unsigned RunIndex(bool b4, unsigned nValue, unsigned k)
{
    return b4 ? (k % 2 ? nValue & 0xF : nValue >> 4) : nValue;
}

// Run-length coding: runs and literal stretches of indices, with codes for the
// end of a line, the end of the picture and a jump. A stretch past the data
// stops the decoding; pixels past the right edge are dropped without a step
// each (a file of long runs past the edge costs its codes, not 255 steps a
// code). False once stop is requested.
bool DecodeRle(const Layout& layout, const BYTE* p, size_t n, CRgbPicture& picture,
               const std::stop_token& stop)
{
    const bool b4 = layout.dwCompression == BI_RLE4;
    size_t i = 0;
    int64_t x = 0, nRow = 0;
    // How many of nCount pixels from x land inside the row.
    const auto inside = [&layout, &x](unsigned nCount) -> unsigned
    {
        if (x >= layout.nWidth)
            return 0;
        return static_cast<unsigned>(std::min<int64_t>(nCount, layout.nWidth - x));
    };
    while (i + 1 < n && nRow < layout.nHeight)
    {
        if (stop.stop_requested())
            return false;
        const unsigned nCount = p[i], nValue = p[i + 1];
        i += 2;
        if (nCount)
        {
            const unsigned nInside = inside(nCount);
            for (unsigned k = 0; k < nInside; ++k)
                PutIndex(layout, picture, x + k, nRow, RunIndex(b4, nValue, k));
            x += nCount;
            continue;
        }
        if (nValue == 0)
        {
            x = 0;
            ++nRow;
        }
        else if (nValue == 1)
            break;
        else if (nValue == 2)
        {
            if (i + 1 >= n)
                break;
            x += p[i];
            nRow += p[i + 1];
            i += 2;
        }
        else
        {
            // A literal stretch, padded to a 16-bit boundary.
            const size_t nBytes = b4 ? (nValue + 1) / 2 : nValue;
            if (i + nBytes > n)
                break;
            const unsigned nInside = inside(nValue);
            for (unsigned k = 0; k < nInside; ++k)
                PutIndex(layout, picture, x + k, nRow,
                         b4 ? RunIndex(true, p[i + k / 2], k) : p[i + k]);
            x += nValue;
            i += (nBytes + 1) & ~size_t{1};
        }
    }
    return true;
}

// Uncompressed rows; a row the file holds only in part gives the pixels it holds.
bool DecodeRows(const Layout& layout, const BYTE* p, size_t n, const Channel* pChannels,
                CRgbPicture& picture, const std::stop_token& stop)
{
    const int nBits = layout.nBitCount;
    const size_t nStride = static_cast<size_t>((layout.nWidth * nBits + 31) / 32 * 4);
    for (int64_t nRow = 0; nRow < layout.nHeight; ++nRow)
    {
        if (stop.stop_requested())
            return false;
        const size_t nStart = static_cast<size_t>(nRow) * nStride;
        if (nStart >= n)
            break;
        const BYTE* pRow = p + nStart;
        const size_t nHave = std::min(nStride, n - nStart);
        const int64_t nPixels =
            std::min<int64_t>(layout.nWidth, static_cast<int64_t>(nHave * 8 / nBits));
        BYTE* pOut = PixelAt(layout, picture, 0, nRow);
        for (int64_t x = 0; x < nPixels; ++x, pOut += 3)
        {
            if (nBits <= 8)
            {
                const size_t nBit = static_cast<size_t>(x) * nBits;
                const unsigned nIndex =
                    (pRow[nBit / 8] >> (8 - nBits - nBit % 8)) & ((1u << nBits) - 1);
                std::memcpy(pOut, &layout.palette[3 * nIndex], 3);
                continue;
            }
            const BYTE* pPixel = pRow + static_cast<size_t>(x) * (nBits / 8);
            if (nBits == 24)
            {
                pOut[0] = pPixel[2];
                pOut[1] = pPixel[1];
                pOut[2] = pPixel[0];
                continue;
            }
            const DWORD v = nBits == 16 ? GetWord(pPixel) : GetDword(pPixel);
            for (int c = 0; c < 3; ++c)
                pOut[c] = pChannels[c].Get(v);
        }
    }
    return true;
}
} // namespace

PictureResult DecodeBmpLayout(const BYTE* pData, size_t nSize, CRgbPicture& picture,
                              const CPictureRequest& request)
{
    const std::stop_token& stop = request.stop;
    const CBmpHeader header = ParseBmpHeader(pData, nSize);
    if (!header.IsBmp())
        return Damaged(BmpRefusalText(BmpRefusal::NotBmp));
    const DWORD dwInfoSize = header.info.biSize;
    if (nSize < BMP_FILE_HEADER_SIZE + 4)
        return Damaged("header cut short");
    Layout layout;
    layout.nWidth = header.nWidth;
    layout.nHeight = header.nRows;
    layout.bTopDown = header.bTopDown;
    layout.nBitCount = header.nBitCount;
    layout.dwCompression = header.dwCompression;
    size_t nEntrySize = 4;
    uint64_t nColours = header.dwColours;
    if (header.bCore)
    {
        // 3-byte colour table entries.
        if (nSize < BMP_FILE_HEADER_SIZE + BMP_CORE_HEADER_SIZE)
            return Damaged("header cut short");
        nEntrySize = 3;
    }
    else if (dwInfoSize >= 16)
    {
        if (nSize < BMP_FILE_HEADER_SIZE + 16)
            return Damaged("header cut short");
        // OS/2 2.x's own codes 3 and 4 (Huffman, 24-bit runs) share numbers
        // with the Windows bit fields and JPEG.
        if ((dwInfoSize == 16 || dwInfoSize == 64) && layout.dwCompression >= BI_BITFIELDS)
            return Damaged(BmpRefusalText(BmpRefusal::Compression));
    }
    else
        return Damaged("info header size not read");

    const DWORD dwCompression = layout.dwCompression;
    const bool bRle = dwCompression == BI_RLE8 || dwCompression == BI_RLE4;
    const bool bFields = dwCompression == BI_BITFIELDS || dwCompression == BI_ALPHABITFIELDS;
    if (dwCompression == BI_JPEG || dwCompression == BI_PNG)
    {
        // A whole JPEG or PNG file stands in place of the pixels.
        const size_t nOffset = header.file.bfOffBits;
        if (nOffset >= nSize)
            return Damaged("picture data missing");
        const BYTE* pInside = pData + nOffset;
        const PictureFormat format = SniffPictureFormat(pInside, nSize - nOffset);
        if (format != (dwCompression == BI_JPEG ? PictureFormat::Jpeg : PictureFormat::Png))
            return Damaged("picture inside not read");
        return DecodeAnyFormat(pInside, nSize - nOffset, picture, request);
    }
    const int nBits = layout.nBitCount;
    if (nBits != 1 && nBits != 2 && nBits != 4 && nBits != 8 && nBits != 16 && nBits != 24 &&
        nBits != 32)
        return Refused(PictureRefusal::BitCount, BmpRefusalText(BmpRefusal::BitCount));
    if ((dwCompression == BI_RLE8 && nBits != 8) || (dwCompression == BI_RLE4 && nBits != 4) ||
        (bFields && nBits != 16 && nBits != 32) || (!bRle && !bFields && dwCompression != BI_RGB))
        return Damaged(BmpRefusalText(BmpRefusal::Compression));
    if (layout.nWidth < 1 || layout.nHeight < 1 || layout.nWidth > CPixelBitmap::kMaxSide ||
        layout.nHeight > CPixelBitmap::kMaxSide)
        return Damaged(BmpRefusalText(BmpRefusal::SizeOutOfRange));
    if (!PictureSizeOk(static_cast<uint64_t>(layout.nWidth), static_cast<uint64_t>(layout.nHeight)))
        return TooManyPixels(static_cast<uint64_t>(layout.nWidth),
                             static_cast<uint64_t>(layout.nHeight));

    // Masks: inside a longer header, or after a 40-byte one; absent ones are
    // the defaults of 16 (5-5-5) and 32 bits (8-8-8).
    uint64_t nTableStart = BMP_FILE_HEADER_SIZE + uint64_t{dwInfoSize};
    DWORD masks[3] = {nBits == 16 ? 0x7C00u : 0xFF0000u, nBits == 16 ? 0x03E0u : 0xFF00u,
                      nBits == 16 ? 0x001Fu : 0xFFu};
    if (bFields)
    {
        for (int c = 0; c < 3; ++c)
            masks[c] = header.adwMasks[c];
        if (dwInfoSize < BMP_INFO_HEADER_SIZE + 12)
            nTableStart = std::max<uint64_t>(
                nTableStart, BMP_MASKS_AT + (dwCompression == BI_ALPHABITFIELDS ? 16 : 12));
    }
    const Channel channels[3] = {Channel(masks[0]), Channel(masks[1]), Channel(masks[2])};

    uint64_t nTableEnd = nTableStart;
    if (nBits <= 8)
    {
        const uint64_t nMax = uint64_t{1} << nBits;
        if (nColours == 0 || dwInfoSize == BMP_CORE_HEADER_SIZE)
            nColours = nMax;
        const uint64_t nEntries = std::min(nColours, nMax);
        for (uint64_t i = 0; i < nEntries; ++i)
        {
            const uint64_t nAt = nTableStart + i * nEntrySize;
            if (nAt + 3 > nSize)
                break;
            layout.palette[3 * i] = pData[nAt + 2];
            layout.palette[3 * i + 1] = pData[nAt + 1];
            layout.palette[3 * i + 2] = pData[nAt];
        }
        nTableEnd = nTableStart + nColours * nEntrySize;
    }
    const uint64_t nOffBits = header.file.bfOffBits;
    const uint64_t nPixelStart = nOffBits >= nTableEnd && nOffBits < nSize ? nOffBits : nTableEnd;

    picture.nWidth = static_cast<int>(layout.nWidth);
    picture.nHeight = static_cast<int>(layout.nHeight);
    picture.vecRgb.assign(3 * static_cast<size_t>(layout.nWidth * layout.nHeight), 0);
    if (nPixelStart >= nSize)
        return std::nullopt;
    const BYTE* p = pData + nPixelStart;
    const size_t n = nSize - static_cast<size_t>(nPixelStart);
    const bool bDone = bRle ? DecodeRle(layout, p, n, picture, stop)
                            : DecodeRows(layout, p, n, channels, picture, stop);
    if (!bDone)
    {
        picture = CRgbPicture{};
        return StoppedRefusal();
    }
    return std::nullopt;
}
