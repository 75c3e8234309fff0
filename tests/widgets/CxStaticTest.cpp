/*
 * Tests a label control's pure helpers (line breaking, contrast, first-line placement and draw
 * flags) with controlled inputs, then renders real labels offscreen and checks their pixels for
 * backgrounds, gradients, text, shadows, transparency and dropped or set bitmaps. Every pixel
 * check goes through Render and FindColour, which count the pixels within a tolerance of a
 * COLORREF and box them. Fixtures call Create to place the label on a parent before each test, and
 * the drop fixture adds a temporary directory that holds BMP files written for that test. Later
 * tests cover fonts, formatted text cut to a bounded length, traced mouse moves, and moving or
 * sizing the label with the right button in move mode.
 */
#include "widgets/CxStatic.h"
#include "widgets/DialogUnits.h"

#include "platform/trace.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <string>
#include <vector>

namespace
{
// ---------------------------------------------------------------------------
// Line breaking, with a measure that tests control.

// Every character 10 pixels wide, except those listed as wide (100 pixels).
CxStatic::MeasureFn FakeMeasure(QString strWide = QString())
{
    // The lambda captures strWide by value, so the measure stays valid after FakeMeasure returns;
    // "abc" measures 30 with no wide characters and 120 when "b" is wide.
    return [strWide](const QString& s)
    {
        int n = 0;
        // Widths add up per character, so a piece of n ordinary characters measures 10n; at width
        // 45, four characters (40) fit and a fifth (50) does not.
        for (QChar c : s)
            n += strWide.contains(c) ? 100 : 10;
        return n;
    };
}

// Runs BreakLines with the fake measure and converts each line to std::string, so whole lists of
// lines compare with EXPECT_EQ and print readably on failure.
std::vector<std::string> Lines(const QString& strText, int nWidth, const QString& strWide = {})
{
    std::vector<std::string> out;
    for (const QString& line : CxStatic::BreakLines(strText, nWidth, FakeMeasure(strWide)))
        out.push_back(line.toStdString());
    return out;
}

// Worked example: "abcdefghij" at 45 pixels breaks into pieces of four 10-pixel characters, since
// 40 fits and 50 does not, giving abcd, efgh and ij.
TEST(CxStaticLines, BreakAsTheLabelDoes)
{
    using V = std::vector<std::string>;
    struct
    {
        const char* pszName;
        const char* pszText;
        int nWidth;
        const char* pszWide;
        // Lines in order; an empty vector means BreakLines returns no line at all.
        V expected;
    } const cases[] = {
        {"empty text gives no line", "", 45, "", V{}},
        {"a text that fits is one line", "ABC", 45, "", V{"ABC"}},
        {"CR LF ends a line", "A\r\nB", 100, "", V{"A", "B"}},
        {"LF CR ends a line too", "A\n\rB", 100, "", V{"A", "B"}},
        {"a lone line feed stays inside the line", "A\nB", 100, "", V{"A\nB"}},
        {"a lone carriage return stays inside the line", "A\rB", 100, "", V{"A\rB"}},
        {"the same break character twice stays", "A\n\nB", 100, "", V{"A\n\nB"}},
        {"a stray CR before a pair stays in the line", "A\r\r\nB", 100, "", V{"A\r", "B"}},
        {"lone CR and a later lone LF keep every character", "A\rxy\nB", 100, "", V{"A\rxy\nB"}},
        {"a break at the last space drops the space", "ab cdef", 45, "", V{"ab", "cdef"}},
        {"the last space of several", "ab c de", 65, "", V{"ab c", "de"}},
        {"a piece ending in a space keeps it", "abc de", 45, "", V{"abc ", "de"}},
        {"a single word breaks where it overflows", "abcdefghij", 45, "", V{"abcd", "efgh", "ij"}},
        {"a character wider than the label takes a line of its own", "aWb", 45, "W",
         V{"a", "W", "b"}},
        {"nothing fits at all: one character a line", "abc", 0, "", V{"a", "b", "c"}},
        {"break characters that overflow do not split the pair", "ab\r\ncd", 45, "\r\n",
         V{"ab", "cd"}},
        {"a piece before a pair wider than the label", "abcdef\r\ng", 45, "", V{"abcd", "ef", "g"}},
        {"wrapping and a pair together", "one two\r\nthree", 75, "", V{"one two", "three"}},
    };
    for (const auto& c : cases)
    {
        // Every case shares the one EXPECT below, so the trace adds the case name to any failure
        // in this pass.
        SCOPED_TRACE(c.pszName);
        // Latin-1 literals carry \r and \n through unchanged; "abcdef\r\ng" at 45 first breaks
        // abcdef by width into abcd and ef, and then the pair ends the line before g.
        EXPECT_EQ(Lines(QString::fromLatin1(c.pszText), c.nWidth, QString::fromLatin1(c.pszWide)),
                  c.expected);
    }
}

// WCAG 2's contrast of two colours (COLORREF, 0x00BBGGRR), either way round.
TEST(CxStaticContrast, TheRatioOfTwoColours)
{
    // The bounds are ranges because the ratio is a real number; black on white gives the maximum
    // of 21, and equal colours give 1.
    const struct
    {
        COLORREF cr1, cr2;
        double dLow, dHigh;
    } cases[] = {
        {0x000000, 0xFFFFFF, 21.0, 21.0},        {0x808080, 0x808080, 1.0, 1.0},
        {0xFF0000, LIGHT_BUTTON_FACE, 7.4, 7.6}, // blue on the light face: readable
        {0xFF0000, 0x353535, 1.3, 1.6},          // blue on a dark face: not
        {0x0000FF, 0xFFFFFF, 3.9, 4.1},          // red on white
    };
    for (const auto& c : cases)
    {
        // The colours print in hex, so a failing case can be matched against the 0x00BBGGRR values
        // in the table.
        SCOPED_TRACE(testing::Message() << std::hex << c.cr1 << " / " << c.cr2);
        EXPECT_GE(ContrastRatio(c.cr1, c.cr2), c.dLow);
        EXPECT_LE(ContrastRatio(c.cr1, c.cr2), c.dHigh);
        // The ratio must not depend on argument order, checked with exact double equality.
        EXPECT_DOUBLE_EQ(ContrastRatio(c.cr1, c.cr2), ContrastRatio(c.cr2, c.cr1));
    }
}

TEST(CxStaticLines, FirstLineTopWithAndWithoutCentreImage)
{
    // 40-pixel label, two 16-pixel lines: the lines start at 4 and 20.
    EXPECT_EQ(CxStatic::FirstLineTop(0, 40, 16, 2, SS_CENTER | SS_CENTERIMAGE), 4);
    // Without SS_CENTERIMAGE the lines start at the given top, here 0, whatever their total
    // height.
    EXPECT_EQ(CxStatic::FirstLineTop(0, 40, 16, 2, SS_CENTER), 0);
    // With a top of 3, the centred start moves by the same amount: 3 + (40 - 32) / 2 = 7.
    EXPECT_EQ(CxStatic::FirstLineTop(3, 40, 16, 2, SS_CENTERIMAGE), 7);
    // Lines that do not fit start above the top; the half truncates toward zero.
    EXPECT_EQ(CxStatic::FirstLineTop(0, 40, 16, 3, SS_CENTERIMAGE), -4);
    // (9 - 16) / 2 is -3.5, which becomes -3, not -4.
    EXPECT_EQ(CxStatic::FirstLineTop(0, 9, 16, 1, SS_CENTERIMAGE), -3);
}

TEST(CxStaticLines, DrawFlagsFromTheOriginalStyle)
{
    const QString plain = QStringLiteral("x");
    // The tab case below expects DT_EXPANDTABS alone for SS_LEFT, so DT_LEFT carries no bit of its
    // own.
    EXPECT_EQ(CxStatic::DrawTextFlags(SS_LEFT, plain), DT_LEFT);
    // SS_CENTERIMAGE adds no draw flag; it is the style that FirstLineTop reads for vertical
    // centring.
    EXPECT_EQ(CxStatic::DrawTextFlags(SS_CENTER | SS_CENTERIMAGE, plain), DT_CENTER);
    EXPECT_EQ(CxStatic::DrawTextFlags(SS_RIGHT | SS_NOPREFIX, plain), DT_RIGHT | DT_NOPREFIX);
    // Each ellipsis style is expected to bring DT_WORD_ELLIPSIS along with its own flag.
    EXPECT_EQ(CxStatic::DrawTextFlags(SS_ENDELLIPSIS, plain), DT_WORD_ELLIPSIS | DT_END_ELLIPSIS);
    EXPECT_EQ(CxStatic::DrawTextFlags(SS_PATHELLIPSIS, plain), DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS);
    // The tab in the text, not the style, is what adds DT_EXPANDTABS.
    EXPECT_EQ(CxStatic::DrawTextFlags(SS_LEFT, QStringLiteral("a\tb")), DT_EXPANDTABS);
}

// ---------------------------------------------------------------------------
// Painting: rendered pixels.

QImage Render(CxStatic& label)
{
    // grab renders the widget into a pixmap without showing it; converting to RGB32 gives every
    // image one format, so qRed, qGreen and qBlue read each pixel the same way.
    return label.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

bool Near(QRgb pixel, COLORREF cr, int nTolerance)
{
    // Each channel must lie within nTolerance of the COLORREF's channel; 0 demands an exact match,
    // and larger values admit antialiased text edges.
    return std::abs(qRed(pixel) - GetRValue(cr)) <= nTolerance &&
           std::abs(qGreen(pixel) - GetGValue(cr)) <= nTolerance &&
           std::abs(qBlue(pixel) - GetBValue(cr)) <= nTolerance;
}

// Pixels close to a colour, and their bounding box.
struct Found
{
    int nCount = 0;
    QRect rcBox;
};

Found FindColour(const QImage& image, COLORREF cr, int nTolerance)
{
    // Every pixel is scanned; the box grows by uniting 1x1 rectangles and stays a null QRect when
    // nothing matches.
    Found found;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (Near(image.pixel(x, y), cr, nTolerance))
            {
                ++found.nCount;
                found.rcBox |= QRect(x, y, 1, 1);
            }
    return found;
}

class CxStaticFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        m_parent.resize(300, 200);
        // The label is 60x24 at (10, 10), which is where the 60 * 24 pixel counts in the tests
        // come from.
        m_label.Create(QString(), SS_LEFT, QRect(10, 10, 60, 24), &m_parent, 1050);
    }

