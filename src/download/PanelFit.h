// How a picture is laid on the panel before it is encoded: stretched (the
// module's pictures as they have always been made), fitted inside with a
// background, or filled with its middle; turned beforehand, dithered afterwards.
// All integer arithmetic, so a picture and its options give the same block on
// every machine. With every option at its default the block is the plain
// stretch's, byte for byte.
#pragma once

#include "bitmap/RgbPicture.h"
#include "platform/win32.h"

#include <optional>
#include <string>
#include <vector>

class CPixelBitmap;

enum class PanelFit
{
    Stretch,
    Fit,
    Fill,
};

struct CPanelOptions
{
    PanelFit fit = PanelFit::Stretch;
    int nRotate = 0;        // clockwise degrees: 0, 90, 180 or 270
    DWORD dwBackground = 0; // 0xRRGGBB, where a fitted picture leaves the panel
    bool bDither = false;

    bool IsDefault() const;
    bool operator==(const CPanelOptions&) const = default;
};

// A rectangle in whole pixels.
struct CPanelRect
{
    int nX = 0;
    int nY = 0;
    int nWidth = 0;
    int nHeight = 0;
    bool operator==(const CPanelRect&) const = default;
};

// a * b / c rounded half up, in integers, at least 1 (a, b, c >= 1).
int RoundedRatio(long long a, long long b, long long c);

// Where a w x h picture lands on a W x H panel when fitted: the whole picture,
// its aspect kept, centred (offsets rounded down).
CPanelRect FitTarget(int w, int h, int W, int H);
// The part of a w x h picture that fills a W x H panel: aspect kept, the
// middle kept (offsets rounded down).
CPanelRect FillCut(int w, int h, int W, int H);

// The texts of the options as the command line and the settings write them.
const char* PanelFitName(PanelFit fit);
std::optional<PanelFit> ParsePanelFit(const std::string& str);
// "0", "90", "180" or "270".
std::optional<int> ParseRotation(const std::string& str);
// Six hexadecimal digits, RRGGBB.
std::optional<DWORD> ParseBackground(const std::string& str);
std::string BackgroundText(DWORD dwBackground);
// "fit rotate=90 background=102030 dither": the options away from their
// defaults, in that order; empty for the defaults.
std::string PanelOptionsText(const CPanelOptions& options);

// The picture turned clockwise by nDegrees (0, 90, 180, 270).
CRgbPicture RotatePicture(const CRgbPicture& picture, int nDegrees);

// Turns and lays a picture on a W x H panel as the options say (stretched
// too), each panel pixel taken where the bitmap's nearest-neighbour scaling of
// the turned, cut picture would take it: panel, the panel's picture. From the
// bitmap (a BMP file it read) or from a decoded picture, alike. False without
// a picture or a panel.
bool LayOnPanel(CPixelBitmap& bitmap, int nWidth, int nHeight, const CPanelOptions& options,
                CRgbPicture& panel);
bool LayOnPanel(const CRgbPicture& picture, int nWidth, int nHeight, const CPanelOptions& options,
                CRgbPicture& panel);

// Encodes a panel picture (top row first) into its data block: each
// channel's low bits dropped, or with bDither Floyd-Steinberg dithered
// (EncodeDitheredBlock).
void EncodePanelBlock(const CRgbPicture& panel, bool bDither, BYTE* pBlock);

// The two bytes of one pixel in the data block: 5 bits of red, 6 of green, 5
// of blue, high byte first.
inline void PutRgb565(unsigned nRed5, unsigned nGreen6, unsigned nBlue5, BYTE* pOut)
{
    pOut[0] = static_cast<BYTE>(nRed5 << 3 | nGreen6 >> 3);
    pOut[1] = static_cast<BYTE>((nGreen6 & 7) << 5 | nBlue5);
}

// Encodes a panel picture (top row first) into its data block, Floyd-Steinberg
// dithered: rows from the top, left to right, per channel a pixel's value plus
// floor(accumulated / 16) clamped to 0-255, quantised to its top bits, its
// error against the quantised value widened back spread 7/16 right, 3/16
// below left, 5/16 below, 1/16 below right.
void EncodeDitheredBlock(const CRgbPicture& picture, BYTE* pBlock);
