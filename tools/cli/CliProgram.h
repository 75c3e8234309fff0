// `program MANIFEST`: the manifest's pictures into their slots on every port
// given, all ports at once (one thread and one protocol object a port), with a
// table of what each module got and, with --record, one JSON line per stored
// slot.
#pragma once

#include "CliRecord.h"
#include "CliRun.h"

int RunProgram(CCliRun& run);
