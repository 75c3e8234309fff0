// Font-size conversions between points and display pixels.
#pragma once

// The primary screen's logical vertical resolution in pixels per inch (96
// when there is no screen).
int LogPixelsY();

// |pixels x 72 / dpi|, e.g. 12 for 16 and for -16 at 96 dpi.
int PixelsToPoints(int nPixels);
int PixelsToPoints(int nPixels, int nDpi);
// -(points x dpi / 72): a negative LOGFONT height, e.g. -16 for 12 at 96 dpi.
int PointsToPixels(int nPoints);
int PointsToPixels(int nPoints, int nDpi);
