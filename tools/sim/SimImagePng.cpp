// PNG writing through Qt's image class; the only Qt use of the module's library.
// QImage saves PNG without an application object, on any thread.
#include "SimImage.h"

#include "platform/atomicfile.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

bool WriteRgbPng(const std::string& strPath, const std::vector<std::uint8_t>& vecRgb, int nWidth,
                 int nHeight)
{
    if (nWidth <= 0 || nHeight <= 0 ||
        vecRgb.size() < static_cast<std::size_t>(nWidth) * static_cast<std::size_t>(nHeight) * 3)
        return false;
    QImage image(vecRgb.data(), nWidth, nHeight, nWidth * 3, QImage::Format_RGB888);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return false;
    // Through a fresh side file that takes the name at once: a viewer never sees
    // half a picture, and a link planted under the name is replaced, not followed.
    CAtomicFile file;
    return file.Create(strPath) &&
           file.Write(bytes.constData(), static_cast<std::size_t>(bytes.size())) && file.Commit();
}
