// The general image reader: every picture format Qt's image reader decodes
// (PNG, JPEG, GIF, WebP where its plugin is installed, and the BMP layouts our
// own reader refuses). Only lumivo-cli uses it; a build without Qt has none.
#pragma once

#include "platform/win32.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// True when this build has the general image reader.
bool HasGeneralReader();

// Decodes a picture held in memory (its format told by its contents). On
// success the pixels are 8-bit red, green, blue, top row first, with any
// transparency laid over black (the unlit panel); JPEG orientation tags are
// applied. False with the reader's reason in strWhy otherwise. A picture of
// more than nMaxPixels pixels is refused, from its header where the format
// gives its size there, with its size in nWidth and nHeight.
bool DecodeWithGeneralReader(const BYTE* pData, size_t nSize, std::uint64_t nMaxPixels, int& nWidth,
                             int& nHeight, std::vector<BYTE>& vecRgb, std::string& strWhy);

// The file name extensions of the formats the general reader knows, lower case
// without the dot ("png", "jpg", ...); empty without it.
std::vector<std::string> GeneralReaderExtensions();
