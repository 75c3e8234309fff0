/*
 * Opens, reads and encodes pictures for the CLI. OpenPictureFile opens a file and records its
 * path, size and id. ReadPicture decodes the file into either a bitmap loaded straight from it or
 * an RGB picture, and CliPicture keeps the result through a shared pointer. EncodePicture turns
 * whichever is held into a panel's data block. RefusalLine turns each reader refusal into one line
 * that names the file. A process-wide hook, replaced through SetPictureDecodeHook, is called with
 * the path before each decode.
 */
#include "CliPicture.h"

#include "bitmap/PixelBitmap.h"
#include "download/DeviceImage.h"

#include <memory>
#include <utility>

namespace
{
std::string NotReadLine(const std::string& strPath, const std::string& strWhy)
{
    return strPath + " is not a picture the utility reads" + (strWhy.empty() ? "" : ": " + strWhy);
}

// A function-local static, so the one hook exists on first use and every call shares it.
PictureDecodeHook& DecodeHook()
{
    static PictureDecodeHook s_hook;
    return s_hook;
}

// A refusal as the user reads it, on one line that names the file.
std::string RefusalLine(const std::string& strPath, const CPictureRefusal& refusal,
                        std::uintmax_t nFileSize)
{
    switch (refusal.kind)
    {
    case PictureRefusal::NotOpened:
        return "cannot open " + strPath + ": " + refusal.Words();
    case PictureRefusal::Folder:
        return strPath + " is a folder";
    case PictureRefusal::NotRegular:
        return strPath + " is not a regular file";
    case PictureRefusal::FileTooLarge:
        return strPath + " is too large (" + std::to_string(nFileSize) + " bytes; at most " +
               std::to_string(CLI_PICTURE_FILE_MAX >> 20) + " MiB are read)";
    case PictureRefusal::ReadFailed:
        // An nErrno of zero marks a failure with no system error, which is reported as out of
        // memory.
        return "cannot read " + strPath + ": " +
               (refusal.nErrno ? refusal.Words() : std::string("out of memory"));
    case PictureRefusal::TooManyPixels:
        return strPath + " is too large: " + std::to_string(refusal.nWidth) + " x " +
               std::to_string(refusal.nHeight) + " pixels (at most " +
               std::to_string(CLI_PICTURE_PIXELS_MAX / 1'000'000) + " million are read)";
    case PictureRefusal::BitCount:
        return NotReadLine(strPath, "only 1, 2, 4, 8, 16, 24 and 32 bits per pixel are read");
    default:
        return NotReadLine(strPath, refusal.Words());
    }
}
} // namespace

PictureDecodeHook SetPictureDecodeHook(PictureDecodeHook hook)
{
    // Returns the previous hook so that a caller can put it back.
    return std::exchange(DecodeHook(), std::move(hook));
}

std::optional<std::string> OpenPictureFile(const std::string& strPath, CliPictureFile& file)
{
    file.strPath = strPath;
    file.strId.clear();
    file.nSize = 0;
    const std::optional<CPictureRefusal> refusal = file.file.Open(strPath);
    // The size is taken even on refusal, so that the FileTooLarge line can state it.
    file.nSize = file.file.Size();
    if (refusal)
        return RefusalLine(strPath, *refusal, file.nSize);
    file.strId = file.file.Id();
    return std::nullopt;
}

std::optional<std::string> ReadPicture(const std::string& strPath, CliPicture& picture)
{
    CliPictureFile file;
    if (std::optional<std::string> why = OpenPictureFile(strPath, file))
        return why;
    return ReadPicture(file, picture);
}

std::optional<std::string> ReadPicture(CliPictureFile& file, CliPicture& picture)
{
    // Resets the picture, so that nothing from an earlier read lingers after a refusal.
    picture = CliPicture{file.strPath, {}, {}};
    if (DecodeHook())
        DecodeHook()(file.strPath);
    // A BMP our reader takes is loaded straight from the open file: no copy of
    // its bytes in fresh memory first.
    auto pLoaded = std::make_shared<CliLoadedBmp>();
    auto pDecoded = std::make_shared<CRgbPicture>();
    PictureForm form = PictureForm::Bitmap;
    const std::optional<CPictureRefusal> refusal =
        ReadPictureFile(file.file, pLoaded->bitmap, *pDecoded, form, PanelPictureRequest());
    // The file is closed after the decode, whatever the outcome.
    file.file.Close();
    if (refusal)
        return RefusalLine(file.strPath, *refusal, file.nSize);
    // form tells which of the two results the reader filled. The other shared pointer is dropped
    // here.
    if (form == PictureForm::Bitmap)
        picture.pLoaded = std::move(pLoaded);
    else
        picture.pDecoded = std::move(pDecoded);
    return std::nullopt;
}

bool EncodePicture(const CliPicture& picture, const PanelInfo& panel, std::vector<BYTE>& vecBlock,
                   const CPanelOptions& options)
{
    vecBlock.clear();
    if (picture.pLoaded)
    {
        CliLoadedBmp& loaded = *picture.pLoaded;
        // Scaling works in place: a second panel loads the file again.
        if (!loaded.bUnscaled && !loaded.bitmap.LoadFromFile(picture.strPath.c_str()))
            return false;
        loaded.bUnscaled = false;
        return EncodeBitmap(loaded.bitmap, panel.nWidth, panel.nHeight, vecBlock, options);
    }
    // A decoded picture is encoded without any reload. With neither pointer set, the result is
    // false.
    return picture.pDecoded &&
           EncodePicture(*picture.pDecoded, panel.nWidth, panel.nHeight, vecBlock, options);
}
