#include "widgets/DialogUnits.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>

namespace
{
TEST(DialogUnits, ConvertEdgesWithRounding)
{
    const CDialogUnits units(6, 13);
    EXPECT_EQ(units.X(4), 6);
    EXPECT_EQ(units.Y(8), 13);
    EXPECT_EQ(units.X(7), 11);    // 10.5 rounds up
    EXPECT_EQ(units.Y(121), 197); // 196.6
    EXPECT_EQ(units.Size(309, 143), QSize(464, 232));
    // Rectangles convert their edges, so neighbours meet exactly.
    const QRect rcLeft = units.Rect(89, 116, 56, 19);
    const QRect rcRight = units.Rect(145, 116, 56, 19);
    EXPECT_EQ(rcLeft.right() + 1, rcRight.left());
    // 89 x 6 / 4 = 133.5, 116 x 13 / 8 = 188.5, 145 x 6 / 4 = 217.5, 135 x 13 / 8 = 219.4.
    EXPECT_EQ(rcLeft, QRect(134, 189, 84, 30));
}

TEST(DialogUnits, TemplateFontsFallBackToAnInstalledSansFont)
{
    const QStringList families = QFontDatabase::families();
    // At the 96 pixels per inch of the offscreen platform: 8 pt is 10.7 pixels, 10 pt 13.3.
    struct
    {
        const char* pszFace;
        int nPoints;
        int nPixels;
    } const cases[] = {{"MS Sans Serif", 8, 11}, {"System", 10, 13}};
    for (const auto& [pszFace, nPoints, nPixels] : cases)
    {
        SCOPED_TRACE(pszFace);
        const QFont font = TemplateFont(QString::fromLatin1(pszFace), nPoints);
        EXPECT_TRUE(families.contains(font.family())) << font.family().toStdString();
        EXPECT_EQ(font.pixelSize(), nPixels);
        EXPECT_FALSE(QFontInfo(font).fixedPitch());
        // Base units of a real font are of the size the templates were laid out for.
        const CDialogUnits units(font);
        EXPECT_GE(units.BaseX(), 4);
        EXPECT_LE(units.BaseX(), 10);
        EXPECT_GE(units.BaseY(), 10);
        EXPECT_LE(units.BaseY(), 20);
    }
}
} // namespace
