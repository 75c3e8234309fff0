// `program MANIFEST`: the manifest's pictures into their slots on every port
// given, all ports at once (one thread and one protocol object a port), with a
// table of what each module got and, with --record, one JSON line per stored
// slot.
#pragma once

#include "CliRecord.h"
#include "CliRun.h"

int RunProgram(CCliRun& run);

// Station mode: the manifest checked once, then each module as it comes.

// Reads and checks the manifest, as program does before it opens a port (its
// problems said on run's streams). CLI_OK or program's exit code.
int CheckProgramManifest(CCliRun& run);

// How one module fared: what program's closing table says of it.
struct ModuleResult
{
    int nExit = CLI_OK;
    std::string strModel; // empty: not identified
    std::string strFirmware;
    std::string strPanel; // empty: no panel learnt
    size_t nStored = 0;
    size_t nSlots = 0;
    std::string strFailure; // the first failure, when nExit is not CLI_OK
};

// program on the request's one port, its lines on run's streams.
ModuleResult ProgramModule(CCliRun& run);
