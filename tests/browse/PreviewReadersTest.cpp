#include "widgets/PreviewReaders.h"
#include "widgets/Resources.h"

#include "BmpBuilder.h"
#include "Pictures.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <set>

namespace
{
const QRgb FIELD = qRgb(192, 192, 192);
const QRgb INK = qRgb(128, 128, 128);

TEST(Placeholder, IsA4BitPictureOfTwoGreysWithItsWordsCentred)
{
    // The resource itself: 199x151, 4 bits per pixel, 16 colours.
    QFile file(BitmapResourcePath(IDB_PLACEHOLDER));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_GE(bytes.size(), 54);
    auto le = [&bytes](int offset, int size)
    {
        quint32 value = 0;
        for (int i = size - 1; i >= 0; --i)
            value = value << 8 | static_cast<quint8>(bytes[offset + i]);
        return value;
    };
    EXPECT_EQ(bytes.left(2), QByteArray("BM"));
    EXPECT_EQ(le(18, 4), 199U);
    EXPECT_EQ(le(22, 4), 151U);
    EXPECT_EQ(le(28, 2), 4U) << "bits per pixel";
    EXPECT_EQ(le(46, 4), 16U) << "colours";

    const std::unique_ptr<QImage> pImage = LoadNoPreviewImage();
    ASSERT_TRUE(pImage && !pImage->isNull());
    const QImage image = pImage->convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.size(), QSize(199, 151));

    std::set<QRgb> colours;
    int nLeft = image.width(), nRight = -1, nTop = image.height(), nBottom = -1;
    std::set<int> inkRows;
    for (int y = 0; y < image.height(); ++y)
    {
        for (int x = 0; x < image.width(); ++x)
        {
            const QRgb rgb = image.pixel(x, y) | 0xFF000000;
            colours.insert(rgb);
            if (rgb == INK)
            {
                nLeft = std::min(nLeft, x);
                nRight = std::max(nRight, x);
                nTop = std::min(nTop, y);
                nBottom = std::max(nBottom, y);
                inkRows.insert(y);
            }
        }
    }
    EXPECT_EQ(colours, (std::set<QRgb>{FIELD, INK}));
    EXPECT_EQ(image.pixel(0, 0) | 0xFF000000, FIELD);
    // The words sit in the middle, within a pixel either way.
    EXPECT_LE(std::abs(nLeft - (image.width() - 1 - nRight)), 1);
    EXPECT_LE(std::abs(nTop - (image.height() - 1 - nBottom)), 2);
    // Two lines: a gap of several rows without ink between rows with ink
    // (the dot of the "i" leaves a smaller one).
    int nLines = 0;
    int nLastInk = -100;
    for (int y = nTop; y <= nBottom; ++y)
    {
        if (!inkRows.count(y))
            continue;
        if (y - nLastInk > 4)
            ++nLines;
        nLastInk = y;
    }
    EXPECT_EQ(nLines, 2);
}

TEST(Placeholder, EachCallGivesAPictureOfItsOwn)
{
    std::unique_ptr<QImage> pFirst = LoadNoPreviewImage();
    const std::unique_ptr<QImage> pSecond = LoadNoPreviewImage();
    ASSERT_NE(pFirst.get(), pSecond.get());
    pFirst->fill(Qt::black); // one owner's changes stay its own
    EXPECT_EQ(pSecond->pixel(0, 0) | 0xFF000000, FIELD);
    EXPECT_EQ(LoadNoPreviewImage()->pixel(0, 0) | 0xFF000000, FIELD);
}

class PreviewReaderFixture : public testing::Test
{
protected:
    QString Path(const char* pszName) const { return m_dir.filePath(QString::fromUtf8(pszName)); }
    QTemporaryDir m_dir;
};

TEST_F(PreviewReaderFixture, FilesThatCannotBeReadGiveThePlaceholder)
{
    ASSERT_TRUE(WriteDamagedBmp(Path("damaged.bmp")));
    ASSERT_TRUE(WriteBytes(Path("empty.bmp"), {}));
    ASSERT_TRUE(m_dir.isValid());
    // Special files under a picture's name: nothing to wait for, nothing to read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path("fifo.bmp")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), Path("zero.bmp")));
    const QImage placeholder = *LoadNoPreviewImage();
    const struct
    {
        const char* pszName;
        QString strPath;
    } cases[] = {
        {"empty path", QString()},
        {"missing file", Path("missing.bmp")},
        {"damaged contents", Path("damaged.bmp")},
        {"empty file", Path("empty.bmp")},
        {"a folder", m_dir.path()},
        {"a FIFO", Path("fifo.bmp")},
        {"a device", Path("zero.bmp")},
    };
    for (const auto& c : cases)
    {
        CGdiplusPreviewReader reader;
        reader.SetFile(c.strPath);
        EXPECT_FALSE(reader.IsLoaded()) << c.pszName;
        EXPECT_EQ(reader.GetFile(), c.strPath) << c.pszName;
        const std::unique_ptr<QImage> pImage = reader.GetImage();
        ASSERT_TRUE(pImage) << c.pszName;
        EXPECT_EQ(pImage->size(), QSize(199, 151)) << c.pszName;
        EXPECT_EQ(*pImage, placeholder) << c.pszName;
    }
}

