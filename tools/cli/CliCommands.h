// lumivo-cli's commands to the module: identification, show, brightness,
// panel on and off, and the stop event for another process's wait.
#pragma once

#include "CliRun.h"

// The identification of Connect: the info frame, then the model table. On
// success nType is the panel type; otherwise the failure is said (exit 4, or 7
// when the frame could not be written).
int Identify(CCliRun& run, DeviceType& nType);

// `info`: model, firmware and panel of the module.
int RunInfo(CCliRun& run);
// `show N`: the picture number checked as DISPLAY checks it (against --panel).
int RunShow(CCliRun& run, const std::string& strNumber);
// `bright N`: 0 to 15.
int RunBright(CCliRun& run, const std::string& strLevel);
// `on`, `off`.
int RunPanel(CCliRun& run, bool bOn);
// `stop-wait`: signals the stop event.
int RunStopWait(CCliRun& run);
