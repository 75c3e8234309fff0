/*
 * Checks the panel layout and encoding functions against hand-worked numbers and against plain
 * step-by-step equivalents. These cover the fit and fill rectangle arithmetic, clockwise turns,
 * dithered 16-bit blocks, option texts, and whether default options reproduce the plain
 * stretch-and-encode blocks. Pictures travel as CRgbPicture: top row first, three bytes R, G, B
 * per pixel. LoadBitmap turns such a picture into BMP bytes, so that the CPixelBitmap overloads
 * and the CRgbPicture overloads of LayOnPanel and the encoders get the very same picture.
 * StepByStep builds the expected panel by turning, cutting, scaling with CPixelBitmap::Scale and
 * placing as separate steps, and LayOnPanel must match it exactly.
 */
#include "download/PanelFit.h"
#include "bitmap/PixelBitmap.h"
#include "download/DeviceImage.h"
#include "pictures/Picture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<BYTE>;

// A picture loaded into a bitmap as the BMP file that holds it.
bool LoadBitmap(CPixelBitmap& bitmap, const CRgbPicture& picture)
{
    // Going through a real BMP file lets the bitmap-based paths read the same pixels the
    // picture-based paths get directly.
    const Bytes file = BuildBmpFile(picture.nWidth, picture.nHeight, picture.vecRgb.data());
    return bitmap.LoadFromMemory(file.data(), file.size());
}

// The bitmap's picture, top row first, through its 24-bit copy.
CRgbPicture PictureOf(CPixelBitmap& bitmap)
{
    const int w = bitmap.Width(), h = bitmap.Height();
    // Each 24-bit row is rounded up to a multiple of four bytes, e.g. w = 5 gives 15 + 3 = 18,
    // masked down to 16.
    const size_t nStride = (3 * static_cast<size_t>(w) + 3) & ~size_t{3};
    Bytes copy(nStride * h);
    bitmap.CopyBits24(copy.data());
    CRgbPicture picture{w, h, {}};
    // The loop starts at the copy's last row and walks up, so the copy's last row becomes the
    // picture's top row. Each pixel is stored B, G, R, which is why p[2] comes first.
    for (int y = h - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x)
        {
            const BYTE* p = &copy[static_cast<size_t>(y) * nStride + 3 * static_cast<size_t>(x)];
            picture.vecRgb.insert(picture.vecRgb.end(), {p[2], p[1], p[0]});
        }
    return picture;
}

// Each value is 0xRRGGBB, listed row by row from the top, e.g. 0x123456 becomes the bytes 0x12,
// 0x34, 0x56.
CRgbPicture Picture(int w, int h, std::vector<DWORD> vecPixels)
{
    CRgbPicture picture{w, h, {}};
    for (DWORD dw : vecPixels)
        picture.vecRgb.insert(
            picture.vecRgb.end(),
            {static_cast<BYTE>(dw >> 16), static_cast<BYTE>(dw >> 8), static_cast<BYTE>(dw)});
    return picture;
}

