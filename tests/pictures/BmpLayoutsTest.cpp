// The BMP layouts our bitmap's reader refuses, decoded by the picture library:
// each fixture's pixels written out by hand, top row first.
#include "pictures/Picture.h"

#include "BmpBuilder.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t RED = 0xFF0000, GREEN = 0x00FF00, BLUE = 0x0000FF, WHITE = 0xFFFFFF,
                        BLACK = 0;

BmpImage Palette(int nWidth, int nHeight, int nBits, std::vector<std::uint32_t> palette,
                 Bytes pixels)
{
    BmpImage image;
    image.nWidth = nWidth;
    image.nHeight = nHeight;
    image.wBitCount = static_cast<std::uint16_t>(nBits);
    image.dwClrUsed = static_cast<std::uint32_t>(palette.size());
    image.vecPalette = std::move(palette);
    image.vecPixels = std::move(pixels);
    return image;
}

BmpImage Rle(int nBits, int nWidth, int nHeight, Bytes codes)
{
    BmpImage image = Palette(nWidth, nHeight, nBits, {BLACK, RED, GREEN, BLUE}, std::move(codes));
    image.dwCompression = nBits == 8 ? 1 : 2;
    image.dwSizeImage = static_cast<std::uint32_t>(image.vecPixels.size());
    return image;
}

BmpImage Fields(int nBits, std::vector<std::uint32_t> masks, Bytes pixels)
{
    BmpImage image;
    image.nWidth = 2;
    image.nHeight = 1;
    image.wBitCount = static_cast<std::uint16_t>(nBits);
    image.dwCompression = 3;
    image.vecMasks = std::move(masks);
    image.vecPixels = std::move(pixels);
    return image;
}

// OS/2 core header: 16-bit width and height, 3-byte colour entries.
Bytes Os2Core4Bit()
{
    // 1: red, 2: green, 15: blue. Bottom row 1 2 15, top row 15 0 1; rows
    // padded to 4 bytes.
    std::vector<std::uint32_t> palette(16, 0);
    palette[1] = 0xFF0000;
    palette[2] = 0x00FF00;
    palette[15] = 0x0000FF;
    return BuildCoreBmp(3, 2, 4, palette, 16, {0x12, 0xF0, 0, 0, 0xF0, 0x10, 0, 0});
}

struct Case
{
    const char* pszName;
    Bytes file;
    int nWidth;
    int nHeight;
    std::vector<std::uint32_t> expected; // top row first
};

std::vector<std::uint32_t> Pixels(const CRgbPicture& picture)
{
    std::vector<std::uint32_t> out;
    for (size_t i = 0; i + 2 < picture.vecRgb.size(); i += 3)
        out.push_back(std::uint32_t{picture.vecRgb[i]} << 16 | picture.vecRgb[i + 1] << 8 |
                      picture.vecRgb[i + 2]);
    return out;
}

