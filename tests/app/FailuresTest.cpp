// The reasons the control panel gives for a picture that cannot be sent, and
// the thumbnail dialog's outcome lines.
#include "app/Failures.h"

#include "BmpBuilder.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
TEST(PictureFailure, TheOpenFirstThenTheReader)
{
    CTempDir dir;
    const std::string strFile = dir.Write("refused.bmp", {'B', 'M'});
    EXPECT_EQ(PictureFailure(dir.Path() + "/missing.bmp", ImageSource::None, nullptr),
              "cannot be opened: No such file or directory");
    EXPECT_EQ(PictureFailure(dir.Path() + "/missing.bmp", ImageSource::PreviousPicture, "stale"),
              "cannot be opened: No such file or directory");
    EXPECT_EQ(PictureFailure(dir.Path(), ImageSource::PreviousPicture, nullptr), "not a file");
    EXPECT_EQ(PictureFailure(strFile, ImageSource::None, "bit count not read"),
              "bit count not read");
    EXPECT_EQ(PictureFailure(strFile, ImageSource::None, nullptr), "no picture to send");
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
