/*
 * Checks CThumbsListCtrl in two parts. The first is the static FindFiles search, run against a
 * fixed folder of files and folders whose names probe extension matching. The second is the list
 * itself, created on a shown, active window and filled with LoadFolder. Expected names are put in
 * the order readdir returns them, because the list keeps the directory's own order. Items exist as
 * soon as LoadFolder returns, while thumbnails arrive later through the event loop, so tests call
 * WaitForThumbnails or wait for thumbnailsMade before reading GetThumbnail.
 */
#include "widgets/ThumbsListCtrl.h"
#include "widgets/PreviewReaders.h"

#include "MalformedCorpus.h"
#include "Pictures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <dirent.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
// The names of a folder in the directory's own order, as readdir gives them.
std::vector<std::string> DirectoryOrder(const QString& strFolder)
{
    // Includes "." and ".."; callers only use it to order names they already know, so those
    // entries drop out.
    std::vector<std::string> names;
    if (DIR* pDir = ::opendir(QFile::encodeName(strFolder).constData()))
    {
        while (const dirent* pEntry = ::readdir(pDir))
            names.emplace_back(pEntry->d_name);
        ::closedir(pDir);
    }
    return names;
}

// Keeps the names of `order` that are in `wanted`, in the order of `order`.
std::vector<std::string> InOrder(const std::vector<std::string>& order,
                                 const std::vector<std::string>& wanted)
{
    std::vector<std::string> result;
    // The result order comes from order, not from wanted, so expectations follow whatever order
    // the filesystem returns.
    for (const std::string& name : order)
    {
        if (std::find(wanted.begin(), wanted.end(), name) != wanted.end())
            result.push_back(name);
    }
    return result;
}

class FindFilesFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Names chosen to probe matching: mixed-case extensions, a name that is only "bmp" with no
        // dot, a double extension each way round, a dot-name, and another picture type.
        for (const char* pszName :
             {"a.bmp", "b.BMP", "bmp", "c.b.bmp", "d.bmp.txt", ".e.bmp", "f.bMp", "g.jpg"})
            ASSERT_TRUE(WriteBytes(m_dir.filePath(QString::fromLatin1(pszName)), "x"));
        QDir root(m_dir.path());
        // Folders that look like matches, each holding a .bmp, to show that folders are never
        // listed as files and dot folders are never entered.
        ASSERT_TRUE(root.mkdir(QStringLiteral("x.bmp")));
        ASSERT_TRUE(root.mkdir(QStringLiteral(".hidden")));
        ASSERT_TRUE(WriteBytes(m_dir.filePath(QStringLiteral("x.bmp/inner.bmp")), "x"));
        ASSERT_TRUE(WriteBytes(m_dir.filePath(QStringLiteral(".hidden/secret.bmp")), "x"));
    }
    // FindFiles takes and returns paths as native-encoded std::string.
    std::string Folder() const { return QFile::encodeName(m_dir.path()).toStdString(); }

    QTemporaryDir m_dir;
};

TEST_F(FindFilesFixture, ListsTheWantedExtensionInDirectoryOrder)
{
    const std::vector<std::string> order = DirectoryOrder(m_dir.path());
    // Each case lists the extensions to ask for and the names expected. Per the cases, matching
    // ignores case and looks at the part after the last dot, so "c.b.bmp" matches "bmp" and
    // "d.bmp.txt" matches only "txt".
    const struct
    {
        const char* pszName;
        std::vector<std::string> extensions;
        std::vector<std::string> expected; // names, in the directory's order
    } cases[] = {
        {"bmp in any case; the part after the last dot; a name without a dot has none; "
         "dot names and folders passed over",
         {"bmp"},
         InOrder(order, {"a.bmp", "b.BMP", "c.b.bmp", "f.bMp"})},
        {"the wanted extension in capitals",
         {"BMP"},
         InOrder(order, {"a.bmp", "b.BMP", "c.b.bmp", "f.bMp"})},
        {"an extension with a dot in it matches nothing", {"b.bmp"}, {}},
        {"another extension", {"jpg"}, {"g.jpg"}},
        {"several, in the folder's order",
         {"bmp", "jpg", "txt"},
         InOrder(order, {"a.bmp", "b.BMP", "c.b.bmp", "d.bmp.txt", "f.bMp", "g.jpg"})},
        {"nothing matches", {"png"}, {}},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> files;
        // The last argument turns subfolder search off; the return is 0 even when nothing matches.
        EXPECT_EQ(CThumbsListCtrl::FindFiles(files, Folder(), c.extensions, false), 0) << c.pszName;
        std::vector<std::string> expected;
        for (const std::string& name : c.expected)
            expected.push_back(Folder() + "/" + name);
        EXPECT_EQ(files, expected) << c.pszName;
    }
}

