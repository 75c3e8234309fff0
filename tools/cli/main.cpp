// lumivo-cli: see Cli.h and the README's "Command-line tool".
#include "Cli.h"

#include <iostream>
#include <unistd.h>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    CliOptions options;
    options.bTerminal = ::isatty(STDOUT_FILENO) == 1;
    const int nExit = CliMain(args, std::cout, std::cerr, options);
    std::cout.flush();
    return nExit;
}