TEST(PanelFitTest, FitAndFillArithmetic)
{
    // Expected rectangles worked out with exact fractions: fit gives where the
    // picture lands on the panel, fill the part of the picture kept.
    const struct
    {
        const char* pszName;
        // w and h are the picture's size, W and H the panel's. fit is given in panel coordinates
        // and fill in picture coordinates.
        int w, h, W, H;
        // Example of the first row: on 96x64 the height limits, so the width is 400 * 64 / 300 =
        // 85.33, rounded to 85, placed at (96 - 85) / 2 = 5.5, kept as 5. Fill keeps a 96:64
        // slice, 400 * 64 / 96 = 266.67 rounded to 267 rows, starting at (300 - 267) / 2 = 16.5,
        // kept as 16. Sizes round halves up while offsets drop the half.
        CPanelRect fit, fill;
    } cases[] = {
        {"wide 4:3", 400, 300, 96, 64, {5, 0, 85, 64}, {0, 16, 400, 267}},
        {"wide 4:3", 400, 300, 96, 96, {0, 12, 96, 72}, {50, 0, 300, 300}},
        {"wide 4:3", 400, 300, 128, 128, {0, 16, 128, 96}, {50, 0, 300, 300}},
        {"tall", 300, 400, 96, 64, {24, 0, 48, 64}, {0, 100, 300, 200}},
        {"tall", 300, 400, 96, 96, {12, 0, 72, 96}, {0, 50, 300, 300}},
        {"tall", 300, 400, 128, 128, {16, 0, 96, 128}, {0, 50, 300, 300}},
        {"square", 50, 50, 96, 64, {16, 0, 64, 64}, {0, 8, 50, 33}},
        {"square", 50, 50, 96, 96, {0, 0, 96, 96}, {0, 0, 50, 50}},
        {"square", 50, 50, 128, 128, {0, 0, 128, 128}, {0, 0, 50, 50}},
        {"1 pixel", 1, 1, 96, 64, {16, 0, 64, 64}, {0, 0, 1, 1}},
        {"1 pixel", 1, 1, 96, 96, {0, 0, 96, 96}, {0, 0, 1, 1}},
        {"1 pixel", 1, 1, 128, 128, {0, 0, 128, 128}, {0, 0, 1, 1}},
        // 96/200 rounds to 0: never less than one row.
        {"one row", 200, 1, 96, 64, {0, 31, 96, 1}, {99, 0, 2, 1}},
        {"one row", 200, 1, 96, 96, {0, 47, 96, 1}, {99, 0, 1, 1}},
        {"one row", 200, 1, 128, 128, {0, 63, 128, 1}, {99, 0, 1, 1}},
        {"one column", 1, 200, 96, 64, {47, 0, 1, 64}, {0, 99, 1, 1}},
        {"one column", 1, 200, 96, 96, {47, 0, 1, 96}, {0, 99, 1, 1}},
        {"one column", 1, 200, 128, 128, {63, 0, 1, 128}, {0, 99, 1, 1}},
        {"smaller than the panel", 40, 30, 96, 64, {5, 0, 85, 64}, {0, 1, 40, 27}},
        {"smaller than the panel", 40, 30, 96, 96, {0, 12, 96, 72}, {5, 0, 30, 30}},
        {"smaller than the panel", 40, 30, 128, 128, {0, 16, 128, 96}, {5, 0, 30, 30}},
        {"2:1", 256, 128, 96, 64, {0, 8, 96, 48}, {32, 0, 192, 128}},
        {"2:1", 256, 128, 96, 96, {0, 24, 96, 48}, {64, 0, 128, 128}},
        {"2:1", 256, 128, 128, 128, {0, 32, 128, 64}, {64, 0, 128, 128}},
        // 3 * 128 / 256 = 1.5 rounds up to 2; 3 * 96 / 64 = 4.5 to 5.
        {"halves round up", 256, 3, 96, 64, {0, 31, 96, 1}, {125, 0, 5, 3}},
        {"halves round up", 256, 3, 96, 96, {0, 47, 96, 1}, {126, 0, 3, 3}},
        {"halves round up", 256, 3, 128, 128, {0, 63, 128, 2}, {126, 0, 3, 3}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.pszName) + " on " + std::to_string(c.W) + "x" +
                     std::to_string(c.H));
        // Both are pure functions of the four sizes, so one table drives both checks.
        EXPECT_EQ(FitTarget(c.w, c.h, c.W, c.H), c.fit);
        EXPECT_EQ(FillCut(c.w, c.h, c.W, c.H), c.fill);
    }
}

TEST(PanelFitTest, RotatesClockwise)
{
    // 3 x 2:  1 2 3
    //         4 5 6
    const CRgbPicture picture = Picture(3, 2, {1, 2, 3, 4, 5, 6});
    // A 90-degree clockwise turn makes the old left column, read bottom to top, the new top row: 4
    // 1, then 5 2, then 6 3. 270 degrees is the mirror of that.
    const struct
    {
        int nDegrees;
        CRgbPicture expected;
    } cases[] = {
        {0, picture},
        {90, Picture(2, 3, {4, 1, 5, 2, 6, 3})},
        {180, Picture(3, 2, {6, 5, 4, 3, 2, 1})},
        {270, Picture(2, 3, {3, 6, 2, 5, 1, 4})},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.nDegrees);
        const CRgbPicture turned = RotatePicture(picture, c.nDegrees);
        EXPECT_EQ(turned.nWidth, c.expected.nWidth);
        EXPECT_EQ(turned.nHeight, c.expected.nHeight);
        EXPECT_EQ(turned.vecRgb, c.expected.vecRgb);
    }
}

