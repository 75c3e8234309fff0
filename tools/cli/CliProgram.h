// `program MANIFEST`: the manifest's pictures into their slots on every port
// given, all ports at once (one thread and one protocol object a port), with a
// table of what each module got and, with --record, one JSON line per stored
// slot.
#pragma once

#include "CliRecord.h"
#include "CliRun.h"

int RunProgram(CCliRun& run);

// Station mode: the manifest read, checked and encoded once, then each module
// as it comes.

namespace cli_program
{
struct Manifest;
}

// Reads, checks and encodes the manifest, as program does before it opens a
// port (its problems said on run's streams), into manifest. CLI_OK or
// program's exit code.
int ReadProgramManifest(CCliRun& run, cli_program::Manifest& manifest);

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

// program on the request's one port with the manifest read before, its lines
// on run's streams. Safe to run for several modules at once on one manifest.
ModuleResult ProgramModule(CCliRun& run, const cli_program::Manifest& manifest);