    QWidget m_parent;
    CxStatic m_label;
};

TEST_F(CxStaticFixture, SolidBackgroundAndEmptyText)
{
    const COLORREF cr = RGB(10, 200, 30);
    m_label.SetBkColor(cr, 0, 0);
    const QImage image = Render(m_label);
    ASSERT_EQ(image.size(), QSize(60, 24));
    // Tolerance 0 and a count of all 1440 pixels show that the fill covers the whole label and
    // that empty text draws nothing.
    EXPECT_EQ(FindColour(image, cr, 0).nCount, 60 * 24);
}

TEST_F(CxStaticFixture, GradientDirections)
{
    const COLORREF crFrom = RGB(255, 0, 0);
    const COLORREF crTo = RGB(0, 0, 255);
    // Kind 1 runs left to right; every other kind top to bottom.
    for (int nKind : {1, 2, 7, -1})
    {
        SCOPED_TRACE(nKind);
        m_label.SetBkColor(crFrom, crTo, nKind);
        const QImage image = Render(m_label);
        const int w = image.width(), h = image.height();
        // Kinds 2, 7 and -1 all take the vertical branch.
        if (nKind == 1)
        {
            for (int y : {0, h / 2, h - 1})
            {
                // Edge columns only need to be within 8 of the end colours, because a gradient's
                // outermost pixels need not hit them exactly.
                EXPECT_TRUE(Near(image.pixel(0, y), crFrom, 8));
                EXPECT_TRUE(Near(image.pixel(w - 1, y), crTo, 8));
            }
            const QRgb middle = image.pixel(w / 2, h / 2);
            // With red falling and blue rising across the width, both channels meet near 128 in
            // the middle.
            EXPECT_NEAR(qRed(middle), 128, 16);
            EXPECT_NEAR(qBlue(middle), 128, 16);
        }
        else
        {
            for (int x : {0, w / 2, w - 1})
            {
                EXPECT_TRUE(Near(image.pixel(x, 0), crFrom, 8));
                EXPECT_TRUE(Near(image.pixel(x, h - 1), crTo, 8));
            }
            // Equal pixels at both ends of the middle row show that the vertical gradient does not
            // vary across the width.
            EXPECT_EQ(image.pixel(0, h / 2), image.pixel(w - 1, h / 2));
        }
    }
}

