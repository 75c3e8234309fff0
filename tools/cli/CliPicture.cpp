#include "CliPicture.h"

#include "bitmap/LittleEndian.h"
#include "bitmap/PixelBitmap.h"
#include "download/DeviceImage.h"
#include "pictures/Picture.h"
#ifndef _WIN32
#include "platform/atomicfile.h"
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

namespace
{
void PutWord(std::vector<BYTE>& out, unsigned v)
{
    out.push_back(static_cast<BYTE>(v));
    out.push_back(static_cast<BYTE>(v >> 8));
}
void PutDword(std::vector<BYTE>& out, DWORD v)
{
    PutWord(out, v & 0xFFFF);
    PutWord(out, v >> 16);
}

constexpr size_t FILE_HEADER_SIZE = 14;
constexpr DWORD OS2_CORE_HEADER_SIZE = 12;
constexpr DWORD INFO_HEADER_SIZE = 40;

// Our reader's reasons, as the user reads them.
std::string ReaderReason(const char* pszWhy)
{
    const std::string strWhy = pszWhy ? pszWhy : "";
    if (strWhy == "bit count not read")
        return "only 1, 2, 4, 8, 16, 24 and 32 bits per pixel are read";
    return strWhy;
}

std::string NotReadLine(const std::string& strPath, const std::string& strWhy)
{
    return strPath + " is not a picture the utility reads" + (strWhy.empty() ? "" : ": " + strWhy);
}

PictureDecodeHook& DecodeHook()
{
    static PictureDecodeHook s_hook;
    return s_hook;
}

std::string TooManyPixels(const std::string& strPath, std::uint64_t nWidth, std::uint64_t nHeight)
{
    return strPath + " is too large: " + std::to_string(nWidth) + " x " + std::to_string(nHeight) +
           " pixels (at most " + std::to_string(CLI_PICTURE_PIXELS_MAX / 1'000'000) +
           " million are read)";
}

// The pixel size a BMP header gives, or nothing when the header is not there.
std::optional<std::pair<std::uint64_t, std::uint64_t>> BmpPixelSize(const BYTE* pData, size_t nSize)
{
    if (nSize < FILE_HEADER_SIZE + OS2_CORE_HEADER_SIZE)
        return std::nullopt;
    const BYTE* pInfo = pData + FILE_HEADER_SIZE;
    if (GetDword(pInfo) == OS2_CORE_HEADER_SIZE)
        return std::make_pair(std::uint64_t{GetWord(pInfo + 4)}, std::uint64_t{GetWord(pInfo + 6)});
    if (nSize < FILE_HEADER_SIZE + 12)
        return std::nullopt;
    // Both are signed; a negative height is a picture stored top row first.
    const auto nWidth = static_cast<std::int32_t>(GetDword(pInfo + 4));
    const auto nHeight = static_cast<std::int32_t>(GetDword(pInfo + 8));
    const auto magnitude = [](std::int32_t n)
    {
        return n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(static_cast<std::int64_t>(n))
                     : static_cast<std::uint64_t>(n);
    };
    return std::make_pair(magnitude(nWidth), magnitude(nHeight));
}

#ifdef _WIN32
// The whole file, or why not.
std::optional<std::string> ReadWholeFile(CliPictureFile& file, std::vector<BYTE>& vecBytes)
{
    vecBytes.resize(static_cast<size_t>(file.nSize));
    // The file may have shrunk since: what was read is what there is.
    vecBytes.resize(std::fread(vecBytes.data(), 1, vecBytes.size(), file.pFile.get()));
    if (std::ferror(file.pFile.get()))
        return "cannot read " + file.strPath + ": " + std::strerror(errno);
    return std::nullopt;
}
#else
// The whole file into memory that is not zero-filled first (every byte used is read):
// a photo's file is read without touching its pages twice.
std::optional<std::string> ReadWholeFile(CliPictureFile& file, CPixelBuffer& buffer, size_t& nRead)
{
    nRead = 0;
    if (!buffer.Reserve(static_cast<size_t>(file.nSize)))
        return "cannot read " + file.strPath + ": out of memory";
    nRead = std::fread(buffer.Data(), 1, static_cast<size_t>(file.nSize), file.pFile.get());
    if (std::ferror(file.pFile.get()))
        return "cannot read " + file.strPath + ": " + std::strerror(errno);
    return std::nullopt;
}
#endif
} // namespace

