// CPixelBitmap: one picture held the way a BMP file stores it, normalised to
// 32 bits per pixel (0x00RRGGBB little-endian words), and its nearest-neighbour
// scaling. The download path loads a BMP file into it, scales it to the panel
// and takes a 24-bit copy for encoding.
#pragma once

#include "platform/win32.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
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

enum ResampleMode
{
    ResampleNearest = 0,
    ResampleBilinear = 1,
    ResampleBicubic = 2,
};

// Pixel memory of at least nSize bytes, never zero-filled, taken from
// transparent huge pages when large; null when memory is short. nCapacity gets
// the bytes usable. Given back with the size asked for or the capacity.
void* AllocatePixelMemory(size_t nSize, size_t& nCapacity);
void FreePixelMemory(void* p, size_t nSize);

// An allocator for vectors of pixels (a decoder's picture): AllocatePixelMemory's
// memory, and elements that resize() leaves as they are rather than zeroing
// them, for whoever writes every one of them next.
template <class T> struct CPixelAllocator
{
    using value_type = T;
    CPixelAllocator() = default;
    template <class U> CPixelAllocator(const CPixelAllocator<U>&) noexcept {}
    T* allocate(size_t n)
    {
        size_t nCapacity = 0;
        if (void* p = AllocatePixelMemory(n * sizeof(T), nCapacity))
            return static_cast<T*>(p);
        throw std::bad_alloc();
    }
    void deallocate(T* p, size_t n) noexcept { FreePixelMemory(p, n * sizeof(T)); }
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    bool operator==(const CPixelAllocator&) const noexcept = default;
};
using CPixelBytes = std::vector<BYTE, CPixelAllocator<BYTE>>;

// Pixel memory. Never zero-filled (every byte is written before it is read),
// kept when a later request fits, and taken from transparent huge pages when
// large: on the machines we run on, first touches of fresh 4 KiB pages cost far
// more than the work done on them.
class CPixelBuffer
{
public:
    CPixelBuffer() = default;
    ~CPixelBuffer() { Free(); }
    CPixelBuffer(CPixelBuffer&& other) noexcept;
    CPixelBuffer& operator=(CPixelBuffer&& other) noexcept;
    CPixelBuffer(const CPixelBuffer&) = delete;
    CPixelBuffer& operator=(const CPixelBuffer&) = delete;

    // Makes room for nSize bytes (contents undefined). False when memory is short.
    bool Reserve(size_t nSize);
    void Free();

    BYTE* Data() { return m_pData; }
    const BYTE* Data() const { return m_pData; }
    size_t Capacity() const { return m_nCapacity; }
    explicit operator bool() const { return m_pData != nullptr; }

private:
    BYTE* m_pData = nullptr;
    size_t m_nCapacity = 0;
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
    // Why the last load that opened its file left no pixels ("not a BMP file",
    // "bit count not read", ...: the text its trace carries); null otherwise.
    const char* LastLoadFailure() const
    {
        return m_pszLoadFailure;
    }
    // Replaces the picture with decoded pixels: 8-bit red, green, blue, top row
    // first, nWidth x nHeight within the limits below. Held as a loaded file's
    // picture is, so that it scales and encodes the same way.
    bool LoadFromRgb(LONG nWidth, LONG nHeight, const BYTE* pRgb);
    // Leaves the bitmap without pixels because a reader elsewhere refused the
    // file: pszWhy (a text that lives for the program's run) becomes
    // LastLoadFailure(). Always false.
    bool RefuseLoad(const char* pszWhy);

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
    bool Refuse(const char* pszWhy);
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
    const char* m_pszLoadFailure = nullptr;
};