TEST_F(CxStaticFixture, TextIsDrawnInTheTextColour)
{
    const COLORREF crText = RGB(250, 60, 20);
    m_label.SetBkColor(RGB(255, 255, 255));
    m_label.SetTextColor(crText);
    m_label.SetFont(QStringLiteral("Arial"), 18, 700, TRUE);
    // Before any text is set, no pixel is near the text colour, so a later hit can only come from
    // drawn glyphs; tolerance 30 admits their antialiased edges.
    EXPECT_EQ(FindColour(Render(m_label), crText, 30).nCount, 0);
    m_label.SetText(QStringLiteral("WM"));
    EXPECT_GT(FindColour(Render(m_label), crText, 30).nCount, 10);
}

TEST_F(CxStaticFixture, ShadowDrawsEachLineTwice)
{
    m_label.SetBkColor(RGB(255, 255, 255));
    m_label.SetTextColor(RGB(0, 0, 0));
    m_label.SetText(QStringLiteral("I"));
    // Black within 60 counts the plain glyph; the test expects the extra shadow copy to fall
    // within that tolerance too, so the count must rise.
    const int nPlain = FindColour(Render(m_label), RGB(0, 0, 0), 60).nCount;
    m_label.SetShadow(TRUE, 1);
    const Found shadow = FindColour(Render(m_label), RGB(0, 0, 0), 60);
    EXPECT_GT(shadow.nCount, nPlain);
}

