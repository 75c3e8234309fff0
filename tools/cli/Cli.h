// lumivo-cli: the module from the command line. The command logic lives in
// this library so that the tests run it in-process against a simulated module.
#pragma once

#include "download/Outcome.h"
#include "protocol/Protocol.h"

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

// How many modules program --station programs at once; those plugged beyond
// wait their turn. The work is the serial line's, not the processor's (every
// picture is encoded before the first module), so this bounds threads and
// open ports, not cores: a 16-port hub's worth.
inline constexpr size_t STATION_MODULES_AT_ONCE = 16;

struct CliOptions
{
    // Standard output is a terminal: a download draws a progress bar instead of
    // one line per step.
    bool bTerminal = false;
    // The program runs with the defaults; tests shorten the limits where a
    // time-out is expected.
    ProtocolTiming timing{};
    // program --station: modules programmed at once (tests make it small).
    size_t nStationModules = STATION_MODULES_AT_ONCE;
};

// Runs one command line (without the program name). Results go to out, failures
// to err as one line each; the result is the exit code.
int CliMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const CliOptions& options = {});
