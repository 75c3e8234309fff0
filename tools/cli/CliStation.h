// `program MANIFEST --station [--watch DIR]`: a production line's station.
// Waits for serial devices to appear (new entries of /dev/serial/by-id, else
// new ttyUSB/ttyACM nodes of /dev, or new entries of DIR), programs each as
// it appears, several at once, with one result line a module, until Ctrl+C
// (or StopStation); then the totals. Linux only.
#pragma once

#include "CliRun.h"

int RunStation(CCliRun& run);

// Ends a running station once the modules under way are done. Safe from
// any thread and from a signal handler.
void StopStation();
