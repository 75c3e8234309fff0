#include "CliPicture.h"

#include "GeneralReader.h"
#include "bitmap/LittleEndian.h"
#include "bitmap/PixelBitmap.h"
#include "download/DeviceImage.h"
#ifndef _WIN32
#include "platform/atomicfile.h"
#include <sys/stat.h>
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
constexpr DWORD OS2_SHORT_HEADER_SIZE = 16; // OS/2 2.x without its optional fields
constexpr DWORD INFO_HEADER_SIZE = 40;
constexpr DWORD COMPRESSION_JPEG = 4;
constexpr DWORD COMPRESSION_PNG = 5;
constexpr DWORD COMPRESSION_ALPHA_BITFIELDS = 6;

// Our reader's reasons, as the user reads them.
std::string ReaderReason(const char* pszWhy)
{
    const std::string strWhy = pszWhy ? pszWhy : "";
    if (strWhy == "bit count not read")
        return "only 8, 16, 24 and 32 bits per pixel are read";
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
std::optional<std::pair<std::uint64_t, std::uint64_t>> BmpPixelSize(const std::vector<BYTE>& vec)
{
    if (vec.size() < FILE_HEADER_SIZE + OS2_CORE_HEADER_SIZE)
        return std::nullopt;
    const BYTE* pInfo = vec.data() + FILE_HEADER_SIZE;
    if (GetDword(pInfo) == OS2_CORE_HEADER_SIZE)
        return std::make_pair(std::uint64_t{GetWord(pInfo + 4)}, std::uint64_t{GetWord(pInfo + 6)});
    if (vec.size() < FILE_HEADER_SIZE + 12)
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

// The general reader's picture as a 24-bit BMP, or why not. A picture over
// the pixel limit gives the whole line that says so in *pstrTooLarge.
bool ReadGeneral(const std::string& strPath, const BYTE* pData, size_t nSize,
                 std::vector<BYTE>& vecBmp, std::string& strWhy, std::string* pstrTooLarge)
{
    int nWidth = 0, nHeight = 0;
    std::vector<BYTE> vecRgb;
    if (!DecodeWithGeneralReader(pData, nSize, CLI_PICTURE_PIXELS_MAX, nWidth, nHeight, vecRgb,
                                 strWhy))
    {
        if (static_cast<std::uint64_t>(std::max(nWidth, 0)) *
                static_cast<std::uint64_t>(std::max(nHeight, 0)) >
            CLI_PICTURE_PIXELS_MAX)
            *pstrTooLarge = TooManyPixels(strPath, static_cast<std::uint64_t>(nWidth),
                                          static_cast<std::uint64_t>(nHeight));
        return false;
    }
    vecBmp = Build24BitBmp(nWidth, nHeight, vecRgb);
    return true;
}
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

std::optional<ForeignBmpLayout> FindForeignBmpLayout(const BYTE* pData, size_t nSize)
{
    if (nSize < FILE_HEADER_SIZE + 4 || GetWord(pData) != 0x4D42)
        return std::nullopt;
    const BYTE* pInfo = pData + FILE_HEADER_SIZE;
    const DWORD dwInfoSize = GetDword(pInfo);
    if (dwInfoSize == OS2_CORE_HEADER_SIZE || dwInfoSize == OS2_SHORT_HEADER_SIZE)
    {
        // The header must be there in full: a file cut inside it is malformed.
        if (nSize < FILE_HEADER_SIZE + dwInfoSize)
            return std::nullopt;
        return ForeignBmpLayout{"OS/2 " + std::string(dwInfoSize == OS2_CORE_HEADER_SIZE
                                                          ? "core header"
                                                          : "2.x header"),
                                0, 0};
    }
    if (dwInfoSize < INFO_HEADER_SIZE || nSize < FILE_HEADER_SIZE + INFO_HEADER_SIZE)
        return std::nullopt;
    const unsigned nBitCount = GetWord(pInfo + 14);
    const DWORD dwCompression = GetDword(pInfo + 16);
    const DWORD dwSizeImage = GetDword(pInfo + 20);
    if (dwCompression == COMPRESSION_JPEG || dwCompression == COMPRESSION_PNG)
    {
        const size_t nOffset = GetDword(pData + 10);
        if (nOffset >= nSize)
            return std::nullopt;
        const size_t nRest = nSize - nOffset;
        const size_t nEmbedded = dwSizeImage && dwSizeImage <= nRest ? dwSizeImage : nRest;
        return ForeignBmpLayout{std::string(dwCompression == COMPRESSION_JPEG ? "JPEG" : "PNG") +
                                    " inside a BMP",
                                nOffset, nEmbedded};
    }
    if (dwCompression == BI_RLE8 && nBitCount == 8)
        return ForeignBmpLayout{"8-bit run-length coding", 0, 0};
    if (dwCompression == BI_RLE4 && nBitCount == 4)
        return ForeignBmpLayout{"4-bit run-length coding", 0, 0};
    if (dwCompression == BI_RGB && (nBitCount == 1 || nBitCount == 2 || nBitCount == 4))
        return ForeignBmpLayout{std::to_string(nBitCount) + "-bit palette", 0, 0};
    if ((dwCompression == BI_BITFIELDS || dwCompression == COMPRESSION_ALPHA_BITFIELDS) &&
        (nBitCount == 16 || nBitCount == 32))
    {
        // The masks follow the 40 bytes of the info header.
        if (nSize < FILE_HEADER_SIZE + INFO_HEADER_SIZE + 12)
            return std::nullopt;
        char sz[64];
        const BYTE* pMasks = pInfo + INFO_HEADER_SIZE;
        std::snprintf(sz, sizeof sz, "bit-field masks %X/%X/%X",
                      static_cast<unsigned>(GetDword(pMasks)),
                      static_cast<unsigned>(GetDword(pMasks + 4)),
                      static_cast<unsigned>(GetDword(pMasks + 8)));
        return ForeignBmpLayout{sz, 0, 0};
    }
    return std::nullopt;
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
    picture = CliPicture{strPath, {}, {}};
    std::vector<BYTE> vecFile;
    if (std::optional<std::string> why = ReadWholeFile(file, vecFile))
        return why;
    file.pFile.reset();
    if (DecodeHook())
        DecodeHook()(strPath);

    const bool bBmp = vecFile.size() >= 2 && GetWord(vecFile.data()) == 0x4D42;
    std::string strWhy;
    if (!bBmp)
    {
        // Any other format goes to the general reader, which knows it by its contents.
        std::string strTooLarge;
        if (ReadGeneral(strPath, vecFile.data(), vecFile.size(), picture.vecBmp, strWhy,
                        &strTooLarge))
            return std::nullopt;
        if (!strTooLarge.empty())
            return strTooLarge;
        return NotReadLine(strPath, "not a BMP file" + (HasGeneralReader()
                                                            ? ", nor a picture the general image "
                                                              "reader reads (" +
                                                                  strWhy + ")"
                                                            : " (" + strWhy + ")"));
    }

    // One limit for every format, from the header, before any pixel is decoded.
    if (const auto size = BmpPixelSize(vecFile);
        size && size->first * size->second > CLI_PICTURE_PIXELS_MAX)
        return TooManyPixels(strPath, size->first, size->second);
    CPixelBitmap bitmap;
    if (bitmap.LoadFromMemory(vecFile.data(), vecFile.size()) && bitmap.HasBits())
    {
        picture.vecBmp = std::move(vecFile);
        return std::nullopt;
    }
    const std::string strReason = ReaderReason(bitmap.LastLoadFailure());
    const std::optional<ForeignBmpLayout> layout =
        FindForeignBmpLayout(vecFile.data(), vecFile.size());
    if (!layout)
        return NotReadLine(strPath, strReason);
    if (!HasGeneralReader())
    {
        // The reader's own word for its absence.
        int nWidth = 0, nHeight = 0;
        std::vector<BYTE> vecRgb;
        DecodeWithGeneralReader(nullptr, 0, CLI_PICTURE_PIXELS_MAX, nWidth, nHeight, vecRgb,
                                strWhy);
        return NotReadLine(strPath, layout->strName + " (" + strWhy + ")");
    }
    const BYTE* pData = vecFile.data() + layout->nEmbeddedOffset;
    const size_t nData = layout->nEmbeddedSize ? layout->nEmbeddedSize : vecFile.size();
    std::string strTooLarge;
    if (!ReadGeneral(strPath, pData, nData, picture.vecBmp, strWhy, &strTooLarge))
        return !strTooLarge.empty()
                   ? strTooLarge
                   : NotReadLine(strPath,
                                 layout->strName +
                                     ", which the general image reader does not read either (" +
                                     strWhy + ")");
    picture.strGeneralLayout = layout->strName;
    return std::nullopt;
}

bool EncodePicture(const CliPicture& picture, const PanelInfo& panel, std::vector<BYTE>& vecBlock)
{
    CPixelBitmap bitmap;
    vecBlock.clear();
    return bitmap.LoadFromMemory(picture.vecBmp.data(), picture.vecBmp.size()) &&
           EncodeBitmap(bitmap, panel.nWidth, panel.nHeight, vecBlock);
}

std::string GeneralReaderNote(const CliPicture& picture)
{
    return "read with the general image reader: " + picture.strGeneralLayout;
}
