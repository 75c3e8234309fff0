#include "pictures/Picture.h"

#include "bitmap/PixelBitmap.h"
#include "pictures/Formats.h"

#include <algorithm>
#include <cstring>
#include <iterator>

const char* const PICTURE_TOO_MANY_PIXELS = "too many pixels";
const char* const PICTURE_STOPPED = "stopped";
const char* const PICTURE_NOT_A_PICTURE = "not a BMP, PNG, JPEG, GIF or WebP file";

namespace
{
// The refusals of a format whose library this build lacks.
const char* const PICTURE_NOT_IN_THIS_BUILD[] = {
    "PNG is not read by this build", "JPEG is not read by this build",
    "GIF is not read by this build", "WebP is not read by this build"};

bool StartsWith(const BYTE* pData, size_t nSize, const char* psz, size_t nAt = 0)
{
    const size_t n = std::strlen(psz);
    return nSize >= nAt + n && std::memcmp(pData + nAt, psz, n) == 0;
}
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

bool PictureSizeOk(std::uint64_t nWidth, std::uint64_t nHeight)
{
    return nWidth >= 1 && nHeight >= 1 && nWidth <= CPixelBitmap::kMaxSide &&
           nHeight <= CPixelBitmap::kMaxSide && nWidth * nHeight <= PICTURE_PIXELS_MAX;
}

std::string CPictureRefusal::Words() const
{
    if (nErrno != 0)
        return std::strerror(nErrno);
    return pszWords ? pszWords : "";
}

std::optional<CPictureRefusal> DecodePicture(const BYTE* pData, size_t nSize, CRgbPicture& picture,
                                             const CPictureRequest& request)
{
    const char* pszWhy = DecodeAnyFormat(pData, nSize, picture, request);
    if (!pszWhy)
        return std::nullopt;
    CPictureRefusal refusal;
    refusal.pszWords = pszWhy;
    if (pszWhy == PICTURE_NOT_A_PICTURE)
        refusal.kind = PictureRefusal::NotAPicture;
    else if (std::find(std::begin(PICTURE_NOT_IN_THIS_BUILD), std::end(PICTURE_NOT_IN_THIS_BUILD),
                       pszWhy) != std::end(PICTURE_NOT_IN_THIS_BUILD))
        refusal.kind = PictureRefusal::NotInThisBuild;
    else if (pszWhy == BmpRefusalText(BmpRefusal::BitCount))
        refusal.kind = PictureRefusal::BitCount;
    else if (pszWhy == PICTURE_STOPPED)
        refusal.kind = PictureRefusal::Stopped;
    else if (pszWhy == PICTURE_TOO_MANY_PIXELS)
    {
        refusal.kind = PictureRefusal::TooManyPixels;
        refusal.nWidth = static_cast<std::uint64_t>(picture.nWidth);
        refusal.nHeight = static_cast<std::uint64_t>(picture.nHeight);
    }
    return refusal;
}

const char* DecodeAnyFormat(const BYTE* pData, size_t nSize, CRgbPicture& picture,
                            const CPictureRequest& request)
{
    picture = CRgbPicture{};
    if (!pData)
        return PICTURE_NOT_A_PICTURE;
    switch (SniffPictureFormat(pData, nSize))
    {
    case PictureFormat::Bmp:
        return DecodeBmpLayout(pData, nSize, picture, request);
    case PictureFormat::Png:
#ifdef LUMIVO_HAVE_PNG
        return DecodePng(pData, nSize, picture, request);
#else
        return PICTURE_NOT_IN_THIS_BUILD[0];
#endif
    case PictureFormat::Jpeg:
#ifdef LUMIVO_HAVE_JPEG
        return DecodeJpeg(pData, nSize, picture, request);
#else
        return PICTURE_NOT_IN_THIS_BUILD[1];
#endif
    case PictureFormat::Gif:
#ifdef LUMIVO_HAVE_GIF
        return DecodeGif(pData, nSize, picture, request);
#else
        return PICTURE_NOT_IN_THIS_BUILD[2];
#endif
    case PictureFormat::WebP:
#ifdef LUMIVO_HAVE_WEBP
        return DecodeWebp(pData, nSize, picture, request);
#else
        return PICTURE_NOT_IN_THIS_BUILD[3];
#endif
    case PictureFormat::Unknown:
        break;
    }
    return PICTURE_NOT_A_PICTURE;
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

void ApplyOrientation(CRgbPicture& picture, int nOrientation)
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

void OverBackground(const BYTE* pRgba, size_t nPixels, BYTE byBackground, CRgbPicture& picture)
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
