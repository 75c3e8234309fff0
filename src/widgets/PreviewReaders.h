// The picture readers that feed the thumbnail list: name a file, then take its
// picture. The picture library (the download's own decoders) reads PNG, JPEG,
// GIF, WebP, HEIC, AVIF and the BMP layouts our bitmap refuses; Qt's image reading
// (QImageReader) reads the other BMP files and, as the last resort, whatever
// else its plugins know, by the file's contents. A file above 64 MiB is read
// by our own readers only (our bitmap for its BMP files, the library for the
// rest), so that no image plugin installed on the system parses it.
// A file it cannot read gets the placeholder picture (bitmap resource 132,
// "No preview image"), so every listed file has a thumbnail.
//
// The common BMP files (uncompressed 24 or 32 bits, the plain 40-byte info
// header, every pixel row present) are converted here instead: Qt's BMP
// reader takes about three times as long over them, which a folder of many
// pictures feels. The pictures are the same, pixel for pixel.
//
// A reader is used by one thread at a time; QImage and QImageReader are
// reentrant, so readers of their own may work on other threads.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <memory>
#include <stop_token>

class CPictureFile;

class CPreviewReader
{
public:
    virtual ~CPreviewReader() = default;

    virtual void SetFile(const QString& strFile) { m_strFile = strFile; }
    // The picture of the last SetFile; the caller owns it. Never null.
    virtual std::unique_ptr<QImage> GetImage() = 0;
    // Lets go of memory kept for the next file (a listing is over).
    virtual void ReleaseMemory() {}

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
    void ReleaseMemory() override;

    bool IsLoaded() const { return m_bLoaded; }
    // Once stop is requested, a large PNG or JPEG being read is given up
    // within a row (the read fails): the list that moved on does not wait.
    void SetStop(std::stop_token stop) { m_stop = std::move(stop); }
    // What the picture library lays transparent parts over: this colour's
    // grey level (white unless set; the list gives its own background).
    void SetBackground(QRgb rgbBackground) { m_rgbBackground = rgbBackground; }

private:
    bool Read(const QString& strFile);
    bool ReadLarge(const CPictureFile& file);

    // The picture, and the file's bytes, keep their memory for the next file
    // once the caller has let the picture go (QImage copies share pixels until
    // written): fresh memory costs more than reading a picture into it.
    QImage m_bitmap;
    QByteArray m_fileBytes;
    std::stop_token m_stop;
    QRgb m_rgbBackground = qRgb(255, 255, 255);
    bool m_bLoaded = false;
};

// A new copy of the placeholder picture, bitmap resource 132 (199x151).
std::unique_ptr<QImage> LoadNoPreviewImage();

// Converts an uncompressed 24- or 32-bit BMP file with the plain 40-byte info
// header and every pixel row present into image (32 bits, opaque, reusing its
// memory when it has the size). False, image untouched, for any other file.
bool ReadPlainBmp(const QByteArray& bytes, QImage& image);
