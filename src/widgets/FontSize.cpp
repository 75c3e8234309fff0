/*
 * Reads the primary screen's dpi and converts font sizes at that dpi or at a given one.
 */
#include "widgets/FontSize.h"

#include "platform/win32.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdlib>

int LogPixelsY()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 96;
    // Rounded to the nearest whole dpi; a result of zero or less also falls back to 96.
    const int nDpi = static_cast<int>(screen->logicalDotsPerInchY() + 0.5);
    return nDpi > 0 ? nDpi : 96;
}

int PixelsToPoints(int nPixels, int nDpi)
{
    return std::abs(MulDiv(nPixels, 72, nDpi));
}
int PixelsToPoints(int nPixels)
{
    return PixelsToPoints(nPixels, LogPixelsY());
}
int PointsToPixels(int nPoints, int nDpi)
{
    return -MulDiv(nPoints, nDpi, 72);
}
int PointsToPixels(int nPoints)
{
    return PointsToPixels(nPoints, LogPixelsY());
}
