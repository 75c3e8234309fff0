/*
 * Works out how a picture lands on a panel and encodes the result. Integer rectangle arithmetic
 * gives the fit and fill geometry, and text helpers parse and print the options. LayOut samples
 * every panel pixel straight from the source, a bitmap's bottom-up rows or a decoded RGB picture,
 * through per-axis nearest-sample tables. The panel picture then goes to the plain RGB565 encoder
 * or to the Floyd-Steinberg one.
 */
#include "download/PanelFit.h"

#include "bitmap/PixelBitmap.h"

#include <algorithm>
#include <cstdio>

bool CPanelOptions::IsDefault() const
{
    // Uses the defaulted operator==, so any field added to the struct is compared here with no
    // change to this code.
    return *this == CPanelOptions{};
}

int RoundedRatio(long long a, long long b, long long c)
{
    // Adding c before dividing by 2c rounds half up: a=64, b=96, c=100 gives (12288+100)/200 = 61
    // for an exact 61.44. The floor of 1 keeps a very thin picture at least one pixel across.
    return static_cast<int>(std::max((2 * a * b + c) / (2 * c), 1LL));
}

CPanelRect FitTarget(int w, int h, int W, int H)
{
    CPanelRect rect;
    // Aspects are compared by cross-multiplying in 64 bits. Example: 200x100 on 96x64 gives 12800
    // >= 9600, so the width is 96 and the height is RoundedRatio(100, 96, 200) = 19400/400 = 48,
    // with nY = (64-48)/2 = 8.
    if (static_cast<long long>(w) * H >= static_cast<long long>(h) * W)
    {
        rect.nWidth = W;
        rect.nHeight = RoundedRatio(h, W, w);
    }
    else
    {
        rect.nWidth = RoundedRatio(w, H, h);
        rect.nHeight = H;
    }
    rect.nX = (W - rect.nWidth) / 2;
    rect.nY = (H - rect.nHeight) / 2;
    return rect;
}

CPanelRect FillCut(int w, int h, int W, int H)
{
    CPanelRect rect;
    // Each side is cut to what the panel's aspect asks of the other side, capped at the picture's
    // own size. Example: 200x100 on 96x64 gives width min(200, 150) and height min(100, 133), so
    // the middle 150x100 is kept with nX = 25.
    rect.nWidth = std::min(w, RoundedRatio(h, W, H));
    rect.nHeight = std::min(h, RoundedRatio(w, H, W));
    rect.nX = (w - rect.nWidth) / 2;
    rect.nY = (h - rect.nHeight) / 2;
    return rect;
}

const char* PanelFitName(PanelFit fit)
{
    switch (fit)
    {
    case PanelFit::Fit:
        return "fit";
    case PanelFit::Fill:
        return "fill";
    default:
        return "stretch";
    }
}

std::optional<PanelFit> ParsePanelFit(const std::string& str)
{
    // Parsing goes through the names PanelFitName gives, so printing and parsing agree; the match
    // is case-sensitive.
    for (PanelFit fit : {PanelFit::Stretch, PanelFit::Fit, PanelFit::Fill})
        if (str == PanelFitName(fit))
            return fit;
    return std::nullopt;
}

std::optional<int> ParseRotation(const std::string& str)
{
    for (int nDegrees : {0, 90, 180, 270})
        if (str == std::to_string(nDegrees))
            return nDegrees;
    return std::nullopt;
}

std::optional<DWORD> ParseBackground(const std::string& str)
{
    // Exactly six digits are required, so the value never exceeds 0xFFFFFF; both letter cases are
    // accepted.
    if (str.size() != 6)
        return std::nullopt;
    DWORD dwValue = 0;
    for (char c : str)
    {
        int nDigit;
        if (c >= '0' && c <= '9')
            nDigit = c - '0';
        else if (c >= 'a' && c <= 'f')
            nDigit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            nDigit = c - 'A' + 10;
        else
            return std::nullopt;
        dwValue = dwValue << 4 | static_cast<DWORD>(nDigit);
    }
    return dwValue;
}

std::string BackgroundText(DWORD dwBackground)
{
    char sz[8];
    // Only the low 24 bits are printed, as six upper-case digits; sz holds those six plus the
    // terminator.
    std::snprintf(sz, sizeof sz, "%06X", static_cast<unsigned>(dwBackground & 0xFFFFFF));
    return sz;
}

std::string PanelOptionsText(const CPanelOptions& options)
{
    std::string str;
    auto add = [&](const std::string& strWord)
    {
        if (!str.empty())
            str += ' ';
        str += strWord;
    };
    if (options.fit != PanelFit::Stretch)
        add(PanelFitName(options.fit));
    if (options.nRotate != 0)
        add("rotate=" + std::to_string(options.nRotate));
    if (options.dwBackground != 0)
        add("background=" + BackgroundText(options.dwBackground));
    if (options.bDither)
        add("dither");
    return str;
}

