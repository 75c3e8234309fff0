// `slots`: what the slot map says the --port/--id module holds, and the
// senders' note of a slot the module has stored.
#pragma once

#include "CliRun.h"
#include "download/PanelFit.h"

#include <string>
#include <vector>

int RunSlots(CCliRun& run);

// Writes a stored slot to the user's slot map; a damaged map set aside or a
// map that cannot be written is said on the error stream, never fatal.
void RememberSlot(const CCliRun& run, const std::string& strPort, int nDeviceID,
                  const std::string& strSlot, const std::string& strPicturePath,
                  const std::vector<BYTE>& vecBlock, const CPanelOptions& options,
                  const std::string& strPanel);
