/*
 * Checks the module protocol helpers: BuildCommandFrame and FrameLength for each frame kind, the
 * panel table behind GetPanelInfo with its model and size lookups, the per-panel limits in
 * CheckImageNumber, and the text helpers for typed numbers, device ids and padded fields.
 */
#include "protocol/CommandFrame.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace
{
// Only the first nLength bytes of the frame's buffer make up the wire form.
std::vector<BYTE> Bytes(const CommandFrame& frame)
{
    return {frame.bytes.begin(), frame.bytes.begin() + frame.nLength};
}

TEST(CommandFrameTest, FramesOfEveryKind)
{
    struct
    {
        int kind;
        BYTE id;
        const char* payload;
        std::vector<BYTE> wire;
    } cases[] = {
        {FRAME_SHOW_IMAGE, 1, "007", {0x1B, 0x01, 0xFE, 0x44, 0x30, 0x30, 0x37}},
        {FRAME_PANEL_ON, 1, nullptr, {0x1B, 0x01, 0xFE, 0x64, 0x31}},
        {FRAME_INFO, 1, nullptr, {0x1B, 0x01, 0xFE, 0x49}},
        {FRAME_BRIGHTNESS, 12, "05", {0x1B, 0x0C, 0xF3, 0x42, 0x30, 0x35}},
        {FRAME_STORE_IMAGE, 0, "123", {0x1B, 0x00, 0xFF, 'S', '1', '2', '3'}},
        {FRAME_PANEL_OFF, 255, "ignored", {0x1B, 0xFF, 0x00, 'd', '0'}},
        // Only the kind's payload length goes out, whatever the text's length.
        {FRAME_SHOW_IMAGE, 2, "1234", {0x1B, 0x02, 0xFD, 'D', '1', '2', '3'}},
        {FRAME_BRIGHTNESS, 2, "150", {0x1B, 0x02, 0xFD, 'B', '1', '5'}},
        {0, 1, nullptr, {}},
        {7, 1, nullptr, {}},
    };
    // Each frame starts with 0x1B and then the id. In every row the third byte is 0xFF minus the
    // id: 1 gives 0xFE, 12 gives 0xF3 and 255 gives 0x00. A kind letter follows, then a fixed
    // payload: three characters for show and store, two for brightness, none for info, and a fixed
    // digit for panel on and panel off, which ignore their text. Kinds 0 and 7 build nothing and
    // have length 0.
    for (const auto& c : cases)
    {
        EXPECT_EQ(Bytes(BuildCommandFrame(c.kind, c.id, c.payload)), c.wire) << c.kind;
        EXPECT_EQ(FrameLength(c.kind), static_cast<int>(c.wire.size())) << c.kind;
    }

    // A text shorter than the payload ends at its terminator: what lies behind
    // it in memory never goes out.
    const char shortText[] = {'7', '\0', 'X', 'Y'};
    // The '7' is followed by zero bytes up to the three-character payload. Starting at the
    // terminator gives a brightness payload that is all zeros.
    EXPECT_EQ(Bytes(BuildCommandFrame(FRAME_SHOW_IMAGE, 1, shortText)),
              (std::vector<BYTE>{0x1B, 0x01, 0xFE, 'D', '7', 0x00, 0x00}));
    EXPECT_EQ(Bytes(BuildCommandFrame(FRAME_BRIGHTNESS, 1, shortText + 1)),
              (std::vector<BYTE>{0x1B, 0x01, 0xFE, 'B', 0x00, 0x00}));
}

TEST(CommandFrameTest, PanelTypes)
{
    // Each data length is width times height times two; for example, 96 x 64 x 2 = 12288.
    EXPECT_EQ(GetPanelInfo(DEVICE_96X64).nDataLength, 12288);
    EXPECT_EQ(GetPanelInfo(DEVICE_96X96).nDataLength, 18432);
    EXPECT_EQ(GetPanelInfo(DEVICE_128X128).nDataLength, 32768);
    EXPECT_EQ(GetPanelInfo(DEVICE_96X64).nHeight, 64);
    EXPECT_STREQ(GetPanelInfo(DEVICE_UNKNOWN).pszName, "un-known type");
    EXPECT_STREQ(GetPanelInfo(7).pszName, "un-known type");
    // Only the smallest panel takes the header and the block in one write.
    EXPECT_TRUE(GetPanelInfo(DEVICE_96X64).bOneWrite);
    EXPECT_FALSE(GetPanelInfo(DEVICE_96X96).bOneWrite);
    EXPECT_FALSE(GetPanelInfo(DEVICE_128X128).bOneWrite);
    EXPECT_EQ(PanelTypeOfSize(96, 64), DEVICE_96X64);
    EXPECT_EQ(PanelTypeOfSize(128, 128), DEVICE_128X128);
    // The size lookup is exact and ordered: 64 by 96 does not match the 96 by 64 panel, and any
    // type outside the table, such as 7, falls back to the unknown entry.
    EXPECT_EQ(PanelTypeOfSize(64, 96), DEVICE_UNKNOWN);
    EXPECT_EQ(AllPanelTypes(),
              (std::vector<DeviceType>{DEVICE_96X64, DEVICE_96X96, DEVICE_128X128}));

    struct
    {
        const char* model;
        DeviceType type;
    } models[] = {
        {"KD-7702", DEVICE_96X64},   {"PW4010R", DEVICE_96X64},    {"KD-7703", DEVICE_96X96},
        {"PW4020R", DEVICE_96X96},   {"KD-7705", DEVICE_128X128},  {"PW4030R", DEVICE_128X128},
        {"kd-7705", DEVICE_UNKNOWN}, {"KD-7705 ", DEVICE_UNKNOWN}, {"", DEVICE_UNKNOWN},
        {"KD-770", DEVICE_UNKNOWN},
    };
    // Model names must match exactly: a change of case, a trailing space or a missing digit gives
    // DEVICE_UNKNOWN.
    for (const auto& m : models)
        EXPECT_EQ(DeviceTypeFromModel(m.model), m.type) << m.model;
}

TEST(CommandFrameTest, ImageNumberCheck)
{
    struct
    {
        int number;
        int type;
        bool accepted;
        const char* refusal;
    } cases[] = {
        {40, DEVICE_96X64, true, ""},
        {41, DEVICE_96X64, false, "ImageID supports for 96x64 OLED type should less than 40"},
        {24, DEVICE_96X96, true, ""},
        {25, DEVICE_96X96, false, "ImageID Supports for 96x96 OLED type should less than 24"},
        {15, DEVICE_128X128, true, ""},
        {16, DEVICE_128X128, false, "ImageID Supports for 128x128 OLED type should less than 15"},
        {918, DEVICE_96X64, true, ""},
        {918, DEVICE_96X96, true, ""},
        {918, DEVICE_128X128, true, ""},
        {-5, DEVICE_128X128, true, ""},
        {99999, DEVICE_UNKNOWN, true, ""},
        {99999, 9, true, ""},
    };
    // Each limit is inclusive (40, 24 and 15). Even so, 918 and -5 pass, and an unknown type
    // accepts any number. An accepted number writes no refusal.
    for (const auto& c : cases)
    {
        std::string refusal;
        EXPECT_EQ(CheckImageNumber(c.number, c.type, &refusal), c.accepted) << c.number;
        EXPECT_EQ(refusal, c.refusal) << c.number;
    }
}

TEST(CommandFrameTest, TypedNumbersAndDeviceIds)
{
    struct
    {
        const char* text;
        int number;
        BYTE id;
    } cases[] = {
        {"1", 1, 1},
        {"255", 255, 255},
        {"256", 256, 0},
        {"300", 300, 44},
        {"-1", -1, 255},
        {"", 0, 0},
        {"  12abc", 12, 12},
        {"+7", 7, 7},
        {"abc", 0, 0},
        {"- 5", 0, 0},
        {"\t\n 42", 42, 42},
        {"007", 7, 7},
        {"99999999999999", INT_MAX, 255},
        {"-99999999999999", INT_MIN, 0},
    };
    // ReadTypedNumber skips leading whitespace, takes one optional sign, stops at the first
    // non-digit and clamps overflow to INT_MAX or INT_MIN. ReadDeviceID keeps the low eight bits
    // of that value: 300 gives 44, -1 gives 255, INT_MAX gives 255 and INT_MIN gives 0.
    for (const auto& c : cases)
    {
        EXPECT_EQ(ReadTypedNumber(c.text), c.number) << c.text;
        EXPECT_EQ(ReadDeviceID(c.text), c.id) << c.text;
    }
}

TEST(CommandFrameTest, PaddingAndBrightnessText)
{
    // PadImageNumber pads on the left with '0' to three characters without regard to signs, so
    // "-5" becomes "0-5". Longer text is left as it is.
    EXPECT_EQ(PadImageNumber("7"), "007");
    EXPECT_EQ(PadImageNumber("12"), "012");
    EXPECT_EQ(PadImageNumber("123"), "123");
    EXPECT_EQ(PadImageNumber("1234"), "1234");
    EXPECT_EQ(PadImageNumber(""), "000");
    EXPECT_EQ(PadImageNumber("-5"), "0-5");
    EXPECT_EQ(BrightnessText(5), "05");
    EXPECT_EQ(BrightnessText(0), "00");
    EXPECT_EQ(BrightnessText(10), "10");
    EXPECT_EQ(BrightnessText(15), "15");
    // Values are padded to two characters; -1 already has two and comes out unchanged.
    EXPECT_EQ(BrightnessText(-1), "-1");
}
} // namespace