TEST_F(CxStaticFixture, SetTextChangesTheDrawnTextOnlyAndTheWindowTextLeads)
{
    m_label.SetWindowText(QStringLiteral("Ver: 1.11"));
    EXPECT_EQ(m_label.GetText(), QStringLiteral("Ver: 1.11"));
    // SetText changes only the drawn text; the window text keeps its old value.
    m_label.SetText(QStringLiteral("Firmware Ver: 2.0"));
    EXPECT_EQ(m_label.GetText(), QStringLiteral("Firmware Ver: 2.0"));
    EXPECT_EQ(m_label.GetWindowText(), QStringLiteral("Ver: 1.11"));
    // A later SetWindowText replaces the drawn text as well, so the window text takes the lead
    // again.
    m_label.SetWindowText(QStringLiteral("New"));
    EXPECT_EQ(m_label.GetText(), QStringLiteral("New"));
    EXPECT_EQ(m_label.GetWindowText(), QStringLiteral("New"));
}

// A parent that records the areas it is asked to paint.
class RecordingParent : public QWidget
{
public:
    // Union of every region the parent was asked to paint, cleared just before the step under
    // test.
    QRegion m_painted;

protected:
    // Records the regions instead of drawing, so the test sees exactly which areas reached the
    // parent's paint.
    void paintEvent(QPaintEvent* event) override { m_painted += event->region(); }
};

TEST(CxStaticTransparent, SetTextHasTheParentPaintTheAreaUnderTheLabelAtOnce)
{
    RecordingParent parent;
    parent.resize(200, 100);
    CxStatic label;
    label.Create(QStringLiteral("x"), SS_LEFT, QRect(20, 30, 50, 16), &parent, 1049);
    label.SetTransparent(TRUE);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    // Posted and pending events are flushed so that the paints from showing the window finish
    // before the record is cleared.
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();
    parent.m_painted = QRegion();

    label.SetText(QStringLiteral("changed"));
    // Painted synchronously, one pixel larger than the label on each side.
    EXPECT_EQ(parent.m_painted.boundingRect(), QRect(19, 29, 52, 18));
    // The transparent path must still store the new text.
    EXPECT_EQ(label.GetText(), QStringLiteral("changed"));
}

TEST_F(CxStaticFixture, TheTransparentStyleFollowsTheFlag)
{
    m_label.SetTransparent(FALSE);
    // SetTransparent is expected to add and remove WS_EX_TRANSPARENT in the extended style,
    // checked from each state.
    EXPECT_EQ(m_label.GetExStyle() & WS_EX_TRANSPARENT, 0u);
    m_label.SetTransparent(TRUE);
    EXPECT_TRUE(m_label.IsTransparent());
    EXPECT_EQ(m_label.GetExStyle() & WS_EX_TRANSPARENT, WS_EX_TRANSPARENT);
    m_label.SetTransparent(FALSE);
    EXPECT_FALSE(m_label.IsTransparent());
    EXPECT_EQ(m_label.GetExStyle() & WS_EX_TRANSPARENT, 0u);
}

TEST(CxStaticTransparent, ShowsWhatLiesBehind)
{
    QWidget parent;
    parent.resize(100, 60);
    // Auto-fill makes the parent paint its palette's Window colour, which is the colour expected
    // to show through.
    parent.setAutoFillBackground(true);
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, QColor(1, 2, 250));
    parent.setPalette(palette);
    CxStatic label;
    label.Create(QString(), SS_LEFT, QRect(10, 10, 40, 20), &parent, 1049);
    // The red background is set before SetTransparent and must not be drawn once the label is
    // transparent.
    label.SetBkColor(RGB(255, 0, 0));
    label.SetTransparent(TRUE);
    const QImage image = parent.grab().toImage();
    // (20, 20) in parent coordinates lies inside the label, which spans (10, 10) to (49, 29).
    EXPECT_TRUE(Near(image.pixel(20, 20), RGB(1, 2, 250), 0));
}

