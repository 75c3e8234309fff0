#include "CliPicture.h"

#include "GeneralReader.h"
#include "bitmap/LittleEndian.h"
#include "bitmap/PixelBitmap.h"
#include "download/DeviceImage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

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

// The whole file, or why not.
std::optional<std::string> ReadWholeFile(const std::string& strPath, std::vector<BYTE>& vecBytes)
{
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(strPath, ec);
    if (ec)
        return "cannot open " + strPath + ": " + ec.message();
    if (std::filesystem::is_directory(status))
        return strPath + " is a folder";
    // A FIFO or a device could block the read or never end.
    if (!std::filesystem::is_regular_file(status))
        return strPath + " is not a regular file";
    const std::uintmax_t nSize = std::filesystem::file_size(strPath, ec);
    if (ec)
        return "cannot open " + strPath + ": " + ec.message();
    if (nSize > CLI_PICTURE_FILE_MAX)
        return strPath + " is too large (" + std::to_string(nSize) + " bytes; at most " +
               std::to_string(CLI_PICTURE_FILE_MAX >> 20) + " MiB are read)";
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(strPath.c_str(), "rb"),
                                                         &std::fclose);
    if (!file)
        return "cannot open " + strPath + ": " + std::strerror(errno);
    vecBytes.resize(static_cast<size_t>(nSize));
    // The file may have shrunk since: what was read is what there is.
    vecBytes.resize(std::fread(vecBytes.data(), 1, vecBytes.size(), file.get()));
    if (std::ferror(file.get()))
        return "cannot read " + strPath + ": " + std::strerror(errno);
    return std::nullopt;
}

// The general reader's picture as a 24-bit BMP, or why not.
bool ReadGeneral(const BYTE* pData, size_t nSize, std::vector<BYTE>& vecBmp, std::string& strWhy)
{
    int nWidth = 0, nHeight = 0;
    std::vector<BYTE> vecRgb;
    if (!DecodeWithGeneralReader(pData, nSize, nWidth, nHeight, vecRgb, strWhy))
        return false;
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

std::optional<std::string> ReadPicture(const std::string& strPath, CliPicture& picture)
{
    picture = CliPicture{strPath, {}, {}};
    std::vector<BYTE> vecFile;
    if (std::optional<std::string> why = ReadWholeFile(strPath, vecFile))
        return why;

    const bool bBmp = vecFile.size() >= 2 && GetWord(vecFile.data()) == 0x4D42;
    std::string strWhy;
    if (!bBmp)
    {
        // Any other format goes to the general reader, which knows it by its contents.
        if (ReadGeneral(vecFile.data(), vecFile.size(), picture.vecBmp, strWhy))
            return std::nullopt;
        return NotReadLine(strPath, "not a BMP file" + (HasGeneralReader()
                                                            ? ", nor a picture the general image "
                                                              "reader reads (" +
                                                                  strWhy + ")"
                                                            : " (" + strWhy + ")"));
    }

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
        DecodeWithGeneralReader(nullptr, 0, nWidth, nHeight, vecRgb, strWhy);
        return NotReadLine(strPath, layout->strName + " (" + strWhy + ")");
    }
    const BYTE* pData = vecFile.data() + layout->nEmbeddedOffset;
    const size_t nData = layout->nEmbeddedSize ? layout->nEmbeddedSize : vecFile.size();
    if (!ReadGeneral(pData, nData, picture.vecBmp, strWhy))
        return NotReadLine(strPath, layout->strName +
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