TEST(PanelFitTest, DithersAsWorkedByHand)
{
    const CRgbPicture picture = Picture(
        4, 2, {0xFC80FF, 0x000C03, 0xFF8303, 0x800800, 0x800304, 0xFCFD0C, 0xFF0C08, 0xFAFD83});
    // Value = own + floor(accumulated / 16), clamped; top bits; error against
    // them widened back.
    // (0,0) R 252 -> 31 (255) err -3; G 128 -> 32 (130) err -2; B 255 -> 31 err 0
    // (1,0) R 0 + floor(-21/16) = -2 -> clamped 0, err 0; G 12 + floor(-14/16) = 11
    //       -> 2 (8) err 3; B 3 -> 0 err 3
    // (2,0) R 255 -> 31 err 0; G 131 + floor(21/16) = 132 -> 33 (134) err -2;
    //       B 3 + floor(21/16) = 4 -> 0 err 4
    // (3,0) R 128 -> 16 (132) err -4; G 8 + floor(-14/16) = 7 -> 1 (4) err 3;
    //       B 0 + floor(28/16) = 1 -> 0 err 1
    // (0,1) R 128 + floor(-15/16) = 127 -> 15 (123) err 4; G 3 + floor(-1/16) = 2
    //       -> 0 err 2; B 4 + floor(9/16) = 4 -> 0 err 4
    // (1,1) R 252 + floor(25/16) = 253 -> 31; G 253 + floor(21/16) = 254 -> 63;
    //       B 12 + floor(55/16) = 15 -> 1 (8) err 7
    // (2,1) R 255 + floor(-26/16) = 253 -> 31; G 12 + floor(-5/16) = 11 -> 2;
    //       B 8 + floor(75/16) = 12 -> 1
    // (3,1) R 250 + floor(-34/16) = 247 -> 30; G 253 + floor(34/16) = 255 -> 63;
    //       B 131 + floor(37/16) = 133 -> 16
    const Bytes expected = {0xFC, 0x1F, 0x00, 0x40, 0xFC, 0x20, 0x80, 0x20,
                            0x78, 0x00, 0xFF, 0xE1, 0xF8, 0x41, 0xF7, 0xF0};
    // The 16 bytes are eight pixels of two bytes each, R5 G6 B5 with the high byte first. For
    // example, (0,0) with R 31, G 32, B 31 packs to 0xFC1F, giving 0xFC, 0x1F.
    Bytes block(16);
    EncodeDitheredBlock(picture, block.data());
    EXPECT_EQ(block, expected);

    // The same picture through the whole encode, laid on a 4 x 2 panel.
    CPixelBitmap bitmap;
    ASSERT_TRUE(LoadBitmap(bitmap, picture));
    CPanelOptions options;
    options.bDither = true;
    Bytes encoded;
    // On a 4 x 2 panel with the default fit nothing is scaled, so the full encode from a bitmap
    // must give the hand-worked block unchanged.
    ASSERT_TRUE(EncodeBitmap(bitmap, 4, 2, encoded, options));
    EXPECT_EQ(encoded, expected);
    // The same output vector is reused; the expectation requires the picture overload to leave
    // exactly the block in it.
    ASSERT_TRUE(EncodePicture(picture, 4, 2, encoded, options));
    EXPECT_EQ(encoded, expected);
}

TEST(PanelFitTest, LaysThePictureOnThePanel)
{
    CPixelBitmap bitmap;
    // 4 x 2:  R G B W
    //         K R G B
    const CRgbPicture source = Picture(
        4, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0xFF0000, 0x00FF00, 0x0000FF});
    const struct
    {
        const char* pszName;
        // The options are listed as fit, rotation, background 0xRRGGBB and dither, in the order
        // PanelOptionsText prints them.
        CPanelOptions options;
        int W, H;
        // In fit mode the 4x2 picture fills the 4x4 panel's width, so rows 1 and 2 hold it and
        // rows 0 and 3 take the background. Fill cuts a 2-wide square from x = 1 (G B over R G).
        // The 90-degree turn gives 2x4 (K R, R G, G B, B W), which fits 2 wide at x = 1 on a black
        // background.
        CRgbPicture expected;
    } cases[] = {
        {"fit: centred, the rest background",
         {PanelFit::Fit, 0, 0x123456, false},
         4,
         4,
         Picture(4, 4,
                 {0x123456, 0x123456, 0x123456, 0x123456, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF,
                  0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0x123456, 0x123456, 0x123456})},
        {"fill: the middle kept",
         {PanelFit::Fill, 0, 0, false},
         2,
         2,
         Picture(2, 2, {0x00FF00, 0x0000FF, 0xFF0000, 0x00FF00})},
        {"rotated, then fitted",
         {PanelFit::Fit, 90, 0, false},
         4,
         4,
         Picture(4, 4,
                 {0, 0x000000, 0xFF0000, 0, 0, 0xFF0000, 0x00FF00, 0, 0, 0x00FF00, 0x0000FF, 0, 0,
                  0x0000FF, 0xFFFFFF, 0})},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        // Each case reloads the 4x2 source, so whatever an earlier LayOnPanel did to the bitmap
        // cannot affect this case.
        ASSERT_TRUE(LoadBitmap(bitmap, source));
        CRgbPicture panel, fromDecoded;
        ASSERT_TRUE(LayOnPanel(bitmap, c.W, c.H, c.options, panel));
        EXPECT_EQ(panel.nWidth, c.W);
        EXPECT_EQ(panel.nHeight, c.H);
        EXPECT_EQ(panel.vecRgb, c.expected.vecRgb);
        // The decoded-picture overload must give the same panel as the bitmap one.
        ASSERT_TRUE(LayOnPanel(source, c.W, c.H, c.options, fromDecoded));
        EXPECT_EQ(fromDecoded.vecRgb, c.expected.vecRgb);
    }
}

