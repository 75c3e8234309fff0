#include "CliEncode.h"

#include "Preview.h"
#include "bitmap/PixelBitmap.h"
#include "download/DeviceImage.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

std::optional<std::string> PictureRefusal(const std::string& strPath)
{
    struct stat st = {};
    if (::stat(strPath.c_str(), &st) != 0)
        return "cannot open " + strPath + ": " + std::strerror(errno);
    if (S_ISDIR(st.st_mode))
        return strPath + " is a folder";
    if (::access(strPath.c_str(), R_OK) != 0)
        return "cannot open " + strPath + ": " + std::strerror(errno);
    CPixelBitmap bitmap;
    if (bitmap.LoadFromFile(strPath.c_str()) && bitmap.HasBits())
        return std::nullopt;
    std::string strWhy = bitmap.LastLoadFailure() ? bitmap.LastLoadFailure() : "";
    if (strWhy == "bit count not read")
        strWhy = "only 8, 16, 24 and 32 bits per pixel are read";
    return strPath + " is not a picture the utility reads" +
           (strWhy.empty() ? std::string() : ": " + strWhy);
}

int EncodeForPanel(const CCliRun& run, const std::string& strPath, const PanelInfo& panel,
                   std::vector<BYTE>& vecBlock)
{
    CPixelBitmap bitmap;
    if (EncodeImage(bitmap, strPath.c_str(), panel.nWidth, panel.nHeight, vecBlock) !=
        ImageSource::File)
        return run.Fail(CLI_PICTURE_REFUSED,
                        strPath + " could not be encoded for the " + panel.pszName + " panel");
    return CLI_OK;
}

int RunEncode(CCliRun& run)
{
    const CliRequest& request = run.Request();
    if (!request.strOutput)
        return run.Usage("encode needs -o OUT");
    const std::string& strPath = request.vecWords[1];
    if (std::optional<std::string> why = PictureRefusal(strPath))
        return run.Fail(CLI_PICTURE_REFUSED, *why);
    const PanelInfo panel = GetPanelInfo(request.panel.value_or(DEVICE_128X128));
    std::vector<BYTE> vecBlock;
    if (int nExit = EncodeForPanel(run, strPath, panel, vecBlock))
        return nExit;

    std::vector<BYTE> vecOut;
    if (request.headerId)
    {
        const auto header = BuildImageHeader(*request.headerId, static_cast<WORD>(vecBlock.size()));
        vecOut.assign(header.begin(), header.end());
    }
    vecOut.insert(vecOut.end(), vecBlock.begin(), vecBlock.end());
    {
        std::ofstream file(*request.strOutput, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(vecOut.data()),
                   static_cast<std::streamsize>(vecOut.size()));
        file.close();
        if (!file)
            return run.Fail(CLI_WRITE_FAILED,
                            "cannot write " + *request.strOutput + ": " + std::strerror(errno));
    }
    run.Out() << "wrote " << *request.strOutput << ": " << vecOut.size() << " bytes ("
              << (request.headerId
                      ? std::to_string(IMAGE_HEADER_SIZE) + "-byte image header for device " +
                            std::to_string(*request.headerId) + " and "
                      : std::string())
              << panel.pszName << " data block)" << std::endl;

    if (request.strPreview)
    {
        std::string strWhy;
        if (!WritePreviewPng(*request.strPreview, DecodeDataBlock(vecBlock), panel.nWidth,
                             panel.nHeight, &strWhy))
            return run.Fail(CLI_WRITE_FAILED, "preview not written: " + strWhy);
        run.Out() << "wrote " << *request.strPreview << ": the panel's view, " << panel.pszName
                  << std::endl;
    }
    return CLI_OK;
}
