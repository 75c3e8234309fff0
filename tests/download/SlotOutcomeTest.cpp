#include "download/SlotDownload.h"

#include "download/DeviceImage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace
{
// A write's transaction: 'r' replied, 's' silent (reply awaited, none came),
// 'b' no reply awaited (device 255), 't' write timed out, 'e' reply wait could
// not start.
SlotWrite Write(const char* pszName, size_t nBytes, char cHow)
{
    SlotWrite write;
    write.pszName = pszName;
    write.nBytes = nBytes;
    write.result.nResult = cHow == 't' ? ERROR_TIMEOUT : cHow == 'e' ? 5 : ERROR_SUCCESS;
    write.result.bAwaited = cHow == 'r' || cHow == 's';
    write.result.bReplied = cHow == 'r';
    return write;
}

// The picture's writes (one or two letters) and the store frame (a letter,
// or none when it did not go out).
SlotOutcome Outcome(const std::string& strPicture, std::optional<char> store)
{
    SlotOutcome outcome;
    const std::vector<const char*> names = PictureWriteNames(strPicture.size());
    const size_t nBytes[] = {strPicture.size() == 1 ? 12295u : 7u, 18432u};
    for (size_t i = 0; i < strPicture.size(); ++i)
        outcome.writes.push_back(Write(names[i], nBytes[i], strPicture[i]));
    if (store)
        outcome.store = Write(WRITE_STORE, 7, *store);
    return outcome;
}

TEST(SlotOutcomeTest, WriteNamesByCount)
{
    EXPECT_EQ(PictureWriteNames(1), (std::vector<const char*>{WRITE_HEADER_AND_BLOCK}));
    EXPECT_EQ(PictureWriteNames(2), (std::vector<const char*>{WRITE_HEADER, WRITE_BLOCK}));
    EXPECT_STREQ(WRITE_HEADER_AND_BLOCK, "image header and data block");
    EXPECT_STREQ(WRITE_STORE, "store frame");
}

TEST(SlotOutcomeTest, WhichWriteFailedAndWhichReplyDidNotCome)
{
    struct
    {
        const char* picture;
        std::optional<char> store;
        std::optional<size_t> failed;  // FailedWrite
        std::optional<size_t> noReply; // MissingReply
        const char* noReplyName;       // its write's name
        bool storeCompleted;
        bool confirmed;
        size_t pictureBytes;
        SlotVerdict verdict;
    } cases[] = {
        {"rr", 'r', {}, {}, "", true, true, 18439, SlotVerdict::Stored},
        {"r", 'r', {}, {}, "", true, true, 12295, SlotVerdict::Stored},
        // Device 255: nothing awaited, nothing missing.
        {"bb", 'b', {}, {}, "", true, true, 18439, SlotVerdict::Stored},
        {"sr", 'r', {}, 0, WRITE_HEADER, true, false, 18439, SlotVerdict::NoReply},
        {"rs", 's', {}, 1, WRITE_BLOCK, true, false, 18439, SlotVerdict::NoReply},
        {"s", 'r', {}, 0, WRITE_HEADER_AND_BLOCK, true, false, 12295, SlotVerdict::NoReply},
        {"rr", 's', {}, 2, WRITE_STORE, true, false, 18439, SlotVerdict::NoReply},
        {"r", 's', {}, 1, WRITE_STORE, true, false, 12295, SlotVerdict::NoReply},
        // A failed picture write: the store frame does not go out, and a
        // silence after the failure says nothing more.
        {"tr", {}, 0, {}, "", false, false, 18432, SlotVerdict::PictureWriteFailed},
        {"rt", {}, 1, {}, "", false, false, 7, SlotVerdict::PictureWriteFailed},
        {"e", {}, 0, {}, "", false, false, 0, SlotVerdict::PictureWriteFailed},
        {"st", {}, 1, 0, WRITE_HEADER, false, false, 7, SlotVerdict::PictureWriteFailed},
        {"ts", {}, 0, {}, "", false, false, 18432, SlotVerdict::PictureWriteFailed},
        // The store frame that did not complete.
        {"rr", 't', {}, {}, "", false, false, 18439, SlotVerdict::StoreWriteFailed},
        {"sr", 'e', {}, 0, WRITE_HEADER, false, false, 18439, SlotVerdict::StoreWriteFailed},
        // The picture went out whole and the store frame never followed (the
        // control panel's port went away between the two turns).
        {"rr", {}, {}, {}, "", false, false, 18439, SlotVerdict::StoreWriteFailed},
    };
    for (const auto& c : cases)
    {
        const std::string strCase = std::string(c.picture) + " / " + (c.store ? *c.store : '-');
        const SlotOutcome outcome = Outcome(c.picture, c.store);
        EXPECT_EQ(outcome.FailedWrite(), c.failed) << strCase;
        EXPECT_EQ(outcome.MissingReply(), c.noReply) << strCase;
        if (c.noReply)
        {
            EXPECT_STREQ(outcome.Write(*c.noReply).pszName, c.noReplyName) << strCase;
        }
        EXPECT_EQ(outcome.StoreCompleted(), c.storeCompleted) << strCase;
        EXPECT_EQ(outcome.Confirmed(), c.confirmed) << strCase;
        EXPECT_EQ(outcome.PictureBytes(), c.pictureBytes) << strCase;
        EXPECT_EQ(outcome.Verdict(), c.verdict) << strCase;
    }
}

// A slot on the line: the header, the block and the 7-byte store frame; the
// wire time at 115200 baud with the pause after the header where there is one.
TEST(SlotOutcomeTest, SlotBytesAndWireTimeOfEachPanel)
{
    const struct
    {
        DeviceType type;
        size_t nBytes;
        double dMs; // 10 bits a byte, and the 100 ms pause after a separate header
    } cases[] = {
        {DEVICE_96X64, 12302, 1068},
        {DEVICE_96X96, 18446, 1701},
        {DEVICE_128X128, 32782, 2946},
    };
    for (const auto& c : cases)
    {
        const PanelInfo panel = GetPanelInfo(c.type);
        SCOPED_TRACE(panel.pszName);
        EXPECT_EQ(SlotBytes(panel), c.nBytes);
        EXPECT_NEAR(SlotWireMs(panel), c.dMs, 1.0);
        // A picture's own buffers give the same figures.
        const std::vector<BYTE> block(static_cast<size_t>(panel.nDataLength), 0x5A);
        const auto buffers = BuildImageBuffers(9, panel.nWidth, panel.nHeight, block);
        EXPECT_EQ(SlotBytes(buffers), c.nBytes);
        EXPECT_DOUBLE_EQ(SlotWireMs(buffers), SlotWireMs(panel));
    }
}
} // namespace
