/*
 * Turns a picture file into a panel's data block of 16-bit 5-6-5 pixels, and the block into the
 * buffers sent to the module. EncodeImage opens and reads the file, then takes one of two paths. A
 * BMP stays in the caller's bitmap, which is scaled and copied to 24 bits for EncodeDataBlock.
 * Other formats are decoded into a CRgbPicture that LayOnPanel fits to the panel. The caller's
 * bitmap is shared state: a file that cannot be opened reuses its previous picture, and other open
 * refusals empty it.
 */
#include "download/DeviceImage.h"

#include "bitmap/PixelBitmap.h"
#include "pictures/PictureFile.h"

#include <algorithm>
#include <cstring>

int ImageDataLength(int nWidth, int nHeight)
{
    return nWidth * nHeight * IMAGE_BYTES_PER_PIXEL;
}

bool IsEncodableSize(int nWidth, int nHeight)
{
    // The block length is checked in long long so a large width times height cannot overflow int;
    // once it passes, ImageDataLength's int product cannot overflow either.
    return nWidth >= 1 && nHeight >= 1 && nWidth <= IMAGE_LENGTH_MAX &&
           nHeight <= IMAGE_LENGTH_MAX &&
           static_cast<long long>(nWidth) * nHeight * IMAGE_BYTES_PER_PIXEL <= IMAGE_LENGTH_MAX;
}

std::array<BYTE, IMAGE_HEADER_SIZE> BuildImageHeader(BYTE byDeviceID, WORD wDataLength)
{
    const auto start = FrameStart(byDeviceID);
    // The length goes high byte first: 18432 (0x4800) gives 0x48, then 0x00.
    return {start[0],
            start[1],
            start[2],
            IMAGE_HEADER_OPCODE,
            static_cast<BYTE>(wDataLength >> 8),
            static_cast<BYTE>(wDataLength & 0xFF),
            IMAGE_HEADER_END};
}

void EncodeDataBlock(const BYTE* pBits24, int nWidth, int nHeight, BYTE* pBlock)
{
    // Rows of the 24-bit copy are padded to a multiple of 4 bytes: width 96 gives 288, width 5
    // gives 15, rounded up to 16.
    const size_t nStride = (3 * static_cast<size_t>(nWidth) + 3) & ~size_t{3};
    const size_t nBlockRow = 2 * static_cast<size_t>(nWidth);
    for (int r = 0; r < nHeight; ++r)
    {
        // Row r of the copy (bottom first) is row height - 1 - r of the block.
        const BYTE* pIn = pBits24 + r * nStride;
        BYTE* pOut = pBlock + (nHeight - 1 - r) * nBlockRow;
        for (int c = 0; c < nWidth; ++c, pIn += 3, pOut += 2)
        {
            // The copy holds blue, green, red, so red is pIn[2]; only the top 5, 6 and 5 bits
            // survive.
            PutRgb565(pIn[2] >> 3, pIn[1] >> 2, pIn[0] >> 3, pOut);
        }
    }
}

std::vector<BYTE> DecodeDataBlock(const std::vector<BYTE>& vecBlock)
{
    std::vector<BYTE> vecRgb;
    vecRgb.reserve(vecBlock.size() / IMAGE_BYTES_PER_PIXEL * 3);
    // Stepping while i + 1 is in range means an odd trailing byte is never read.
    for (size_t i = 0; i + 1 < vecBlock.size(); i += IMAGE_BYTES_PER_PIXEL)
    {
        const unsigned nPixel = (unsigned{vecBlock[i]} << 8) | vecBlock[i + 1];
        const unsigned nRed5 = (nPixel >> 11) & 0x1F;
        const unsigned nGreen6 = (nPixel >> 5) & 0x3F;
        const unsigned nBlue5 = nPixel & 0x1F;
        // Replicating the top bits into the low ones maps full scale to full scale: 31 gives 248 |
        // 7 = 255, and 0 stays 0.
        vecRgb.push_back(static_cast<BYTE>((nRed5 << 3) | (nRed5 >> 2)));
        vecRgb.push_back(static_cast<BYTE>((nGreen6 << 2) | (nGreen6 >> 4)));
        vecRgb.push_back(static_cast<BYTE>((nBlue5 << 3) | (nBlue5 >> 2)));
    }
    return vecRgb;
}

CPictureRequest PanelPictureRequest()
{
    CPictureRequest request;
    request.nMinWidth = request.nMinHeight = 1;
    // The minimum is the largest width and the largest height over the three panels, taken
    // separately, so a decoder never delivers less than any panel needs.
    for (int nType : {DEVICE_96X64, DEVICE_96X96, DEVICE_128X128})
    {
        const PanelInfo panel = GetPanelInfo(nType);
        request.nMinWidth = std::max(request.nMinWidth, panel.nWidth);
        request.nMinHeight = std::max(request.nMinHeight, panel.nHeight);
    }
    return request;
}

