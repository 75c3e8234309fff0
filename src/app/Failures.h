// Why a picture the control panel was asked to send cannot be sent, in words a
// user can act on (why a port does not open: serial/PortFailure.h).
// The texts go to a tooltip, the trace or the download's message box; the
// status texts themselves stay as they are. No Qt.
#pragma once

#include "download/DeviceImage.h"

#include <string>

// Why a picture gave nothing to send. source is what EncodeImage said;
// pszLoadFailure the bitmap's LastLoadFailure() (may be null).
std::string PictureFailure(const std::string& strPath, ImageSource source,
                           const char* pszLoadFailure);
