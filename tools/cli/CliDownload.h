// lumivo-cli's downloads: a picture, or every BMP of a folder into consecutive
// slots, sent the way the control panel's senders send them, then stored; or
// with --dry-run, the plan and its time on the wire.
#pragma once

#include "CliRun.h"

// `download FILE SLOT` and `download --folder DIR --first-slot N [--dry-run]`.
int RunDownload(CCliRun& run);
