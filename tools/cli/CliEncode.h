// lumivo-cli and pictures: whether a file can be read, its encoding for a
// panel, and `encode` (the data block to a file, with a PNG preview).
#pragma once

#include "CliPicture.h"
#include "CliRun.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// Reads a picture file for a command. CLI_OK (a BMP handed to the general
// reader is said on one line), or exit 5 said when it cannot be used.
int LoadPicture(const CCliRun& run, const std::string& strPath, CliPicture& picture);
// The same for a picture file opened already.
int LoadPicture(const CCliRun& run, CliPictureFile& file, CliPicture& picture);

// The data block of a picture for a panel, as the control panel's sender
// encodes it. CLI_OK, or exit 5 said when it cannot be encoded.
int EncodeForPanel(const CCliRun& run, const CliPicture& picture, const PanelInfo& panel,
                   std::vector<BYTE>& vecBlock, const CPanelOptions& options);

// A picture's block for each panel it may go to: the given one, else every
// panel (no module is identified before every picture is encoded). Nothing
// for a panel it cannot be encoded for. Encoded as soon as a picture is read,
// so that a run keeps blocks (at most 32 KiB each), never decoded pictures.
using PanelBlocks = std::map<DeviceType, std::optional<std::vector<BYTE>>>;
PanelBlocks EncodeForPanels(const CliPicture& picture, std::optional<DeviceType> panel,
                            const CPanelOptions& options);

// The line that says a picture could not be encoded for a panel.
std::string NotEncodedLine(const std::string& strPath, const PanelInfo& panel);

// `encode FILE -o OUT [--header-id N] [--preview PNG]`.
int RunEncode(CCliRun& run);
