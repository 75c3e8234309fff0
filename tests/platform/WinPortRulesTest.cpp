// The rules the Windows port layer keeps that need no Windows, checked here
// where the Windows build's own tests cannot run: the order of the port list
// and the line errors held for the caller's next ClearCommError.
#include "platform/comname.h"
#include "platform/lineerrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
TEST(WinPortRules, ThePortListPutsComNamesFirstInNumberOrder)
{
    // The registry gives its values in no particular order.
    std::vector<std::string> names = {"COM10", "CNCA0", "com3", "COM2", "COM256",
                                      "COM1",  "COM0",  "ABC",  "COM21"};
    std::sort(names.begin(), names.end(), ComNameBefore);
    EXPECT_EQ(names, (std::vector<std::string>{"COM1", "COM2", "com3", "COM10", "COM21", "COM256",
                                               "ABC", "CNCA0", "COM0"}));
    // A strict order: no name before itself, the same in either case.
    EXPECT_FALSE(ComNameBefore("COM2", "COM2"));
    EXPECT_FALSE(ComNameBefore("CNCA0", "CNCA0"));
    EXPECT_TRUE(ComNameBefore("COM9", "COM10"));
    EXPECT_FALSE(ComNameBefore("COM10", "COM9"));
}

TEST(WinPortRules, LineErrorsSeenBeforeAReadAreReportedOnceWithTheCallersOwn)
{
    CHeldLineErrors held;
    // Nothing held: the driver's errors pass as they are.
    EXPECT_EQ(held.Report(CE_BREAK), CE_BREAK);
    EXPECT_EQ(held.Report(0), 0u);

    // Two looks before reads, each with its own error: both are kept.
    held.Hold(CE_FRAME);
    held.Hold(0);
    held.Hold(CE_OVERRUN);
    EXPECT_EQ(held.Report(CE_RXPARITY), CE_FRAME | CE_OVERRUN | CE_RXPARITY);
    // Reported once: the next ClearCommError has only what is new.
    EXPECT_EQ(held.Report(0), 0u);
    held.Hold(CE_RXOVER);
    EXPECT_EQ(held.Report(0), CE_RXOVER);
    EXPECT_EQ(held.Report(CE_FRAME), CE_FRAME);
}
} // namespace
