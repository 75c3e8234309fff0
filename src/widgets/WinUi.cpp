/*
 * Converts between LOGFONT descriptions and QFont both ways. FontFromLogFont takes a negative
 * height as a pixel size and fits a positive cell height by measuring; LogFontFromFont always
 * writes a negative height, turning a point size into pixels with LogPixelsY.
 */
#include "widgets/WinUi.h"

#include "widgets/FontSize.h"

#include <QFontMetrics>

#include <algorithm>
#include <cmath>

QFont FontFromLogFont(const LOGFONT& lf)
{
    QFont font;
    if (!lf.lfFaceName.isEmpty())
        font.setFamilies({lf.lfFaceName});
    if (lf.lfWeight > 0)
        font.setWeight(static_cast<QFont::Weight>(std::clamp<LONG>(lf.lfWeight, 1, 1000)));
    else
        font.setWeight(QFont::Normal);
    font.setItalic(lf.lfItalic != 0);
    font.setUnderline(lf.lfUnderline != 0);
    font.setStrikeOut(lf.lfStrikeOut != 0);
    if (lf.lfHeight < 0)
    {
        font.setPixelSize(-lf.lfHeight);
    }
    else if (lf.lfHeight > 0)
    {
        // A cell height: the largest character size whose ascent + descent fits it.
        const int nCell = lf.lfHeight;
        font.setPixelSize(nCell);
        const int nMeasured = QFontMetrics(font).height();
        // The first guess scales by how far the measured cell overshoots: a cell of 20 measured at
        // 25 gives 20*20/25 = 16; the loops below then step one pixel at a time.
        int nPixels = nMeasured > 0 ? std::max(1, nCell * nCell / nMeasured) : nCell;
        font.setPixelSize(nPixels);
        while (nPixels < nCell && QFontMetrics(font).height() < nCell)
            font.setPixelSize(++nPixels);
        // Ends with a height no taller than the cell, unless the size has reached 1.
        while (nPixels > 1 && QFontMetrics(font).height() > nCell)
            font.setPixelSize(--nPixels);
    }
    return font;
}

LOGFONT LogFontFromFont(const QFont& font)
{
    LOGFONT lf;
    lf.lfFaceName = font.family().left(LF_FACESIZE - 1);
    if (font.pixelSize() > 0)
        lf.lfHeight = -font.pixelSize();
    else
        lf.lfHeight = -static_cast<LONG>(std::lround(font.pointSizeF() * LogPixelsY() / 72.0));
    lf.lfWeight = static_cast<LONG>(font.weight());
    lf.lfItalic = font.italic() ? 1 : 0;
    lf.lfUnderline = font.underline() ? 1 : 0;
    lf.lfStrikeOut = font.strikeOut() ? 1 : 0;
    return lf;
}
