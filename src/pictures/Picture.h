// One picture reader for the control panel, the thumbnail list and lumivo-cli:
// BMP files our bitmap reads keep all its rules; every other BMP layout, PNG,
// JPEG, GIF and WebP are decoded here, so one file gives one block everywhere.
// Nothing a decoder does not get from the file reaches the pixels: what a file
// leaves out is black, the same on every run.
#pragma once

#include "bitmap/PixelBitmap.h"
#include "platform/win32.h"

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

// The largest picture decoded, in pixels (width x height), whatever its format:
// a 48-megapixel photo (8000 x 6000) is read, a larger one refused from its
// header, before its pixels are decoded.
inline constexpr std::uint64_t PICTURE_PIXELS_MAX = 48'000'000;
// Files larger than this are not read (the largest BMP our reader takes, 256 MiB
// of pixels, fits with room to spare).
inline constexpr size_t PICTURE_FILE_MAX = size_t{512} << 20;

enum class PictureFormat
{
    Bmp,
    Png,
    Jpeg,
    Gif,
    WebP,
    Unknown,
};

// The format the file's first bytes name.
PictureFormat SniffPictureFormat(const BYTE* pData, size_t nSize);

// A decoded picture: 8-bit red, green, blue a pixel, top row first. Its memory
// is not zeroed when sized (a photo's worth of needless writes): the decoders
// write every byte or fail.
struct CDecodedPicture
{
    int nWidth = 0;
    int nHeight = 0;
    CPixelBytes vecRgb;
};

// Decodes a picture our bitmap does not read itself (any format, any BMP
// layout). Null on success; otherwise why not, in a text that lives for the
// program's run. A picture over PICTURE_PIXELS_MAX is refused with
// PICTURE_TOO_MANY_PIXELS and its size in picture.nWidth and nHeight.
// Transparent parts are laid over grey level byBackground: black (0), the unlit
// panel, for every download; the thumbnail list asks for white. Once stop is
// requested a PNG or JPEG decode ends within a row with PICTURE_STOPPED (the
// other formats are read in one go): a list that moves on does not wait for a
// large photo it no longer shows.
const char* DecodePicture(const BYTE* pData, size_t nSize, CDecodedPicture& picture,
                          BYTE byBackground = 0, const std::stop_token& stop = {});
extern const char* const PICTURE_TOO_MANY_PIXELS;
extern const char* const PICTURE_STOPPED;

// The file name extensions listed and read, lower case without the dot.
const std::vector<std::string>& PictureExtensions();
// True when the name's last extension is one of them (ASCII case ignored) and
// the name does not start with a dot.
bool IsPictureFileName(const std::string& strName);

// Which formats this build decodes besides BMP ("PNG, JPEG, GIF, WebP").
std::string DecodedFormats();

// True for our bitmap's refusals that are about a BMP layout it does not read
// (not about a broken file): DecodePicture reads those layouts.
bool IsBmpLayoutRefusal(const char* pszWhy);

// Loads a picture held in memory into the bitmap: our bitmap's reader first,
// then the decoders. False with the reason in bitmap.LastLoadFailure().
bool LoadPicture(CPixelBitmap& bitmap, const BYTE* pData, size_t nSize);
// The same for a file. A path that cannot be opened leaves the bitmap as it was
// (false, no reason), as CPixelBitmap::LoadFromFile does.
bool LoadPictureFile(CPixelBitmap& bitmap, const char* pszPath);

// Whole-file read with the size cap, for the readers above and the tools.
// False with errno's text in strWhy (or "file too large").
bool ReadPictureBytes(const char* pszPath, std::vector<BYTE>& vecBytes, std::string& strWhy);
