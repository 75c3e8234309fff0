// Builds without libpng write no PNG files.
#include "pictures/PngWriter.h"

bool CanWritePng()
{
    return false;
}

bool WritePngFile(const std::string&, const std::vector<std::uint8_t>&, int, int,
                  std::string& strWhy)
{
    strWhy = "this build writes no PNG files";
    return false;
}
