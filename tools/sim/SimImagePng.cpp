// PNG writing through Qt's image class; the only Qt use of the module's library.
// QImage saves PNG without an application object, on any thread.
#include "SimImage.h"

#include <QImage>
#include <QString>

#include <cstdio>

bool WriteRgbPng(const std::string& strPath, const std::vector<std::uint8_t>& vecRgb, int nWidth,
                 int nHeight)
{
    if (nWidth <= 0 || nHeight <= 0 ||
        vecRgb.size() < static_cast<std::size_t>(nWidth) * static_cast<std::size_t>(nHeight) * 3)
        return false;
    QImage image(vecRgb.data(), nWidth, nHeight, nWidth * 3, QImage::Format_RGB888);
    // Write to a side file and rename, so a viewer never sees half a picture.
    const QString strFinal = QString::fromStdString(strPath);
    const QString strTemp = strFinal + QStringLiteral(".part");
    if (!image.save(strTemp, "PNG"))
        return false;
    return std::rename(strTemp.toLocal8Bit().constData(), strFinal.toLocal8Bit().constData()) == 0;
}