// The panel as the steps say it, one after the other: turn the picture, cut
// it (fill), scale it with the bitmap's own rule, place it on the background (fit).
CRgbPicture StepByStep(const CRgbPicture& source, int W, int H, const CPanelOptions& options)
{
    const CRgbPicture turned = RotatePicture(source, options.nRotate);
    CRgbPicture part = turned;
    // Stretch keeps this whole-panel target, so the picture is scaled to exactly W x H.
    CPanelRect target{0, 0, W, H};
    if (options.fit == PanelFit::Fill)
    {
        // Fill copies the cut rectangle out of the turned picture. Source pixel (cut.nX + x,
        // cut.nY + y) sits at index 3 * (row * width + column).
        const CPanelRect cut = FillCut(turned.nWidth, turned.nHeight, W, H);
        part = {cut.nWidth, cut.nHeight, {}};
        for (int y = 0; y < cut.nHeight; ++y)
            for (int x = 0; x < cut.nWidth; ++x)
                for (int c = 0; c < 3; ++c)
                    part.vecRgb.push_back(
                        turned.vecRgb[3 * ((cut.nY + y) * turned.nWidth + cut.nX + x) + c]);
    }
    else if (options.fit == PanelFit::Fit)
        target = FitTarget(turned.nWidth, turned.nHeight, W, H);
    CPixelBitmap bitmap;
    EXPECT_TRUE(LoadBitmap(bitmap, part));
    // Scaling goes through the bitmap's own Scale, so the expected pixels follow the same
    // resampling rule the code under test has to match.
    bitmap.Scale(target.nWidth, target.nHeight);
    const CRgbPicture scaled = PictureOf(bitmap);
    CRgbPicture panel{W, H, {}};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
        {
            // Pixels outside the target take the background: a shift of 16, 8 or 0 picks R, G or
            // B, e.g. 0xA1B2C3 gives A1, B2, C3.
            const bool bInside = x >= target.nX && x < target.nX + target.nWidth &&
                                 y >= target.nY && y < target.nY + target.nHeight;
            for (int c = 0; c < 3; ++c)
                panel.vecRgb.push_back(
                    bInside
                        ? scaled.vecRgb[3 * ((y - target.nY) * target.nWidth + x - target.nX) + c]
                        : static_cast<BYTE>(options.dwBackground >> (16 - 8 * c)));
        }
    return panel;
}

// Every panel pixel is taken straight from the source, never through a turned
// or cut copy: the result must be the step-by-step one for every shape, turn
// and mode, odd sizes and uneven scaling steps included.
TEST(PanelFitTest, SamplingStraightFromTheSourceIsTheStepByStepResult)
{
    for (const auto& [w, h] : {std::pair{37, 23}, {23, 37}, {128, 128}, {1, 5}, {300, 199}})
    {
        CRgbPicture source{w, h, {}};
        // Every pixel's first two bytes are i and i >> 8. Even 300 x 199 = 59700 stays below
        // 65536, so each pixel is distinct and any sample taken from the wrong place shows.
        for (int i = 0; i < w * h; ++i)
            source.vecRgb.insert(
                source.vecRgb.end(),
                {static_cast<BYTE>(i), static_cast<BYTE>(i >> 8), static_cast<BYTE>(i * 7)});
        for (const auto& [W, H] : {std::pair{96, 64}, {96, 96}, {128, 128}})
            for (PanelFit fit : {PanelFit::Stretch, PanelFit::Fit, PanelFit::Fill})
                for (int nRotate : {0, 90, 180, 270})
                {
                    // Dither stays off so the result is compared exactly, and an unusual
                    // background shows any pixel wrongly left as background.
                    const CPanelOptions options{fit, nRotate, 0xA1B2C3, false};
                    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " on " +
                                 std::to_string(W) + "x" + std::to_string(H) + " " +
                                 PanelOptionsText(options));
                    const CRgbPicture expected = StepByStep(source, W, H, options);
                    CPixelBitmap bitmap;
                    ASSERT_TRUE(LoadBitmap(bitmap, source));
                    CRgbPicture panel;
                    ASSERT_TRUE(LayOnPanel(bitmap, W, H, options, panel));
                    EXPECT_EQ(panel.vecRgb, expected.vecRgb);
                    ASSERT_TRUE(LayOnPanel(source, W, H, options, panel));
                    EXPECT_EQ(panel.vecRgb, expected.vecRgb);
                }
    }
}

