// The picture readers that feed the thumbnail list: name a file, then take its
// picture. Qt's image reading (QImageReader) is the imaging service: it reads
// BMP and whatever other formats its plugins know, by the file's contents.
// A file it cannot read gets the placeholder picture (bitmap resource 132,
// "No preview image"), so every listed file has a thumbnail.
//
// A reader is used by one thread at a time; QImage and QImageReader are
// reentrant, so readers of their own may work on other threads.
#pragma once

#include <QImage>
#include <QString>

#include <memory>

class CPreviewReader
{
public:
    virtual ~CPreviewReader() = default;

    virtual void SetFile(const QString& strFile) { m_strFile = strFile; }
    // The picture of the last SetFile; the caller owns it. Never null.
    virtual std::unique_ptr<QImage> GetImage() = 0;

    const QString& GetFile() const { return m_strFile; }

protected:
    QString m_strFile;
};

class CGdiplusPreviewReader : public CPreviewReader
{
public:
    // Reads the whole picture now; a failed read leaves the reader unloaded.
    void SetFile(const QString& strFile) override;
    // The picture read by the last SetFile, handed out once: asked again
    // without a new SetFile, or after a failed read, it gives a fresh placeholder.
    std::unique_ptr<QImage> GetImage() override;

    bool IsLoaded() const { return m_bLoaded; }

private:
    std::unique_ptr<QImage> m_pBitmap;
    bool m_bLoaded = false;
};

// A new copy of the placeholder picture, bitmap resource 132 (199x151).
std::unique_ptr<QImage> LoadNoPreviewImage();
