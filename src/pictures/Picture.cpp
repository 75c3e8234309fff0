#include "pictures/Picture.h"

#include "bitmap/PixelBitmap.h"
#include "pictures/Formats.h"
#include "protocol/CommandFrame.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

const char* const PICTURE_TOO_MANY_PIXELS = "too many pixels";
const char* const PICTURE_STOPPED = "stopped";

namespace
{
bool StartsWith(const BYTE* pData, size_t nSize, const char* psz, size_t nAt = 0)
{
    const size_t n = std::strlen(psz);
    return nSize >= nAt + n && std::memcmp(pData + nAt, psz, n) == 0;
}

struct CloseFile
{
    void operator()(std::FILE* pFile) const { std::fclose(pFile); }
};
} // namespace

PictureFormat SniffPictureFormat(const BYTE* pData, size_t nSize)
{
    if (StartsWith(pData, nSize, "BM"))
        return PictureFormat::Bmp;
    if (StartsWith(pData, nSize, "\x89PNG\r\n\x1a\n"))
        return PictureFormat::Png;
    if (nSize >= 3 && pData[0] == 0xFF && pData[1] == 0xD8 && pData[2] == 0xFF)
        return PictureFormat::Jpeg;
    if (StartsWith(pData, nSize, "GIF87a") || StartsWith(pData, nSize, "GIF89a"))
        return PictureFormat::Gif;
    if (StartsWith(pData, nSize, "RIFF") && StartsWith(pData, nSize, "WEBP", 8))
        return PictureFormat::WebP;
    return PictureFormat::Unknown;
}

bool IsBmpLayoutRefusal(const char* pszWhy)
{
    for (const char* psz : {"info header shorter than 40 bytes", "bit count not read",
                            "compression not read", "bit-field masks not read"})
        if (pszWhy && std::strcmp(pszWhy, psz) == 0)
            return true;
    return false;
}

bool PictureSizeOk(std::uint64_t nWidth, std::uint64_t nHeight)
{
    return nWidth >= 1 && nHeight >= 1 && nWidth <= CPixelBitmap::kMaxSide &&
           nHeight <= CPixelBitmap::kMaxSide && nWidth * nHeight <= PICTURE_PIXELS_MAX;
}

void MinimumDecodedSize(int& nWidth, int& nHeight)
{
    nWidth = nHeight = 1;
    for (int nType : {DEVICE_96X64, DEVICE_96X96, DEVICE_128X128})
    {
        const PanelInfo panel = GetPanelInfo(nType);
        nWidth = std::max(nWidth, panel.nWidth);
        nHeight = std::max(nHeight, panel.nHeight);
    }
}

const char* DecodePicture(const BYTE* pData, size_t nSize, CDecodedPicture& picture,
                          BYTE byBackground, const std::stop_token& stop)
{
    picture = CDecodedPicture{};
    if (!pData)
        return "not a BMP, PNG, JPEG, GIF or WebP file";
    switch (SniffPictureFormat(pData, nSize))
    {
    case PictureFormat::Bmp:
        return DecodeBmpLayout(pData, nSize, picture, byBackground, stop);
    case PictureFormat::Png:
#ifdef LUMIVO_HAVE_PNG
        return DecodePng(pData, nSize, picture, byBackground, stop);
#else
        return "PNG is not read by this build";
#endif
    case PictureFormat::Jpeg:
#ifdef LUMIVO_HAVE_JPEG
        return DecodeJpeg(pData, nSize, picture, byBackground, stop);
#else
        return "JPEG is not read by this build";
#endif
    case PictureFormat::Gif:
#ifdef LUMIVO_HAVE_GIF
        return DecodeGif(pData, nSize, picture, byBackground);
#else
        return "GIF is not read by this build";
#endif
    case PictureFormat::WebP:
#ifdef LUMIVO_HAVE_WEBP
        return DecodeWebp(pData, nSize, picture, byBackground);
#else
        return "WebP is not read by this build";
#endif
    case PictureFormat::Unknown:
        break;
    }
    return "not a BMP, PNG, JPEG, GIF or WebP file";
}

