// Builds without Qt write no PNG files (the .bin files and frames.jsonl remain).
#include "SimImage.h"

bool WriteRgbPng(const std::string&, const std::vector<std::uint8_t>&, int, int)
{
    return false;
}