std::vector<BYTE> Build24BitBmp(int nWidth, int nHeight, const std::vector<BYTE>& vecRgb)
{
    const size_t nStride = (3 * static_cast<size_t>(nWidth) + 3) & ~size_t{3};
    const size_t nPixels = nStride * static_cast<size_t>(nHeight);
    const size_t nHeaders = FILE_HEADER_SIZE + INFO_HEADER_SIZE;
    std::vector<BYTE> out;
    out.reserve(nHeaders + nPixels);
    PutWord(out, 0x4D42); // "BM"
    // The size fields are informative; a picture past 4 GiB is refused anyway.
    PutDword(out, static_cast<DWORD>(nHeaders + nPixels));
    PutDword(out, 0);
    PutDword(out, static_cast<DWORD>(nHeaders));
    PutDword(out, INFO_HEADER_SIZE);
    PutDword(out, static_cast<DWORD>(nWidth));
    PutDword(out, static_cast<DWORD>(nHeight));
    PutWord(out, 1);  // planes
    PutWord(out, 24); // bits per pixel
    PutDword(out, BI_RGB);
    PutDword(out, static_cast<DWORD>(nPixels));
    PutDword(out, 2835); // 72 dpi
    PutDword(out, 2835);
    PutDword(out, 0);
    PutDword(out, 0);
    out.resize(nHeaders + nPixels, 0);
    for (int y = 0; y < nHeight; ++y)
    {
        // Row y from the top is stored row height - 1 - y.
        const BYTE* pIn = vecRgb.data() + static_cast<size_t>(y) * 3 * static_cast<size_t>(nWidth);
        BYTE* pOut = out.data() + nHeaders + static_cast<size_t>(nHeight - 1 - y) * nStride;
        for (int x = 0; x < nWidth; ++x, pIn += 3, pOut += 3)
        {
            pOut[0] = pIn[2];
            pOut[1] = pIn[1];
            pOut[2] = pIn[0];
        }
    }
    return out;
}

PictureDecodeHook SetPictureDecodeHook(PictureDecodeHook hook)
{
    return std::exchange(DecodeHook(), std::move(hook));
}

