// GIF through giflib: the first frame on its screen. Pixels the frame does not
// cover, transparent ones and indices past the colour table are the background
// (black for a download); a file cut inside the frame keeps the rows it gave.
#include "pictures/Reader.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{
// The read cursor over the in-memory file that giflib reaches through UserData; ReadBytes keeps
// nAt within nSize.
struct Source
{
    const BYTE* pData;
    size_t nSize;
    size_t nAt;
};

// giflib's input callback copies at most what remains, so a request past the end gets a short
// count and no read beyond the buffer. A negative length counts as 0. Example: nSize 10, nAt 8,
// nLength 5 copies 2 bytes and leaves nAt at 10.
int ReadBytes(GifFileType* pGif, GifByteType* pOut, int nLength)
{
    auto* pSource = static_cast<Source*>(pGif->UserData);
    const size_t n =
        std::min(static_cast<size_t>(std::max(nLength, 0)), pSource->nSize - pSource->nAt);
    std::memcpy(pOut, pSource->pData + pSource->nAt, n);
    pSource->nAt += n;
    return static_cast<int>(n);
}

// The deleter lets every early return close the giflib handle; the close's error code is ignored.
struct CloseGif
{
    void operator()(GifFileType* pGif) const
    {
        int nError = 0;
        DGifCloseFile(pGif, &nError);
    }
};
} // namespace

PictureResult DecodeGif(const BYTE* pData, size_t nSize, CRgbPicture& picture,
                        const CPictureRequest& request)
{
    const BYTE byBackground = request.byBackground;
    Source source{pData, nSize, 0};
    int nError = 0;
    // source is declared before pGif, so it outlives the handle that reads through it.
    std::unique_ptr<GifFileType, CloseGif> pGif(DGifOpen(&source, &ReadBytes, &nError));
    if (!pGif)
        return Damaged("GIF header broken");
    const int nScreenWidth = pGif->SWidth, nScreenHeight = pGif->SHeight;
    // -1 matches no index, since line pixels are 0 to 255.
    int nTransparent = -1;
    // Extensions are skipped up to the first image descriptor; a terminator before any image is a
    // refusal.
    for (;;)
    {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(pGif.get(), &type) != GIF_OK)
            return Damaged("GIF data broken");
        if (type == TERMINATE_RECORD_TYPE)
            return Damaged("GIF without a picture");
        if (type == EXTENSION_RECORD_TYPE)
        {
            int nCode = 0;
            GifByteType* pExt = nullptr;
            if (DGifGetExtension(pGif.get(), &nCode, &pExt) != GIF_OK)
                return Damaged("GIF data broken");
            // In a graphics control block, pExt[0] is its length, bit 0 of pExt[1] flags
            // transparency and pExt[4] is the index. A later block overrides an earlier one.
            if (nCode == GRAPHICS_EXT_FUNC_CODE && pExt && pExt[0] >= 4 && (pExt[1] & 1))
                nTransparent = pExt[4];
            // The remaining sub-blocks are consumed, or the next record type would be read from
            // inside this extension.
            while (pExt)
                if (DGifGetExtensionNext(pGif.get(), &pExt) != GIF_OK)
                    return Damaged("GIF data broken");
            continue;
        }
        if (type == IMAGE_DESC_RECORD_TYPE)
            break;
    }
    if (DGifGetImageDesc(pGif.get()) != GIF_OK)
        return Damaged("GIF data broken");
    const GifImageDesc& desc = pGif->Image;
    // A screen of 0 x 0 (seen in the wild) is the frame's own size.
    const int nWidth = nScreenWidth > 0 ? nScreenWidth : desc.Left + desc.Width;
    const int nHeight = nScreenHeight > 0 ? nScreenHeight : desc.Top + desc.Height;
    // The frame sizes the line buffer and the screen sizes the output, so both are checked. The
    // size reported is the larger of the two each way.
    if (!PictureSizeOk(static_cast<std::uint64_t>(std::max(nWidth, 0)),
                       static_cast<std::uint64_t>(std::max(nHeight, 0))) ||
        !PictureSizeOk(static_cast<std::uint64_t>(std::max(desc.Width, 0)),
                       static_cast<std::uint64_t>(std::max(desc.Height, 0))))
        return TooManyPixels(static_cast<std::uint64_t>(std::max(nWidth, desc.Width)),
                             static_cast<std::uint64_t>(std::max(nHeight, desc.Height)));
    // The frame's local colour table wins over the global one.
    const ColorMapObject* pMap = desc.ColorMap ? desc.ColorMap : pGif->SColorMap;
    if (!pMap)
        return Damaged("GIF without colours");
    picture.nWidth = nWidth;
    picture.nHeight = nHeight;
    picture.vecRgb.assign(3 * static_cast<size_t>(nWidth) * static_cast<size_t>(nHeight),
                          byBackground);
    std::vector<GifPixelType> vecLine(static_cast<size_t>(desc.Width));
    // Interlaced frames come in four passes.
    const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
    const int nPasses = desc.Interlace ? 4 : 1;
    for (int nPass = 0; nPass < nPasses; ++nPass)
        for (int y = desc.Interlace ? starts[nPass] : 0; y < desc.Height;
             y += desc.Interlace ? steps[nPass] : 1)
        {
            // A file cut short still succeeds: rows not yet read keep the fill value, and for an
            // interlaced frame that can be rows scattered through the picture.
            if (DGifGetLine(pGif.get(), vecLine.data(), desc.Width) != GIF_OK)
                return std::nullopt; // cut short: the rest stays black
            const int nY = desc.Top + y;
            // Rows outside the screen are still read, which keeps giflib's position right, but
            // they are not drawn.
            if (nY < 0 || nY >= nHeight)
                continue;
            for (int x = 0; x < desc.Width; ++x)
            {
                const int nX = desc.Left + x;
                const int nIndex = vecLine[static_cast<size_t>(x)];
                if (nX < 0 || nX >= nWidth || nIndex == nTransparent)
                    continue;
                BYTE* pOut = &picture.vecRgb[3 * (static_cast<size_t>(nY) * nWidth + nX)];
                // An index past the colour table is drawn as black, whatever the background level.
                if (nIndex >= pMap->ColorCount)
                {
                    pOut[0] = pOut[1] = pOut[2] = 0;
                    continue;
                }
                const GifColorType& c = pMap->Colors[nIndex];
                pOut[0] = c.Red;
                pOut[1] = c.Green;
                pOut[2] = c.Blue;
            }
        }
    return std::nullopt;
}
