#include "widgets/FontSize.h"

#include <gtest/gtest.h>

namespace
{
struct MulDivCase
{
    int nNumber, nNumerator, nDenominator, nExpected;
};

TEST(MulDiv, RoundsHalfAwayFromZeroAndRefusesZeroDivisor)
{
    const MulDivCase cases[] = {
        {16, 72, 96, 12},       {-16, 72, 96, -12},
        {12, 96, 72, 16},       {5, 1, 2, 3},
        {-5, 1, 2, -3},         {5, -1, 2, -3},
        {7, 1, 4, 2},           {6, 1, 4, 2},
        {1, 1, 3, 0},           {8, 96, 72, 11},
        {10, 96, 72, 13},       {7, 1, 0, -1},
        {0x40000000, 4, 1, -1}, {0x40000000, 4, 4, 0x40000000},
    };
    for (const MulDivCase& c : cases)
    {
        EXPECT_EQ(MulDiv(c.nNumber, c.nNumerator, c.nDenominator), c.nExpected)
            << c.nNumber << " * " << c.nNumerator << " / " << c.nDenominator;
    }
}

TEST(FontSize, ConversionsAt96Dpi)
{
    EXPECT_EQ(PixelsToPoints(16, 96), 12);
    EXPECT_EQ(PixelsToPoints(-16, 96), 12);
    EXPECT_EQ(PointsToPixels(12, 96), -16);
    EXPECT_EQ(PointsToPixels(8, 96), -11);
    EXPECT_EQ(PixelsToPoints(11, 120), 7);
}

TEST(FontSize, ScreenConversionsUseTheScreenResolution)
{
    const int nDpi = LogPixelsY();
    ASSERT_GT(nDpi, 0);
    EXPECT_EQ(PixelsToPoints(16), PixelsToPoints(16, nDpi));
    EXPECT_EQ(PointsToPixels(12), PointsToPixels(12, nDpi));
}
} // namespace
