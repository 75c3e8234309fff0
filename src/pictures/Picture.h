// One picture reader for the control panel, the thumbnail list and lumivo-cli:
// BMP files our bitmap reads keep all its rules; every other BMP layout, PNG,
// JPEG, GIF, WebP, HEIC and AVIF are decoded here, so one file gives one block everywhere.
// Nothing a decoder does not get from the file reaches the pixels: what a file
// leaves out is black, the same on every run.
#pragma once

#include "bitmap/PixelBitmap.h"
#include "bitmap/RgbPicture.h"
#include "platform/win32.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

// The largest picture decoded, in pixels (width x height), whatever its format:
// a 48-megapixel photo (8000 x 6000) is read, a larger one refused from its
// header, before its pixels are decoded.
inline constexpr std::uint64_t PICTURE_PIXELS_MAX = 48'000'000;
// The most a PNG chunk may cost libpng in memory, compressed text inflated
// included, and the most ancillary chunks it may keep: the decoder steps over
// every chunk it does not use, and these bound what libpng would hold anyway.
inline constexpr size_t PNG_CHUNK_BYTES_MAX = size_t{1} << 20;
inline constexpr unsigned PNG_CHUNK_CACHE_MAX = 32;
// A JPEG's decoding work: at most this many scans, and all its scans together
// over at most this many 8x8 blocks (each scan counts the blocks of the
// components it codes), checked as each scan begins. The block budget is 32
// passes over the largest picture's brightness (750 000 blocks): an ordinary
// progressive photo of the largest size takes 7 to 15 of those.
inline constexpr int JPEG_SCANS_MAX = 256;
inline constexpr std::uint64_t JPEG_SCAN_BLOCKS_MAX = 32 * (PICTURE_PIXELS_MAX / 64);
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
    Heif,
    Avif,
    Unknown,
};

// The format the file's first bytes name.
PictureFormat SniffPictureFormat(const BYTE* pData, size_t nSize);

// Why a picture gives no picture. The readers decide; the control panel, the
// thumbnail list and lumivo-cli only put the kind into their own words.
enum class PictureRefusal
{
    NotOpened,      // the file could not be opened (nErrno says why)
    Folder,         // a folder stands under the name
    NotRegular,     // a FIFO, a device or another thing that is not a file
    FileTooLarge,   // more than PICTURE_FILE_MAX bytes
    ReadFailed,     // reading stopped midway (nErrno says why; 0: out of memory)
    NotAPicture,    // no format this program knows
    NotInThisBuild, // a format whose library this build lacks
    BitCount,       // a BMP bit count no reader takes
    TooManyPixels,  // more than PICTURE_PIXELS_MAX pixels (nWidth x nHeight)
    Damaged,        // the format's reader refused the file; pszWords say why
    Stopped,        // the caller asked the decode to stop
};

struct CPictureRefusal
{
    PictureRefusal kind = PictureRefusal::Damaged;
    const char* pszWords = ""; // the reader's words, a text that lives for the run
    int nErrno = 0;
    std::uint64_t nWidth = 0; // TooManyPixels: the picture's size
    std::uint64_t nHeight = 0;

    // The reader's own words ("bit count not read"), or errno's text where
    // the system said why.
    std::string Words() const;
};

// What a caller asks of a decode.
struct CPictureRequest
{
    // The grey level transparent parts are laid over: black (0), the unlit
    // panel, for every download; the thumbnail list asks for white.
    BYTE byBackground = 0;
    // Once stop is requested a BMP, PNG or JPEG decode ends within a row
    // (Stopped; GIF, WebP, HEIC and AVIF are read in one go, their stop looked at
    // before): a list that moves on does
    // not wait for a large photo it no longer shows.
    std::stop_token stop;
    // The smallest size useful to the caller (0: the file's own): a JPEG is
    // reduced in the decoder only while it keeps at least this size both ways.
    int nMinWidth = 0;
    int nMinHeight = 0;
};

// Decodes a picture our bitmap does not read itself (any format, any BMP
// layout) into picture, as the request asks. Nothing on success; otherwise
// why not.
std::optional<CPictureRefusal> DecodePicture(const BYTE* pData, size_t nSize, CRgbPicture& picture,
                                             const CPictureRequest& request = {});

// The file name extensions listed and read, lower case without the dot.
const std::vector<std::string>& PictureExtensions();
// True when the name's last extension is one of them (ASCII case ignored) and
// the name does not start with a dot.
bool IsPictureFileName(const std::string& strName);

// Which formats this build decodes besides BMP ("PNG, JPEG, GIF, WebP, HEIC, AVIF").
std::string DecodedFormats();