std::optional<std::string> OpenPictureFile(const std::string& strPath, CliPictureFile& file)
{
    file = CliPictureFile{};
    file.strPath = strPath;
#ifdef _WIN32
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(strPath, ec);
    if (ec)
        return "cannot open " + strPath + ": " + ec.message();
    if (std::filesystem::is_directory(status))
        return strPath + " is a folder";
    if (!std::filesystem::is_regular_file(status))
        return strPath + " is not a regular file";
    file.nSize = std::filesystem::file_size(strPath, ec);
    if (ec)
        return "cannot open " + strPath + ": " + ec.message();
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(strPath, ec);
    file.strId = ec ? strPath : canonical.string();
    file.pFile.reset(std::fopen(strPath.c_str(), "rb"));
    if (!file.pFile)
        return "cannot open " + strPath + ": " + std::strerror(errno);
#else
    // Opened first, then checked: a FIFO swapped in after a check by name
    // would block the read for ever.
    std::string strWhy;
    CUniqueFd fd = OpenRegularFile(strPath, true, strWhy);
    if (!fd)
        return strWhy == "is a folder" || strWhy == "is not a regular file"
                   ? strPath + " " + strWhy
                   : "cannot open " + strPath + ": " + strWhy;
    struct stat st = {};
    if (::fstat(fd.Get(), &st) != 0)
        return "cannot open " + strPath + ": " + std::strerror(errno);
    file.nSize = static_cast<std::uintmax_t>(st.st_size);
    file.strId = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    file.pFile.reset(::fdopen(fd.Get(), "rb"));
    if (!file.pFile)
        return "cannot open " + strPath + ": " + std::strerror(errno);
    fd.Release(); // the stream owns it now
#endif
    if (file.nSize > CLI_PICTURE_FILE_MAX)
        return strPath + " is too large (" + std::to_string(file.nSize) + " bytes; at most " +
               std::to_string(CLI_PICTURE_FILE_MAX >> 20) + " MiB are read)";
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
    const std::string strPath = file.strPath;
    picture = CliPicture{strPath, {}, {}, {}};
#ifndef _WIN32
    // A BMP our reader takes is loaded straight from the open file: no copy of
    // its bytes in fresh memory first.
    {
        const int nFd = ::fileno(file.pFile.get());
        BYTE head[64] = {};
        const ssize_t nHead = ::pread(nFd, head, sizeof head, 0);
        const size_t nHeadSize = nHead > 0 ? static_cast<size_t>(nHead) : 0;
        if (SniffPictureFormat(head, nHeadSize) == PictureFormat::Bmp)
        {
            // One limit for every format, from the header, before any pixel is decoded.
            if (const auto size = BmpPixelSize(head, nHeadSize);
                size && size->first * size->second > CLI_PICTURE_PIXELS_MAX)
                return TooManyPixels(strPath, size->first, size->second);
            auto pLoaded = std::make_shared<CliLoadedBmp>();
            if (DecodeHook())
                DecodeHook()(strPath);
            if (pLoaded->bitmap.LoadFromDescriptor(nFd) && pLoaded->bitmap.HasBits())
            {
                picture.pLoaded = std::move(pLoaded);
                return std::nullopt;
            }
            if (!IsBmpLayoutRefusal(pLoaded->bitmap.LastLoadFailure()))
                return NotReadLine(strPath, ReaderReason(pLoaded->bitmap.LastLoadFailure()));
        }
        else if (DecodeHook())
            DecodeHook()(strPath);
    }
#endif
#ifdef _WIN32
    std::vector<BYTE> vecFile;
    if (std::optional<std::string> why = ReadWholeFile(file, vecFile))
        return why;
    file.pFile.reset();
    if (DecodeHook())
        DecodeHook()(strPath);
    const bool bBmp = SniffPictureFormat(vecFile.data(), vecFile.size()) == PictureFormat::Bmp;
    if (bBmp)
    {
        if (const auto size = BmpPixelSize(vecFile.data(), vecFile.size());
            size && size->first * size->second > CLI_PICTURE_PIXELS_MAX)
            return TooManyPixels(strPath, size->first, size->second);
        CPixelBitmap bitmap;
        if (bitmap.LoadFromMemory(vecFile.data(), vecFile.size()) && bitmap.HasBits())
        {
            picture.vecBmp = std::move(vecFile);
            return std::nullopt;
        }
        if (!IsBmpLayoutRefusal(bitmap.LastLoadFailure()))
            return NotReadLine(strPath, ReaderReason(bitmap.LastLoadFailure()));
    }
    const BYTE* pFileData = vecFile.data();
    const size_t nFileSize = vecFile.size();
#else
    CPixelBuffer fileBuffer;
    size_t nFileSize = 0;
    if (std::optional<std::string> why = ReadWholeFile(file, fileBuffer, nFileSize))
        return why;
    file.pFile.reset();
    const BYTE* pFileData = fileBuffer.Data();
#endif
    // The layouts our reader refuses and every other format: the picture
    // library, which the control panel reads with too.
    auto pDecoded = std::make_shared<CDecodedPicture>();
    if (const char* pszWhy = DecodePicture(pFileData, nFileSize, *pDecoded))
        return pszWhy == PICTURE_TOO_MANY_PIXELS
                   ? TooManyPixels(strPath, static_cast<std::uint64_t>(pDecoded->nWidth),
                                   static_cast<std::uint64_t>(pDecoded->nHeight))
                   : NotReadLine(strPath, ReaderReason(pszWhy));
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
    CPixelBitmap bitmap;
    if (picture.pDecoded)
        return bitmap.LoadFromRgb(picture.pDecoded->nWidth, picture.pDecoded->nHeight,
                                  picture.pDecoded->vecRgb.data()) &&
               EncodeBitmap(bitmap, panel.nWidth, panel.nHeight, vecBlock, options);
    return bitmap.LoadFromMemory(picture.vecBmp.data(), picture.vecBmp.size()) &&
           EncodeBitmap(bitmap, panel.nWidth, panel.nHeight, vecBlock, options);
}
