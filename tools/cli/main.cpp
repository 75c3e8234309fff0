// lumivo-cli: see Cli.h and the README's "Command-line tool".
#include "Cli.h"

#include <cstdlib>
#include <iostream>
#include <unistd.h>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    CliOptions options;
    options.bTerminal = ::isatty(STDOUT_FILENO) == 1;
    // For tests of the program itself: a reply wait that only the stop event
    // ends. Digits only; anything else keeps the control panel's 3000 ms.
    if (const char* psz = std::getenv("LUMIVO_REPLY_SILENCE_MS");
        psz && *psz && std::string(psz).find_first_not_of("0123456789") == std::string::npos &&
        std::string(psz).size() <= 9)
        options.timing.dwReplySilenceMs = static_cast<DWORD>(std::strtoul(psz, nullptr, 10));
    const int nExit = CliMain(args, std::cout, std::cerr, options);
    std::cout.flush();
    return nExit;
}
