/*
 * Reads BMP files from a disk file, a descriptor or memory through one positioned-read callback.
 * It holds the picture bottom-up, as words of red << 16 | green << 8 | blue, or as packed 24-bit
 * pixels after ConvertTo24Bits. Load copies only the file's pixel rows into m_source and describes
 * them in m_sourceFormat. While m_bSourcePending is set, those rows hold the picture rather than
 * m_bits, even though the headers already describe the 32-bit result. Materialise, the conversions
 * and scaling build m_bits row by row through SourceRowTo32 and then release the source, so every
 * method checks m_bSourcePending before touching m_bits.
 */
#include "bitmap/PixelBitmap.h"

#include "bitmap/LittleEndian.h"
#include "platform/trace.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#ifndef _WIN32
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
// A consumed file buffer up to this size is kept for the next load.
constexpr size_t kKeepSource = 64 * 1024 * 1024;
constexpr DWORD kTopByteClear = 0x00FFFFFFu;

DWORD LoadWord(const BYTE* p)
{
    DWORD v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void StoreWord(BYTE* p, DWORD v)
{
    std::memcpy(p, &v, sizeof v);
}

// 5- and 6-bit channels widened to 8 bits so that full scale stays full scale.
DWORD Widen5(DWORD v)
{
    // Repeating the top bits in the low ones maps 31 to 255 and 16 to 132; Widen6 maps 63 to 255.
    return v << 3 | v >> 2;
}
DWORD Widen6(DWORD v)
{
    return v << 2 | v >> 4;
}

size_t PaddedRow(int64_t nBytes)
{
    return static_cast<size_t>((nBytes + 3) & ~int64_t{3});
}

#ifdef _WIN32
// Reads in chunks of at most 1 GiB, since ReadFile takes a 32-bit length. An error or a zero-byte
// read ends the loop, and the short count is returned.
size_t ReadFromHandle(void* pContext, uint64_t nOffset, BYTE* pDest, size_t nSize)
{
    HANDLE hFile = *static_cast<HANDLE*>(pContext);
    size_t nGot = 0;
    while (nGot < nSize)
    {
        // A positioned read, like pread.
        OVERLAPPED ov{};
        const uint64_t nAt = nOffset + nGot;
        ov.Offset = static_cast<DWORD>(nAt);
        ov.OffsetHigh = static_cast<DWORD>(nAt >> 32);
        const DWORD dwChunk = static_cast<DWORD>(std::min<size_t>(nSize - nGot, 1u << 30));
        DWORD dwRead = 0;
        if (!::ReadFile(hFile, pDest + nGot, dwChunk, &dwRead, &ov) || dwRead == 0)
            break;
        nGot += dwRead;
    }
    return nGot;
}
#else
// pread leaves the descriptor's offset alone. An interrupted call is retried; end of file or any
// other error stops with the bytes read so far.
size_t ReadFromFd(void* pContext, uint64_t nOffset, BYTE* pDest, size_t nSize)
{
    const int fd = *static_cast<int*>(pContext);
    size_t nGot = 0;
    while (nGot < nSize)
    {
        ssize_t n = ::pread(fd, pDest + nGot, nSize - nGot, static_cast<off_t>(nOffset + nGot));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        nGot += static_cast<size_t>(n);
    }
    return nGot;
}
#endif

// Borrows the caller's bytes for one Load call and owns nothing.
struct MemoryFile
{
    const BYTE* pData;
    size_t nSize;
};

size_t ReadFromMemory(void* pContext, uint64_t nOffset, BYTE* pDest, size_t nSize)
{
    const auto* file = static_cast<const MemoryFile*>(pContext);
    // Reads are clipped to the buffer: 20 bytes asked at offset 90 of 100 give 10, and any offset
    // at 100 or beyond gives 0.
    if (nOffset >= file->nSize)
        return 0;
    const size_t n = std::min<uint64_t>(nSize, file->nSize - nOffset);
    std::memcpy(pDest, file->pData + nOffset, n);
    return n;
}
// One row of 32-bit words as 24-bit pixels in a row of nStride bytes, padding zeroed.
void PackRow24(const DWORD* pWords, LONG nWidth, BYTE* pOut, size_t nStride)
{
    for (LONG x = 0; x < nWidth; ++x)
    {
        const DWORD v = pWords[x];
        pOut[0] = static_cast<BYTE>(v);
        pOut[1] = static_cast<BYTE>(v >> 8);
        pOut[2] = static_cast<BYTE>(v >> 16);
        pOut += 3;
    }
    std::memset(pOut, 0, nStride - 3 * static_cast<size_t>(nWidth));
}
} // namespace