CRgbPicture RotatePicture(const CRgbPicture& picture, int nDegrees)
{
    const int w = picture.nWidth, h = picture.nHeight;
    if (nDegrees != 90 && nDegrees != 180 && nDegrees != 270)
        return picture;
    CRgbPicture turned;
    turned.nWidth = nDegrees == 180 ? w : h;
    turned.nHeight = nDegrees == 180 ? h : w;
    turned.vecRgb.resize(picture.vecRgb.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // Where source pixel (x, y) lands once turned clockwise.
            int nx, ny;
            // For 90 degrees a 4x2 picture becomes 2x4, and source (0,0) lands at (1,0): the
            // top-left corner goes to the top-right.
            if (nDegrees == 90)
                nx = h - 1 - y, ny = x;
            else if (nDegrees == 180)
                nx = w - 1 - x, ny = h - 1 - y;
            else
                nx = y, ny = w - 1 - x;
            const BYTE* pIn = &picture.vecRgb[3 * (static_cast<size_t>(y) * w + x)];
            BYTE* pOut = &turned.vecRgb[3 * (static_cast<size_t>(ny) * turned.nWidth + nx)];
            std::copy(pIn, pIn + 3, pOut);
        }
    return turned;
}

namespace
{
// Lays a w0 x h0 picture on the panel; rgbAt(sx, sy) gives source pixel (sx,
// sy), rows from the top, as red, green, blue.
template <class RgbAt>
void LayOut(int w0, int h0, RgbAt rgbAt, int nWidth, int nHeight, const CPanelOptions& options,
            CRgbPicture& panel)
{
    // The turned, cut picture is never made: each panel pixel is taken from
    // the source where the bitmap's scaling of that picture would take it, so
    // only panel-sized memory is touched (fresh pages are dear) and the result
    // is the same.
    const bool bSideways = options.nRotate == 90 || options.nRotate == 270;
    // w and h are the turned picture's size; a quarter turn swaps them before fit or fill is
    // worked out.
    const int w = bSideways ? h0 : w0, h = bSideways ? w0 : h0;
    CPanelRect part{0, 0, w, h};              // of the turned picture
    CPanelRect target{0, 0, nWidth, nHeight}; // on the panel
    if (options.fit == PanelFit::Fill)
        part = FillCut(w, h, nWidth, nHeight);
    else if (options.fit == PanelFit::Fit)
        target = FitTarget(w, h, nWidth, nHeight);
    // One table per axis maps each target column or row to an offset inside the part; the column
    // table is shared by every row.
    const std::vector<LONG> columns = CPixelBitmap::NearestSamples(part.nWidth, target.nWidth);
    const std::vector<LONG> rows = CPixelBitmap::NearestSamples(part.nHeight, target.nHeight);

    panel.nWidth = nWidth;
    panel.nHeight = nHeight;
    panel.vecRgb.resize(3 * static_cast<size_t>(nWidth) * nHeight);
    const BYTE background[3] = {static_cast<BYTE>(options.dwBackground >> 16),
                                static_cast<BYTE>(options.dwBackground >> 8),
                                static_cast<BYTE>(options.dwBackground)};
    // The background is painted only when the fitted target is smaller than the panel; stretch and
    // fill always cover every pixel.
    if (target.nWidth != nWidth || target.nHeight != nHeight)
        for (size_t i = 0; i < panel.vecRgb.size(); i += 3)
            std::copy(background, background + 3, panel.vecRgb.begin() + static_cast<ptrdiff_t>(i));
    for (int r = 0; r < target.nHeight; ++r)
    {
        // Scaling counts rows from the bottom, in the target and in the part.
        const int y = part.nY + part.nHeight - 1 - rows[target.nHeight - 1 - r];
        BYTE* pOut = &panel.vecRgb[3 * (static_cast<size_t>(target.nY + r) * nWidth + target.nX)];
        for (int c = 0; c < target.nWidth; ++c, pOut += 3)
        {
            const int x = part.nX + columns[c];
            // Turned pixel (x, y) is source pixel (sx, sy), rows from the top.
            int sx = x, sy = y;
            // This is the inverse of RotatePicture's mapping. For 90 degrees on a 4x2 source,
            // turned (1,0) reads source (0, 2-1-1) = (0,0), matching RotatePicture's forward step.
            if (options.nRotate == 90)
                sx = y, sy = h0 - 1 - x;
            else if (options.nRotate == 180)
                sx = w0 - 1 - x, sy = h0 - 1 - y;
            else if (options.nRotate == 270)
                sx = w0 - 1 - y, sy = x;
            rgbAt(sx, sy, pOut);
        }
    }
}
} // namespace