TEST_F(FindFilesFixture, SubFoldersOnlyWithTheFlagAndNeverDotFolders)
{
    std::vector<std::string> files;
    // The single-extension overload, with subfolder search turned on.
    EXPECT_EQ(CThumbsListCtrl::FindFiles(files, Folder(), "bmp", true), 0);
    std::vector<std::string> names;
    for (const std::string& path : files)
        names.push_back(path.substr(Folder().size() + 1));
    // The folder x.bmp is searched where it stands in the listing.
    std::vector<std::string> expected;
    // A subfolder's results go in at the subfolder's place in the listing, not at the end;
    // ".hidden/secret.bmp" never appears.
    for (const std::string& name : DirectoryOrder(m_dir.path()))
    {
        if (name == "x.bmp")
            expected.push_back("x.bmp/inner.bmp");
        else if (name == "a.bmp" || name == "b.BMP" || name == "c.b.bmp" || name == "f.bMp")
            expected.push_back(name);
    }
    EXPECT_EQ(names, expected);
}

TEST_F(FindFilesFixture, AFolderThatCannotBeListedGivesNothingAndZero)
{
    // Pre-filled to show that failing calls append nothing and clear nothing.
    std::vector<std::string> files{"kept"};
    EXPECT_EQ(CThumbsListCtrl::FindFiles(files, Folder() + "/missing", "bmp", false), 0);
    // A file passed as the folder, like a missing folder or an empty path, gives 0 and no names.
    EXPECT_EQ(CThumbsListCtrl::FindFiles(files, Folder() + "/a.bmp", "bmp", false), 0);
    EXPECT_EQ(CThumbsListCtrl::FindFiles(files, "", "bmp", false), 0);
    EXPECT_EQ(files, std::vector<std::string>{"kept"}) << "appends, never clears";
}

// A list on a shown window, as the thumbnail dialog has it.
class ThumbsListFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_window.resize(400, 300);
        m_pList = new CThumbsListCtrl;
        // The ID becomes the list's object name, checked as "1020" below.
        ASSERT_TRUE(m_pList->Create(QRect(10, 10, 380, 280), &m_window, 1020));
        // This fixture's list shows only .bmp files.
        m_pList->SetExtension(QStringLiteral("bmp"));
        m_window.show();
        m_window.activateWindow();
        // The focus checks on the list need its window to be active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_window));
    }
    QString Path(const QString& strName) const { return m_dir.filePath(strName); }
    QStringList Names() const
    {
        QStringList names;
        for (int i = 0; i < m_pList->count(); ++i)
            names << m_pList->item(i)->text();
        return names;
    }
    // Item names expected in the directory's order.
    QStringList ExpectedNames(const QStringList& listed) const
    {
        QStringList names;
        for (const std::string& name : DirectoryOrder(m_dir.path()))
        {
            // Converts readdir's bytes back with the same encoding QFile uses to encode names.
            const QString strName = QFile::decodeName(name.c_str());
            if (listed.contains(strName))
                names << strName;
        }
        return names;
    }

    QTemporaryDir m_dir;
    QWidget m_window;
    CThumbsListCtrl* m_pList = nullptr;
};