// ---------------------------------------------------------------------------
// CPixelBitmap

CPixelBitmap::CPixelBitmap()
    : m_fileHeader{}, m_infoHeader{}, m_paletteCount(0), m_palette{}, m_stride(0),
      m_bytesPerPixel(0), m_imageSize(0), m_resampleMode(ResampleNearest)
{
}

CPixelBitmap::~CPixelBitmap() = default;

// A null path, an open error or anything but a regular disk file returns false before Load,
// leaving the previous picture and refusal as they were.
bool CPixelBitmap::LoadFromFile(const char* pszPath)
{
    if (!pszPath)
        return false;
#ifdef _WIN32
    HANDLE hFile = ::CreateFileA(pszPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return false;
    // Closes the handle on every return, after Load has finished reading through &hFile.
    std::unique_ptr<void, decltype(&::CloseHandle)> file(hFile, &::CloseHandle);
    // A file on disk only: no device, pipe or console.
    LARGE_INTEGER size{};
    if (::GetFileType(hFile) != FILE_TYPE_DISK || !::GetFileSizeEx(hFile, &size))
        return false;
    // Set before Load so that Refuse's trace names this entry point.
    m_pszLoadOperation = "LoadFromFile";
    return Load(&ReadFromHandle, &hFile, static_cast<uint64_t>(size.QuadPart));
#else
    // Non-blocking so that a FIFO cannot hang the open; it is refused below.
    CUniqueFd fd(::open(pszPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return false;
    struct stat st = {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    int nFd = fd.Get();
    m_pszLoadOperation = "LoadFromFile";
    return Load(&ReadFromFd, &nFd, static_cast<uint64_t>(st.st_size));
#endif
}

#ifndef _WIN32
// Reads from offset 0 with pread, so the descriptor's position neither matters nor changes, and
// the descriptor is not closed here.
bool CPixelBitmap::LoadFromDescriptor(int nFd)
{
    struct stat st = {};
    if (nFd < 0 || ::fstat(nFd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    m_pszLoadOperation = "LoadFromDescriptor";
    return Load(&ReadFromFd, &nFd, static_cast<uint64_t>(st.st_size));
}
#endif

// An empty buffer is allowed: nothing is read, the head parses as zeros, and the load is refused
// as NotBmp.
bool CPixelBitmap::LoadFromMemory(const BYTE* pData, size_t nSize)
{
    if (!pData)
        return false;
    MemoryFile file{pData, nSize};
    m_pszLoadOperation = "LoadFromMemory";
    return Load(&ReadFromMemory, &file, nSize);
}

bool CPixelBitmap::Refuse(BmpRefusal refusal)
{
    Trace("CPixelBitmap::%s - %s\n", m_pszLoadOperation, BmpRefusalText(refusal));
    m_loadRefusal = refusal;
    return false;
}

// Frees only m_bits; m_source keeps whatever buffer it holds.
void CPixelBitmap::Empty()
{
    m_bits.Free();
    m_bSourcePending = false;
    m_loadRefusal = BmpRefusal::None;
}

bool CPixelBitmap::Load(ReadAt pfnRead, void* pContext, uint64_t nFileSize)
{
    // The reset comes first, so a refused load leaves no picture behind.
    m_bits.Free();
    m_bSourcePending = false;
    m_loadRefusal = BmpRefusal::None;

    // Headers missing from a short file read as zeros, which the checks refuse.
    BYTE head[BMP_HEAD_SIZE] = {};
    // The count actually read becomes nSize, telling ParseBmpHeader how much of the head the file
    // held.
    const CBmpHeader header = ParseBmpHeader(head, pfnRead(pContext, 0, head, sizeof head));
    m_fileHeader = header.file;
    m_infoHeader = header.info;
    bool b565 = false;
    const BmpRefusal refusal = BitmapReaderVerdict(header, &b565);
    const int nBitCount = m_infoHeader.biBitCount;
    const int64_t nWidth = header.nWidth;
    const int64_t nHeight = header.nRows;
    // These are set before the verdict is acted on. Even a refused load therefore leaves them
    // describing the file's rows, with a stride of 0 when the size is out of range.
    m_bytesPerPixel = nBitCount / 8;
    const bool bSizeOk = nWidth >= 1 && nWidth <= kMaxSide && nHeight >= 1 && nHeight <= kMaxSide &&
                         4 * nWidth * nHeight <= kMaxImageBytes;
    m_stride = bSizeOk ? static_cast<int32_t>(PaddedRow(m_bytesPerPixel * nWidth)) : 0;
    if (refusal != BmpRefusal::None)
        return Refuse(refusal);

    // Bit-field masks sit right after the 40 bytes of the info header: inside the
    // longer headers, or in front of the colour table after a 40-byte one.
    uint64_t nTableStart = BMP_FILE_HEADER_SIZE + uint64_t{m_infoHeader.biSize};
    // Example: a 40-byte header puts the table at 54. With BI_BITFIELDS the masks fill 54 to 65
    // and the table moves to 66; a longer header that already ends past 66 keeps its own end.
    if (m_infoHeader.biCompression == BI_BITFIELDS)
        nTableStart = std::max<uint64_t>(nTableStart, BMP_HEAD_SIZE);

    uint64_t nTableEnd = nTableStart;
    if (nBitCount == 8)
    {
        // Only 256 entries can be indexed; a longer table is stepped over, and
        // indices past a shorter one read as black.
        const uint64_t nCount = m_infoHeader.biClrUsed ? m_infoHeader.biClrUsed : 256;
        const size_t nEntries = static_cast<size_t>(std::min<uint64_t>(nCount, 256));
        BYTE table[256 * 4] = {};
        pfnRead(pContext, nTableStart, table, nEntries * 4);
        // All 256 entries are rewritten, so a shorter table never keeps colours from a previous
        // load.
        for (size_t i = 0; i < 256; ++i)
            m_palette[i] =
                RGBQUAD{table[4 * i], table[4 * i + 1], table[4 * i + 2], table[4 * i + 3]};
        m_paletteCount = static_cast<int32_t>(nEntries);
        nTableEnd = nTableStart + nCount * 4;
    }

    // The pixels are where the file header says when that is a sound place;
    // otherwise straight after the colour table.
    const uint64_t nOffBits = m_fileHeader.bfOffBits;
    // An offset of 0, one inside the colour table, or one at or past the file's end falls back to
    // the table's end.
    const uint64_t nPixelStart =
        nOffBits >= nTableEnd && nOffBits < nFileSize ? nOffBits : nTableEnd;

    // A file shorter than its headers say gives zero pixels for the missing
    // part: the rows it has are read, the rest share one row of zeros.
    const size_t nSourceStride = PaddedRow(int64_t{m_bytesPerPixel} * nWidth);
    const size_t nSourceBytes = nSourceStride * static_cast<size_t>(nHeight);
    const size_t nAvailable =
        nPixelStart < nFileSize
            ? static_cast<size_t>(std::min<uint64_t>(nSourceBytes, nFileSize - nPixelStart))
            : 0;
    // Rounded up to whole rows: with a stride of 16 and 40 bytes available, 3 rows are held and
    // the last 8 bytes of the third are zeroed.
    const size_t nRows = (nAvailable + nSourceStride - 1) / nSourceStride;
    if (!m_source.Reserve(nRows * nSourceStride))
        return Refuse(BmpRefusal::OutOfMemory);
    // A read that stops early leaves nGot below nAvailable, and the memset fills that gap too.
    const size_t nGot =
        nAvailable ? pfnRead(pContext, nPixelStart, m_source.Data(), nAvailable) : 0;
    std::memset(m_source.Data() + nGot, 0, nRows * nSourceStride - nGot);
    // SourceRow serves every row from nRows up to the height from this one zero row. When no byte
    // is available, nRows is 0 and all rows come from it.
    if (nRows < static_cast<size_t>(nHeight))
        m_vecZeroRow.assign(nSourceStride, 0);

    m_sourceFormat.nBitCount = nBitCount;
    m_sourceFormat.b565 = b565;
    // Taken from the stored sign before the height is made positive below.
    m_sourceFormat.bTopDown = m_infoHeader.biHeight < 0;
    m_sourceFormat.nStride = nSourceStride;
    m_sourceFormat.nRows = static_cast<LONG>(nRows);
    // All ones until CopyBits24 asks for the top byte to be cleared.
    m_sourceFormat.dwMask = 0xFFFFFFFFu;
    m_bSourcePending = true;
    // Top-down files are held bottom-up like every other, so that everything
    // after loading sees one row order and the panel still gets the top row first.
    m_infoHeader.biHeight = static_cast<LONG>(nHeight);
    // From here the headers describe the 32-bit array that Materialise will build, though the
    // pixels are still in the file's layout.
    SetNormalisedHeaders(32);
    return true;
}

// 54 is the 14-byte file header plus the 40-byte info header. Example: a width of 3 at 24 bits
// gives a 12-byte stride.
void CPixelBitmap::SetNormalisedHeaders(int nBitCount)
{
    const int64_t nWidth = Width();
    m_bytesPerPixel = nBitCount / 8;
    m_stride = static_cast<int32_t>(PaddedRow(m_bytesPerPixel * nWidth));
    m_imageSize = m_stride * Height();
    m_fileHeader.bfSize = static_cast<DWORD>(m_imageSize) + 54;
    m_fileHeader.bfOffBits = 54;
    m_infoHeader.biBitCount = static_cast<WORD>(nBitCount);
}

const BYTE* CPixelBitmap::SourceRow(LONG y) const
{
    // y counts from the bottom. For a top-down file, row 0 is the file's last stored row, and rows
    // past nRows come from the zero row.
    const LONG nRow = m_sourceFormat.bTopDown ? Height() - 1 - y : y;
    if (nRow >= m_sourceFormat.nRows)
        return m_vecZeroRow.data();
    return m_source.Data() + static_cast<size_t>(nRow) * m_sourceFormat.nStride;
}

void CPixelBitmap::SourceRowTo32(LONG y, const LONG* pnColumns, LONG nCount, DWORD* pOut) const
{
    const BYTE* pRow = SourceRow(y);
    // Without pnColumns, the first nCount columns are read in order. With it, output i comes from
    // column pnColumns[i], which is how ScaleNearest samples.
    auto column = [pnColumns](LONG i) { return pnColumns ? pnColumns[i] : i; };
    switch (m_sourceFormat.nBitCount)
    {
    case 8:
    {
        // Entries past the colour count were cleared when the table was read.
        DWORD words[256];
        // The palette is turned into words once per row, so each pixel costs one lookup; every
        // byte value has an entry.
        for (int i = 0; i < 256; ++i)
            words[i] = DWORD{m_palette[i].rgbRed} << 16 | DWORD{m_palette[i].rgbGreen} << 8 |
                       m_palette[i].rgbBlue;
        for (LONG i = 0; i < nCount; ++i)
            pOut[i] = words[pRow[column(i)]];
        break;
    }
    case 16:
        for (LONG i = 0; i < nCount; ++i)
        {
            const BYTE* p = pRow + 2 * static_cast<size_t>(column(i));
            const DWORD v = GetWord(p);
            // 5-6-5 takes red from bits 11 to 15 and green from bits 5 to 10, while 5-5-5 ignores
            // bit 15. Either way 0xFFFF becomes 0x00FFFFFF.
            if (m_sourceFormat.b565)
                pOut[i] = Widen5(v >> 11) << 16 | Widen6((v >> 5) & 0x3F) << 8 | Widen5(v & 0x1F);
            else
                pOut[i] = Widen5((v >> 10) & 0x1F) << 16 | Widen5((v >> 5) & 0x1F) << 8 |
                          Widen5(v & 0x1F);
        }
        break;
    case 24:
        for (LONG i = 0; i < nCount; ++i)
        {
            const BYTE* p = pRow + 3 * static_cast<size_t>(column(i));
            // Stored blue, green, red become one word with a zero top byte.
            pOut[i] = DWORD{p[2]} << 16 | DWORD{p[1]} << 8 | p[0];
        }
        break;
    default: // 32
        for (LONG i = 0; i < nCount; ++i)
            pOut[i] = LoadWord(pRow + 4 * static_cast<size_t>(column(i))) & m_sourceFormat.dwMask;
        break;
    }
}

void CPixelBitmap::ReleaseSource()
{
    // Frees the zero row, and the buffer when it exceeds kKeepSource; the pending state ends
    // either way.
    m_bSourcePending = false;
    m_vecZeroRow = {};
    if (m_source.Capacity() > kKeepSource)
        m_source.Free();
}

void CPixelBitmap::Materialise()
{
    if (!m_bSourcePending)
        return;
    const LONG nWidth = Width();
    const LONG nHeight = Height();
    // 32-bit rows are already 4-byte aligned. A bottom-up file with every row present therefore
    // has exactly the array's layout, and its buffer is taken over without copying.
    if (m_sourceFormat.nBitCount == 32 && !m_sourceFormat.bTopDown &&
        m_sourceFormat.nRows == nHeight)
    {
        // The file's rows already are the 32-bit array.
        m_bits = std::move(m_source);
        // The mask set by CopyBits24 is applied here, because the moved rows never pass through
        // SourceRowTo32.
        if (m_sourceFormat.dwMask != 0xFFFFFFFFu)
            for (size_t i = 0; i < static_cast<size_t>(m_imageSize); i += 4)
                StoreWord(m_bits.Data() + i, LoadWord(m_bits.Data() + i) & m_sourceFormat.dwMask);
        ReleaseSource();
        return;
    }
    CPixelBuffer bits;
    if (!bits.Reserve(static_cast<size_t>(m_imageSize)))
    {
        Trace("CPixelBitmap::ConvertTo32Bits - out of memory\n");
        ReleaseSource();
        return;
    }
    // Rows are written bottom-up, the order in which SourceRow reads them, at m_stride, which is 4
    // * width after SetNormalisedHeaders(32).
    for (LONG y = 0; y < nHeight; ++y)
        SourceRowTo32(y, nullptr, nWidth,
                      reinterpret_cast<DWORD*>(bits.Data() + static_cast<size_t>(y) * m_stride));
    m_bits = std::move(bits);
    ReleaseSource();
}

// Copies 4 * width bytes from m_bits, so it expects 32-bit held pixels whenever no source is
// pending. Its callers only call it when the picture is not 24-bit.
void CPixelBitmap::RowTo32(LONG y, DWORD* pOut) const
{
    if (m_bSourcePending)
        SourceRowTo32(y, nullptr, Width(), pOut);
    else
        std::memcpy(pOut, m_bits.Data() + static_cast<size_t>(y) * m_stride,
                    4 * static_cast<size_t>(Width()));
}

const BYTE* CPixelBitmap::Bits()
{
    Materialise();
    return m_bits.Data();
}

void CPixelBitmap::ConvertTo32Bits()
{
    if (!HasBits())
        return;
    // A loaded picture is 32-bit already, only its conversion is deferred.
    if (!m_bSourcePending && m_bytesPerPixel == 3)
    {
        const LONG nWidth = Width();
        const LONG nHeight = Height();
        const size_t nStride = 4 * static_cast<size_t>(nWidth);
        CPixelBuffer bits;
        if (!bits.Reserve(nStride * nHeight))
        {
            Trace("CPixelBitmap::ConvertTo32Bits - out of memory\n");
            return;
        }
        for (LONG y = 0; y < nHeight; ++y)
        {
            const BYTE* pIn = m_bits.Data() + static_cast<size_t>(y) * m_stride;
            BYTE* pOut = bits.Data() + y * nStride;
            for (LONG x = 0; x < nWidth; ++x, pIn += 3)
                StoreWord(pOut + 4 * static_cast<size_t>(x),
                          DWORD{pIn[2]} << 16 | DWORD{pIn[1]} << 8 | pIn[0]);
        }
        m_bits = std::move(bits);
    }
    SetNormalisedHeaders(32);
}

void CPixelBitmap::ConvertTo24Bits()
{
    if (!HasBits())
        return;
    const LONG nWidth = Width();
    const LONG nHeight = Height();
    // A 24-bit picture only gets its headers set again. Otherwise each row comes through RowTo32,
    // from the source or from 32-bit m_bits.
    if (m_bytesPerPixel != 3)
    {
        const size_t nStride = PaddedRow(3 * int64_t{nWidth});
        CPixelBuffer bits;
        if (!bits.Reserve(nStride * nHeight))
        {
            Trace("CPixelBitmap::ConvertTo24Bits - out of memory\n");
            return;
        }
        std::vector<DWORD> row(static_cast<size_t>(nWidth));
        for (LONG y = 0; y < nHeight; ++y)
        {
            RowTo32(y, row.data());
            PackRow24(row.data(), nWidth, bits.Data() + y * nStride, nStride);
        }
        m_bits = std::move(bits);
        // Releasing the source also ends the pending state, so later calls use the 24-bit m_bits.
        ReleaseSource();
    }
    SetNormalisedHeaders(24);
}

// Fills pDest with padded 24-bit rows, bottom row first. The picture is left 32-bit with every top
// byte clear, the same state a 24-bit picture reaches through ConvertTo32Bits.
void CPixelBitmap::CopyBits24(BYTE* pDest)
{
    if (!HasBits())
        return;
    LUMIVO_ASSERT(pDest != nullptr);
    if (!pDest)
        return;
    const LONG nWidth = Width();
    const LONG nHeight = Height();
    const size_t nStride = PaddedRow(3 * int64_t{nWidth});
    if (m_bytesPerPixel == 3)
    {
        // Held 24-bit rows already have pDest's layout, and converting afterwards reaches the same
        // end state as the other branch.
        std::memcpy(pDest, m_bits.Data(), nStride * nHeight);
        ConvertTo32Bits();
        return;
    }
    std::vector<DWORD> row(static_cast<size_t>(nWidth));
    for (LONG y = 0; y < nHeight; ++y)
    {
        RowTo32(y, row.data());
        PackRow24(row.data(), nWidth, pDest + y * nStride, nStride);
    }
    // The round trip through 24 bits leaves every pixel's top byte cleared.
    if (m_bSourcePending)
        m_sourceFormat.dwMask = kTopByteClear;
    else
        for (size_t i = 0; i < static_cast<size_t>(m_imageSize); i += 4)
            StoreWord(m_bits.Data() + i, LoadWord(m_bits.Data() + i) & kTopByteClear);
    SetNormalisedHeaders(32);
}

void CPixelBitmap::Scale(int nWidth, int nHeight)
{
    // Only the nearest-neighbour method is built; other modes leave the picture.
    switch (m_resampleMode)
    {
    case ResampleNearest:
        ScaleNearest(nWidth, nHeight);
        break;
    default:
        break;
    }
}

void CPixelBitmap::ScaleNearest(int nWidth, int nHeight)
{
    if (!HasBits())
        return;
    // Sizes below 1 become 1; a size past the limits is traced and the picture is left unchanged.
    const LONG nNewWidth = std::max(nWidth, 1);
    const LONG nNewHeight = std::max(nHeight, 1);
    if (nNewWidth > kMaxSide || nNewHeight > kMaxSide ||
        4 * int64_t{nNewWidth} * nNewHeight > kMaxImageBytes)
    {
        Trace("CPixelBitmap::ScaleNearest - size out of range\n");
        return;
    }
    const LONG nOldWidth = Width();
    const LONG nOldHeight = Height();
    // The held pixel size is kept: 4 bytes after Load, ConvertTo32Bits or CopyBits24, and 3 after
    // ConvertTo24Bits.
    const int nBytesPerPixel = m_bytesPerPixel;

    const size_t nNewStride = PaddedRow(int64_t{nNewWidth} * nBytesPerPixel);

    CPixelBuffer bits;
    if (!bits.Reserve(nNewStride * nNewHeight))
    {
        Trace("CPixelBitmap::ScaleNearest - out of memory\n");
        return;
    }
    const std::vector<LONG> columns = NearestSamples(nOldWidth, nNewWidth);
    const std::vector<LONG> rows = NearestSamples(nOldHeight, nNewHeight);
    for (LONG i = 0; i < nNewHeight; ++i)
    {
        const LONG nRow = rows[i];
        BYTE* pOut = bits.Data() + static_cast<size_t>(i) * nNewStride;
        // A pending source is always 4 bytes a pixel. It is sampled straight into unpadded 32-bit
        // rows, so the full source is never converted.
        if (m_bSourcePending)
        {
            SourceRowTo32(nRow, columns.data(), nNewWidth, reinterpret_cast<DWORD*>(pOut));
            continue;
        }
        const BYTE* pIn = m_bits.Data() + static_cast<size_t>(nRow) * m_stride;
        for (LONG j = 0; j < nNewWidth; ++j)
            std::memcpy(pOut + static_cast<size_t>(j) * nBytesPerPixel,
                        pIn + static_cast<size_t>(columns[j]) * nBytesPerPixel, nBytesPerPixel);
        std::memset(pOut + static_cast<size_t>(nNewWidth) * nBytesPerPixel, 0,
                    nNewStride - static_cast<size_t>(nNewWidth) * nBytesPerPixel);
    }

    m_bits = std::move(bits);
    ReleaseSource();
    m_stride = static_cast<int32_t>(nNewStride);
    m_infoHeader.biWidth = nNewWidth;
    m_infoHeader.biHeight = nNewHeight;
    m_imageSize = static_cast<int32_t>(nNewStride * nNewHeight);
}

std::vector<LONG> CPixelBitmap::NearestSamples(LONG nOld, LONG nNew)
{
    // Single-precision ratios and truncated 8.8 steps: the exact sampling
    // positions the module's pictures have always been made with.
    const float fRatio = static_cast<float>(static_cast<double>(nOld) / nNew);
    // Example: 100 columns to 30 gives a ratio of 3.333 and a step of 853, so the last column
    // samples (29 * 853) >> 8 = 96.
    const int64_t nStep = static_cast<int64_t>(fRatio * 256.0f);
    // Within the size limits a sample never passes the last row or column; the
    // clamp only keeps that so should the arithmetic ever change.
    std::vector<LONG> samples(static_cast<size_t>(std::max<LONG>(nNew, 0)));
    // Enlarging 3 columns to 5: the ratio is 0.6 and the step 153, giving samples 0, 0, 1, 1, 2.
    // An nNew of 0 or less gives an empty vector.
    for (LONG j = 0; j < nNew; ++j)
        samples[j] = static_cast<LONG>(std::min<int64_t>((j * nStep) >> 8, nOld - 1));
    return samples;
}