TEST(BmpLayouts, EachLayoutGivesItsPixels)
{
    BmpImage topDown = Palette(3, 2, 2, {BLACK, RED, GREEN, BLUE}, {0x1B, 0, 0, 0, 0xE4, 0, 0, 0});
    topDown.nHeight = -2;
    BmpImage cut = Palette(3, 3, 1, {RED, WHITE}, {0x40, 0, 0, 0, 0xA0, 0, 0, 0, 0xE0, 0, 0, 0});
    cut.truncateTo = BuildBmp(cut).size() - 6; // the top row gone
    BmpImage rleShort = Rle(8, 4, 2, {3, 1, 0, 3, 2, 3, 1, 0});
    rleShort.truncateTo = BuildBmp(rleShort).size() - 2; // the literal stretch cut

    const Case cases[] = {
        // Bit 7 of each byte is the leftmost pixel.
        {"1-bit",
         BuildBmp(Palette(3, 2, 1, {RED, WHITE}, {0xA0, 0, 0, 0, 0x40, 0, 0, 0})),
         3,
         2,
         {RED, WHITE, RED, WHITE, RED, WHITE}},
        // Rows of 2-bit indices, stored top row first.
        {"2-bit top-down", BuildBmp(topDown), 3, 2, {BLACK, RED, GREEN, BLUE, GREEN, RED}},
        // An index past a short colour table is black.
        {"4-bit short table",
         BuildBmp(Palette(2, 1, 4, {RED, GREEN}, {0x19, 0, 0, 0})),
         2,
         1,
         {GREEN, BLACK}},
        // A run of 1 red, a jump of none right and one up, a literal stretch of
        // 3 (two bytes), end of line, end of picture.
        {"4-bit runs with a jump",
         BuildBmp(Rle(4, 4, 3, {1, 0x10, 0, 2, 0, 1, 0, 3, 0x23, 0x10, 0, 0, 0, 1})),
         4,
         3,
         {BLACK, BLACK, BLACK, BLACK, BLACK, GREEN, BLUE, RED, RED, BLACK, BLACK, BLACK}},
        // A run of 3 red, then a literal stretch cut short: the rest black.
        {"8-bit runs that stop early",
         BuildBmp(rleShort),
         4,
         2,
         {BLACK, BLACK, BLACK, BLACK, RED, RED, RED, BLACK}},
        // Pixels past the right edge are dropped; the end-of-line code moves on.
        {"8-bit run past the edge",
         BuildBmp(Rle(8, 2, 2, {5, 2, 0, 0, 1, 3, 0, 1})),
         2,
         2,
         {BLUE, BLACK, GREEN, GREEN}},
        // A jump far past the right edge, a run there (dropped), end of line,
        // then a run on the top row.
        {"8-bit jump past the edge",
         BuildBmp(Rle(8, 2, 2, {0, 2, 200, 0, 255, 1, 0, 0, 2, 3, 0, 1})),
         2,
         2,
         {BLUE, BLUE, BLACK, BLACK}},
        // A literal stretch of 5 on a row of 3: the last two dropped, and the
        // stretch's padding still stepped over.
        {"4-bit stretch past the edge",
         BuildBmp(Rle(4, 3, 2, {0, 5, 0x12, 0x31, 0x20, 0, 0, 0, 2, 0x11, 0, 1})),
         3,
         2,
         {RED, RED, BLACK, RED, GREEN, BLUE}},
        {"OS/2 core header", Os2Core4Bit(), 3, 2, {BLUE, BLACK, RED, RED, GREEN, BLUE}},
        // 4-4-4: 0x0F80 is red 15, green 8, blue 0; bits repeated to 8.
        {"16-bit masks 4-4-4",
         BuildBmp(Fields(16, {0xF00, 0xF0, 0xF}, {0x80, 0x0F, 0x0F, 0x00})),
         2,
         1,
         {0xFF8800, BLUE}},
        // Blue-green-red order in 32 bits.
        {"32-bit masks blue first",
         BuildBmp(Fields(32, {0xFF, 0xFF00, 0xFF0000}, {0x11, 0x22, 0x33, 0, 1, 2, 3, 0})),
         2,
         1,
         {0x112233, 0x010203}},
        // A cut file: what it holds is read, the rest is black.
        {"1-bit cut short",
         BuildBmp(cut),
         3,
         3,
         {BLACK, BLACK, BLACK, WHITE, RED, WHITE, RED, WHITE, RED}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        CRgbPicture picture;
        ASSERT_FALSE(DecodePicture(c.file.data(), c.file.size(), picture));
        EXPECT_EQ(picture.nWidth, c.nWidth);
        EXPECT_EQ(picture.nHeight, c.nHeight);
        EXPECT_EQ(Pixels(picture), c.expected);
    }
}

TEST(BmpLayouts, BrokenFilesAreRefusedWithTheirReason)
{
    BmpImage seven = Palette(2, 2, 7, {}, {0, 0, 0, 0, 0, 0, 0, 0});
    BmpImage rle24 = Palette(2, 2, 24, {}, {0, 0, 0, 0, 0, 0, 0, 0});
    rle24.dwCompression = 1;
    BmpImage wide = Palette(40000, 1, 1, {RED, WHITE}, {});
    BmpImage huge = Palette(30000, 30000, 1, {RED, WHITE}, {});
    BmpImage header = Palette(2, 2, 1, {}, {});
    header.dwInfoSize = 8;
    const struct
    {
        const char* pszName;
        Bytes file;
        const char* pszWhy;
    } cases[] = {
        {"7 bits", BuildBmp(seven), "bit count not read"},
        {"run-length on 24 bits", BuildBmp(rle24), "compression not read"},
        {"wider than 32768", BuildBmp(wide), "picture size out of range"},
        {"900 million pixels", BuildBmp(huge), "too many pixels"},
        {"an 8-byte header", BuildBmp(header), "info header size not read"},
        {"cut in the header",
         {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0},
         "header cut short"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        CRgbPicture picture;
        const std::optional<CPictureRefusal> refusal =
            DecodePicture(c.file.data(), c.file.size(), picture);
        ASSERT_TRUE(refusal);
        EXPECT_STREQ(refusal->pszWords, c.pszWhy);
    }
}

// A decode nobody waits for ends as Stopped with no pixels, run-length
// coded or not: a list that moved on does not wait for a large BMP either.
TEST(BmpLayouts, AStoppedDecodeEndsWithoutAPicture)
{
    Bytes runs;
    for (int nRow = 0; nRow < 64; ++nRow)
        runs.insert(runs.end(), {255, 1, 255, 2, 0, 0});
    const struct
    {
        const char* pszName;
        Bytes file;
    } cases[] = {
        {"8-bit runs", BuildBmp(Rle(8, 300, 64, runs))},
        {"1-bit rows", BuildBmp(Palette(3, 2, 1, {RED, WHITE}, {0xA0, 0, 0, 0, 0x40, 0, 0, 0}))},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        std::stop_source source;
        CRgbPicture going;
        ASSERT_FALSE(DecodePicture(c.file.data(), c.file.size(), going, {0, source.get_token()}));
        source.request_stop();
        CRgbPicture stopped;
        const std::optional<CPictureRefusal> refusal =
            DecodePicture(c.file.data(), c.file.size(), stopped, {0, source.get_token()});
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->kind, PictureRefusal::Stopped);
        EXPECT_TRUE(stopped.vecRgb.empty());
    }
}

TEST(PictureNames, ListedByTheirLastExtension)
{
    for (const char* psz :
         {"a.bmp", "IMG.2024.05.jpg", "c.b.bmp", "x.JPEG", "y.Png", "z.gif", "w.webp"})
        EXPECT_TRUE(IsPictureFileName(psz)) << psz;
    for (const char* psz : {"d.bmp.txt", ".hidden.bmp", "bmp", "a.tif", "a.", ""})
        EXPECT_FALSE(IsPictureFileName(psz)) << psz;
}
} // namespace
