#include "widgets/FontSize.h"

#include <gtest/gtest.h>

namespace
{
TEST(FontSize, ConversionsAtAGivenResolution)
{
    EXPECT_EQ(PixelsToPoints(16, 96), 12);
    EXPECT_EQ(PixelsToPoints(-16, 96), 12);
    EXPECT_EQ(PointsToPixels(12, 96), -16);
    EXPECT_EQ(PointsToPixels(8, 96), -11);
    EXPECT_EQ(PixelsToPoints(11, 120), 7);
}

TEST(FontSize, ScreenConversionsUseTheScreenResolution)
{
    // The offscreen platform the tests run on reports 96 pixels per inch.
    ASSERT_EQ(LogPixelsY(), 96);
    EXPECT_EQ(PixelsToPoints(16), 12);
    EXPECT_EQ(PixelsToPoints(-16), 12);
    EXPECT_EQ(PointsToPixels(12), -16);
    EXPECT_EQ(PointsToPixels(10), -13);
}
} // namespace