// The version label as the control panel creates and styles it.
TEST(CxStaticPanel, VersionLabel)
{
    QWidget dialog;
    // TemplateFont and CDialogUnits turn the dialog-unit rectangle into pixels from the base units
    // of the dialog's font.
    dialog.setFont(TemplateFont(QStringLiteral("MS Sans Serif"), 8));
    const CDialogUnits units(dialog.font());
    CxStatic version;
    version.Create(QStringLiteral("Ver: 1.11"), SS_CENTER | SS_CENTERIMAGE,
                   units.Rect(7, 121, 44, 14), &dialog, 1050, WS_EX_CLIENTEDGE);
    // In 0x00BBGGRR order, 0x143CFA is RGB(250, 60, 20) and 0xF0FAFF is RGB(255, 250, 240), as the
    // getters below expect.
    version.SetTextColor(0x143CFA);
    version.SetBkColor(0xF0FAFF, 0, 0);
    version.SetFont(QStringLiteral("Arial"), 14, 700, TRUE);

    EXPECT_EQ(version.GetText(), QStringLiteral("Ver: 1.11"));
    EXPECT_EQ(version.GetTextColor(), RGB(250, 60, 20));
    EXPECT_EQ(version.GetBkColor(), RGB(255, 250, 240));
    // Height and weight are kept in the LOGFONT as they were given, with 14 staying positive.
    EXPECT_EQ(version.GetLogFont().lfHeight, 14);
    EXPECT_EQ(version.GetLogFont().lfWeight, 700);
    EXPECT_TRUE(version.GetDrawFont().bold());
    // The drawing font's line height must fall between 12 and 14 pixels for the 14 given.
    const int nCell = QFontMetrics(version.GetDrawFont()).height();
    EXPECT_LE(nCell, 14);
    EXPECT_GE(nCell, 12);

    const QImage image = version.grab().toImage();
    const QRect rcClient = version.contentsRect();
    // contentsRect excludes the client edge, so its top-left pixel must show the background colour
    // exactly.
    EXPECT_TRUE(Near(image.pixel(rcClient.left(), rcClient.top()), RGB(255, 250, 240), 0));
    const Found text = FindColour(image, RGB(250, 60, 20), 40);
    ASSERT_GT(text.nCount, 10);
    // Centred both ways in the client area.
    EXPECT_NEAR(text.rcBox.center().x(), rcClient.center().x(), 2);
    EXPECT_NEAR(text.rcBox.center().y(), rcClient.center().y(), 3);
}

TEST(CxStaticPanel, FirmwareLabelIsEmptyUntilGivenText)
{
    QWidget dialog;
    CxStatic firmware;
    firmware.Create(QString(), SS_CENTER | SS_CENTERIMAGE | WS_BORDER, QRect(0, 0, 250, 28),
                    &dialog, 1049);
    firmware.SetTextColor(0xFF0000);
    firmware.SetFont(QStringLiteral("Arial"), 24, 700, TRUE);
    const QRect rcClient = firmware.contentsRect();
    // Only the client area is scanned, so the border's pixels cannot spoil the all-background
    // count.
    EXPECT_EQ(FindColour(firmware.grab().toImage().copy(rcClient), RGB(0, 0, 255), 60).nCount, 0);
    // Every client pixel must equal whatever background colour GetBkColor reports.
    EXPECT_EQ(FindColour(firmware.grab().toImage().copy(rcClient), firmware.GetBkColor(), 0).nCount,
              rcClient.width() * rcClient.height());
    firmware.SetText(QStringLiteral("Firmware Ver: 1.02"));
    EXPECT_GT(FindColour(firmware.grab().toImage(), RGB(0, 0, 255), 60).nCount, 20);
}

// ---------------------------------------------------------------------------
// Bitmaps and drops.

class CxStaticDropFixture : public CxStaticFixture
{
protected:
    void SetUp() override
    {
        CxStaticFixture::SetUp();
        // The directory can fail to be created; the assertion stops the test before any file is
        // written into it.
        ASSERT_TRUE(m_dir.isValid());
    }

    // Writes a solid image in BMP format whatever the extension, so tests can give BMP content
    // misleading names.
    QString WriteBmp(const QString& strName, QColor colour, QSize size = QSize(8, 6))
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        const QString strPath = m_dir.filePath(strName);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the function and
        // only compile in functions returning void.
        EXPECT_TRUE(image.save(strPath, "BMP"));
        return strPath;
    }

    void Drop(const QStringList& paths)
    {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& strPath : paths)
            urls.push_back(QUrl::fromLocalFile(strPath));
        data.setUrls(urls);
        // As a drag does: enter (which makes the label the target), then drop.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&m_label, &enter);
        EXPECT_TRUE(enter.isAccepted());
        // The same QMimeData serves both events and lives until both have been handled.
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&m_label, &drop);
        // Both events must be accepted even for files the label then ignores, since the tests with
        // rejected files also go through Drop.
        EXPECT_TRUE(drop.isAccepted());
    }

    // Removed with its files when the fixture is destroyed.
    QTemporaryDir m_dir;
};

