/*
 * Writes picture files for the browsing tests: solid-colour RGB32 images, BMP files saved through
 * Qt, raw byte files, and a file that starts like a BMP but cannot be read.
 */
#include "Pictures.h"

#include <QFile>

QImage SolidPicture(int nWidth, int nHeight, const QColor& colour)
{
    QImage picture(nWidth, nHeight, QImage::Format_RGB32);
    picture.fill(colour);
    return picture;
}

bool WriteBmp(const QString& strPath, const QImage& picture)
{
    return picture.save(strPath, "BMP");
}

bool WriteBytes(const QString& strPath, const QByteArray& bytes)
{
    QFile file(strPath);
    // True only when the file opens and every byte is written; a short write counts as failure.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool WriteDamagedBmp(const QString& strPath)
{
    // The signature, then a header cut short and noise.
    return WriteBytes(strPath, QByteArrayLiteral("BM\x10\x00\x00\x00") + "not a picture at all");
}