TEST_F(ThumbsListFixture, ListsNamesInDirectoryOrderWithItemZeroSelectedAndFocused)
{
    // skip.png is not listed, and neither is the folder sub.bmp made next.
    for (const char* pszName : {"one.bmp", "two.BMP", "three.bmp", "skip.png", "four.bmp"})
        ASSERT_TRUE(WriteBmp(Path(QString::fromLatin1(pszName)), SolidPicture(16, 16, Qt::gray)));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("sub.bmp")));

    m_pList->LoadFolder(m_dir.path());

    EXPECT_EQ(Names(), ExpectedNames({"one.bmp", "two.BMP", "three.bmp", "four.bmp"}));
    EXPECT_EQ(m_pList->GetFolder(), m_dir.path());
    // The first item is current, selected and focused, so a picture is selected as soon as a
    // folder loads.
    EXPECT_EQ(m_pList->currentRow(), 0);
    EXPECT_TRUE(m_pList->item(0)->isSelected());
    EXPECT_EQ(m_pList->selectedItems().size(), 1);
    EXPECT_EQ(m_pList->GetSelectedName(), Names().value(0));
    EXPECT_TRUE(m_pList->hasFocus());
    EXPECT_TRUE(m_pList->updatesEnabled());
    // LoadFolder shows a wait cursor while reading and removes it before returning.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the wait cursor is gone";
    EXPECT_EQ(m_pList->iconSize(), QSize(80, 62));
    EXPECT_EQ(m_pList->objectName(), QStringLiteral("1020"));
}

TEST_F(ThumbsListFixture, ManyPicturesKeepTheirOwnThumbnailsInOrder)
{
    // Each picture its own colour, so a thumbnail given to the wrong item shows.
    const int nPictures = 60;
    for (int i = 0; i < nPictures; ++i)
    {
        // A distinct colour per index, for example (236, 19, 135) for i = 59; widths differ too,
        // 64 + i.
        const QColor colour(i * 4, 255 - i * 4, (i * 37) % 256);
        ASSERT_TRUE(
            WriteBmp(Path(QStringLiteral("p%1.bmp").arg(i)), SolidPicture(64 + i, 48, colour)));
    }
    m_pList->LoadFolder(m_dir.path());
    // Blocks until every thumbnail is made, so GetThumbnail can be read.
    m_pList->WaitForThumbnails();
    ASSERT_EQ(m_pList->count(), nPictures);
    for (int i = 0; i < nPictures; ++i)
    {
        // Recovers the picture's index from its name, "p12.bmp" to "12.bmp" to "12" to 12, because
        // items follow directory order, not numeric order.
        const int n = m_pList->item(i)->text().mid(1).chopped(4).toInt();
        const QImage thumb = m_pList->GetThumbnail(i).toImage();
        ASSERT_EQ(thumb.size(), QSize(80, 62));
        // ORing in full alpha makes the check compare only the colour channels of the centre
        // pixel.
        EXPECT_EQ(thumb.pixel(40, 31) | 0xFF000000, qRgb(n * 4, 255 - n * 4, (n * 37) % 256))
            << m_pList->item(i)->text().toStdString();
    }
    // ExpectedNames(Names()) reorders the list's own names by readdir, so equality means they were
    // already in directory order.
    EXPECT_EQ(Names(), ExpectedNames(Names()));
}

