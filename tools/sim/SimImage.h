// Pictures of the simulated module: RGB565 decoding (no Qt) and PNG writing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Decodes a block of 16-bit R5 G6 B5 pixels, high byte first, top row first, into
// nWidth x nHeight pixels of 8-bit R, G, B (3 bytes each, top row first). Each
// channel is widened by repeating its top bits (31 -> 255, 63 -> 255), then scaled
// by nNum / nDen (brightness dimming). Pixels the block does not reach stay black.
std::vector<std::uint8_t> DecodeRgb565(const std::vector<std::uint8_t>& vecBlock, int nWidth,
                                       int nHeight, int nNum = 1, int nDen = 1);

// The picture size a block of nBytes stands for: one of the three panel sizes
// when the length is theirs, else nPanelWidth wide with as many rows as the block
// reaches (at least one).
void PictureSizeForBlock(std::size_t nBytes, int nPanelWidth, int& nWidth, int& nHeight);

// Writes 8-bit RGB pixels (3 bytes each, top row first) as a PNG file; false on
// failure or when the build has no image support.
bool WriteRgbPng(const std::string& strPath, const std::vector<std::uint8_t>& vecRgb, int nWidth,
                 int nHeight);
