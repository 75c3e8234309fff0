// PNG files of 8-bit RGB pixels (lumivo-cli's --preview), through libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// True when this build writes PNG files.
bool CanWritePng();

// Writes nWidth x nHeight pixels of 8-bit red, green, blue, top row first.
// False with the reason in strWhy when it cannot.
bool WritePngFile(const std::string& strPath, const std::vector<std::uint8_t>& vecRgb, int nWidth,
                  int nHeight, std::string& strWhy);
