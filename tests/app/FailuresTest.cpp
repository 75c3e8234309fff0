// The reasons the control panel gives for a picture that cannot be sent, and
// the thumbnail dialog's outcome lines.
#include "app/Failures.h"

#include "BmpBuilder.h"
#include "bitmap/PixelBitmap.h"

#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>
#include <vector>

namespace
{
// The window words each refusal the one read gives, without looking at the
// file again.
TEST(PictureFailure, EachRefusalInTheWindowsWords)
{
    CTempDir dir;
    BmpImage sevenBits;
    sevenBits.nWidth = 2;
    sevenBits.nHeight = 2;
    sevenBits.wBitCount = 7;
    sevenBits.vecPixels.assign(8, 0);
    const std::string strFifo = dir.Path() + "/fifo.bmp";
    ASSERT_EQ(::mkfifo(strFifo.c_str(), 0600), 0);
    const struct
    {
        std::string strPath;
        const char* pszWhy;
    } cases[] = {
        {dir.Path() + "/missing.bmp", "cannot be opened: No such file or directory"},
        {dir.Path(), "not a file"},
        {strFifo, "not a file"},
        {dir.Write("seven.bmp", BuildBmp(sevenBits)), "bit count not read"},
        {dir.Write("text.bmp", {'h', 'e', 'l', 'l', 'o'}),
         "not a BMP, PNG, JPEG, GIF, WebP, HEIC or AVIF file"},
        {dir.Write("cut.bmp", {'B', 'M'}), "header cut short"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.strPath);
        CPixelBitmap bitmap;
        std::vector<BYTE> vecBlock;
        std::optional<CPictureRefusal> refusal;
        EXPECT_EQ(EncodeImage(bitmap, c.strPath.c_str(), 96, 64, vecBlock, {}, &refusal),
                  ImageSource::None);
        EXPECT_EQ(PictureFailure(refusal), c.pszWhy);
    }
    // A picture read whole whose panel size cannot be encoded.
    EXPECT_EQ(PictureFailure(std::nullopt), "no picture to send");
}

TEST(SlotLines, AStoredSlotWithThePanelAndTheOptions)
{
    const struct
    {
        const char* pszFile;
        const char* pszSlot;
        const char* pszPanel;
        CPanelOptions options;
        const char* pszLine;
    } cases[] = {
        {"sunrise.jpg",
         "003",
         "128x128",
         {PanelFit::Fill, 0, 0, true},
         "Stored sunrise.jpg in slot 3 (128x128, fill, dither)"},
        {"a.bmp", "040", "96x64", {}, "Stored a.bmp in slot 40 (96x64, stretch)"},
        {"b.png",
         "918",
         "96x96",
         {PanelFit::Fit, 90, 0x102030, false},
         "Stored b.png in slot 918 (96x96, fit on 102030, rotated 90\u00B0)"},
        // A file name is shown, never obeyed: its control bytes come out printable.
        {"x\x1b[2Jy.bmp", "001", "128x128", {}, "Stored x.[2Jy.bmp in slot 1 (128x128, stretch)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SlotStoredLine(c.pszFile, c.pszSlot, c.pszPanel, c.options), c.pszLine);
    EXPECT_EQ(SlotNotStoredLine("007", "why"), "Slot 7 not stored: why");
    EXPECT_EQ(PortGoneWhy("COM1"), "COM1 went away; Apply again once it is back");
}

// Why a slot is not stored, for each verdict but Stored: a write that did not
// go out (timed out, or its reply wait could not start), the store frame never
// sent, a reply that did not come.
TEST(SlotLines, WhyASlotIsNotStored)
{
    const auto write = [](const char* pszName, int nResult, bool bReplied)
    {
        SlotWrite w;
        w.pszName = pszName;
        w.result.nResult = nResult;
        w.result.bAwaited = true;
        w.result.bReplied = bReplied;
        return w;
    };
    const struct
    {
        const char* pszName;
        std::vector<SlotWrite> writes;
        std::optional<SlotWrite> store;
        const char* pszWhy;
    } cases[] = {
        {"block timed out",
         {write(WRITE_HEADER, 0, true), write(WRITE_BLOCK, ERROR_TIMEOUT, false)},
         {},
         "the data block did not go out to COM1 in time; Apply again"},
        {"header's wait did not start",
         {write(WRITE_HEADER, 5, false), write(WRITE_BLOCK, 0, true)},
         {},
         "the image header went out to COM1 but its reply wait could not start (result 5); "
         "Apply again"},
        {"store timed out",
         {write(WRITE_HEADER_AND_BLOCK, 0, true)},
         write(WRITE_STORE, ERROR_TIMEOUT, false),
         "the store frame did not go out to COM1 in time; Apply again"},
        {"store not sent",
         {write(WRITE_HEADER_AND_BLOCK, 0, true)},
         {},
         "the store frame was not sent; Apply again"},
        {"store unanswered",
         {write(WRITE_HEADER, 0, true), write(WRITE_BLOCK, 0, true)},
         write(WRITE_STORE, 0, false),
         "the module on COM1 did not answer the store frame; Apply again"},
    };
    for (const auto& c : cases)
    {
        SlotOutcome outcome;
        outcome.writes = c.writes;
        outcome.store = c.store;
        EXPECT_EQ(SlotOutcomeWhy(outcome, "COM1"), c.pszWhy) << c.pszName;
    }
}
} // namespace
