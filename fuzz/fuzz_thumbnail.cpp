// Reads any bytes as a picture file the thumbnail list has found (a name
// ending in .bmp), through the list's reader and Qt's image reading, on the
// offscreen platform, and makes the list's 80x62 thumbnail of it.
//
// Checked: a read picture is handed out once and is not null; a file that
// cannot be read, and a second ask, give the placeholder (199x151); the
// thumbnail is 80x62, 32 bits.
//
// Qt's decoders are not instrumented, so to the fuzzer every picture read
// would look alike: the outcome (the format found by content, whether it was
// read, the pixel format, the size class) is handed to it
// as extra counters, and inputs that reach a new outcome are kept.
#include "FuzzCheck.h"
#include "widgets/PreviewReaders.h"
#include "widgets/ThumbsListCtrl.h"

#include <QGuiApplication>
#include <QImageReader>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
// libFuzzer counts each non-zero byte here as a feature of the input (cleared
// before every run).
__attribute__((section("__libfuzzer_extra_counters"))) uint8_t g_outcome[3][64];

void Mark(int nGroup, unsigned nValue)
{
    g_outcome[nGroup][nValue % 64] = 1;
}

// 0 for 0, else 1 + the highest bit: 1, 2-3, 4-7, ... share a class.
unsigned SizeClass(int n)
{
    return n <= 0 ? 0 : static_cast<unsigned>(std::bit_width(static_cast<unsigned>(n)));
}

void MarkOutcome(const QString& strPath, bool bLoaded, const QImage& picture)
{
    static const char* const s_formats[] = {"bmp", "png", "jpeg", "gif", "ico", "cur",
                                            "pbm", "pgm", "ppm",  "xbm", "xpm", "svg"};
    QImageReader reader(strPath);
    const QByteArray format = reader.format();
    unsigned nFormat = std::size(s_formats);
    for (unsigned i = 0; i < std::size(s_formats); ++i)
        if (format == s_formats[i])
            nFormat = i;
    Mark(0, nFormat * 2 + (bLoaded ? 1 : 0));
    Mark(1, bLoaded ? static_cast<unsigned>(picture.format()) : 63u);
    if (bLoaded)
        Mark(2, std::min(SizeClass(picture.width()), 7u) * 8 +
                    std::min(SizeClass(picture.height()), 7u));
}

bool IsPlaceholder(const QImage& image)
{
    return image.width() == 199 && image.height() == 151;
}

void CheckThumbnail(const QImage& picture)
{
    const QImage thumb = CThumbsListCtrl::MakeThumbnail(picture);
    // A thumbnail may be refused only for want of memory, never for a picture read.
    if (thumb.isNull())
        return;
    Check(thumb.width() == CThumbsListCtrl::THUMB_WIDTH &&
              thumb.height() == CThumbsListCtrl::THUMB_HEIGHT,
          "thumbnail size");
    Check(thumb.format() == QImage::Format_RGB32, "thumbnail format");
}

// The file the reader is given: in a fresh folder of its own, named like the
// files the list shows.
const std::string& PicturePath()
{
    static const std::string s_strPath = []
    {
        std::string strDir = (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
        strDir += "/lumivo-fuzz-thumbnail-XXXXXX";
        if (!mkdtemp(strDir.data()))
            std::abort();
        return strDir + "/picture.bmp";
    }();
    return s_strPath;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* pArgc, char*** pArgv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt's image plugins and the placeholder resource need the application.
    static QGuiApplication s_app(*pArgc, *pArgv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::string& strPath = PicturePath();
    {
        const int fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        Check(fd >= 0, "the picture file could not be made");
        const bool bWritten = write(fd, pData, nSize) == static_cast<ssize_t>(nSize);
        close(fd);
        Check(bWritten, "the picture file could not be written");
    }

    CGdiplusPreviewReader reader;
    reader.SetFile(QString::fromStdString(strPath));
    const bool bLoaded = reader.IsLoaded();
    std::unique_ptr<QImage> pPicture = reader.GetImage();
    Check(pPicture != nullptr, "no picture handed out");
    Check(!pPicture->isNull(), "a null picture handed out");
    Check(!reader.IsLoaded(), "the picture is still held after it was handed out");
    if (!bLoaded)
        Check(IsPlaceholder(*pPicture), "an unread file without the placeholder");
    CheckThumbnail(*pPicture);
    MarkOutcome(QString::fromStdString(strPath), bLoaded, *pPicture);

    // Asked again: the placeholder, never the picture a second time.
    const std::unique_ptr<QImage> pAgain = reader.GetImage();
    Check(pAgain != nullptr && IsPlaceholder(*pAgain), "a second ask without the placeholder");
    return 0;
}
