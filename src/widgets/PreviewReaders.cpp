#include "widgets/PreviewReaders.h"

#include "bitmap/LittleEndian.h"
#include "bitmap/PixelBitmap.h"
#include "pictures/Picture.h"
#include "widgets/Resources.h"

#include "platform/unique_fd.h"
#include "resource.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

namespace
{
// Files above this are not held in memory first, and only our own readers see
// them (see ReadLarge).
constexpr qint64 kMaxInMemory = 64 * 1024 * 1024;

constexpr qsizetype kHeadersSize = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);

// What the headers of a BMP file say about its pixel rows.
struct BmpLayout
{
    bool bBmp = false; // "BM", headers complete, sizes within the limits
    quint32 nOffBits = 0;
    quint32 nInfoSize = 0;
    qint32 nWidth = 0;
    qint32 nHeight = 0; // negative: top-down
    quint16 nPlanes = 0;
    quint16 nBitCount = 0;
    quint32 nCompression = 0;
    int nRows = 0;
    qsizetype nStride = 0; // bytes a stored row takes, padded to 4

    // An uncompressed file shorter than its rows: Qt would read it and leave
    // the missing rows as whatever memory the picture got.
    bool RowsMissing(qint64 nFileSize) const
    {
        return bBmp && (nCompression == BI_RGB || nCompression == BI_BITFIELDS) &&
               nOffBits + nStride * nRows > nFileSize;
    }
};

BmpLayout ReadLayout(const uchar* pFile, qsizetype nSize)
{
    BmpLayout layout;
    if (nSize < kHeadersSize || pFile[0] != 'B' || pFile[1] != 'M')
        return layout;
    const uchar* pInfo = pFile + sizeof(BITMAPFILEHEADER);
    layout.nOffBits = GetDword(pFile + 10);
    layout.nInfoSize = GetDword(pInfo);
    layout.nWidth = static_cast<qint32>(GetDword(pInfo + 4));
    layout.nHeight = static_cast<qint32>(GetDword(pInfo + 8));
    layout.nPlanes = GetWord(pInfo + 12);
    layout.nBitCount = GetWord(pInfo + 14);
    layout.nCompression = GetDword(pInfo + 16);
    const qint32 nMax = CPixelBitmap::kMaxSide;
    if (layout.nWidth < 1 || layout.nWidth > nMax || layout.nHeight == 0 ||
        layout.nHeight < -nMax || layout.nHeight > nMax || layout.nBitCount == 0 ||
        layout.nBitCount > 32)
        return layout;
    layout.nRows = std::abs(layout.nHeight);
    layout.nStride = ((qsizetype(layout.nWidth) * layout.nBitCount + 31) / 32) * 4;
    layout.bBmp = true;
    return layout;
}

// A picture through the picture library, the download's own decoders, with
// transparent parts white as the list shows them.
bool ReadThroughLibrary(const uchar* pFile, qsizetype nSize, QImage& image,
                        const std::stop_token& stop)
{
    CDecodedPicture picture;
    if (DecodePicture(pFile, static_cast<size_t>(nSize), picture, 0xFF, stop))
        return false;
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
    CPixelBitmap bitmap;
    return !bitmap.LoadFromMemory(pFile, static_cast<size_t>(nSize)) &&
           IsBmpLayoutRefusal(bitmap.LastLoadFailure());
}
} // namespace

bool ReadPlainBmp(const QByteArray& bytes, QImage& image)
{
    const auto* pFile = reinterpret_cast<const uchar*>(bytes.constData());
    const BmpLayout layout = ReadLayout(pFile, bytes.size());
    if (!layout.bBmp || layout.nInfoSize != sizeof(BITMAPINFOHEADER) || layout.nPlanes != 1 ||
        layout.nCompression != BI_RGB || (layout.nBitCount != 24 && layout.nBitCount != 32) ||
        layout.nOffBits < kHeadersSize || layout.RowsMissing(bytes.size()))
        return false;
    const qint32 nWidth = layout.nWidth;
    const qint32 nHeight = layout.nHeight;
    const int nRows = layout.nRows;
    const qsizetype nStride = layout.nStride;
    const quint32 nOffBits = layout.nOffBits;
    const quint16 nBitCount = layout.nBitCount;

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
        const uchar* pSrc = pFile + nOffBits + nStride * (nHeight > 0 ? nRows - 1 - y : y);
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
    // Opened without waiting and checked on the descriptor itself, so that a
    // FIFO or a device under a picture's name (or swapped in after the folder
    // was listed) is refused at once instead of blocking the reader for ever.
    CUniqueFd fd(::open(QFile::encodeName(strFile).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st = {};
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    QFile file;
    if (!file.open(fd.Get(), QIODevice::ReadOnly | QIODevice::Unbuffered,
                   QFileDevice::AutoCloseHandle))
        return false;
    fd.Release();
    const qint64 nSize = st.st_size;
    if (nSize > kMaxInMemory)
        return ReadLarge(file, nSize);
    m_fileBytes.resize(nSize);
    if (file.read(m_fileBytes.data(), nSize) != nSize)
        return false;
    if (ReadPlainBmp(m_fileBytes, m_bitmap))
        return true;
    const auto* pBytes = reinterpret_cast<const uchar*>(m_fileBytes.constData());
    if (ReadLayout(pBytes, nSize).RowsMissing(nSize))
        return false; // damaged: the placeholder
    // What the picture library reads goes through it; Qt's reader is the last
    // resort for the others.
    if (ForTheLibrary(pBytes, nSize))
        return ReadThroughLibrary(pBytes, nSize, m_bitmap, m_stop);
    // A fresh picture for Qt: a reader need not write every pixel, and those
    // must not show the previous file's.
    QBuffer buffer(&m_fileBytes);
    buffer.open(QIODevice::ReadOnly);
    m_bitmap = QImageReader(&buffer).read();
    return !m_bitmap.isNull();
}

bool CGdiplusPreviewReader::ReadLarge(QFile& file, qint64 nSize)
{
    uchar head[kHeadersSize] = {};
    const qint64 nHead = file.read(reinterpret_cast<char*>(head), kHeadersSize);
    if (nHead <= 0)
        return false;
    const PictureFormat format = SniffPictureFormat(head, static_cast<size_t>(nHead));
    if (format == PictureFormat::Unknown)
        return false;
    if (format == PictureFormat::Bmp)
    {
        if (ReadLayout(head, nHead).RowsMissing(nSize))
            return false; // damaged: the placeholder
        // Our bitmap reads only the pixel rows, straight from the disk.
        CPixelBitmap bitmap;
        if (bitmap.LoadFromDescriptor(file.handle()))
            return ReadFromBitmap(bitmap, m_bitmap);
        if (!IsBmpLayoutRefusal(bitmap.LastLoadFailure()))
            return false;
    }
    // The picture library reads from memory; the bytes are not kept for the
    // next file, which is most likely an ordinary one.
    if (nSize > static_cast<qint64>(PICTURE_FILE_MAX) || !file.seek(0))
        return false;
    QByteArray bytes(nSize, Qt::Uninitialized);
    if (file.read(bytes.data(), nSize) != nSize)
        return false;
    return ReadThroughLibrary(reinterpret_cast<const uchar*>(bytes.constData()), nSize, m_bitmap,
                              m_stop);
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
