// Pictures compiled into the program: the application icon (resource 128)
// and bitmaps by resource id.
#pragma once

#include "widgets/WinUi.h"

#include <QIcon>
#include <QPixmap>
#include <QString>

// ":/res/bitmap/<id>.bmp": where a bitmap resource is found.
QString BitmapResourcePath(UINT nID);
// The application icon with its 16x16 and 32x32 pictures.
QIcon LoadAppIcon();
// One picture of the icon, 16 or 32 pixels square.
QPixmap LoadAppIconPixmap(int nSize);
