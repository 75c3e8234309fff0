// PNG through libpng: every colour type and bit depth, expanded to 8-bit RGBA
// and laid over black. libpng reports errors by a long jump, so the jump's
// frame holds nothing with a destructor; a broken file (a cut, a bad CRC in a
// critical chunk) is refused.
#include "pictures/Reader.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace
{
struct Source
{
    const BYTE* pData;
    size_t nSize;
    size_t nAt;
    const std::stop_token* pStop;
};

void ReadBytes(png_structp png, png_bytep pOut, size_t nLength)
{
    auto* pSource = static_cast<Source*>(png_get_io_ptr(png));
    if (nLength > pSource->nSize - pSource->nAt)
        png_error(png, "cut short");
    std::memcpy(pOut, pSource->pData + pSource->nAt, nLength);
    pSource->nAt += nLength;
}

// libpng's own handler prints; ours only jumps back, and the refusal says why.
[[noreturn]] void OnError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void Quiet(png_structp, png_const_charp) {}

// After each row: a decode nobody waits for any more ends here.
void OnRow(png_structp png, png_uint_32, int)
{
    if (static_cast<Source*>(png_get_io_ptr(png))->pStop->stop_requested())
        png_error(png, "stopped");
}

struct Work
{
    Source source;
    CPixelBytes vecRgba;
    std::vector<png_bytep> vecRows;
    png_uint_32 nWidth = 0;
    png_uint_32 nHeight = 0;
    bool bAlpha = false;
    CRgbPicture* pPicture = nullptr;
    const char* pszWhy = nullptr;
    bool bTooManyPixels = false;
};

// Everything that may jump, with its state in work (outside this frame).
void Decode(png_structp png, png_infop info, Work& work)
{
    if (setjmp(png_jmpbuf(png)))
    {
        if (!work.pszWhy)
            work.pszWhy = "PNG data broken";
        return;
    }
    png_set_read_fn(png, &work.source, &ReadBytes);
    png_set_read_status_fn(png, &OnRow);
    // Our own size limits, checked below, are the tighter ones.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    // Only IHDR, PLTE, tRNS, IDAT and IEND make the picture: every other chunk
    // (text, compressed or not, colour profiles, palettes, unknown ones) is
    // stepped over unread, so a few kilobytes of zTXt cannot inflate into
    // gigabytes before the size check. What libpng may still hold for one
    // chunk or keep of them is kept small besides.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_chunk_cache_max(png, PNG_CHUNK_CACHE_MAX);
    png_set_chunk_malloc_max(png, PNG_CHUNK_BYTES_MAX);
    png_read_info(png, info);
    work.nWidth = png_get_image_width(png, info);
    work.nHeight = png_get_image_height(png, info);
    if (!PictureSizeOk(work.nWidth, work.nHeight))
    {
        work.bTooManyPixels = true;
        return;
    }
    // Without alpha the rows are read straight into the picture's red, green
    // and blue; with it, into RGBA that is then laid over the background.
    work.bAlpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) ||
                  png_get_valid(png, info, PNG_INFO_tRNS);
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t nChannels = work.bAlpha ? 4 : 3;
    if (png_get_rowbytes(png, info) != nChannels * work.nWidth)
    {
        work.pszWhy = "PNG layout not read";
        return;
    }
    CPixelBytes& vecOut = work.bAlpha ? work.vecRgba : work.pPicture->vecRgb;
    vecOut.resize(nChannels * work.nWidth * work.nHeight);
    work.vecRows.resize(work.nHeight);
    for (png_uint_32 y = 0; y < work.nHeight; ++y)
        work.vecRows[y] = vecOut.data() + nChannels * work.nWidth * y;
    png_read_image(png, work.vecRows.data());
    png_read_end(png, nullptr);
}
} // namespace

PictureResult DecodePng(const BYTE* pData, size_t nSize, CRgbPicture& picture,
                        const CPictureRequest& request)
{
    const std::stop_token& stop = request.stop;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &OnError, &Quiet);
    if (!png)
        return Damaged("out of memory");
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return Damaged("out of memory");
    }
    Work work;
    work.source = Source{pData, nSize, 0, &stop};
    work.pPicture = &picture;
    Decode(png, info, work);
    png_destroy_read_struct(&png, &info, nullptr);
    if (work.bTooManyPixels)
        return TooManyPixels(work.nWidth, work.nHeight);
    if (work.pszWhy)
    {
        picture.vecRgb.clear();
        return stop.stop_requested() ? StoppedRefusal() : Damaged(work.pszWhy);
    }
    picture.nWidth = static_cast<int>(work.nWidth);
    picture.nHeight = static_cast<int>(work.nHeight);
    if (work.bAlpha)
        OverBackground(work.vecRgba.data(), size_t{work.nWidth} * work.nHeight,
                       request.byBackground, picture);
    return std::nullopt;
}
