// The --preview picture of `encode`: a PNG of the data block as the panel
// shows it, written with libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes 8-bit RGB pixels, top row first, as a PNG file. False (with the reason
// in *pstrWhy) when it cannot.
bool WritePreviewPng(const std::string& strPath, const std::vector<std::uint8_t>& vecRgb,
                     int nWidth, int nHeight, std::string* pstrWhy);

// The pixels nScale times as wide and high, each pixel a square of nScale x
// nScale, so the panel's own pixels stay sharp.
std::vector<std::uint8_t> ScalePreview(const std::vector<std::uint8_t>& vecRgb, int nWidth,
                                       int nHeight, int nScale);