// The items come at once; the thumbnails follow through the event loop, each
// on its own item, and the list says when the last is shown.
TEST_F(ThumbsListFixture, TheThumbnailsFollowTheItemsThroughTheEventLoop)
{
    const int nPictures = 12;
    for (int i = 0; i < nPictures; ++i)
        ASSERT_TRUE(WriteBmp(Path(QStringLiteral("p%1.bmp").arg(i)),
                             SolidPicture(320, 240, QColor(i * 20, 0, 255 - i * 20))));
    // Records each thumbnailsMade emission; exactly one is expected per folder that finishes.
    QSignalSpy made(m_pList, &CThumbsListCtrl::thumbnailsMade);
    m_pList->LoadFolder(m_dir.path());
    ASSERT_EQ(m_pList->count(), nPictures) << "every item is there when LoadFolder returns";
    EXPECT_EQ(m_pList->GetSelectedName(), m_pList->item(0)->text());
    EXPECT_TRUE(m_pList->hasFocus());
    EXPECT_EQ(made.count(), 0) << "nothing is shown before the event loop runs";
    // Workers are still running when LoadFolder returns.
    EXPECT_TRUE(m_pList->IsMakingThumbnails());

    // Allows up to 60 seconds for the last thumbnail.
    ASSERT_TRUE(made.wait(60000));
    EXPECT_EQ(made.count(), 1);
    EXPECT_FALSE(m_pList->IsMakingThumbnails());
    for (int i = 0; i < nPictures; ++i)
    {
        const int n = m_pList->item(i)->text().mid(1).chopped(4).toInt();
        const QImage thumb = m_pList->GetThumbnail(i).toImage();
        ASSERT_EQ(thumb.size(), QSize(80, 62)) << i;
        EXPECT_EQ(thumb.pixel(40, 31) | 0xFF000000, qRgb(n * 20, 0, 255 - n * 20)) << i;
        // Both sides are converted to one format so only pixels are compared.
        EXPECT_EQ(
            m_pList->item(i)->icon().pixmap(80, 62).toImage().convertToFormat(QImage::Format_RGB32),
            thumb.convertToFormat(QImage::Format_RGB32))
            << "item " << i << " shows its thumbnail";
    }
    m_pList->WaitForThumbnails();
    EXPECT_EQ(made.count(), 1) << "waiting after the end changes nothing";
}

// Another folder listed while the first one's thumbnails are still being
// made: none of the first folder's thumbnails lands on the second's items,
// and a list that goes while it is making them goes cleanly.
TEST_F(ThumbsListFixture, AFolderLetGoMidwayLeavesNothingBehind)
{
    // Forty large red pictures keep the first load busy while the second load replaces it.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("red")));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("blue")));
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(
            WriteBmp(Path(QStringLiteral("red/r%1.bmp").arg(i)), SolidPicture(640, 480, Qt::red)));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(
            WriteBmp(Path(QStringLiteral("blue/b%1.bmp").arg(i)), SolidPicture(64, 48, Qt::blue)));

    QSignalSpy made(m_pList, &CThumbsListCtrl::thumbnailsMade);
    m_pList->LoadFolder(Path(QStringLiteral("red")));
    // Issued before the red thumbnails can finish; the list must discard them.
    m_pList->LoadFolder(Path(QStringLiteral("blue")));
    ASSERT_TRUE(made.wait(60000));
    QCoreApplication::sendPostedEvents(); // whatever the red folder's workers posted
    EXPECT_EQ(made.count(), 1) << "the red folder never finishes";
    ASSERT_EQ(m_pList->count(), 3);
    // Every remaining item is blue, so no red thumbnail was applied to the blue folder's items.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m_pList->GetThumbnail(i).toImage().pixel(40, 31) | 0xFF000000, qRgb(0, 0, 255))
            << i;

    // A second list with no parent, destroyed mid-load; the flush after it delivers anything its
    // workers posted, and the test needs only that this finishes.
    auto pOther = std::make_unique<CThumbsListCtrl>();
    pOther->SetExtension(QStringLiteral("bmp"));
    pOther->LoadFolder(Path(QStringLiteral("red")));
    pOther.reset();
    QCoreApplication::sendPostedEvents();
}

