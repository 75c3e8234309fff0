#include "widgets/PreviewReaders.h"

#include "bitmap/LittleEndian.h"
#include "bitmap/PixelBitmap.h"
#include "download/DeviceImage.h"
#include "pictures/Picture.h"
#include "pictures/PictureFile.h"
#include "widgets/Resources.h"

#include "resource.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

namespace
{
// Files above this are not held in memory first, and only our own readers see
// them (see ReadLarge).
constexpr qint64 kMaxInMemory = 64 * 1024 * 1024;

// What the headers of a BMP file say about its pixel rows.
struct BmpLayout
{
    CBmpHeader header;
    bool bBmp = false; // "BM", headers complete, sizes within the limits
    int nRows = 0;
    qsizetype nStride = 0; // bytes a stored row takes, padded to 4

    // An uncompressed file shorter than its rows: Qt would read it and leave
    // the missing rows as whatever memory the picture got.
    bool RowsMissing(qint64 nFileSize) const
    {
        return bBmp && (header.dwCompression == BI_RGB || header.dwCompression == BI_BITFIELDS) &&
               header.file.bfOffBits + nStride * nRows > nFileSize;
    }
};

BmpLayout ReadLayout(const uchar* pFile, qsizetype nSize)
{
    BmpLayout layout;
    layout.header = ParseBmpHeader(pFile, static_cast<size_t>(nSize));
    const CBmpHeader& header = layout.header;
    const qint64 nMax = CPixelBitmap::kMaxSide;
    if (nSize < qsizetype(BMP_MASKS_AT) || !header.IsBmp() || header.nWidth < 1 ||
        header.nWidth > nMax || header.nRows < 1 || header.nRows > nMax || header.nBitCount == 0 ||
        header.nBitCount > 32)
        return layout;
    layout.nRows = static_cast<int>(header.nRows);
    layout.nStride = ((qsizetype(header.nWidth) * header.nBitCount + 31) / 32) * 4;
    layout.bBmp = true;
    return layout;
}

bool ToImage(const CRgbPicture& picture, QImage& image);

// A picture through the picture library, the download's own decoders, with
// transparent parts over the grey level the list asks for.
bool ReadThroughLibrary(const uchar* pFile, qsizetype nSize, QImage& image, BYTE byBackground,
                        const std::stop_token& stop)
{
    CPictureRequest request = PanelPictureRequest();
    request.byBackground = byBackground;
    request.stop = stop;
    CRgbPicture picture;
    if (DecodePicture(pFile, static_cast<size_t>(nSize), picture, request))
        return false;
    return ToImage(picture, image);
}

// A decoded picture as an opaque one, reusing the image's memory when it has
// the size.
bool ToImage(const CRgbPicture& picture, QImage& image)
{
    const int nWidth = picture.nWidth, nHeight = picture.nHeight;
    if (image.width() != nWidth || image.height() != nHeight ||
        image.format() != QImage::Format_RGB32)
        image = QImage(nWidth, nHeight, QImage::Format_RGB32);
    if (image.isNull())
        return false;
    const BYTE* pIn = picture.vecRgb.data();
    for (int y = 0; y < nHeight; ++y)
    {
        auto* pOut = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < nWidth; ++x, pIn += 3)
            pOut[x] = qRgb(pIn[0], pIn[1], pIn[2]);
    }
    return true;
}

// Our bitmap's picture (0x00RRGGBB words, bottom row first) as an opaque one.
bool ReadFromBitmap(CPixelBitmap& bitmap, QImage& image)
{
    const BYTE* pBits = bitmap.Bits();
    const LONG nWidth = bitmap.Width(), nHeight = bitmap.Height();
    if (!pBits || bitmap.BytesPerPixel() != 4 || nWidth < 1 || nHeight < 1)
        return false;
    image = QImage(nWidth, nHeight, QImage::Format_RGB32);
    if (image.isNull())
        return false;
    for (LONG y = 0; y < nHeight; ++y)
    {
        const BYTE* pRow = pBits + size_t(bitmap.Stride()) * size_t(nHeight - 1 - y);
        auto* pOut = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (LONG x = 0; x < nWidth; ++x)
            pOut[x] = 0xFF000000u | GetDword(pRow + 4 * x);
    }
    return true;
}

// True for the files the picture library reads for the list: the formats
// other than BMP, and the BMP layouts our bitmap refuses (which Qt would read
// leaving pixels unwritten). The BMP files our bitmap reads stay with Qt's
// reader, which shows their transparency as the list has always shown it.
bool ForTheLibrary(const uchar* pFile, qsizetype nSize)
{
    const PictureFormat format = SniffPictureFormat(pFile, static_cast<size_t>(nSize));
    if (format != PictureFormat::Bmp)
        return format != PictureFormat::Unknown;
    // From the header alone: our bitmap's verdict.
    return IsOtherBmpLayout(BitmapReaderVerdict(ParseBmpHeader(pFile, static_cast<size_t>(nSize))));
}
} // namespace

