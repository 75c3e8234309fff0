// What every picture reader shares: its entry in the table of formats, the
// refusals it returns (each of its kind, decided where the reader knows why),
// the size limit and the laying of transparency over the background. Each
// reader fills picture only on success.
#pragma once

#include "pictures/Picture.h"

#include <cstdint>
#include <optional>

// Nothing, or why not.
using PictureResult = std::optional<CPictureRefusal>;

// The file is of this format, from its first bytes.
using PictureSniff = bool (*)(const BYTE* pData, size_t nSize);
using PictureDecode = PictureResult (*)(const BYTE* pData, size_t nSize, CRgbPicture& picture,
                                        const CPictureRequest& request);

struct CPictureReader
{
    PictureFormat format;
    const char* pszName;       // as users know the format: "PNG"
    const char* pszExtensions; // lower case, separated by spaces: "jpg jpeg"
    PictureSniff pfnSniff;
    PictureDecode pfnDecode; // null where this build lacks the format's library
};

// Every format, BMP first, as this build reads them.
const std::vector<CPictureReader>& PictureReaders();

// A refusal of kind in the reader's words (a text that lives for the run).
CPictureRefusal Refused(PictureRefusal kind, const char* pszWords);
// The file's own reader refused it ("PNG data broken").
CPictureRefusal Damaged(const char* pszWords);
CPictureRefusal TooManyPixels(std::uint64_t nWidth, std::uint64_t nHeight);
CPictureRefusal StoppedRefusal();

// DecodePicture's work on any format.
PictureResult DecodeAnyFormat(const BYTE* pData, size_t nSize, CRgbPicture& picture,
                              const CPictureRequest& request);

// True when nWidth x nHeight is within the side and pixel limits.
bool PictureSizeOk(std::uint64_t nWidth, std::uint64_t nHeight);
// Lays pixels of 8-bit red, green, blue, alpha over grey level byBackground,
// into picture.vecRgb.
void OverBackground(const BYTE* pRgba, size_t nPixels, BYTE byBackground, CRgbPicture& picture);

// The readers, one file each. As the request says: BMP, PNG and JPEG end with
// Stopped once its stop is requested; only JPEG reduces in the decoder, never
// below the request's smallest size.
PictureResult DecodeBmpLayout(const BYTE* pData, size_t nSize, CRgbPicture& picture,
                              const CPictureRequest& request = {});
PictureResult DecodePng(const BYTE* pData, size_t nSize, CRgbPicture& picture,
                        const CPictureRequest& request = {});
PictureResult DecodeJpeg(const BYTE* pData, size_t nSize, CRgbPicture& picture,
                         const CPictureRequest& request = {});
PictureResult DecodeGif(const BYTE* pData, size_t nSize, CRgbPicture& picture,
                        const CPictureRequest& request = {});
PictureResult DecodeWebp(const BYTE* pData, size_t nSize, CRgbPicture& picture,
                         const CPictureRequest& request = {});
// HEIC and AVIF: libheif's decode runs in one go, the stop looked at before it.
PictureResult DecodeHeif(const BYTE* pData, size_t nSize, CRgbPicture& picture,
                         const CPictureRequest& request = {});