TEST_F(CxStaticDropFixture, OneBmpInCapitalsBecomesTheBackgroundUnderTheText)
{
    const COLORREF crText = RGB(0, 0, 0);
    m_label.SetTextColor(crText);
    m_label.SetText(QStringLiteral("Hi"));
    const QSize size = m_label.size();
    Drop({WriteBmp(QStringLiteral("PICTURE.BMP"), QColor(255, 0, 0))});

    EXPECT_TRUE(m_label.HasBitmap());
    EXPECT_EQ(m_label.GetBitmapSize(), QSize(8, 6));
    EXPECT_EQ(m_label.size(), size) << "a drop keeps the label's size";
    const QImage image = Render(m_label);
    // More than half of the 1440 label pixels must be the bitmap's red, with the text drawn over
    // it.
    EXPECT_GT(FindColour(image, RGB(255, 0, 0), 0).nCount, 60 * 24 / 2);
    EXPECT_GT(FindColour(image, crText, 60).nCount, 5);
}

TEST_F(CxStaticDropFixture, TwoFilesOrAnotherExtensionChangeNothing)
{
    m_label.SetBkColor(RGB(0, 255, 0));
    const QString strA = WriteBmp(QStringLiteral("a.bmp"), QColor(255, 0, 0));
    const QString strB = WriteBmp(QStringLiteral("b.bmp"), QColor(255, 0, 0));
    // Two files at once are refused even when both are BMPs.
    Drop({strA, strB});
    EXPECT_FALSE(m_label.HasBitmap());
    // A BMP picture under another name, and a name with no extension.
    Drop({WriteBmp(QStringLiteral("c.png"), QColor(255, 0, 0))});
    Drop({WriteBmp(QStringLiteral("bmp"), QColor(255, 0, 0))});
    EXPECT_FALSE(m_label.HasBitmap());
    // All 1440 pixels still showing the green background prove that none of the drops painted
    // anything.
    EXPECT_EQ(FindColour(Render(m_label), RGB(0, 255, 0), 0).nCount, 60 * 24);
}