std::string DecodedFormats()
{
    std::string str;
    const auto add = [&str](const char* psz)
    {
        if (!str.empty())
            str += ", ";
        str += psz;
    };
#ifdef LUMIVO_HAVE_PNG
    add("PNG");
#endif
#ifdef LUMIVO_HAVE_JPEG
    add("JPEG");
#endif
#ifdef LUMIVO_HAVE_GIF
    add("GIF");
#endif
#ifdef LUMIVO_HAVE_WEBP
    add("WebP");
#endif
    (void)add;
    return str;
}

const std::vector<std::string>& PictureExtensions()
{
    static const std::vector<std::string> s_vec = {"bmp", "png", "jpg", "jpeg", "gif", "webp"};
    return s_vec;
}

bool IsPictureFileName(const std::string& strName)
{
    if (strName.empty() || strName[0] == '.')
        return false;
    const size_t nDot = strName.rfind('.');
    if (nDot == std::string::npos)
        return false;
    std::string strExt = strName.substr(nDot + 1);
    for (char& c : strExt)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    const auto& exts = PictureExtensions();
    return std::find(exts.begin(), exts.end(), strExt) != exts.end();
}

bool LoadPicture(CPixelBitmap& bitmap, const BYTE* pData, size_t nSize)
{
    if (!pData)
        return false;
    const bool bBmp = SniffPictureFormat(pData, nSize) == PictureFormat::Bmp;
    if (bBmp && bitmap.LoadFromMemory(pData, nSize))
        return true;
    if (bBmp && !IsBmpLayoutRefusal(bitmap.LastLoadFailure()))
        return false;
    CDecodedPicture picture;
    if (const char* pszWhy = DecodePicture(pData, nSize, picture))
        return bitmap.RefuseLoad(pszWhy);
    return bitmap.LoadFromRgb(picture.nWidth, picture.nHeight, picture.vecRgb.data());
}

bool LoadPictureFile(CPixelBitmap& bitmap, const char* pszPath)
{
    // Our bitmap's reader takes its files straight from the disk, fastest.
    if (bitmap.LoadFromFile(pszPath))
        return true;
    const char* pszWhy = bitmap.LastLoadFailure();
    if (!pszWhy)
        return false; // not opened: the bitmap keeps its picture
    const bool bOther = std::strcmp(pszWhy, "not a BMP file") == 0;
    if (!bOther && !IsBmpLayoutRefusal(pszWhy))
        return false;
    std::vector<BYTE> vecBytes;
    std::string strWhy;
    if (!ReadPictureBytes(pszPath, vecBytes, strWhy))
        return bitmap.RefuseLoad(bOther ? "not a BMP, PNG, JPEG, GIF or WebP file" : pszWhy);
    CDecodedPicture picture;
    if (const char* pszDecodeWhy = DecodePicture(vecBytes.data(), vecBytes.size(), picture))
        return bitmap.RefuseLoad(pszDecodeWhy);
    return bitmap.LoadFromRgb(picture.nWidth, picture.nHeight, picture.vecRgb.data());
}

bool ReadPictureBytes(const char* pszPath, std::vector<BYTE>& vecBytes, std::string& strWhy)
{
    vecBytes.clear();
    std::unique_ptr<std::FILE, CloseFile> pFile(std::fopen(pszPath, "rb"));
    if (!pFile)
    {
        strWhy = std::strerror(errno);
        return false;
    }
    // Read in steps, so that a file growing meanwhile cannot pass the cap.
    BYTE by[1 << 16];
    size_t n;
    while ((n = std::fread(by, 1, sizeof by, pFile.get())) > 0)
    {
        if (vecBytes.size() + n > PICTURE_FILE_MAX)
        {
            strWhy = "file too large";
            return false;
        }
        vecBytes.insert(vecBytes.end(), by, by + n);
    }
    if (std::ferror(pFile.get()))
    {
        strWhy = std::strerror(errno);
        return false;
    }
    return true;
}

