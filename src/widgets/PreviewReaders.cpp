#include "widgets/PreviewReaders.h"

#include "widgets/Resources.h"

#include "resource.h"

#include <QImageReader>

void CGdiplusPreviewReader::SetFile(const QString& strFile)
{
    CPreviewReader::SetFile(strFile);
    m_bLoaded = false;
    // Replacing the picture frees one that was never handed out.
    QImageReader reader(strFile);
    m_pBitmap = std::make_unique<QImage>(reader.read());
    if (!m_pBitmap->isNull())
        m_bLoaded = true;
}

std::unique_ptr<QImage> CGdiplusPreviewReader::GetImage()
{
    if (!m_bLoaded)
        return LoadNoPreviewImage();
    // Handing the picture out twice would give two owners one picture.
    m_bLoaded = false;
    return std::move(m_pBitmap);
}

std::unique_ptr<QImage> LoadNoPreviewImage()
{
    // Read once; each caller gets its own copy (QImage copies share the
    // pixels until written, safely across threads).
    static const QImage s_placeholder(BitmapResourcePath(IDB_PLACEHOLDER), "BMP");
    return std::make_unique<QImage>(s_placeholder);
}
