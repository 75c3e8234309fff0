#include "widgets/DialogUnits.h"
#include "widgets/FontSize.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>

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
    EXPECT_EQ(rcLeft, QRect(units.X(89), units.Y(116), units.X(145) - units.X(89),
                            units.Y(135) - units.Y(116)));
}

TEST(DialogUnits, TemplateFontsFallBackToAnInstalledSansFont)
{
    const QStringList families = QFontDatabase::families();
    for (const auto& [pszFace, nPoints] : {std::pair{"MS Sans Serif", 8}, std::pair{"System", 10}})
    {
        SCOPED_TRACE(pszFace);
        const QFont font = TemplateFont(QString::fromLatin1(pszFace), nPoints);
        EXPECT_TRUE(families.contains(font.family())) << font.family().toStdString();
        EXPECT_EQ(font.pixelSize(), -PointsToPixels(nPoints));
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