int ExifOrientation(const BYTE* pData, size_t nSize)
{
    // "Exif\0\0", then a TIFF header (byte order, 42, offset of the first IFD)
    // and the IFD's 12-byte entries; tag 0x0112 (a SHORT) is the orientation.
    if (nSize < 14 || std::memcmp(pData, "Exif\0\0", 6) != 0)
        return 1;
    const BYTE* pTiff = pData + 6;
    const size_t nTiff = nSize - 6;
    const bool bLittle = pTiff[0] == 'I' && pTiff[1] == 'I';
    if (!bLittle && !(pTiff[0] == 'M' && pTiff[1] == 'M'))
        return 1;
    const auto get16 = [&](size_t n)
    {
        return bLittle ? unsigned{pTiff[n]} | pTiff[n + 1] << 8
                       : pTiff[n] << 8 | unsigned{pTiff[n + 1]};
    };
    const auto get32 = [&](size_t n)
    {
        return bLittle ? get16(n) | uint32_t{get16(n + 2)} << 16
                       : uint32_t{get16(n)} << 16 | get16(n + 2);
    };
    if (get16(2) != 42)
        return 1;
    const uint32_t nIfd = get32(4);
    if (nIfd < 8 || nIfd > nTiff - 2)
        return 1;
    const unsigned nEntries = get16(nIfd);
    for (unsigned i = 0; i < nEntries; ++i)
    {
        const size_t nAt = nIfd + 2 + 12 * size_t{i};
        if (nAt + 12 > nTiff)
            break;
        if (get16(nAt) == 0x0112 && get16(nAt + 2) == 3)
        {
            const unsigned n = get16(nAt + 8);
            return n >= 1 && n <= 8 ? static_cast<int>(n) : 1;
        }
    }
    return 1;
}

void ApplyOrientation(CDecodedPicture& picture, int nOrientation)
{
    if (nOrientation <= 1 || nOrientation > 8)
        return;
    const size_t w = static_cast<size_t>(picture.nWidth), h = static_cast<size_t>(picture.nHeight);
    const bool bSwap = nOrientation >= 5;
    const size_t nOutW = bSwap ? h : w, nOutH = bSwap ? w : h;
    CPixelBytes vecOut(picture.vecRgb.size()); // every pixel written below
    for (size_t dy = 0; dy < nOutH; ++dy)
        for (size_t dx = 0; dx < nOutW; ++dx)
        {
            size_t sx = dx, sy = dy;
            switch (nOrientation)
            {
            case 2:
                sx = w - 1 - dx;
                break;
            case 3:
                sx = w - 1 - dx;
                sy = h - 1 - dy;
                break;
            case 4:
                sy = h - 1 - dy;
                break;
            case 5:
                sx = dy;
                sy = dx;
                break;
            case 6:
                sx = dy;
                sy = h - 1 - dx;
                break;
            case 7:
                sx = w - 1 - dy;
                sy = h - 1 - dx;
                break;
            default:
                sx = w - 1 - dy;
                sy = dx;
                break; // 8
            }
            std::memcpy(&vecOut[3 * (dy * nOutW + dx)], &picture.vecRgb[3 * (sy * w + sx)], 3);
        }
    picture.vecRgb = std::move(vecOut);
    picture.nWidth = static_cast<int>(nOutW);
    picture.nHeight = static_cast<int>(nOutH);
}

void OverBackground(const BYTE* pRgba, size_t nPixels, BYTE byBackground, CDecodedPicture& picture)
{
    picture.vecRgb.resize(3 * nPixels);
    BYTE* pOut = picture.vecRgb.data();
    for (size_t i = 0; i < nPixels; ++i, pRgba += 4, pOut += 3)
    {
        const unsigned a = pRgba[3];
        for (int c = 0; c < 3; ++c)
            pOut[c] = static_cast<BYTE>((pRgba[c] * a + byBackground * (255 - a) + 127) / 255);
    }
}