TEST(PanelFitTest, OptionTexts)
{
    // Fit names must be lowercase. Rotations must be one of the four exact texts, so "45" and
    // "090" are refused. Backgrounds must be exactly six hex digits in either case.
    EXPECT_EQ(ParsePanelFit("fill"), PanelFit::Fill);
    EXPECT_FALSE(ParsePanelFit("Fill"));
    EXPECT_EQ(ParseRotation("270"), 270);
    EXPECT_FALSE(ParseRotation("45"));
    EXPECT_FALSE(ParseRotation("090"));
    EXPECT_EQ(ParseBackground("a0B1c2"), 0xA0B1C2u);
    EXPECT_FALSE(ParseBackground("12345"));
    EXPECT_FALSE(ParseBackground("12345g"));
    // Default options print as nothing. Set options print as space-separated words in a fixed
    // order.
    EXPECT_EQ(PanelOptionsText({}), "");
    EXPECT_EQ(PanelOptionsText({PanelFit::Fill, 90, 0x0A0B0C, true}),
              "fill rotate=90 background=0A0B0C dither");
}

Bytes ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// With every option at its default the block is the one written before there
// were options: the stored blocks of the picture fixtures, and the plain
// stretch-and-encode steps for every sample picture.
TEST(PanelFitTest, DefaultsGiveTheBlocksOfOld)
{
    int nCompared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(LUMIVO_PICTURES_DIR))
    {
        if (entry.path().extension() != ".bin")
            continue;
        std::filesystem::path picture = entry.path();
        // Each stored block is named after its picture plus ".bin", so dropping the last extension
        // names the picture it was encoded from.
        picture.replace_extension();
        SCOPED_TRACE(picture.filename().string());
        CPixelBitmap bitmap;
        Bytes block;
        std::optional<CPictureRefusal> refusal;
        if (EncodeImage(bitmap, picture.c_str(), 128, 128, block, CPanelOptions{}, &refusal) !=
            ImageSource::File)
        {
            // A picture may only be skipped if the refusal says this build cannot decode its
            // format.
            ASSERT_TRUE(refusal);
            EXPECT_EQ(refusal->kind, PictureRefusal::NotInThisBuild);
            continue; // a format this build does not decode
        }
        EXPECT_EQ(block, ReadAll(entry.path()));
        ++nCompared;
    }
    for (const auto& entry : std::filesystem::directory_iterator(LUMIVO_SAMPLES_DIR))
    {
        if (entry.path().extension() != ".bmp")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        for (DeviceType type : {DEVICE_96X64, DEVICE_96X96, DEVICE_128X128})
        {
            const PanelInfo& panel = GetPanelInfo(type);
            CPixelBitmap plain, withOptions;
            ASSERT_TRUE(plain.LoadFromFile(entry.path().c_str()));
            // The expected block is the plain route: stretch to the panel, take the 24-bit copy,
            // encode. Default options must mean exactly this.
            plain.Scale(panel.nWidth, panel.nHeight);
            Bytes copy(((3 * static_cast<size_t>(panel.nWidth) + 3) & ~size_t{3}) * panel.nHeight);
            plain.CopyBits24(copy.data());
            Bytes expected(static_cast<size_t>(ImageDataLength(panel.nWidth, panel.nHeight)));
            EncodeDataBlock(copy.data(), panel.nWidth, panel.nHeight, expected.data());
            Bytes block;
            EXPECT_EQ(EncodeImage(withOptions, entry.path().c_str(), panel.nWidth, panel.nHeight,
                                  block, CPanelOptions{}),
                      ImageSource::File);
            EXPECT_EQ(block, expected);
            ++nCompared;
        }
    }
    // The count guards against empty or missing fixture directories letting the test pass with
    // nothing compared.
    EXPECT_GT(nCompared, 20);
}
} // namespace