bool LayOnPanel(CPixelBitmap& bitmap, int nWidth, int nHeight, const CPanelOptions& options,
                CRgbPicture& panel)
{
    if (!bitmap.HasBits() || nWidth < 1 || nHeight < 1)
        return false;
    const BYTE* pBits = bitmap.Bits();
    if (!pBits)
        return false;
    const int w0 = bitmap.Width(), h0 = bitmap.Height();
    const size_t nStride = static_cast<size_t>(bitmap.Stride());
    const size_t nPixel = static_cast<size_t>(bitmap.BytesPerPixel());
    // The bitmap's rows run from the bottom, its pixels blue, green, red.
    LayOut(
        w0, h0,
        [=](int sx, int sy, BYTE* pOut)
        {
            // Row sy counted from the top is stored h0-1-sy rows from the start; the stride steps
            // over any row padding.
            const BYTE* pIn = pBits + static_cast<size_t>(h0 - 1 - sy) * nStride + sx * nPixel;
            pOut[0] = pIn[2];
            pOut[1] = pIn[1];
            pOut[2] = pIn[0];
        },
        nWidth, nHeight, options, panel);
    return true;
}

bool LayOnPanel(const CRgbPicture& picture, int nWidth, int nHeight, const CPanelOptions& options,
                CRgbPicture& panel)
{
    // The buffer must hold exactly three bytes a pixel, because the sampling lambda indexes it
    // without further checks.
    if (picture.nWidth < 1 || picture.nHeight < 1 || nWidth < 1 || nHeight < 1 ||
        picture.vecRgb.size() != 3 * static_cast<size_t>(picture.nWidth) * picture.nHeight)
        return false;
    const BYTE* pRgb = picture.vecRgb.data();
    const size_t nRow = 3 * static_cast<size_t>(picture.nWidth);
    LayOut(
        picture.nWidth, picture.nHeight,
        [=](int sx, int sy, BYTE* pOut) {
            std::copy_n(pRgb + static_cast<size_t>(sy) * nRow + 3 * static_cast<size_t>(sx), 3,
                        pOut);
        },
        nWidth, nHeight, options, panel);
    return true;
}

void EncodePanelBlock(const CRgbPicture& panel, bool bDither, BYTE* pBlock)
{
    if (bDither)
    {
        EncodeDitheredBlock(panel, pBlock);
        return;
    }
    const size_t nPixels = static_cast<size_t>(panel.nWidth) * panel.nHeight;
    const BYTE* pIn = panel.vecRgb.data();
    for (size_t i = 0; i < nPixels; ++i, pIn += 3, pBlock += 2)
        PutRgb565(pIn[0] >> 3, pIn[1] >> 2, pIn[2] >> 3, pBlock);
}

void EncodeDitheredBlock(const CRgbPicture& picture, BYTE* pBlock)
{
    const int w = picture.nWidth;
    // Errors in sixteenths, per channel; a column of margin on each side takes
    // what would fall off the picture's edges.
    std::vector<int> vecThis(3 * static_cast<size_t>(w + 2), 0);
    std::vector<int> vecNext(vecThis.size(), 0);
    static constexpr int s_nBits[3] = {5, 6, 5};
    for (int y = 0; y < picture.nHeight; ++y)
    {
        for (int x = 0; x < w; ++x)
        {
            unsigned nQuantised[3];
            for (int c = 0; c < 3; ++c)
            {
                const size_t i = 3 * static_cast<size_t>(x + 1) + c;
                const int nValue = std::clamp(
                    picture.vecRgb[3 * (static_cast<size_t>(y) * w + x) + c] + (vecThis[i] >> 4), 0,
                    255);
                const int nBits = s_nBits[c];
                const unsigned nTop = static_cast<unsigned>(nValue) >> (8 - nBits);
                // The top bits are widened back to 8 by repeating them. Red 200 gives nTop 25,
                // widened to 200|6 = 206, so nError is -6: the error is measured against the
                // widened value, not the truncated one.
                const int nWide = static_cast<int>(nTop << (8 - nBits) | nTop >> (2 * nBits - 8));
                const int nError = nValue - nWide;
                // The error is spread in sixteenths. The -6 above adds -42 to the pixel on the
                // right, which the >>4 applies as -3 (the shift floors).
                vecThis[i + 3] += 7 * nError;
                vecNext[i - 3] += 3 * nError;
                vecNext[i] += 5 * nError;
                vecNext[i + 3] += nError;
                nQuantised[c] = nTop;
            }
            PutRgb565(nQuantised[0], nQuantised[1], nQuantised[2],
                      pBlock + 2 * (static_cast<size_t>(y) * w + x));
        }
        vecThis.swap(vecNext);
        std::fill(vecNext.begin(), vecNext.end(), 0);
    }
}