ImageSource EncodeImage(CPixelBitmap& bitmap, const char* pszPath, int nWidth, int nHeight,
                        std::vector<BYTE>& vecBlock, const CPanelOptions& options,
                        std::optional<CPictureRefusal>* pRefusal)
{
    vecBlock.clear();
    std::optional<CPictureRefusal> refusal;
    // The lambda lets every early return still hand the refusal to pRefusal below.
    const ImageSource source = [&]
    {
        if (!IsEncodableSize(nWidth, nHeight))
            return ImageSource::None;
        CPictureFile file;
        refusal = file.Open(pszPath ? pszPath : "");
        if (refusal)
        {
            // A file that cannot be opened leaves the bitmap as it was.
            const PictureRefusal kind = refusal->kind;
            // Only these three refusals keep the previous picture, reported as PreviousPicture.
            // Every other refusal to open empties the bitmap, so a later call cannot reuse a
            // picture from another file.
            if (kind == PictureRefusal::NotOpened || kind == PictureRefusal::Folder ||
                kind == PictureRefusal::NotRegular)
                return EncodeBitmap(bitmap, nWidth, nHeight, vecBlock, options)
                           ? ImageSource::PreviousPicture
                           : ImageSource::None;
            bitmap.Empty();
            return ImageSource::None;
        }
        CRgbPicture decoded;
        PictureForm form = PictureForm::Bitmap;
        refusal = ReadPictureFile(file, bitmap, decoded, form, PanelPictureRequest());
        if (refusal)
            return ImageSource::None;
        file.Close();
        const bool bEncoded = form == PictureForm::Bitmap
                                  ? EncodeBitmap(bitmap, nWidth, nHeight, vecBlock, options)
                                  : EncodePicture(decoded, nWidth, nHeight, vecBlock, options);
        return bEncoded ? ImageSource::File : ImageSource::None;
    }();
    if (pRefusal)
        *pRefusal = refusal;
    return source;
}

bool EncodeBitmap(CPixelBitmap& bitmap, int nWidth, int nHeight, std::vector<BYTE>& vecBlock,
                  const CPanelOptions& options)
{
    vecBlock.clear();
    if (!IsEncodableSize(nWidth, nHeight) || !bitmap.HasBits())
        return false;
    // Non-default options lay even a bitmap out through LayOnPanel. The default path scales the
    // caller's bitmap in place, so a later PreviousPicture starts from the scaled picture.
    if (!options.IsDefault())
    {
        CRgbPicture panel;
        if (!LayOnPanel(bitmap, nWidth, nHeight, options, panel))
            return false;
        vecBlock.resize(static_cast<size_t>(ImageDataLength(nWidth, nHeight)));
        EncodePanelBlock(panel, options.bDither, vecBlock.data());
        return true;
    }
    bitmap.Scale(nWidth, nHeight);
    // Scale can leave a different size, so the size is checked before the copy is sized from
    // nWidth and nHeight.
    if (bitmap.Width() != nWidth || bitmap.Height() != nHeight)
        return false;
    std::vector<BYTE> copy(((3 * static_cast<size_t>(nWidth) + 3) & ~size_t{3}) * nHeight);
    bitmap.CopyBits24(copy.data());
    vecBlock.resize(static_cast<size_t>(ImageDataLength(nWidth, nHeight)));
    EncodeDataBlock(copy.data(), nWidth, nHeight, vecBlock.data());
    return true;
}

bool EncodePicture(const CRgbPicture& picture, int nWidth, int nHeight, std::vector<BYTE>& vecBlock,
                   const CPanelOptions& options)
{
    vecBlock.clear();
    CRgbPicture panel;
    if (!IsEncodableSize(nWidth, nHeight) || !LayOnPanel(picture, nWidth, nHeight, options, panel))
        return false;
    vecBlock.resize(static_cast<size_t>(ImageDataLength(nWidth, nHeight)));
    EncodePanelBlock(panel, options.bDither, vecBlock.data());
    return true;
}

std::vector<std::vector<BYTE>> BuildImageBuffers(BYTE byDeviceID, int nWidth, int nHeight,
                                                 const std::vector<BYTE>& vecBlock)
{
    if (!IsEncodableSize(nWidth, nHeight) ||
        vecBlock.size() != static_cast<size_t>(ImageDataLength(nWidth, nHeight)))
        return {};
    const auto header = BuildImageHeader(byDeviceID, static_cast<WORD>(vecBlock.size()));
    // Panels marked bOneWrite get the header and block in one buffer; the others get two buffers,
    // one for each write.
    if (GetPanelInfo(PanelTypeOfSize(nWidth, nHeight)).bOneWrite)
    {
        std::vector<BYTE> buffer(header.begin(), header.end());
        buffer.insert(buffer.end(), vecBlock.begin(), vecBlock.end());
        return {std::move(buffer)};
    }
    return {std::vector<BYTE>(header.begin(), header.end()), vecBlock};
}

std::string JoinImagePath(const std::string& strFolder, const std::string& strFile)
{
    // An empty folder gives the bare file name, and a trailing slash is not doubled.
    if (strFolder.empty() || strFolder.back() == '/')
        return strFolder + strFile;
    return strFolder + '/' + strFile;
}
