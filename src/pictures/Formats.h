// The decoders behind DecodePicture, one per format; each returns null or why
// not, and fills picture only on success (or with the size on
// PICTURE_TOO_MANY_PIXELS).
#pragma once

#include "pictures/Picture.h"

// The words of the decoders' refusals that callers tell apart: compared as
// pointers where DecodePicture gives each refusal its kind.
extern const char* const PICTURE_TOO_MANY_PIXELS;
extern const char* const PICTURE_STOPPED;
extern const char* const PICTURE_NOT_A_PICTURE;

// DecodePicture's work: null or why not, in a text that lives for the run. A
// picture over PICTURE_PIXELS_MAX is refused with PICTURE_TOO_MANY_PIXELS and
// its size in picture.nWidth and nHeight.
const char* DecodeAnyFormat(const BYTE* pData, size_t nSize, CRgbPicture& picture,
                            const CPictureRequest& request);

// True when nWidth x nHeight is within the side and pixel limits.
bool PictureSizeOk(std::uint64_t nWidth, std::uint64_t nHeight);

// As the request says: BMP, PNG and JPEG end with PICTURE_STOPPED once its
// stop is requested; only JPEG reduces in the decoder, never below the
// request's smallest size.
const char* DecodeBmpLayout(const BYTE* pData, size_t nSize, CRgbPicture& picture,
                            const CPictureRequest& request = {});
const char* DecodePng(const BYTE* pData, size_t nSize, CRgbPicture& picture,
                      const CPictureRequest& request = {});
const char* DecodeJpeg(const BYTE* pData, size_t nSize, CRgbPicture& picture,
                       const CPictureRequest& request = {});
const char* DecodeGif(const BYTE* pData, size_t nSize, CRgbPicture& picture,
                      const CPictureRequest& request = {});
const char* DecodeWebp(const BYTE* pData, size_t nSize, CRgbPicture& picture,
                       const CPictureRequest& request = {});

// The EXIF orientation (1 to 8) of a JPEG's APP1 segment body, 1 when it has none.
int ExifOrientation(const BYTE* pData, size_t nSize);
// Turns a picture the way an EXIF orientation says.
void ApplyOrientation(CRgbPicture& picture, int nOrientation);
// Lays pixels of 8-bit red, green, blue, alpha over grey level byBackground,
// into picture.vecRgb.
void OverBackground(const BYTE* pRgba, size_t nPixels, BYTE byBackground, CRgbPicture& picture);
