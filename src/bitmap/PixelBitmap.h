// CPixelBitmap: one picture held the way a BMP file stores it, normalised to
// 32 bits per pixel (0x00RRGGBB little-endian words), and its nearest-neighbour
// scaling. The download path loads a BMP file into it, scales it to the panel
// and takes a 24-bit copy for encoding.
#pragma once

#include "bitmap/BmpFormat.h"
#include "bitmap/PixelMemory.h"
#include "platform/win32.h"

#include <cstddef>
#include <cstdint>
#include <vector>

enum ResampleMode
{
    ResampleNearest = 0,
    ResampleBilinear = 1,
    ResampleBicubic = 2,
};

class CPixelBitmap
{
public:
    // Pictures are refused beyond these: no side longer than 32768 pixels and no
    // 32-bit pixel array above 256 MiB.
    static constexpr LONG kMaxSide = 32768;
    static constexpr int64_t kMaxImageBytes = 256LL * 1024 * 1024;

    CPixelBitmap();
    virtual ~CPixelBitmap();
    CPixelBitmap(const CPixelBitmap&) = delete;
    CPixelBitmap& operator=(const CPixelBitmap&) = delete;

    bool HasBits() const { return m_bits || m_bSourcePending; }

    // Replaces the picture with the BMP file's, normalised to 32 bits per pixel.
    // A path that is null or cannot be opened leaves the bitmap as it was; a file
    // that is not read (1- or 4-bit, compressed, not a BMP...) leaves it without
    // pixels. True when the bitmap now holds the file's picture.
    bool LoadFromFile(const char* pszPath);
    // The same for a BMP file already in memory.
    bool LoadFromMemory(const BYTE* pData, size_t nSize);
#ifndef _WIN32
    // The same for a file already open (a regular file; read with positioned
    // reads, so its offset is left where it was).
    bool LoadFromDescriptor(int nFd);
#endif
    // Why the last load that opened its file left no pixels; None otherwise.
    BmpRefusal LastLoadRefusal() const
    {
        return m_loadRefusal;
    }
    // The same in the words its trace carries ("bit count not read"); null
    // when the last load refused nothing.
    const char* LastLoadFailure() const
    {
        return BmpRefusalText(m_loadRefusal);
    }
    // Leaves the bitmap without pixels (its picture was read elsewhere, or
    // refused there).
    void Empty();

    void ConvertTo32Bits();
    void ConvertTo24Bits();
    // Writes the picture as a 24-bit array (rows in the bitmap's order, blue,
    // green, red, rows padded with zeros to a multiple of 4 bytes) to pDest, which
    // holds at least ((3 * width + 3) & ~3) * height bytes. The bitmap stays at 32
    // bits, with the top byte of every pixel cleared.
    void CopyBits24(BYTE* pDest);

    void Scale(int nWidth, int nHeight);
    void ScaleNearest(int nWidth, int nHeight);
    // The source index each of nNew positions samples when ScaleNearest takes
    // nOld columns (or rows, counted from the bottom one) to nNew.
    static std::vector<LONG> NearestSamples(LONG nOld, LONG nNew);

    const BITMAPFILEHEADER& FileHeader() const
    {
        return m_fileHeader;
    }
    const BITMAPINFOHEADER& InfoHeader() const
    {
        return m_infoHeader;
    }
    LONG Width() const
    {
        return m_infoHeader.biWidth;
    }
    LONG Height() const
    {
        return m_infoHeader.biHeight;
    }
    int Stride() const
    {
        return m_stride;
    }
    int BytesPerPixel() const
    {
        return m_bytesPerPixel;
    }
    int ImageSize() const
    {
        return m_imageSize;
    }
    int PaletteCount() const
    {
        return m_paletteCount;
    }
    const RGBQUAD* Palette() const
    {
        return m_palette;
    }
    int GetResampleMode() const
    {
        return m_resampleMode;
    }
    // The pixel array (m_imageSize bytes), or null without pixels.
    const BYTE* Bits();

private:
    // Where the pixels of the file come from while their conversion is owed.
    struct SourceFormat
    {
        int nBitCount = 0;
        bool b565 = false;
        bool bTopDown = false;
        size_t nStride = 0;
        LONG nRows = 0; // rows the file holds; the others read as zeros
        DWORD dwMask = 0xFFFFFFFFu;
    };

    using ReadAt = size_t (*)(void* pContext, uint64_t nOffset, BYTE* pDest, size_t nSize);
    bool Load(ReadAt pfnRead, void* pContext, uint64_t nFileSize);
    bool Refuse(BmpRefusal refusal);
    void SetNormalisedHeaders(int nBitCount);
    void Materialise();
    void ReleaseSource();
    const BYTE* SourceRow(LONG y) const;
    // Converts nCount pixels of array row y to 32-bit words; pnColumns names the
    // columns to take, null for all of them in order.
    void SourceRowTo32(LONG y, const LONG* pnColumns, LONG nCount, DWORD* pOut) const;
    // Row y of a 32-bit picture, pending or not, as words.
    void RowTo32(LONG y, DWORD* pOut) const;

    BITMAPFILEHEADER m_fileHeader;
    BITMAPINFOHEADER m_infoHeader;
    int32_t m_paletteCount;
    RGBQUAD m_palette[256];
    int32_t m_stride;
    int32_t m_bytesPerPixel;
    int32_t m_imageSize;
    CPixelBuffer m_bits;
    int32_t m_resampleMode;

    // Loading keeps the file's pixel rows here and converts them to 32 bits only
    // when the whole array is asked for: scaling samples them directly, so a
    // large picture bound for a small panel is never widened in full. The results
    // are exactly those of converting first. The buffer is kept for the next load.
    CPixelBuffer m_source;
    bool m_bSourcePending = false;
    SourceFormat m_sourceFormat;
    std::vector<BYTE> m_vecZeroRow;
    const char* m_pszLoadOperation = "LoadFromFile"; // for the traces
    BmpRefusal m_loadRefusal = BmpRefusal::None;
};
