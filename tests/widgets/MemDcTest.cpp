/*
 * Tests an off-screen drawing surface over a QPainter: drawing goes into memory in the target's
 * own coordinates and reaches the target only when the CMemDC is destroyed, as one copy of its
 * area. Without copying the background, the area starts in the painter's background colour; with
 * copying, what the target already showed is kept. With no area given, the whole target is used,
 * and a null painter is traced as an assertion failure.
 */
#include "widgets/memdc.h"

#include "platform/trace.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace
{
QImage Target()
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(QColor(0, 0, 255));
    return image;
}

TEST(MemDC, NothingReachesTheTargetUntilItIsPutOnInOneStep)
{
    QImage target = Target();
    QPainter painter(&target);
    painter.setBackground(QColor(0, 255, 0));
    {
        CMemDC memDC(&painter, QRect(10, 5, 20, 10), false);
        ASSERT_TRUE(memDC.IsOffscreen());
        // Drawn with the target's coordinates.
        memDC->fillRect(QRect(10, 5, 5, 10), QColor(255, 0, 0));
        // Ending the painter flushes it so the image can be read; it is begun again so that the
        // CMemDC's destructor has an active painter to copy into.
        painter.end(); // look at the target while the memory surface is open
        EXPECT_EQ(target.pixelColor(12, 8), QColor(0, 0, 255));
        painter.begin(&target);
    }
    painter.end();
    // The drawing, the background colour elsewhere in the area, nothing outside it.
    EXPECT_EQ(target.pixelColor(12, 8), QColor(255, 0, 0));
    // Undrawn pixels of the area take the painter's green background, while pixels outside the
    // area stay blue.
    EXPECT_EQ(target.pixelColor(20, 8), QColor(0, 255, 0));
    EXPECT_EQ(target.pixelColor(5, 8), QColor(0, 0, 255));
    EXPECT_EQ(target.pixelColor(31, 8), QColor(0, 0, 255));
}

TEST(MemDC, CopyBackgroundKeepsWhatLiesBehind)
{
    QImage target = Target();
    {
        QPainter painter(&target);
        painter.setBackground(QColor(0, 255, 0));
        CMemDC memDC(&painter, QRect(10, 5, 20, 10), true);
        memDC->fillRect(QRect(10, 5, 5, 10), QColor(255, 0, 0));
    }
    EXPECT_EQ(target.pixelColor(12, 8), QColor(255, 0, 0));
    // With copy background, the undrawn part keeps the target's blue instead of turning green.
    EXPECT_EQ(target.pixelColor(20, 8), QColor(0, 0, 255));
}

TEST(MemDC, WithoutAnAreaTheWholeTargetIsUsed)
{
    QImage target = Target();
    {
        QPainter painter(&target);
        painter.setBackground(QColor(0, 255, 0));
        CMemDC memDC(&painter);
        EXPECT_EQ(memDC.Area(), QRect(0, 0, 40, 30));
    }
    EXPECT_EQ(target.pixelColor(0, 0), QColor(0, 255, 0));
    EXPECT_EQ(target.pixelColor(39, 29), QColor(0, 255, 0));
}

TEST(MemDC, ANullTargetIsACallerError)
{
    CTraceCapture capture;
    CMemDC memDC(nullptr);
    EXPECT_EQ(memDC.Painter(), nullptr);
    ASSERT_EQ(capture.Lines().size(), 1u);
    // rfind at position 0 checks that the line starts with the assertion text.
    EXPECT_EQ(capture.Lines()[0].rfind("Assertion failed: pTarget != nullptr", 0), 0u);
}
} // namespace