TEST_F(ThumbsListFixture, ThumbnailsAre80By62AspectNotKept)
{
    // Exactly 80x62: used as it is, pixel for pixel.
    QImage exact(80, 62, QImage::Format_RGB32);
    // A pattern with varied values: x*3 reaches 237 and y*4 reaches 244, both within a byte.
    for (int y = 0; y < 62; ++y)
        for (int x = 0; x < 80; ++x)
            exact.setPixel(x, y, qRgb(x * 3, y * 4, (x ^ y) & 0xFF));
    ASSERT_TRUE(WriteBmp(Path(QStringLiteral("a_exact.bmp")), exact));
    // 62x80, left half red and right half blue: stretched across, not turned.
    QImage tall(62, 80, QImage::Format_RGB32);
    tall.fill(Qt::blue);
    // Columns 0 to 30 are red and columns 31 to 61 blue.
    QPainter(&tall).fillRect(0, 0, 31, 80, Qt::red);
    ASSERT_TRUE(WriteBmp(Path(QStringLiteral("b_tall.bmp")), tall));
    // Transparent in its lower half (a PNG under a .bmp name: read by contents).
    QImage clear(40, 40, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    QPainter(&clear).fillRect(0, 0, 40, 20, Qt::green);
    // PNG content under a .bmp name; it is listed by its name and decoded by its contents.
    ASSERT_TRUE(clear.save(Path(QStringLiteral("c_clear.bmp")), "PNG"));

    m_pList->LoadFolder(m_dir.path());
    m_pList->WaitForThumbnails();
    ASSERT_EQ(m_pList->count(), 3);
    for (int i = 0; i < 3; ++i)
    {
        const QString strName = m_pList->item(i)->text();
        const QImage thumb =
            m_pList->GetThumbnail(i).toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(thumb.size(), QSize(80, 62)) << strName.toStdString();
        if (strName.startsWith('a'))
            EXPECT_EQ(thumb, exact);
        else if (strName.startsWith('b'))
        {
            // Stretched by 80/62, about 1.29, the red edge at column 31 moves to about 40, so
            // columns 2 and 37 stay red and 43 and 77 are blue.
            EXPECT_EQ(thumb.pixel(2, 31), qRgb(255, 0, 0));
            EXPECT_EQ(thumb.pixel(37, 31), qRgb(255, 0, 0));
            EXPECT_EQ(thumb.pixel(43, 31), qRgb(0, 0, 255));
            EXPECT_EQ(thumb.pixel(77, 31), qRgb(0, 0, 255));
        }
        else
        {
            // Rows 0 to 19 of 40 are green; scaled to 62 rows, row 10 falls in the green top and
            // row 50 in the clear bottom.
            EXPECT_EQ(thumb.pixel(40, 10), qRgb(0, 255, 0));
            EXPECT_EQ(thumb.pixel(40, 50), qRgb(255, 255, 255)) << "transparent parts are white";
        }
    }
}

TEST_F(ThumbsListFixture, AnUnreadablePictureIsListedWithThePlaceholder)
{
    ASSERT_TRUE(WriteDamagedBmp(Path(QStringLiteral("broken.bmp"))));
    // A zero-byte file.
    ASSERT_TRUE(WriteBytes(Path(QStringLiteral("empty.bmp")), {}));
    // A picture cut short: its rows are not all there.
    QByteArray cut;
    {
        QBuffer buffer(&cut);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(SolidPicture(64, 64, Qt::red).save(&buffer, "BMP"));
    }
    // Half of a valid 64 by 64 BMP: the header is intact and the pixel rows are cut off.
    ASSERT_TRUE(WriteBytes(Path(QStringLiteral("cut.bmp")), cut.left(cut.size() / 2)));
    // A FIFO nobody writes to: opening it to read would wait for a writer.
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path(QStringLiteral("fifo.bmp"))).constData(), 0600), 0);
    // All four are still listed, and loading has to end, FIFO included.
    m_pList->LoadFolder(m_dir.path());
    m_pList->WaitForThumbnails();
    ASSERT_EQ(m_pList->count(), 4);
    // The expected placeholder is built the same way as any thumbnail, from the no-preview image.
    const QImage expected = CThumbsListCtrl::MakeThumbnail(*LoadNoPreviewImage());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(m_pList->GetThumbnail(i).toImage(), expected) << i;
    EXPECT_EQ(Names(), ExpectedNames({"broken.bmp", "empty.bmp", "cut.bmp", "fifo.bmp"}));
}

