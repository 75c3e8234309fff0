// lumivo-cli and pictures: whether a file can be read, its encoding for a
// panel, and `encode` (the data block to a file, with a PNG preview).
#pragma once

#include "CliRun.h"

#include <optional>
#include <string>
#include <vector>

// Why a picture file cannot be loaded, or nothing when it can.
std::optional<std::string> PictureRefusal(const std::string& strPath);

// The data block of a picture for a panel, as the control panel's sender
// encodes it. CLI_OK, or exit 5 said when it cannot be encoded.
int EncodeForPanel(const CCliRun& run, const std::string& strPath, const PanelInfo& panel,
                   std::vector<BYTE>& vecBlock);

// `encode FILE -o OUT [--header-id N] [--preview PNG]`.
int RunEncode(CCliRun& run);
