// lumivo-cli run in-process for the tests of tests/cli: the exit code and what
// it wrote, and the small file helpers those tests share.
#pragma once

#include "Cli.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

struct CliResult
{
    int nExit = -1;
    std::string strOut;
    std::string strErr;
};

inline CliResult RunCliInProcess(const std::vector<std::string>& args,
                                 const CliOptions& options = {})
{
    std::ostringstream out, err;
    CliResult result;
    result.nExit = CliMain(args, out, err, options);
    result.strOut = out.str();
    result.strErr = err.str();
    return result;
}

inline std::vector<std::uint8_t> ReadFileBytes(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}
