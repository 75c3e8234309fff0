// JPEG through libjpeg-turbo: baseline, progressive, greyscale, CMYK; the EXIF
// orientation turned as the camera recorded. A photo far larger than the panel
// is reduced in the decoder (1/2, 1/4, 1/8), only while the result keeps at
// least the largest panel's size both ways. libjpeg reports errors by a long
// jump, so the jump's frame holds nothing with a destructor.
#include "pictures/Reader.h"

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
// The EXIF orientation (1 to 8) of a JPEG's APP1 segment body, 1 when it has none.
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

// Turns a picture the way an EXIF orientation says.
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

struct ErrorManager
{
    jpeg_error_mgr mgr;
    jmp_buf jump;
    const char* pszWhy;
    bool bStopped;
    bool bTooManyPixels;
    const std::stop_token* pStop;
    // The scans begun so far and the blocks they code together.
    int nScansCounted;
    std::uint64_t nScanBlocks;
};

[[noreturn]] void OnError(j_common_ptr pInfo)
{
    auto* pErr = reinterpret_cast<ErrorManager*>(pInfo->err);
    std::longjmp(pErr->jump, 1);
}

void OnMessage(j_common_ptr) {}

// Called as rows are read and, in a file of several scans, before each piece
// of every scan: a progressive file may hold any number of scans, each a pass
// over its components' blocks, so a small file could cost minutes. Each scan
// is charged its blocks as it begins, and the decode ends once the budget is
// spent, before the scan is decoded.
void OnProgress(j_common_ptr pInfo)
{
    auto* pDecompress = reinterpret_cast<j_decompress_ptr>(pInfo);
    auto* pErr = reinterpret_cast<ErrorManager*>(pInfo->err);
    const int nScan = pDecompress->input_scan_number;
    if (nScan > pErr->nScansCounted)
    {
        std::uint64_t nBlocks = 0;
        for (int i = 0; i < pDecompress->comps_in_scan; ++i)
        {
            const jpeg_component_info* pComponent = pDecompress->cur_comp_info[i];
            nBlocks += std::uint64_t{pComponent->width_in_blocks} * pComponent->height_in_blocks;
        }
        pErr->nScanBlocks += nBlocks * static_cast<unsigned>(nScan - pErr->nScansCounted);
        pErr->nScansCounted = nScan;
    }
    if (nScan > JPEG_SCANS_MAX || pErr->nScanBlocks > JPEG_SCAN_BLOCKS_MAX)
    {
        pErr->pszWhy = "JPEG with too many scans";
        std::longjmp(pErr->jump, 1);
    }
    // A decode nobody waits for any more ends here.
    if (pErr->pStop->stop_requested())
    {
        pErr->pszWhy = "stopped";
        pErr->bStopped = true;
        std::longjmp(pErr->jump, 1);
    }
}

struct Work
{
    const BYTE* pData;
    size_t nSize;
    int nMinWidth; // the smallest size useful to the caller
    int nMinHeight;
    CPixelBytes vecRaw;
    int nComponents = 0;
    bool bInverted = false;
    int nOrientation = 1;
    unsigned nWidth = 0, nHeight = 0;       // the file's
    unsigned nOutWidth = 0, nOutHeight = 0; // decoded
};

void Decode(jpeg_decompress_struct& info, ErrorManager& err, jpeg_progress_mgr& progress,
            Work& work)
{
    if (setjmp(err.jump))
    {
        if (!err.pszWhy)
            err.pszWhy = "JPEG data broken";
        return;
    }
    jpeg_create_decompress(&info);
    info.progress = &progress;
    jpeg_mem_src(&info, work.pData, static_cast<unsigned long>(work.nSize));
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    work.nWidth = info.image_width;
    work.nHeight = info.image_height;
    if (!PictureSizeOk(work.nWidth, work.nHeight))
    {
        err.pszWhy = "too many pixels";
        err.bTooManyPixels = true;
        return;
    }
    for (jpeg_saved_marker_ptr p = info.marker_list; p; p = p->next)
        if (p->marker == JPEG_APP0 + 1)
        {
            work.nOrientation = ExifOrientation(p->data, p->data_length);
            break;
        }
    const bool bCmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = bCmyk ? JCS_CMYK : JCS_RGB;
    // Adobe's CMYK files store the inks inverted.
    work.bInverted = bCmyk && info.saw_Adobe_marker;

    int nMinWidth = work.nMinWidth, nMinHeight = work.nMinHeight;
    if (work.nOrientation >= 5)
        std::swap(nMinWidth, nMinHeight);
    info.scale_num = 8;
    info.scale_denom = 8;
    // Without a smallest size asked for, the file's own size.
    for (unsigned nNum : {1u, 2u, 4u})
    {
        if (nMinWidth <= 0 && nMinHeight <= 0)
            break;
        // Sizes round up, as the decoder's do.
        if ((work.nWidth * nNum + 7) / 8 >= static_cast<unsigned>(nMinWidth) &&
            (work.nHeight * nNum + 7) / 8 >= static_cast<unsigned>(nMinHeight))
        {
            info.scale_num = nNum;
            break;
        }
    }
    info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&info);
    work.nOutWidth = info.output_width;
    work.nOutHeight = info.output_height;
    work.nComponents = info.output_components;
    const size_t nRow = size_t{work.nOutWidth} * work.nComponents;
    work.vecRaw.resize(nRow * work.nOutHeight);
    while (info.output_scanline < info.output_height)
    {
        JSAMPROW pRow = work.vecRaw.data() + nRow * info.output_scanline;
        jpeg_read_scanlines(&info, &pRow, 1);
    }
    jpeg_finish_decompress(&info);
}
} // namespace

PictureResult DecodeJpeg(const BYTE* pData, size_t nSize, CRgbPicture& picture,
                         const CPictureRequest& request)
{
    const std::stop_token& stop = request.stop;
    jpeg_decompress_struct info{};
    ErrorManager err{};
    err.pStop = &stop;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = &OnError;
    err.mgr.output_message = &OnMessage;
    jpeg_progress_mgr progress{};
    progress.progress_monitor = &OnProgress;
    Work work{pData, nSize, request.nMinWidth, request.nMinHeight, {}};
    Decode(info, err, progress, work);
    jpeg_destroy_decompress(&info);
    if (err.bTooManyPixels)
        return TooManyPixels(work.nWidth, work.nHeight);
    if (err.bStopped)
        return StoppedRefusal();
    if (err.pszWhy)
        return Damaged(err.pszWhy);
    if (work.nComponents != 3 && work.nComponents != 4)
        return Damaged("JPEG colours not read");
    picture.nWidth = static_cast<int>(work.nOutWidth);
    picture.nHeight = static_cast<int>(work.nOutHeight);
    if (work.nComponents == 3)
        picture.vecRgb = std::move(work.vecRaw);
    else
    {
        const size_t nPixels = size_t{work.nOutWidth} * work.nOutHeight;
        picture.vecRgb.resize(3 * nPixels);
        for (size_t i = 0; i < nPixels; ++i)
        {
            const BYTE* p = &work.vecRaw[4 * i];
            const unsigned k = work.bInverted ? p[3] : 255u - p[3];
            for (int c = 0; c < 3; ++c)
            {
                const unsigned n = work.bInverted ? p[c] : 255u - p[c];
                picture.vecRgb[3 * i + c] = static_cast<BYTE>((n * k + 127) / 255);
            }
        }
    }
    ApplyOrientation(picture, work.nOrientation);
    return std::nullopt;
}
