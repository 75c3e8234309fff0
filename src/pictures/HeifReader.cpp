// HEIC and AVIF through libheif: the primary picture, turned and mirrored as
// the file says (libheif applies its own rotation and mirror boxes; no EXIF
// turn on top), transparency laid over the background. libheif's decode runs
// in one go: the stop is looked at before it begins, never inside it.
#include "pictures/Reader.h"

#include <libheif/heif.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
// Each deleter lets every return free its libheif object; declared in the order context, handle,
// image, they are freed image first and context last.
struct FreeContext
{
    void operator()(heif_context* p) const { heif_context_free(p); }
};
struct ReleaseHandle
{
    void operator()(heif_image_handle* p) const { heif_image_handle_release(p); }
};
struct ReleaseImage
{
    void operator()(heif_image* p) const { heif_image_release(p); }
};

// libheif loads its decoders once, for the run.
bool HeifReady()
{
    // The function-local static runs heif_init once; a failure is remembered for the whole run and
    // never retried.
    static const bool s_bReady = heif_init(nullptr).code == heif_error_Ok;
    return s_bReady;
}
} // namespace

PictureResult DecodeHeif(const BYTE* pData, size_t nSize, CRgbPicture& picture,
                         const CPictureRequest& request)
{
    if (!HeifReady())
        return Damaged("HEIF decoders not loaded");
    std::unique_ptr<heif_context, FreeContext> context(heif_context_alloc());
    if (!context)
        return Damaged("out of memory");
    // Without a copy, libheif reads pData in place, so the data must stay valid until context is
    // freed at the end of this function.
    if (heif_context_read_from_memory_without_copy(context.get(), pData, nSize, nullptr).code !=
        heif_error_Ok)
        return Damaged("HEIF header broken");
    heif_image_handle* pHandle = nullptr;
    const heif_error handleError = heif_context_get_primary_image_handle(context.get(), &pHandle);
    std::unique_ptr<heif_image_handle, ReleaseHandle> handle(pHandle);
    if (handleError.code != heif_error_Ok || !handle)
        return Damaged("HEIF without a picture");
    const int nWidth = heif_image_handle_get_width(handle.get());
    const int nHeight = heif_image_handle_get_height(handle.get());
    if (nWidth < 1 || nHeight < 1)
        return Damaged("HEIF size not read");
    if (!PictureSizeOk(static_cast<std::uint64_t>(nWidth), static_cast<std::uint64_t>(nHeight)))
        return TooManyPixels(static_cast<std::uint64_t>(nWidth),
                             static_cast<std::uint64_t>(nHeight));
    // This is the only check of stop; once heif_decode_image starts, it runs to the end.
    if (request.stop.stop_requested())
        return StoppedRefusal();
    heif_image* pImage = nullptr;
    // Interleaved RGBA is asked for: 4 bytes per pixel, with alpha for OverBackground.
    const heif_error decodeError = heif_decode_image(handle.get(), &pImage, heif_colorspace_RGB,
                                                     heif_chroma_interleaved_RGBA, nullptr);
    std::unique_ptr<heif_image, ReleaseImage> image(pImage);
    if (decodeError.code != heif_error_Ok || !image)
        return Damaged("HEIF data broken");
    int nStride = 0;
    const BYTE* pPlane =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &nStride);
    // The size is taken again from the decoded image, because that is what the plane holds; it is
    // checked before any copy.
    const int nOutWidth = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int nOutHeight = heif_image_get_height(image.get(), heif_channel_interleaved);
    // The stride may exceed 4 x width because of row padding, but never fall short of it.
    if (!pPlane || nOutWidth < 1 || nOutHeight < 1 || nStride < 4 * nOutWidth ||
        !PictureSizeOk(static_cast<std::uint64_t>(nOutWidth),
                       static_cast<std::uint64_t>(nOutHeight)))
        return Damaged("HEIF data broken");
    const size_t nRow = 4 * static_cast<size_t>(nOutWidth);
    std::vector<BYTE> vecRgba(nRow * static_cast<size_t>(nOutHeight));
    // The copy drops row padding. Example: width 3, stride 16 copies 12 bytes per row and skips 4.
    for (int y = 0; y < nOutHeight; ++y)
        std::memcpy(&vecRgba[nRow * static_cast<size_t>(y)],
                    pPlane + static_cast<size_t>(nStride) * static_cast<size_t>(y), nRow);
    picture.nWidth = nOutWidth;
    picture.nHeight = nOutHeight;
    OverBackground(vecRgba.data(), static_cast<size_t>(nOutWidth) * static_cast<size_t>(nOutHeight),
                   request.byBackground, picture);
    return std::nullopt;
}
