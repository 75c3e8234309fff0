// The pictures lumivo-cli sends: BMP files through our own reader with all its
// rules, every other format (and the BMP layouts our reader refuses) through the
// general image reader, converted to a 24-bit BMP in memory. Either way a
// picture is read once and encoded for each panel by the senders' own steps, so
// a PNG and the BMP of the same pixels give the same bytes.
#pragma once

#include "protocol/CommandFrame.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct CliPicture
{
    std::string strPath;
    // BMP bytes our reader takes: the file's own, or the 24-bit form of what
    // the general reader decoded.
    std::vector<BYTE> vecBmp;
    // The BMP layout handed to the general reader ("4-bit palette"), empty
    // when our reader read the file or the file is not a BMP.
    std::string strGeneralLayout;
};

// Files larger than this are not read (the largest picture our reader takes,
// 256 MiB of pixels, fits with room to spare).
inline constexpr size_t CLI_PICTURE_FILE_MAX = size_t{512} << 20;

// The largest picture decoded, in pixels (width x height), whatever its format:
// a 48-megapixel photo (8000 x 6000) is read, a larger one refused from its
// header, before its pixels are decoded.
inline constexpr std::uint64_t CLI_PICTURE_PIXELS_MAX = 48'000'000;

// A picture file opened for reading, and which file it is: two spellings of
// one path (./a.png, a.png, a link to it) have the same strId.
struct CliPictureFile
{
    struct CloseFile
    {
        void operator()(std::FILE* pFile) const { std::fclose(pFile); }
    };
    std::string strPath;
    std::string strId;
    std::uintmax_t nSize = 0;
    std::unique_ptr<std::FILE, CloseFile> pFile;
};

// Opens a picture file: a regular file, checked on the open file (a FIFO or a
// device put in its place is refused, never waited on), not too large.
// Nothing, or the whole line that says why it cannot be used.
std::optional<std::string> OpenPictureFile(const std::string& strPath, CliPictureFile& file);

// Reads and decodes an opened picture file (the file is read to its end).
// Nothing, or the whole line that says why it cannot be used.
std::optional<std::string> ReadPicture(CliPictureFile& file, CliPicture& picture);

// Opens, reads and decodes a picture file.
std::optional<std::string> ReadPicture(const std::string& strPath, CliPicture& picture);

// Told the path of every picture decoded (tests count them); returns the hook
// it replaces. Empty: none.
using PictureDecodeHook = std::function<void(const std::string& strPath)>;
PictureDecodeHook SetPictureDecodeHook(PictureDecodeHook hook);

// The data block of the picture for a panel: load, stretch, 24-bit copy, encode,
// exactly as the control panel's senders do. False when it cannot be encoded.
bool EncodePicture(const CliPicture& picture, const PanelInfo& panel, std::vector<BYTE>& vecBlock);

// The line that says a BMP went to the general reader, e.g.
// "read with the general image reader: 4-bit palette".
std::string GeneralReaderNote(const CliPicture& picture);

// A 24-bit BMP file (40-byte info header, bottom row first, rows padded to 4
// bytes) of 8-bit RGB pixels given top row first.
std::vector<BYTE> Build24BitBmp(int nWidth, int nHeight, const std::vector<BYTE>& vecRgb);

// A BMP layout our reader refuses that another reader may read: 1-, 2- and
// 4-bit palettes, run-length coding, OS/2 headers, bit-field masks other than
// the ones we read, PNG or JPEG inside. For the last two, the embedded
// picture's place in the file.
struct ForeignBmpLayout
{
    std::string strName;
    size_t nEmbeddedOffset = 0;
    size_t nEmbeddedSize = 0; // 0: not an embedded picture
};
// The layout of a BMP file our reader refused, or nothing when the refusal is
// not about the layout (a file cut short, a broken header, a size out of range).
std::optional<ForeignBmpLayout> FindForeignBmpLayout(const BYTE* pData, size_t nSize);