// Transparent parts show the list's own background (a dark theme's as well),
// not a white box: a PNG through the picture library, and a picture with
// alpha as Qt's reader gives it.
TEST_F(ThumbsListFixture, TransparentPartsShowTheListsOwnBackground)
{
    // A dark base colour on the list's palette stands in for a dark theme.
    const QRgb rgbBase = qRgb(40, 40, 40);
    QPalette palette = m_pList->palette();
    palette.setColor(QPalette::Base, QColor(rgbBase));
    m_pList->setPalette(palette);
    // Clear all round, an opaque red middle.
    QImage picture(CThumbsListCtrl::THUMB_WIDTH, CThumbsListCtrl::THUMB_HEIGHT,
                   QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    for (int y = 20; y < 40; ++y)
        for (int x = 30; x < 50; ++x)
            picture.setPixel(x, y, qRgba(255, 0, 0, 255));

    // Given the background explicitly, the clear corner takes that colour and the opaque centre
    // stays red.
    const QImage made = CThumbsListCtrl::MakeThumbnail(picture, rgbBase);
    EXPECT_EQ(made.pixel(2, 2), rgbBase);
    EXPECT_EQ(made.pixel(40, 30), qRgb(255, 0, 0));

#ifdef LUMIVO_HAVE_PNG
    ASSERT_TRUE(picture.save(Path(QStringLiteral("clear.png")), "PNG"));
    // Replaces the extension list, so only clear.png is listed.
    m_pList->SetExtensions({QStringLiteral("png")});
    m_pList->LoadFolder(m_dir.path());
    m_pList->WaitForThumbnails();
    ASSERT_EQ(m_pList->count(), 1);
    const QImage thumb = m_pList->GetThumbnail(0).toImage();
    EXPECT_EQ(thumb.pixel(2, 2) | 0xFF000000, rgbBase);
    EXPECT_EQ(thumb.pixel(40, 30) | 0xFF000000, qRgb(255, 0, 0));
#endif
}

TEST_F(ThumbsListFixture, TheListedFolderIsNotReadAgain)
{
    ASSERT_TRUE(WriteBmp(Path(QStringLiteral("first.bmp")), SolidPicture(8, 8, Qt::red)));
    m_pList->LoadFolder(m_dir.path());
    ASSERT_EQ(m_pList->count(), 1);

    ASSERT_TRUE(WriteBmp(Path(QStringLiteral("second.bmp")), SolidPicture(8, 8, Qt::red)));
    // The same folder string as before, so second.bmp is not picked up.
    m_pList->LoadFolder(m_dir.path());
    EXPECT_EQ(m_pList->count(), 1) << "the same folder text: nothing read";

    // The folder's text differs (a trailing separator): it is read again.
    m_pList->LoadFolder(m_dir.path() + '/');
    // Read again because of the trailing slash; both pictures are listed now.
    EXPECT_EQ(m_pList->count(), 2);
    EXPECT_EQ(m_pList->item(0)->text().endsWith(QStringLiteral(".bmp")), true);
}

TEST_F(ThumbsListFixture, AMissingOrEmptyFolderEndsWithAnEmptyList)
{
    ASSERT_TRUE(WriteBmp(Path(QStringLiteral("pic.bmp")), SolidPicture(8, 8, Qt::red)));
    m_pList->LoadFolder(m_dir.path());
    ASSERT_EQ(m_pList->count(), 1);

    const QString strMissing = Path(QStringLiteral("gone"));
    // Loading a missing folder still empties the list.
    m_pList->LoadFolder(strMissing);
    EXPECT_EQ(m_pList->count(), 0);
    EXPECT_EQ(m_pList->GetFolder(), strMissing) << "the folder is taken even so";
    EXPECT_EQ(m_pList->GetSelectedName(), QString());
    // Index 0 no longer exists, and an out-of-range index gives a null pixmap.
    EXPECT_TRUE(m_pList->GetThumbnail(0).isNull());

    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("empty")));
    // An existing folder with no pictures gives the same empty result.
    m_pList->LoadFolder(Path(QStringLiteral("empty")));
    EXPECT_EQ(m_pList->count(), 0);
    EXPECT_EQ(m_pList->GetSelectedName(), QString());
}

