// PNG writing through QImage, which needs no application object.
#include "Preview.h"

#include <QImage>
#include <QString>

bool WritePreviewPng(const std::string& strPath, const std::vector<std::uint8_t>& vecRgb,
                     int nWidth, int nHeight, std::string* pstrWhy)
{
    // The QImage uses vecRgb's buffer without copying it, with rows of exactly nWidth*3 bytes.
    // vecRgb must therefore hold nWidth*nHeight*3 bytes and outlive the save.
    QImage image(vecRgb.data(), nWidth, nHeight, nWidth * 3, QImage::Format_RGB888);
    if (image.save(QString::fromStdString(strPath), "PNG"))
        return true;
    if (pstrWhy)
        *pstrWhy = "cannot write " + strPath;
    return false;
}