TEST_F(PreviewReaderFixture, APictureComesAtItsOwnSizeAndOnlyOnce)
{
    QImage picture = SolidPicture(33, 21, Qt::red);
    picture.setPixel(0, 0, qRgb(0, 0, 255));
    ASSERT_TRUE(WriteBmp(Path("a.bmp"), picture));

    CGdiplusPreviewReader reader;
    reader.SetFile(Path("a.bmp"));
    EXPECT_TRUE(reader.IsLoaded());
    const std::unique_ptr<QImage> pImage = reader.GetImage();
    ASSERT_TRUE(pImage);
    EXPECT_EQ(pImage->size(), QSize(33, 21));
    EXPECT_EQ(pImage->pixel(0, 0) | 0xFF000000, qRgb(0, 0, 255));
    EXPECT_EQ(pImage->pixel(32, 20) | 0xFF000000, qRgb(255, 0, 0));

    // Asked again without a new file: never the same picture a second time.
    const std::unique_ptr<QImage> pAgain = reader.GetImage();
    ASSERT_TRUE(pAgain);
    EXPECT_EQ(pAgain->size(), QSize(199, 151));

    // One reader serves file after file, whatever came before.
    reader.SetFile(Path("missing.bmp"));
    EXPECT_EQ(reader.GetImage()->size(), QSize(199, 151));
    reader.SetFile(Path("a.bmp"));
    EXPECT_EQ(reader.GetImage()->size(), QSize(33, 21));
}

TEST_F(PreviewReaderFixture, ContentsDecideTheFormatNotTheName)
{
    // A PNG picture under a .bmp name is read, as the imaging service reads
    // by contents.
    ASSERT_TRUE(SolidPicture(5, 4, Qt::green).save(Path("png.bmp"), "PNG"));
    CGdiplusPreviewReader reader;
    reader.SetFile(Path("png.bmp"));
    EXPECT_EQ(reader.GetImage()->size(), QSize(5, 4));
}

