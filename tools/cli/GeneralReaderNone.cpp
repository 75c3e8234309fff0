// Builds without Qt read BMP files through our own reader only.
#include "GeneralReader.h"

bool HasGeneralReader()
{
    return false;
}

bool DecodeWithGeneralReader(const BYTE*, size_t, std::uint64_t, int&, int&, std::vector<BYTE>&,
                             std::string& strWhy)
{
    strWhy = "this build reads BMP files only (built without Qt)";
    return false;
}

std::vector<std::string> GeneralReaderExtensions()
{
    return {};
}
