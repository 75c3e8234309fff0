// WebP through libwebp: still pictures, lossy or lossless, laid over black.
#include "pictures/Reader.h"

#include <webp/decode.h>

#include <vector>

PictureResult DecodeWebp(const BYTE* pData, size_t nSize, CRgbPicture& picture,
                         const CPictureRequest& request)
{
    const BYTE byBackground = request.byBackground;
    int nWidth = 0, nHeight = 0;
    // WebPGetInfo reads only the header, so the size limit is checked before any pixel buffer is
    // allocated.
    if (!WebPGetInfo(pData, nSize, &nWidth, &nHeight))
        return Damaged("WebP header broken");
    if (!PictureSizeOk(static_cast<std::uint64_t>(nWidth), static_cast<std::uint64_t>(nHeight)))
        return TooManyPixels(static_cast<std::uint64_t>(nWidth),
                             static_cast<std::uint64_t>(nHeight));
    const size_t nPixels = static_cast<size_t>(nWidth) * static_cast<size_t>(nHeight);
    // Four bytes per pixel with a row stride of 4 x width: 100 x 50 pixels gives 20000 bytes in
    // rows of 400.
    std::vector<BYTE> vecRgba(4 * nPixels);
    if (!WebPDecodeRGBAInto(pData, nSize, vecRgba.data(), vecRgba.size(), 4 * nWidth))
        return Damaged("WebP data broken");
    // picture is touched only once the decode has succeeded.
    picture.nWidth = nWidth;
    picture.nHeight = nHeight;
    OverBackground(vecRgba.data(), nPixels, byBackground, picture);
    return std::nullopt;
}