TEST_F(ThumbsListFixture, SeveralSelectedGiveTheFirstInListOrder)
{
    for (const char* pszName : {"a.bmp", "b.bmp", "c.bmp"})
        ASSERT_TRUE(WriteBmp(Path(QString::fromLatin1(pszName)), SolidPicture(8, 8, Qt::red)));
    m_pList->LoadFolder(m_dir.path());
    ASSERT_EQ(m_pList->count(), 3);

    // Item 2, then item 1 added with Ctrl: both selected; the first in the
    // list is the one named.
    QTest::mouseClick(m_pList->viewport(), Qt::LeftButton, Qt::NoModifier,
                      m_pList->visualItemRect(m_pList->item(2)).center());
    QTest::mouseClick(m_pList->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      m_pList->visualItemRect(m_pList->item(1)).center());
    EXPECT_EQ(m_pList->selectedItems().size(), 2);
    // GetSelectedName gives the first selected item in list order (item 1), not the most recent
    // click.
    EXPECT_EQ(m_pList->GetSelectedName(), m_pList->item(1)->text());

    m_pList->clearSelection();
    // With nothing selected the name is empty.
    EXPECT_EQ(m_pList->GetSelectedName(), QString());
}
// The malformed-picture corpus: every file is listed, with its picture or the
// placeholder as the corpus's table says; a folder named like a picture is not
// listed, and a file that cannot be opened gets the placeholder.
TEST_F(ThumbsListFixture, TheMalformedCorpusGetsTheThumbnailsOfItsTable)
{
    const std::vector<MalformedCase> cases = ReadMalformedCorpus();
    // Guards against a corpus that failed to load or shrank.
    ASSERT_GE(cases.size(), 30u);
    QStringList listed;
    for (const MalformedCase& c : cases)
    {
        const QString strName = QString::fromStdString(c.strName);
        ASSERT_TRUE(QFile::copy(QString::fromStdString(MalformedCorpusDir() + "/" + c.strName),
                                Path(strName)));
        listed << strName;
    }
    // A folder named like a picture, left out of listed, so it must not appear among the items.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("x.bmp")));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(MalformedCorpusDir() + "/good-24bit.bmp"),
                            Path(QStringLiteral("locked.bmp"))));
    // Stripped of all permissions, so opening it fails for ordinary users and it gets the
    // placeholder.
    ASSERT_TRUE(QFile::setPermissions(Path(QStringLiteral("locked.bmp")), {}));
    listed << QStringLiteral("locked.bmp");

    m_pList->LoadFolder(m_dir.path());
    m_pList->WaitForThumbnails();
    EXPECT_EQ(Names(), ExpectedNames(listed));

    const QImage placeholder = CThumbsListCtrl::MakeThumbnail(*LoadNoPreviewImage());
    for (int i = 0; i < m_pList->count(); ++i)
    {
        const std::string strName = m_pList->item(i)->text().toStdString();
        SCOPED_TRACE(strName);
        // Names missing from the table, such as locked.bmp, default to the placeholder.
        std::string strExpected = "placeholder";
        for (const MalformedCase& c : cases)
        {
            if (c.strName == strName)
                strExpected = c.strThumbnail;
        }
        // Root reads a file whatever its mode: its picture shows.
        if (strName == "locked.bmp" && geteuid() == 0)
            strExpected = "picture";
        const bool bPlaceholder = m_pList->GetThumbnail(i).toImage() == placeholder;
        // Each item either equals the placeholder or counts as its own picture; the table's
        // strThumbnail holds one of those two words.
        EXPECT_EQ(bPlaceholder ? "placeholder" : "picture", strExpected);
    }
}
} // namespace
