// Why something the control panel was asked to use cannot be used, in words a
// user can act on: a port that does not open, a picture that cannot be sent.
// The texts go to a tooltip, the trace or the download's message box; the
// status texts themselves stay as they are. No Qt.
#pragma once

#include "download/DeviceImage.h"

#include <string>

// Why the port could not be opened: not found (with where the name points),
// permission denied (with the device's group and the command that joins it),
// busy (another program has it open), or the open's error code.
std::string PortOpenFailure(const std::string& strPort);

// Why a picture gave nothing to send. source is what EncodeImage said;
// pszLoadFailure the bitmap's LastLoadFailure() (may be null).
std::string PictureFailure(const std::string& strPath, ImageSource source,
                           const char* pszLoadFailure);
