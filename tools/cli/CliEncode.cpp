/*
 * Turns picture files into panel data blocks for lumivo-cli's commands. Loading goes through
 * ReadPicture, and Loaded turns any reason it gives into exit CLI_PICTURE_REFUSED. Encoding goes
 * through EncodePicture, either for one panel (EncodeForPanel) or for each panel type in turn
 * (EncodeForPanels). RunEncode chains these steps: load, encode, an optional image header, the
 * file write, then an optional scaled PNG preview. It stops at the first step that returns a
 * nonzero exit code.
 */
#include "CliEncode.h"

#include "Preview.h"
#include "download/DeviceImage.h"
#include "platform/trace.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace
{
// File names may hold anything: what reaches the terminal is printable.
int Loaded(const CCliRun& run, const std::optional<std::string>& why)
{
    // A reason from the reader means a refusal. It can hold the file's name, so it goes through
    // PrintableText before it is printed.
    if (why)
        return run.Fail(CLI_PICTURE_REFUSED, PrintableText(*why));
    return CLI_OK;
}
} // namespace

int LoadPicture(const CCliRun& run, const std::string& strPath, CliPicture& picture)
{
    const std::optional<std::string> why = ReadPicture(strPath, picture);
    return Loaded(run, why);
}

int LoadPicture(const CCliRun& run, CliPictureFile& file, CliPicture& picture)
{
    const std::optional<std::string> why = ReadPicture(file, picture);
    return Loaded(run, why);
}

PanelBlocks EncodeForPanels(const CliPicture& picture, std::optional<DeviceType> panel,
                            const CPanelOptions& options)
{
    PanelBlocks blocks;
    // With no panel given, every type from AllPanelTypes is encoded. A type that fails still gets
    // a key, holding nullopt, so a caller can tell "not encodable" from "not tried".
    for (DeviceType nType : panel ? std::vector<DeviceType>{*panel} : AllPanelTypes())
    {
        std::vector<BYTE> vecBlock;
        if (EncodePicture(picture, GetPanelInfo(nType), vecBlock, options))
            blocks[nType] = std::move(vecBlock);
        else
            blocks[nType] = std::nullopt;
    }
    return blocks;
}

std::string NotEncodedLine(const std::string& strPath, const PanelInfo& panel)
{
    return PrintableText(strPath) + " could not be encoded for the " + panel.pszName + " panel";
}

int EncodeForPanel(const CCliRun& run, const CliPicture& picture, const PanelInfo& panel,
                   std::vector<BYTE>& vecBlock, const CPanelOptions& options)
{
    if (!EncodePicture(picture, panel, vecBlock, options))
        return run.Fail(CLI_PICTURE_REFUSED, NotEncodedLine(picture.strPath, panel));
    return CLI_OK;
}

int RunEncode(CCliRun& run)
{
    const CliRequest& request = run.Request();
    if (!request.strOutput)
        return run.Usage("encode needs -o OUT");
    CliPicture picture;
    if (int nExit = LoadPicture(run, request.vecWords[1], picture))
        return nExit;
    // Without a panel in the request, encode targets DEVICE_128X128.
    const PanelInfo panel = GetPanelInfo(request.panel.value_or(DEVICE_128X128));
    std::vector<BYTE> vecBlock;
    if (int nExit = EncodeForPanel(run, picture, panel, vecBlock, request.panelOptions))
        return nExit;

    std::vector<BYTE> vecOut;
    // With a header id, the output starts with BuildImageHeader's bytes, which are given the
    // block's size as a WORD. The block follows the header, or stands alone.
    if (request.headerId)
    {
        const auto header = BuildImageHeader(*request.headerId, static_cast<WORD>(vecBlock.size()));
        vecOut.assign(header.begin(), header.end());
    }
    vecOut.insert(vecOut.end(), vecBlock.begin(), vecBlock.end());
    {
        // trunc replaces any file already there. The single check after close() covers a failed
        // open, write or close, since the stream's state keeps each of them.
        std::ofstream file(*request.strOutput, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(vecOut.data()),
                   static_cast<std::streamsize>(vecOut.size()));
        file.close();
        if (!file)
            return run.Fail(CLI_WRITE_FAILED,
                            "cannot write " + *request.strOutput + ": " + std::strerror(errno));
    }
    // With header id 3, for example, this reads "wrote OUT: N bytes (<IMAGE_HEADER_SIZE>-byte
    // image header for device 3 and <panel> data block)". The options text is added only when the
    // options differ from the defaults.
    run.Out() << "wrote " << *request.strOutput << ": " << vecOut.size() << " bytes ("
              << (request.headerId
                      ? std::to_string(IMAGE_HEADER_SIZE) + "-byte image header for device " +
                            std::to_string(*request.headerId) + " and "
                      : std::string())
              << panel.pszName << " data block"
              << (request.panelOptions.IsDefault() ? ""
                                                   : ", " + PanelOptionsText(request.panelOptions))
              << ")" << std::endl;

    if (request.strPreview)
    {
        std::string strWhy;
        const int nScale = request.previewScale.value_or(1);
        // The preview decodes the encoded block, not the source picture, and scales it by nScale
        // (1 unless given). A 128x128 panel at scale 3 gives a 384x384 PNG.
        if (!WritePreviewPng(
                *request.strPreview,
                ScalePreview(DecodeDataBlock(vecBlock), panel.nWidth, panel.nHeight, nScale),
                panel.nWidth * nScale, panel.nHeight * nScale, &strWhy))
            return run.Fail(CLI_WRITE_FAILED, "preview not written: " + strWhy);
        run.Out() << "wrote " << *request.strPreview << ": the panel's view, " << panel.pszName;
        // Dimensions are printed only when scaled, since at scale 1 the panel's name already gives
        // them.
        if (nScale > 1)
            run.Out() << " at " << nScale << " times (" << panel.nWidth * nScale << "x"
                      << panel.nHeight * nScale << ")";
        run.Out() << std::endl;
    }
    return CLI_OK;
}
