/*
 * Maps bitmap ids to compiled-resource paths and assembles the application icon from its sized
 * pictures.
 */
#include "widgets/Resources.h"

#include "resource.h"

QString BitmapResourcePath(UINT nID)
{
    return QStringLiteral(":/res/bitmap/%1.bmp").arg(nID);
}

QPixmap LoadAppIconPixmap(int nSize)
{
    // Size 16 names "<id>_16.png".
    return QPixmap(QStringLiteral(":/res/icon/%1_%2.png").arg(IDR_MAINFRAME).arg(nSize));
}

QIcon LoadAppIcon()
{
    QIcon icon;
    for (int nSize : {16, 32})
        icon.addPixmap(LoadAppIconPixmap(nSize));
    return icon;
}