bool ReadPlainBmp(const QByteArray& bytes, QImage& image)
{
    const auto* pFile = reinterpret_cast<const uchar*>(bytes.constData());
    const BmpLayout layout = ReadLayout(pFile, bytes.size());
    const CBmpHeader& header = layout.header;
    if (!layout.bBmp || header.info.biSize != BMP_INFO_HEADER_SIZE || header.info.biPlanes != 1 ||
        header.dwCompression != BI_RGB || (header.nBitCount != 24 && header.nBitCount != 32) ||
        header.file.bfOffBits < BMP_MASKS_AT || layout.RowsMissing(bytes.size()))
        return false;
    const qint32 nWidth = static_cast<qint32>(header.nWidth);
    const int nRows = layout.nRows;
    const qsizetype nStride = layout.nStride;
    const quint32 nOffBits = header.file.bfOffBits;
    const int nBitCount = header.nBitCount;

    if (image.width() != nWidth || image.height() != nRows ||
        image.format() != QImage::Format_RGB32)
        image = QImage(nWidth, nRows, QImage::Format_RGB32);
    if (image.isNull())
        return false;
    uchar* pDest = image.bits(); // one detach, if the pixels are shared
    const qsizetype nDestStride = image.bytesPerLine();
    for (int y = 0; y < nRows; ++y)
    {
        // Bottom-up unless the height is negative.
        const uchar* pSrc = pFile + nOffBits + nStride * (header.bTopDown ? y : nRows - 1 - y);
        auto* pOut = reinterpret_cast<QRgb*>(pDest + nDestStride * y);
        if (nBitCount == 32)
        {
            for (int x = 0; x < nWidth; ++x, pSrc += 4)
                pOut[x] = 0xFF000000u | GetDword(pSrc);
        }
        else
        {
            for (int x = 0; x < nWidth; ++x, pSrc += 3)
                pOut[x] = 0xFF000000u | quint32(pSrc[2]) << 16 | quint32(pSrc[1]) << 8 | pSrc[0];
        }
    }
    return true;
}

void CGdiplusPreviewReader::SetFile(const QString& strFile)
{
    CPreviewReader::SetFile(strFile);
    m_bLoaded = Read(strFile);
}

bool CGdiplusPreviewReader::Read(const QString& strFile)
{
    // The one opener: a FIFO or a device under a picture's name (or swapped in
    // after the folder was listed) is refused at once instead of blocking the
    // reader for ever.
    CPictureFile file;
    if (file.Open(QFile::encodeName(strFile).toStdString()))
        return false;
    const qint64 nSize = static_cast<qint64>(file.Size());
    if (nSize > kMaxInMemory)
        return ReadLarge(file);
    m_fileBytes.resize(nSize);
    if (file.ReadAt(0, reinterpret_cast<BYTE*>(m_fileBytes.data()), size_t(nSize)) != size_t(nSize))
        return false;
    if (ReadPlainBmp(m_fileBytes, m_bitmap))
        return true;
    const auto* pBytes = reinterpret_cast<const uchar*>(m_fileBytes.constData());
    if (ReadLayout(pBytes, nSize).RowsMissing(nSize))
        return false; // damaged: the placeholder
    // What the picture library reads goes through it; Qt's reader is the last
    // resort for the others.
    if (ForTheLibrary(pBytes, nSize))
        return ReadThroughLibrary(pBytes, nSize, m_bitmap,
                                  static_cast<BYTE>(qGray(m_rgbBackground)), m_stop);
    // A fresh picture for Qt: a reader need not write every pixel, and those
    // must not show the previous file's.
    QBuffer buffer(&m_fileBytes);
    buffer.open(QIODevice::ReadOnly);
    m_bitmap = QImageReader(&buffer).read();
    return !m_bitmap.isNull();
}

bool CGdiplusPreviewReader::ReadLarge(const CPictureFile& file)
{
    // Our own readers only: the bitmap for the BMP files it reads, straight
    // from the disk, and the picture library for the rest.
    const qint64 nSize = static_cast<qint64>(file.Size());
    uchar head[BMP_HEAD_SIZE] = {};
    const size_t nHead = file.ReadAt(0, head, sizeof head);
    const PictureFormat format = SniffPictureFormat(head, nHead);
    if (format == PictureFormat::Unknown)
        return false;
    if (format == PictureFormat::Bmp && ReadLayout(head, qsizetype(nHead)).RowsMissing(nSize))
        return false; // damaged: the placeholder
    CPixelBitmap bitmap;
    CRgbPicture decoded;
    PictureForm form = PictureForm::Bitmap;
    CPictureRequest request = PanelPictureRequest();
    request.byBackground = static_cast<BYTE>(qGray(m_rgbBackground));
    request.stop = m_stop;
    if (ReadPictureFile(file, bitmap, decoded, form, request))
        return false;
    if (form == PictureForm::Bitmap)
        return ReadFromBitmap(bitmap, m_bitmap);
    return ToImage(decoded, m_bitmap);
}

std::unique_ptr<QImage> CGdiplusPreviewReader::GetImage()
{
    if (!m_bLoaded)
        return LoadNoPreviewImage();
    // Handed out once: asked again, the caller gets a placeholder.
    m_bLoaded = false;
    return std::make_unique<QImage>(m_bitmap);
}

void CGdiplusPreviewReader::ReleaseMemory()
{
    m_bitmap = QImage();
    m_fileBytes = QByteArray();
    m_bLoaded = false;
}

std::unique_ptr<QImage> LoadNoPreviewImage()
{
    // Read once; each caller gets its own copy (QImage copies share the
    // pixels until written, safely across threads).
    static const QImage s_placeholder(BitmapResourcePath(IDB_PLACEHOLDER), "BMP");
    return std::make_unique<QImage>(s_placeholder);
}