// Our own conversion of the common BMP files gives Qt's picture pixel for
// pixel; the other files are Qt's to read, and a file Qt cannot read gets
// the placeholder.
TEST_F(PreviewReaderFixture, BmpFilesComeOutAsQtReadsThem)
{
    auto pattern = [](int x, int row) {
        return uint32_t((x * 37 + row * 11) & 0xFF) << 16 | uint32_t(x * 5) << 8 |
               uint32_t(row * 40);
    };
    BmpImage bottomUp = MakePicture(5, 3, 24, pattern); // rows padded to 16 bytes
    BmpImage topDown = MakePicture(7, 4, 24, pattern);
    topDown.nHeight = -4;
    BmpImage wide32 = MakePicture(6, 2, 32, pattern);
    BmpImage grey8 = MakePicture(4, 4, 8, pattern);
    BmpImage rgb555 = MakePicture(4, 3, 16, pattern);
    BmpImage truncated = MakePicture(8, 8, 24, pattern);
    truncated.truncateTo = 54 + 24 * 4; // half of the rows
    BmpImage grey8Truncated = grey8;
    grey8Truncated.truncateTo = 54 + 1024 + 4;
    BmpImage alpha =
        MakePicture(3, 2, 32, [](int x, int) { return x == 0 ? 0x00FF0000u : 0xFF00FF00u; });
    alpha.dwInfoSize = 124;
    alpha.dwCompression = 3;
    alpha.vecMasks = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
    const struct
    {
        const char* pszName;
        BmpImage bmp;
        bool bOurs;
    } cases[] = {
        {"24 bits, bottom-up, padded rows", bottomUp, true},
        {"24 bits, top-down", topDown, true},
        {"32 bits", wide32, true},
        {"8 bits with a palette", grey8, false},
        {"16 bits", rgb555, false},
        {"24 bits, rows missing", truncated, false},
        {"8 bits, rows missing", grey8Truncated, false},
        {"32 bits with an alpha mask", alpha, false},
    };
    for (const auto& c : cases)
    {
        const std::vector<uint8_t> bytes = BuildBmp(c.bmp);
        const QByteArray file(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
        const QString strPath = Path("case.bmp");
        ASSERT_TRUE(WriteBytes(strPath, file));

        QImage converted;
        EXPECT_EQ(ReadPlainBmp(file, converted), c.bOurs) << c.pszName;

        // Rows missing: damaged, whatever Qt would make of it.
        QImage expected = c.bmp.truncateTo ? *LoadNoPreviewImage() : QImageReader(strPath).read();
        CGdiplusPreviewReader reader;
        reader.SetFile(strPath);
        const QImage picture = *reader.GetImage();
        EXPECT_EQ(picture.convertToFormat(QImage::Format_ARGB32),
                  expected.convertToFormat(QImage::Format_ARGB32))
            << c.pszName;
        if (c.bOurs)
        {
            EXPECT_EQ(converted.convertToFormat(QImage::Format_ARGB32),
                      expected.convertToFormat(QImage::Format_ARGB32))
                << c.pszName;
        }
    }
}

// A file above 64 MiB (sparse: past its picture a hole) is read by our own
// readers only, our bitmap or the picture library: a picture they read comes
// at its size and colours, and a format that only Qt's image plugins know gets
// the placeholder, so no plugin installed on the system parses such a file.
TEST_F(PreviewReaderFixture, LargeFilesAreReadByOurOwnReadersOnly)
{
    const auto bytesOf = [](const BmpImage& bmp)
    {
        const std::vector<uint8_t> bytes = BuildBmp(bmp);
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    };
    const QRgb RED = qRgb(255, 0, 0), BLUE = qRgb(0, 0, 255);
    BmpImage runs; // 8-bit run-length: our bitmap refuses it, the library reads it
    runs.nWidth = 3;
    runs.nHeight = 1;
    runs.wBitCount = 8;
    runs.dwCompression = 1;
    runs.dwClrUsed = 2;
    runs.vecPalette = {0xFF0000, 0x0000FF};
    runs.vecPixels = {2, 0, 1, 1, 0, 1};
    runs.dwSizeImage = static_cast<uint32_t>(runs.vecPixels.size());
    QByteArray png;
    {
        QBuffer buffer(&png);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(SolidPicture(5, 4, Qt::blue).save(&buffer, "PNG"));
    }
    const struct
    {
        const char* pszName;
        QByteArray head;
        QSize size; // empty: the placeholder
        std::vector<QRgb> row;
    } cases[] = {
        {"24-bit BMP",
         bytesOf(MakePicture(2, 1, 24, [](int x, int) { return x ? 0x0000FFu : 0xFF0000u; })),
         QSize(2, 1),
         {RED, BLUE}},
        {"run-length BMP", bytesOf(runs), QSize(3, 1), {RED, RED, BLUE}},
        {"PNG", png, QSize(5, 4), {BLUE}},
        {"PPM, which Qt reads", QByteArray("P6\n1 1\n255\n\x33\x66\x99", 14), QSize(), {}},
        {"XPM, which Qt reads",
         QByteArray("/* XPM */\nstatic char *x[] = {\"1 1 1 1\", \"a c #336699\", \"a\"};\n"),
         QSize(),
         {}},
    };
    const QImage placeholder = *LoadNoPreviewImage();
    CGdiplusPreviewReader reader;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        const QString strPath = Path("large.bmp");
        ASSERT_TRUE(WriteBytes(strPath, c.head));
        ASSERT_TRUE(QFile::resize(strPath, 64 * 1024 * 1024 + 4096));
        reader.SetFile(strPath);
        const QImage picture = *reader.GetImage();
        if (c.size.isEmpty())
        {
            EXPECT_TRUE(picture == placeholder)
                << "a picture of " << picture.width() << "x" << picture.height();
            continue;
        }
        ASSERT_EQ(picture.size(), c.size);
        for (int x = 0; x < int(c.row.size()); ++x)
            EXPECT_EQ(picture.pixel(x, 0) | 0xFF000000, c.row[size_t(x)]) << x;
    }
}

TEST_F(PreviewReaderFixture, PicturesHandedOutStayTheirOwnersWhileTheReaderGoesOn)
{
    // The reader reuses its memory for the next picture only once the
    // previous one is let go: a picture still held keeps its pixels.
    ASSERT_TRUE(WriteBmp(Path("red.bmp"), SolidPicture(16, 16, Qt::red)));
    ASSERT_TRUE(WriteBmp(Path("blue.bmp"), SolidPicture(16, 16, Qt::blue)));
    CGdiplusPreviewReader reader;
    reader.SetFile(Path("red.bmp"));
    const std::unique_ptr<QImage> pRed = reader.GetImage();
    reader.SetFile(Path("blue.bmp"));
    const std::unique_ptr<QImage> pBlue = reader.GetImage();
    EXPECT_EQ(pRed->pixel(3, 3), qRgb(255, 0, 0));
    EXPECT_EQ(pBlue->pixel(3, 3), qRgb(0, 0, 255));
    reader.ReleaseMemory();
    EXPECT_EQ(pBlue->pixel(3, 3), qRgb(0, 0, 255));
    EXPECT_EQ(reader.GetImage()->size(), QSize(199, 151)) << "nothing loaded after the release";
}
} // namespace