TEST_F(CxStaticDropFixture, AFileThatIsNoPictureChangesNothing)
{
    QFile file(m_dir.filePath(QStringLiteral("broken.bmp")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();
    Drop({file.fileName()});
    EXPECT_FALSE(m_label.HasBitmap());
    // The same unreadable file passed directly to SetBitmap fails with a false return.
    EXPECT_FALSE(m_label.SetBitmap(file.fileName(), TRUE));
}

TEST_F(CxStaticDropFixture, BitmapIsStretchedFromTheSourceOnePixelSmaller)
{
    // 2x2: only the top-left pixel lies in the 1x1 source rectangle.
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(QColor(0, 0, 255));
    image.setPixelColor(0, 0, QColor(255, 0, 0));
    ASSERT_TRUE(m_label.SetBitmap(QPixmap::fromImage(image), TRUE));
    // Every label pixel is red, so only the top-left source pixel is stretched over the whole
    // 60x24 label.
    EXPECT_EQ(FindColour(Render(m_label), RGB(255, 0, 0), 0).nCount, 60 * 24);
}

TEST_F(CxStaticDropFixture, BitmapByResourceIdEndsTransparency)
{
    m_label.SetTransparent(TRUE);
    // The u suffix makes the argument unsigned, which selects the resource-id overload of
    // SetBitmap.
    EXPECT_TRUE(m_label.SetBitmap(900u, TRUE));
    EXPECT_FALSE(m_label.IsTransparent());
    EXPECT_EQ(m_label.GetBitmapSize(), QSize(4, 3));
    EXPECT_EQ(FindColour(Render(m_label), RGB(255, 0, 0), 0).nCount, 60 * 24);
}

TEST_F(CxStaticDropFixture, SetBitmapWithoutKeepSizeTriplesTheLabel)
{
    const QRect rcBefore = m_label.geometry();
    QPixmap pixmap(4, 4);
    pixmap.fill(Qt::red);
    EXPECT_TRUE(m_label.SetBitmap(pixmap));
    // Without keep size, the label keeps its top-left corner and grows to three times its size,
    // 60x24 becoming 180x72.
    EXPECT_EQ(m_label.geometry(), QRect(rcBefore.topLeft(), rcBefore.size() * 3));
    // A missing file or resource fails and leaves the picture as it was.
    EXPECT_FALSE(m_label.SetBitmap(m_dir.filePath(QStringLiteral("missing.bmp"))));
    EXPECT_FALSE(m_label.SetBitmap(99999u));
    // The 4x4 size shows that both failed calls left the earlier bitmap in place.
    EXPECT_EQ(m_label.GetBitmapSize(), QSize(4, 4));
}

// ---------------------------------------------------------------------------
// Fonts, formatted texts, mouse.

TEST_F(CxStaticFixture, FontsByFaceByDescriptionAndByObject)
{
    // The negative height is read as a pixel size of 20, and weight 400 is not bold.
    m_label.SetFont(QStringLiteral("Arial"), -20, 400, TRUE);
    EXPECT_EQ(m_label.GetDrawFont().pixelSize(), 20);
    EXPECT_FALSE(m_label.GetDrawFont().bold());

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(17);
    font.setBold(true);
    m_label.SetFont(&font, TRUE);
    // The QFont's 17 pixels come back as a negative LOGFONT height, and bold comes back as weight
    // 700.
    EXPECT_EQ(m_label.GetLogFont().lfHeight, -17);
    EXPECT_EQ(m_label.GetLogFont().lfWeight, 700);

    // A font given to the control itself becomes the drawing font.
    QFont given(QStringLiteral("DejaVu Sans"));
    given.setPixelSize(23);
    // This is QWidget::setFont on the control itself, not the label's own SetFont.
    m_label.setFont(given);
    EXPECT_EQ(m_label.GetLogFont().lfHeight, -23);

    // Null descriptions are caller errors: traced, and nothing changes.
    CTraceCapture capture;
    // The casts select the LOGFONT and QFont overloads, which a bare nullptr could not choose
    // between.
    m_label.SetFont(static_cast<const LOGFONT*>(nullptr), TRUE);
    m_label.SetFont(static_cast<const QFont*>(nullptr), TRUE);
    EXPECT_EQ(m_label.GetLogFont().lfHeight, -23);
    // One trace line for each rejected call.
    EXPECT_EQ(capture.Lines().size(), 2u);
}

TEST_F(CxStaticFixture, AutoFitShrinksFromHeightEight)
{
    m_label.SetFont(QStringLiteral("Arial"), 30, 400, TRUE);
    m_label.SetText(QStringLiteral("one two three four five six"));
    m_label.SetAutoFitFont(TRUE);
    // The fit happens during painting, so the label must be rendered before the height is read.
    Render(m_label);
    // The height ends at 7, far below the 30 that was set, so shrinking does not start from the
    // set height.
    EXPECT_EQ(m_label.GetLogFont().lfHeight, 7);
    // Shrinking stops at 1 even when nothing will ever fit.
    m_label.SetText(QString(QStringLiteral("a\r\n")).repeated(100));
    // Repeated renders allow repeated shrink steps; 100 lines never fit 24 pixels, so the height
    // settles at the floor.
    for (int i = 0; i < 20; ++i)
        Render(m_label);
    EXPECT_EQ(m_label.GetLogFont().lfHeight, 1);
}

TEST_F(CxStaticFixture, FormattedTextsAreBounded)
{
    m_label.SetTextFormat("Firmware Ver: %s", "1.02");
    EXPECT_EQ(m_label.GetText(), QStringLiteral("Firmware Ver: 1.02"));
    m_label.AppendTextFormat(" (%d)", 7);
    EXPECT_EQ(m_label.GetText(), QStringLiteral("Firmware Ver: 1.02 (7)"));

    // 5000 characters exceed the buffer, so SetTextFormat keeps kFormatBufferSize - 1 of them.
    const std::string strLong(5000, 'x');
    m_label.SetTextFormat("%s", strLong.c_str());
    EXPECT_EQ(m_label.GetText().size(), CxStatic::kFormatBufferSize - 1);
    m_label.AppendTextFormat("%s", strLong.c_str());
    // Appending cuts its own piece the same way, so the text length doubles to 2 *
    // (kFormatBufferSize - 1).
    EXPECT_EQ(m_label.GetText().size(), 2 * (CxStatic::kFormatBufferSize - 1));

    // Two-byte characters: the cut never leaves half of one.
    std::string strWide;
    // 1500 two-byte sequences make 3000 bytes; exactly 1023 whole characters come back, so the cut
    // drops any trailing half sequence.
    for (int i = 0; i < 1500; ++i)
        strWide += "\xC3\xA9";
    m_label.SetTextFormat("%s", strWide.c_str());
    EXPECT_EQ(m_label.GetText(), QString(1023, QChar(0xE9)));
}

void SendMouse(QWidget& widget, QEvent::Type type, QPoint pt, Qt::MouseButton button,
               Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // The global position is mapped from the widget point, so the two positions in the event
    // agree.
    QMouseEvent event(type, QPointF(pt), QPointF(widget.mapToGlobal(pt)), button, buttons, mods);
    QCoreApplication::sendEvent(&widget, &event);
}

TEST_F(CxStaticFixture, MouseMovesAreTracedOnlyWhenTheLabelTakesTheMouse)
{
    CTraceCapture capture;
    // No trace before a move mode is set, since the label does not take the mouse yet.
    SendMouse(m_label, QEvent::MouseMove, QPoint(3, 4), Qt::NoButton, Qt::NoButton);
    EXPECT_TRUE(capture.Lines().empty());
    m_label.SetMoveMode(0);
    // Setting a move mode is expected to turn on SS_NOTIFY in the label's style.
    EXPECT_EQ(m_label.GetStyle() & SS_NOTIFY, SS_NOTIFY);
    SendMouse(m_label, QEvent::MouseMove, QPoint(3, 4), Qt::NoButton, Qt::NoButton);
    ASSERT_EQ(capture.Lines().size(), 1u);
    // The trace gives the client position and ends with CR LF.
    EXPECT_EQ(capture.Lines()[0], "OnMouseMove : 3 4\r\n");
}

TEST(CxStaticMouse, TracedPositionsAreInTheClientAreaInsideTheEdge)
{
    QWidget parent;
    CxStatic label;
    label.Create(QString(), SS_LEFT, QRect(10, 10, 60, 24), &parent, 1050, WS_EX_CLIENTEDGE);
    label.SetMoveMode(0);
    // WS_EX_CLIENTEDGE adds a two-pixel edge, which moves the client area to (2, 2).
    ASSERT_EQ(label.contentsRect().topLeft(), QPoint(2, 2));
    CTraceCapture capture;
    SendMouse(label, QEvent::MouseMove, QPoint(5, 7), Qt::NoButton, Qt::NoButton);
    ASSERT_EQ(capture.Lines().size(), 1u);
    // Widget point (5, 7) less the 2-pixel edge gives client point (3, 5).
    EXPECT_EQ(capture.Lines()[0], "OnMouseMove : 3 5\r\n");
}

// A parent that counts the context menus asked of it.
class MenuParent : public QWidget
{
public:
    int m_nMenus = 0;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        ++m_nMenus;
        // Accepting stops the event from travelling any further up.
        event->accept();
    }
};

TEST(CxStaticMouse, InMoveModeTheRightButtonOpensNoMenuOfTheParent)
{
    MenuParent parent;
    CxStatic label;
    label.Create(QString(), SS_LEFT, QRect(10, 10, 60, 24), &parent, 1050);
    // The event is sent to the label; when the label does not accept it, Qt passes it to the
    // parent, which counts it.
    auto askMenu = [&label]
    {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                label.mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(&label, &event);
    };
    // Without move mode the parent's menu opens, as for any static control.
    askMenu();
    EXPECT_EQ(parent.m_nMenus, 1);
    label.SetMoveMode(0);
    askMenu();
    // Mode 0 still leaves the menu to the parent; only mode 1 takes the right button.
    EXPECT_EQ(parent.m_nMenus, 2);
    // In move mode the right button belongs to the move.
    label.SetMoveMode(1);
    askMenu();
    EXPECT_EQ(parent.m_nMenus, 2);
}

TEST_F(CxStaticFixture, RightButtonMovesTheLabelInMoveMode)
{
    const QRect rcStart = m_label.geometry();
    // Move mode 0: the right button moves nothing.
    m_label.SetMoveMode(0);
    SendMouse(m_label, QEvent::MouseButtonPress, QPoint(5, 5), Qt::RightButton, Qt::RightButton);
    SendMouse(m_label, QEvent::MouseMove, QPoint(25, 15), Qt::NoButton, Qt::RightButton);
    SendMouse(m_label, QEvent::MouseButtonRelease, QPoint(25, 15), Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(m_label.geometry(), rcStart);

    m_label.SetMoveMode(1);
    EXPECT_EQ(m_label.GetMoveMode(), 1);
    SendMouse(m_label, QEvent::MouseButtonPress, QPoint(5, 5), Qt::RightButton, Qt::RightButton);
    SendMouse(m_label, QEvent::MouseMove, QPoint(25, 15), Qt::NoButton, Qt::RightButton);
    SendMouse(m_label, QEvent::MouseButtonRelease, QPoint(25, 15), Qt::RightButton, Qt::NoButton);
    // The press at (5, 5) and the move to (25, 15) drag by (20, 10), so the label moves by exactly
    // that.
    EXPECT_EQ(m_label.geometry(), rcStart.translated(20, 10));

    // With Ctrl: a rubber band from the label's top-left corner to the mouse.
    const QPoint ptTopLeft = m_label.geometry().topLeft();
    SendMouse(m_label, QEvent::MouseButtonPress, QPoint(5, 5), Qt::RightButton, Qt::RightButton,
              Qt::ControlModifier);
    SendMouse(m_label, QEvent::MouseMove, QPoint(80, 40), Qt::NoButton, Qt::RightButton,
              Qt::ControlModifier);
    SendMouse(m_label, QEvent::MouseButtonRelease, QPoint(80, 40), Qt::RightButton, Qt::NoButton,
              Qt::ControlModifier);
    // With Ctrl the top-left corner stays put and the size becomes the release point, 80 x 40,
    // measured from that corner.
    EXPECT_EQ(m_label.geometry(), QRect(ptTopLeft, QSize(80, 40)));
}
} // namespace
