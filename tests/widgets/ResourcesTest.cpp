/*
 * Checks the resource loaders: known string ids give fixed texts, ids outside the table give empty
 * text, and the application icon offers just a 16 and a 32 pixel picture.
 */
#include "widgets/Resources.h"

#include "StringTable.h"
#include "resource.h"

#include <gtest/gtest.h>

namespace
{
TEST(StringTable, HoldsStrings101To115)
{
    EXPECT_EQ(LoadString(IDS_ABOUTBOX), QStringLiteral("&About Lumivo..."));
    // The loop needs IDS_COM1 to IDS_COM1 + 9 to be consecutive ids holding COM1 to COM10.
    for (unsigned n = 0; n < 10; ++n)
        EXPECT_EQ(LoadString(IDS_COM1 + n), QStringLiteral("COM%1").arg(n + 1));
    EXPECT_EQ(LoadString(IDS_DEVICE_96X64), QStringLiteral("96x64"));
    EXPECT_EQ(LoadString(IDS_DEVICE_96X96), QStringLiteral("96x96"));
    EXPECT_EQ(LoadString(IDS_DEVICE_128X128), QStringLiteral("128x128"));
    EXPECT_EQ(LoadString(IDS_DEVICE_UNKNOWN), QStringLiteral("un-known type"));
    // Zero, the ids just outside 101 to 115 and the largest 16-bit id all come back empty rather
    // than with a neighbour's text.
    for (unsigned nMissing : {0u, 100u, 116u, 65535u})
        EXPECT_TRUE(LoadString(nMissing).isEmpty()) << nMissing;
}

TEST(AppIcon, Has16And32PixelPictures)
{
    for (int nSize : {16, 32})
    {
        const QPixmap pixmap = LoadAppIconPixmap(nSize);
        // ASSERT ends the whole test on a null picture, whose size would mean nothing.
        ASSERT_FALSE(pixmap.isNull()) << nSize;
        EXPECT_EQ(pixmap.size(), QSize(nSize, nSize));
    }
    const QIcon icon = LoadAppIcon();
    EXPECT_EQ(icon.availableSizes().size(), 2);
    EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 16)));
    EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
}
} // namespace
