// Picture files for the image-browsing tests.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>

#include <ostream>

// A picture of one colour.
QImage SolidPicture(int nWidth, int nHeight, const QColor& colour);
// Writes the picture as a 24-bit BMP file; false when it cannot.
bool WriteBmp(const QString& strPath, const QImage& picture);
// Writes raw bytes; false when it cannot.
bool WriteBytes(const QString& strPath, const QByteArray& bytes);
// A file named like a BMP picture that no reader can read.
bool WriteDamagedBmp(const QString& strPath);

// Strings in test failures as text.
inline void PrintTo(const QString& str, std::ostream* pOut)
{
    *pOut << '"' << str.toStdString() << '"';
}
