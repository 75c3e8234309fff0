/*
 * Holds the reader parts shared by every format: the pixel limit the decoders check, the builders
 * of the refusals they return, the file name filter and the blend of transparent pixels onto a
 * grey level. DecodePicture only passes its arguments on to DecodeAnyFormat. Damaged,
 * TooManyPixels and StoppedRefusal all go through Refused, so a refusal's kind and its words are
 * always set together.
 */
#include "pictures/Picture.h"

#include "bitmap/PixelBitmap.h"
#include "pictures/Reader.h"

#include <algorithm>
#include <cstring>
#include <iterator>

bool PictureSizeOk(std::uint64_t nWidth, std::uint64_t nHeight)
{
    // The sides are checked before the product is formed. For example, 8000 x 6000 = 48 000 000
    // passes, while 8001 x 6000 is refused by the pixel limit.
    return nWidth >= 1 && nHeight >= 1 && nWidth <= CPixelBitmap::kMaxSide &&
           nHeight <= CPixelBitmap::kMaxSide && nWidth * nHeight <= PICTURE_PIXELS_MAX;
}

std::string CPictureRefusal::Words() const
{
    // A system errno takes precedence over the reader's words.
    if (nErrno != 0)
        return std::strerror(nErrno);
    return pszWords ? pszWords : "";
}

std::optional<CPictureRefusal> DecodePicture(const BYTE* pData, size_t nSize, CRgbPicture& picture,
                                             const CPictureRequest& request)
{
    return DecodeAnyFormat(pData, nSize, picture, request);
}

CPictureRefusal Refused(PictureRefusal kind, const char* pszWords)
{
    CPictureRefusal refusal;
    refusal.kind = kind;
    refusal.pszWords = pszWords;
    return refusal;
}

CPictureRefusal Damaged(const char* pszWords)
{
    return Refused(PictureRefusal::Damaged, pszWords);
}

CPictureRefusal TooManyPixels(std::uint64_t nWidth, std::uint64_t nHeight)
{
    CPictureRefusal refusal = Refused(PictureRefusal::TooManyPixels, "too many pixels");
    refusal.nWidth = nWidth;
    refusal.nHeight = nHeight;
    return refusal;
}

CPictureRefusal StoppedRefusal()
{
    return Refused(PictureRefusal::Stopped, "stopped");
}

bool IsPictureFileName(const std::string& strName)
{
    // Names starting with a dot, including "." and "..", are never pictures.
    if (strName.empty() || strName[0] == '.')
        return false;
    const size_t nDot = strName.rfind('.');
    if (nDot == std::string::npos)
        return false;
    // Example: "a.b.JPG" gives "jpg". "photo." gives an empty extension, which is then looked up
    // like any other.
    std::string strExt = strName.substr(nDot + 1);
    for (char& c : strExt)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    const auto& exts = PictureExtensions();
    return std::find(exts.begin(), exts.end(), strExt) != exts.end();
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
