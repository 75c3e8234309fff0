// The general image reader on QImageReader, which needs no application object.
#include "GeneralReader.h"

#include "platform/trace.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <limits>

namespace
{
// The image plugins report on Qt's message channel ("libpng error: ..."); the
// tool says one line per failure itself, so their words go to the trace.
void QtMessagesToTrace(QtMsgType, const QMessageLogContext&, const QString& strMessage)
{
    Trace("QImageReader - %s\n", strMessage.toLocal8Bit().constData());
}
} // namespace

bool HasGeneralReader()
{
    return true;
}

bool DecodeWithGeneralReader(const BYTE* pData, size_t nSize, std::uint64_t nMaxPixels, int& nWidth,
                             int& nHeight, std::vector<BYTE>& vecRgb, std::string& strWhy)
{
    if (nSize > static_cast<size_t>(std::numeric_limits<qsizetype>::max()))
    {
        strWhy = "file too large";
        return false;
    }
    static const QtMessageHandler s_previous = qInstallMessageHandler(&QtMessagesToTrace);
    (void)s_previous;
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(pData),
                                               static_cast<qsizetype>(nSize));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // A photo is shown the way up its camera recorded.
    reader.setAutoTransform(true);
    // The size from the header, before any pixel is decoded.
    const auto tooLarge = [&](QSize size)
    {
        return size.isValid() && static_cast<std::uint64_t>(size.width()) *
                                         static_cast<std::uint64_t>(size.height()) >
                                     nMaxPixels;
    };
    if (const QSize size = reader.size(); tooLarge(size))
    {
        nWidth = size.width();
        nHeight = size.height();
        strWhy = "too many pixels";
        return false;
    }
    // A format that does not tell its size first is held to the same bound as
    // it decodes (4 bytes a pixel, in MiB, as the reader counts).
    reader.setAllocationLimit(static_cast<int>(std::min<std::uint64_t>(
        (nMaxPixels * 4 + (1u << 20) - 1) >> 20, std::numeric_limits<int>::max())));
    QImage image = reader.read();
    if (image.isNull())
    {
        strWhy = reader.errorString().toStdString();
        return false;
    }
    // Premultiplied pixels are the picture laid over black.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
    {
        strWhy = "out of memory";
        return false;
    }
    nWidth = image.width();
    nHeight = image.height();
    if (tooLarge(image.size()))
    {
        strWhy = "too many pixels";
        return false;
    }
    vecRgb.resize(static_cast<size_t>(nWidth) * static_cast<size_t>(nHeight) * 3);
    BYTE* pOut = vecRgb.data();
    for (int y = 0; y < nHeight; ++y)
    {
        const QRgb* pRow = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < nWidth; ++x)
        {
            *pOut++ = static_cast<BYTE>(qRed(pRow[x]));
            *pOut++ = static_cast<BYTE>(qGreen(pRow[x]));
            *pOut++ = static_cast<BYTE>(qBlue(pRow[x]));
        }
    }
    return true;
}

std::vector<std::string> GeneralReaderExtensions()
{
    std::vector<std::string> vec;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        vec.push_back(format.toLower().toStdString());
    return vec;
}
