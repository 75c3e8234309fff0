// The pictures lumivo-cli sends: BMP files through our own reader with all its
// rules, every other format and BMP layout through the picture library (the
// control panel's reader too), converted to a 24-bit BMP in memory. Either way
// a picture is read once and encoded for each panel by the senders' own steps,
// so a PNG and the BMP of the same pixels give the same bytes.
#pragma once

#include "bitmap/PixelBitmap.h"
#include "download/PanelFit.h"
#include "pictures/Picture.h"
#include "pictures/PictureFile.h"
#include "protocol/CommandFrame.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A BMP file our reader took, loaded once straight from the file (no copy of
// its bytes): the first encoding uses it, a later one loads the file again.
struct CliLoadedBmp
{
    CPixelBitmap bitmap;
    bool bUnscaled = true;
};

struct CliPicture
{
    std::string strPath;
    // One of the two holds the picture.
    std::shared_ptr<CliLoadedBmp> pLoaded;
    // What the picture library decoded: laid on each panel and encoded as the
    // control panel's download does (EncodePicture).
    std::shared_ptr<const CRgbPicture> pDecoded;
};

// The picture library's limits: the file size and the pixels decoded.
inline constexpr size_t CLI_PICTURE_FILE_MAX = PICTURE_FILE_MAX;
inline constexpr std::uint64_t CLI_PICTURE_PIXELS_MAX = PICTURE_PIXELS_MAX;

// A picture file opened for reading, and which file it is: two spellings of
// one path (./a.png, a.png, a link to it) have the same strId.
struct CliPictureFile
{
    std::string strPath;
    std::string strId;
    std::uintmax_t nSize = 0;
    CPictureFile file;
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

// The data block of the picture for a panel: load, lay on the panel (stretch by
// default), 24-bit copy, encode, exactly as the control panel's senders do.
// False when it cannot be encoded.
bool EncodePicture(const CliPicture& picture, const PanelInfo& panel, std::vector<BYTE>& vecBlock,
                   const CPanelOptions& options = {});
