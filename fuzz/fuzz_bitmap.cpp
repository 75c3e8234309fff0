// Loads any bytes as a BMP file, scales the picture to a panel and encodes it,
// checking that the deferred conversion, the file path and the in-memory path
// all agree. The last input byte picks the target size.
#include "FuzzCheck.h"
#include "bitmap/PixelBitmap.h"
#include "download/DeviceImage.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace
{
// Pictures larger than this are only loaded lazily: widening them in full for
// the comparison would slow the run without reaching new code.
constexpr int s_nMaxCompared = 1024 * 1024;

bool SameBits(CPixelBitmap& a, CPixelBitmap& b)
{
    if (a.HasBits() != b.HasBits())
        return false;
    if (!a.HasBits())
        return true;
    return a.Width() == b.Width() && a.Height() == b.Height() && a.Stride() == b.Stride() &&
           a.ImageSize() == b.ImageSize() &&
           std::memcmp(a.Bits(), b.Bits(), static_cast<size_t>(a.ImageSize())) == 0;
}

const std::string& FilePath(int& fd)
{
    static int s_fd = memfd_create("fuzz-bmp", 0);
    static std::string s_strPath = "/proc/self/fd/" + std::to_string(s_fd);
    fd = s_fd;
    return s_strPath;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    static const int s_sizes[][2] = {{96, 64}, {96, 96}, {128, 128}, {1, 1}, {5, 300}, {0, -3}};
    const int nPick = nSize ? pData[nSize - 1] % 6 : 0;
    const int nWidth = s_sizes[nPick][0];
    const int nHeight = s_sizes[nPick][1];

    CPixelBitmap lazy;
    lazy.LoadFromMemory(pData, nSize);

    // The same bytes through a file.
    int fd = -1;
    const std::string& strPath = FilePath(fd);
    if (fd >= 0 && ftruncate(fd, 0) == 0 &&
        pwrite(fd, pData, nSize, 0) == static_cast<ssize_t>(nSize))
    {
        CPixelBitmap fromFile;
        fromFile.LoadFromFile(strPath.c_str());
        if (lazy.ImageSize() <= s_nMaxCompared || !lazy.HasBits())
            Check(SameBits(lazy, fromFile), "file and memory loads differ");
    }

    if (lazy.HasBits() && lazy.ImageSize() <= s_nMaxCompared)
    {
        CPixelBitmap eager;
        eager.LoadFromMemory(pData, nSize);
        eager.ConvertTo24Bits();
        eager.ConvertTo32Bits();
        CPixelBitmap copied;
        copied.LoadFromMemory(pData, nSize);
        (void)copied.Bits();
        std::vector<BYTE> copy(((3 * static_cast<size_t>(copied.Width()) + 3) & ~size_t{3}) *
                               static_cast<size_t>(copied.Height()));
        copied.CopyBits24(copy.data());
        Check(SameBits(eager, copied), "24-bit round trip and CopyBits24 differ");

        CPixelBitmap materialised;
        materialised.LoadFromMemory(pData, nSize);
        (void)materialised.Bits();
        lazy.Scale(nWidth, nHeight);
        materialised.Scale(nWidth, nHeight);
        Check(SameBits(lazy, materialised), "deferred and converted scaling differ");
    }
    else
    {
        lazy.Scale(nWidth, nHeight);
    }

    if (lazy.HasBits() && IsEncodableSize(lazy.Width(), lazy.Height()))
    {
        std::vector<BYTE> copy(((3 * static_cast<size_t>(lazy.Width()) + 3) & ~size_t{3}) *
                               static_cast<size_t>(lazy.Height()));
        lazy.CopyBits24(copy.data());
        std::vector<BYTE> block(static_cast<size_t>(ImageDataLength(lazy.Width(), lazy.Height())));
        EncodeDataBlock(copy.data(), lazy.Width(), lazy.Height(), block.data());
        const auto buffers = BuildImageBuffers(0x42, lazy.Width(), lazy.Height(), block);
        Check(!buffers.empty(), "no buffers for an encodable size");
    }
    return 0;
}
