// The simulated module against hand-written byte vectors, from a plain POSIX host.
#include "SimModule.h"
#include "SimHost.h"
#include "SimImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>

namespace
{
constexpr auto WAIT = 10s; // generous: the machine may be loaded

const Bytes INFO_1 = {0x1B, 0x01, 0xFE, 0x49};
const Bytes INFO_REPLY_1 = Join({0x1B, 0x01, 0xFE}, Text("KD-7705 V1.00"));

Bytes InfoReply1(const std::string& strModel)
{
    return Join({0x1B, 0x01, 0xFE}, Text(strModel + " V1.00"));
}

SimConfig Config(std::uint8_t byId = 1, const std::string& strModel = "KD-7705")
{
    SimConfig config;
    config.byId = byId;
    config.strModel = strModel;
    config.fnLog = [](const std::string&) {};
    // A test thread may stall on a loaded machine: windows it must never hit by accident.
    config.timing.nFrameLimitMs = 60000;
    config.timing.nBlockSilenceMs = 60000;
    config.timing.nDrainLimitMs = 60000;
    return config;
}

// A data block whose bytes include 0x1B and whole frame look-alikes, which must be
// taken as pixel data.
Bytes Block(std::size_t n)
{
    Bytes vec(n);
    for (std::size_t i = 0; i < n; ++i)
        vec[i] = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xFF);
    const Bytes fake = {0x1B, 0x01, 0xFE, 0x53, 0x30, 0x30, 0x39, 0x1B, 0x01, 0xFE, 0x49};
    for (std::size_t at = 0; at + fake.size() < n; at += 4000)
        std::copy(fake.begin(), fake.end(), vec.begin() + static_cast<std::ptrdiff_t>(at));
    return vec;
}

class SimTest : public ::testing::Test
{
protected:
    void Begin(const SimConfig& config)
    {
        ASSERT_TRUE(m_module.Start(config));
        ASSERT_TRUE(m_host.Open(m_module.SlavePath()));
    }

    // Writes a frame and reads the n bytes of its reply.
    Bytes Transact(const Bytes& frame, std::size_t nReply)
    {
        EXPECT_TRUE(m_host.Write(frame));
        return m_host.Read(nReply, WAIT);
    }

    bool WaitFor(const std::function<bool(const SimState&)>& pred)
    {
        return m_module.WaitFor(pred, WAIT);
    }

    CSimModule m_module;
    CTestHost m_host;
};

TEST(SimConfigTest, RejectsBadModelAndFirmwareLengths)
{
    CSimModule module;
    SimConfig config = Config();
    config.strModel = "KD-770";
    EXPECT_FALSE(module.Start(config));
    config.strModel = "KD-7705";
    config.strFirmware = "V1.0";
    EXPECT_FALSE(module.Start(config));
    EXPECT_FALSE(module.IsRunning());
}

TEST(SimTextTest, AFrameCountIsSingularForOne)
{
    EXPECT_EQ(SimFramesText(0), "0 frames");
    EXPECT_EQ(SimFramesText(1), "1 frame");
    EXPECT_EQ(SimFramesText(2), "2 frames");
}

TEST(SimConfigTest, ParsesFaultNames)
{
    SimFaults faults;
    for (const char* sz : {"silent", "no-esc", "delay=250", "split", "long", "garbage", "hangup=3",
                           "hangup-block=9", "pace"})
        EXPECT_TRUE(faults.Parse(sz)) << sz;
    EXPECT_TRUE(faults.bSilent && faults.bNoEsc && faults.bSplit && faults.bLong &&
                faults.bGarbage && faults.bPace);
    EXPECT_EQ(faults.nDelayMs, 250);
    EXPECT_EQ(faults.nHangupAfter, 3);
    EXPECT_EQ(faults.nHangupInBlock, 9);
    for (const char* sz : {"", "loud", "delay", "delay=x", "hangup=0", "silent=1", "delay=-5",
                           "hangup-block=0", "hangup-block"})
        EXPECT_FALSE(SimFaults{}.Parse(sz)) << sz;
}

struct CommandCase
{
    const char* szName;
    std::uint8_t byId;
    Bytes frame;
    Bytes reply;
    std::function<bool(const SimState&)> check;
};

TEST_F(SimTest, CommandFramesAreActedOnAndAnswered)
{
    const CommandCase cases[] = {
        {"info", 1, INFO_1, INFO_REPLY_1, [](const SimState&) { return true; }},
        {"show image 7",
         1,
         {0x1B, 0x01, 0xFE, 0x44, 0x30, 0x30, 0x37},
         {0x1B, 0x01, 0xFE, 0x44, 'K'},
         [](const SimState& s) { return s.nShownSlot == 7; }},
        {"show image 999",
         1,
         {0x1B, 0x01, 0xFE, 0x44, 0x39, 0x39, 0x39},
         {0x1B, 0x01, 0xFE, 0x44, 'K'},
         [](const SimState& s) { return s.nShownSlot == 999; }},
        {"panel off",
         1,
         {0x1B, 0x01, 0xFE, 0x64, 0x30},
         {0x1B, 0x01, 0xFE, 0x64, 'K'},
         [](const SimState& s) { return !s.bPanelOn; }},
        {"panel on",
         1,
         {0x1B, 0x01, 0xFE, 0x64, 0x31},
         {0x1B, 0x01, 0xFE, 0x64, 'K'},
         [](const SimState& s) { return s.bPanelOn; }},
        {"brightness 5 to device 12",
         12,
         {0x1B, 0x0C, 0xF3, 0x42, 0x30, 0x35},
         {0x1B, 0x0C, 0xF3, 0x42, 'K'},
         [](const SimState& s) { return s.nBrightness == 5; }},
        {"brightness 15",
         1,
         {0x1B, 0x01, 0xFE, 0x42, 0x31, 0x35},
         {0x1B, 0x01, 0xFE, 0x42, 'K'},
         [](const SimState& s) { return s.nBrightness == 15; }},
        {"device 0",
         0,
         {0x1B, 0x00, 0xFF, 0x44, 0x30, 0x31, 0x32},
         {0x1B, 0x00, 0xFF, 0x44, 'K'},
         [](const SimState& s) { return s.nShownSlot == 12; }},
        {"brightness 16 refused",
         1,
         {0x1B, 0x01, 0xFE, 0x42, 0x31, 0x36},
         {0x1B, 0x01, 0xFE, 0x42, 'E'},
         [](const SimState& s) { return s.nBrightness == 10; }},
        {"show with a letter refused",
         1,
         {0x1B, 0x01, 0xFE, 0x44, 0x30, 0x41, 0x37},
         {0x1B, 0x01, 0xFE, 0x44, 'E'},
         [](const SimState& s) { return s.nShownSlot == -1; }},
        {"panel 2 refused",
         1,
         {0x1B, 0x01, 0xFE, 0x64, 0x32},
         {0x1B, 0x01, 0xFE, 0x64, 'E'},
         [](const SimState& s) { return s.bPanelOn; }},
        {"store before any block refused",
         1,
         {0x1B, 0x01, 0xFE, 0x53, 0x30, 0x30, 0x31},
         {0x1B, 0x01, 0xFE, 0x53, 'E'},
         [](const SimState& s) { return s.mapSlots.empty(); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        Begin(Config(c.byId));
        EXPECT_EQ(Transact(c.frame, c.reply.size()), c.reply);
        const SimState state = m_module.State();
        EXPECT_TRUE(c.check(state));
        EXPECT_EQ(state.nFrames, 1u);
        ASSERT_EQ(state.vecRecords.size(), 1u);
        EXPECT_TRUE(state.vecRecords[0].bAnswered);
        m_module.Stop();
    }
}

TEST_F(SimTest, InfoReplyComesInOneRead)
{
    // The system parses the info reply from the one read that holds its 0x1B.
    Begin(Config());
    ASSERT_TRUE(m_host.Write(INFO_1));
    const auto chunk = m_host.ReadChunk(WAIT, 100);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(*chunk, INFO_REPLY_1);
}

TEST_F(SimTest, InfoReplyCarriesConfiguredModelAndFirmware)
{
    SimConfig config = Config(0);
    config.strModel = "PW4020R";
    config.strFirmware = "V2.31";
    Begin(config);
    EXPECT_EQ(Transact({0x1B, 0x00, 0xFF, 0x49}, 16),
              Join({0x1B, 0x00, 0xFF}, Text("PW4020R V2.31")));
}

// An ignored frame gets no reply: the next reply on the line is the info frame's.
struct IgnoredCase
{
    const char* szName;
    Bytes bytes;
    int nShownAfter;
};

TEST_F(SimTest, IgnoredFramesGetNoReply)
{
    const IgnoredCase cases[] = {
        {"wrong complement", {0x1B, 0x01, 0x00, 0x44, 0x30, 0x30, 0x37}, -1},
        {"complement of another id", {0x1B, 0x01, 0xFD, 0x44, 0x30, 0x30, 0x37}, -1},
        {"another device", {0x1B, 0x02, 0xFD, 0x44, 0x30, 0x30, 0x37}, -1},
        {"broadcast acted on silently", {0x1B, 0xFF, 0x00, 0x44, 0x30, 0x31, 0x32}, 12},
        {"broadcast info", {0x1B, 0xFF, 0x00, 0x49}, -1},
        {"unknown opcode", {0x1B, 0x01, 0xFE, 0x5A}, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        Begin(Config());
        EXPECT_EQ(Transact(Join(c.bytes, INFO_1), INFO_REPLY_1.size()), INFO_REPLY_1);
        EXPECT_EQ(m_module.ShownSlot(), c.nShownAfter);
        m_module.Stop();
    }
}

TEST_F(SimTest, BytesBeforeAnEscAreDroppedAndTheFrameFound)
{
    Begin(Config());
    // Stray bytes, then an 0x1B whose "frame" fails the complement: the reader
    // drops that 0x1B and finds the real frame right behind it.
    EXPECT_EQ(Transact({0x00, 0x41, 0xFE, 0x1B, 0x1B, 0x01, 0xFE, 0x49}, 16), INFO_REPLY_1);
    const SimState state = m_module.State();
    EXPECT_EQ(state.nFrames, 1u);
    EXPECT_EQ(state.nDropped, 2u);
}

TEST_F(SimTest, FrameSplitAcrossWritesIsTakenWhole)
{
    Begin(Config());
    ASSERT_TRUE(m_host.Write({0x1B, 0x01}));
    ASSERT_TRUE(WaitFor([](const SimState& s) { return s.nBytesIn == 2; }));
    EXPECT_EQ(Transact({0xFE, 0x44, 0x30, 0x34, 0x32}, 5), Bytes({0x1B, 0x01, 0xFE, 0x44, 'K'}));
    EXPECT_EQ(m_module.ShownSlot(), 42);
}

TEST_F(SimTest, IncompleteFrameIsDroppedAfterOneSecond)
{
    SimConfig config = Config();
    config.timing = SimTiming{}; // the program's window
    Begin(config);
    ASSERT_TRUE(m_host.Write({0x1B, 0x01, 0xFE, 0x44, 0x30}));
    ASSERT_TRUE(WaitFor([](const SimState& s) { return s.nDropped > 0; }));
    const SimState state = m_module.State();
    EXPECT_EQ(state.nDropped, 1u);
    ASSERT_FALSE(state.vecLog.empty());
    EXPECT_NE(state.vecLog.back().find("not complete within 1 s"), std::string::npos);
    // The rest of a show frame now must not complete the dropped one.
    EXPECT_EQ(Transact(Join({0x30, 0x37}, INFO_1), 16), INFO_REPLY_1);
    EXPECT_EQ(m_module.ShownSlot(), -1);
}

TEST_F(SimTest, SilentDataBlockIsDroppedAfterItsWindow)
{
    SimConfig config = Config(1, "KD-7703");
    config.timing.nBlockSilenceMs = 500; // the program's is 3 s
    Begin(config);
    // The header with the block's first 1000 bytes behind it, in one write: the
    // silence starts with the last of them, however late this thread runs.
    ASSERT_TRUE(m_host.Write(Join({0x1B, 0x01, 0xFE, 0x47, 0x48, 0x00, 0x53}, Block(1000))));
    ASSERT_TRUE(WaitFor([](const SimState& s) { return s.nDropped == 1; }));
    EXPECT_NE(m_module.State().vecLog.back().find("silent for 0.5 s: 1000 of 18432 bytes dropped"),
              std::string::npos);
    EXPECT_EQ(Transact({0x1B, 0x01, 0xFE, 0x53, 0x30, 0x30, 0x31}, 5),
              Bytes({0x1B, 0x01, 0xFE, 0x53, 'E'}));
    EXPECT_FALSE(m_module.State().lastBlock.has_value());
}

// Header, block and store, as the system downloads: the block is stored exactly.
struct DownloadCase
{
    const char* szName;
    const char* szModel;
    Bytes header;
    std::size_t nBlock;
    bool bOneWrite; // header and block in one write: one reply, once the block is complete
    Bytes store;
    int nSlot;
    bool bMismatch; // a block that does not fit the panel is kept and logged
};

TEST_F(SimTest, DownloadIsStoredExactly)
{
    const DownloadCase cases[] = {
        {"96x96 in two writes",
         "KD-7703",
         {0x1B, 0x01, 0xFE, 0x47, 0x48, 0x00, 0x53},
         18432,
         false,
         {0x1B, 0x01, 0xFE, 0x53, 0x30, 0x30, 0x35},
         5,
         false},
        {"96x64 in one write",
         "KD-7702",
         {0x1B, 0x01, 0xFE, 0x47, 0x30, 0x00, 0x53},
         12288,
         true,
         {0x1B, 0x01, 0xFE, 0x53, 0x30, 0x34, 0x30},
         40,
         false},
        {"96x96 block to a 128x128 panel",
         "KD-7705",
         {0x1B, 0x01, 0xFE, 0x47, 0x48, 0x00, 0x53},
         18432,
         false,
         {0x1B, 0x01, 0xFE, 0x53, 0x30, 0x30, 0x33},
         3,
         true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        Begin(Config(1, c.szModel));
        const Bytes block = Block(c.nBlock);
        if (c.bOneWrite)
            EXPECT_EQ(Transact(Join(c.header, block), 5), Bytes({0x1B, 0x01, 0xFE, 0x47, 'K'}));
        else
        {
            EXPECT_EQ(Transact(c.header, 5), Bytes({0x1B, 0x01, 0xFE, 0x47, 'H'}));
            EXPECT_EQ(Transact(block, 5), Bytes({0x1B, 0x01, 0xFE, 0x47, 'K'}));
        }
        EXPECT_EQ(Transact(c.store, 5), Bytes({0x1B, 0x01, 0xFE, 0x53, 'K'}));
        EXPECT_EQ(m_module.Slot(c.nSlot), block);
        // The count grows just after the write, so the host may be first to see the reply.
        const std::size_t nReplies = c.bOneWrite ? 2 : 3;
        EXPECT_TRUE(WaitFor([&](const SimState& s) { return s.nReplies == nReplies; }));
        const SimState state = m_module.State();
        EXPECT_EQ(state.nFrames, 2u);
        EXPECT_EQ(state.nBlocks, 1u);
        EXPECT_EQ(state.nDropped, 0u);
        EXPECT_EQ(state.mapSlots.size(), 1u);
        EXPECT_EQ(std::any_of(state.vecLog.begin(), state.vecLog.end(),
                              [](const std::string& str)
                              { return str.find("size mismatch") != std::string::npos; }),
                  c.bMismatch);
        m_module.Stop();
    }
}

TEST_F(SimTest, BlockForAnotherDeviceIsReadPastAndNotKept)
{
    Begin(Config(1, "KD-7702"));
    const Bytes block = Block(12288);
    EXPECT_EQ(Transact(Join(Join({0x1B, 0x02, 0xFD, 0x47, 0x30, 0x00, 0x53}, block), INFO_1), 16),
              InfoReply1("KD-7702"));
    const SimState state = m_module.State();
    EXPECT_FALSE(state.lastBlock.has_value());
    EXPECT_EQ(state.nBlocks, 1u);
    EXPECT_EQ(state.nFrames, 2u); // the fake frames inside the block were not read as frames
}

TEST_F(SimTest, BroadcastDownloadIsStoredWithoutReplies)
{
    Begin(Config(1, "KD-7703"));
    const Bytes block = Block(18432);
    ASSERT_TRUE(m_host.Write(Join({0x1B, 0xFF, 0x00, 0x47, 0x48, 0x00, 0x53}, block)));
    ASSERT_TRUE(m_host.Write({0x1B, 0xFF, 0x00, 0x53, 0x30, 0x30, 0x38}));
    EXPECT_EQ(Transact(INFO_1, 16), InfoReply1("KD-7703"));
    EXPECT_EQ(m_module.Slot(8), block);
}

// Three modules on one line: each answers its own frames and keeps its own
// block and slots; 255 reaches all of them and none answers.
TEST_F(SimTest, SeveralIdsOnOneLineEachAnswerTheirOwn)
{
    SimConfig config = Config(1, "KD-7703");
    config.vecOtherIds = {2, 3};
    Begin(config);
    for (std::uint8_t byId : {1, 2, 3})
    {
        const std::uint8_t byNot = static_cast<std::uint8_t>(0xFF - byId);
        EXPECT_EQ(Transact({0x1B, byId, byNot, 'I'}, 16),
                  Join({0x1B, byId, byNot}, Text("KD-7703 V1.00")))
            << int(byId);
    }
    // Id 4 is not on the line: nothing answers it, and the next frame is answered alone.
    ASSERT_TRUE(m_host.Write({0x1B, 0x04, 0xFB, 'I'}));
    EXPECT_EQ(Transact({0x1B, 0x02, 0xFD, 'B', '0', '3'}, 5), Bytes({0x1B, 0x02, 0xFD, 'B', 'K'}));

    // A block for 2, another for 3, then each stores its own.
    const Bytes block2 = Block(18432);
    Bytes block3 = block2;
    block3[100] ^= 0xFF;
    EXPECT_EQ(Transact({0x1B, 0x02, 0xFD, 0x47, 0x48, 0x00, 0x53}, 5),
              Bytes({0x1B, 0x02, 0xFD, 0x47, 'H'}));
    EXPECT_EQ(Transact(block2, 5), Bytes({0x1B, 0x02, 0xFD, 0x47, 'K'}));
    EXPECT_EQ(Transact({0x1B, 0x03, 0xFC, 0x47, 0x48, 0x00, 0x53}, 5),
              Bytes({0x1B, 0x03, 0xFC, 0x47, 'H'}));
    EXPECT_EQ(Transact(block3, 5), Bytes({0x1B, 0x03, 0xFC, 0x47, 'K'}));
    EXPECT_EQ(Transact({0x1B, 0x02, 0xFD, 0x53, '0', '0', '7'}, 5),
              Bytes({0x1B, 0x02, 0xFD, 0x53, 'K'}));
    EXPECT_EQ(Transact({0x1B, 0x03, 0xFC, 0x53, '0', '0', '7'}, 5),
              Bytes({0x1B, 0x03, 0xFC, 0x53, 'K'}));
    // Id 1 has no block of its own yet: its store is refused.
    EXPECT_EQ(Transact({0x1B, 0x01, 0xFE, 0x53, '0', '0', '7'}, 5),
              Bytes({0x1B, 0x01, 0xFE, 0x53, 'E'}));

    // Everyone's frame: acted on, never answered (the info frame after it is answered first).
    ASSERT_TRUE(m_host.Write({0x1B, 0xFF, 0x00, 'B', '1', '2'}));
    EXPECT_EQ(Transact({0x1B, 0x01, 0xFE, 'I'}, 16),
              Join({0x1B, 0x01, 0xFE}, Text("KD-7703 V1.00")));
    const SimState state = m_module.State();
    EXPECT_EQ(state.mapIdSlots.at(2).at(7), block2);
    EXPECT_EQ(state.mapIdSlots.at(3).at(7), block3);
    EXPECT_EQ(state.mapIdSlots.count(1), 0u);
    EXPECT_EQ(state.nBrightness, 12);
    EXPECT_EQ(m_host.ReadChunk(100ms), std::nullopt);
}

// ---- faults, each seen from the host side

TEST_F(SimTest, SilentFaultActsButNeverAnswers)
{
    SimConfig config = Config();
    config.faults.bSilent = true;
    Begin(config);
    ASSERT_TRUE(m_host.Write({0x1B, 0x01, 0xFE, 0x44, 0x30, 0x30, 0x37}));
    ASSERT_TRUE(m_host.Write(INFO_1));
    ASSERT_TRUE(WaitFor([](const SimState& s) { return s.nFrames == 2; }));
    EXPECT_EQ(m_module.ShownSlot(), 7);
    m_module.SetFaults({});
    // Nothing was written for the first two: the first bytes on the line are the new reply.
    EXPECT_EQ(Transact(INFO_1, 16), INFO_REPLY_1);
    EXPECT_TRUE(WaitFor([](const SimState& s) { return s.nReplies == 1; }));
}

TEST_F(SimTest, NoEscFaultSendsRepliesWithoutEsc)
{
    struct Case
    {
        std::uint8_t byId;
        Bytes frame;
        Bytes reply;
    };
    const Case cases[] = {
        {1, INFO_1, Join({'?', 0x01, 0xFE}, Text("KD-7705 V1.00"))},
        // Device 27 is 0x1B itself, and 228 has 0x1B as its complement.
        {27, {0x1B, 0x1B, 0xE4, 0x64, 0x31}, {'?', '?', 0xE4, 0x64, 'K'}},
        {228, {0x1B, 0xE4, 0x1B, 0x64, 0x31}, {'?', 0xE4, '?', 0x64, 'K'}},
    };
    for (const auto& c : cases)
    {
        SimConfig config = Config(c.byId);
        config.faults.bNoEsc = true;
        Begin(config);
        EXPECT_EQ(Transact(c.frame, c.reply.size()), c.reply);
        m_module.Stop();
    }
}

TEST_F(SimTest, DelayFaultHoldsTheReply)
{
    SimConfig config = Config();
    config.faults.nDelayMs = 300;
    Begin(config);
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_EQ(Transact(INFO_1, 16), INFO_REPLY_1);
    EXPECT_GE(std::chrono::steady_clock::now() - tStart, 300ms);
}

TEST_F(SimTest, SplitFaultSendsTheReplyInTwoReads)
{
    SimConfig config = Config();
    config.faults.bSplit = true;
    Begin(config);
    ASSERT_TRUE(m_host.Write(INFO_1));
    const auto first = m_host.ReadChunk(WAIT);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, Bytes(INFO_REPLY_1.begin(), INFO_REPLY_1.begin() + 8));
    const auto second = m_host.ReadChunk(WAIT);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, Bytes(INFO_REPLY_1.begin() + 8, INFO_REPLY_1.end()));
}

TEST_F(SimTest, LongFaultPutsTheReplyBehindOneHundredFillerBytes)
{
    SimConfig config = Config();
    config.faults.bLong = true;
    Begin(config);
    ASSERT_TRUE(m_host.Write(INFO_1));
    // Read as the system reads: pieces of at most 100 bytes, the last one kept.
    const auto first = m_host.ReadChunk(WAIT, 100);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, Bytes(100, '#'));
    const auto last = m_host.ReadChunk(WAIT, 100);
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, INFO_REPLY_1);
}

TEST_F(SimTest, GarbageFaultPrefixesEachReply)
{
    SimConfig config = Config();
    config.faults.bGarbage = true;
    Begin(config);
    EXPECT_EQ(Transact(INFO_1, 20), Join({0xA5, 0x5A, 0xC3, 0x3C}, INFO_REPLY_1));
    EXPECT_EQ(Transact({0x1B, 0x01, 0xFE, 0x64, 0x30}, 9),
              Bytes({0xA5, 0x5A, 0xC3, 0x3C, 0x1B, 0x01, 0xFE, 0x64, 'K'}));
}

TEST_F(SimTest, HangupFaultClosesTheLineAfterNFrames)
{
    SimConfig config = Config();
    config.faults.nHangupAfter = 2;
    Begin(config);
    EXPECT_EQ(Transact(INFO_1, 16), INFO_REPLY_1);
    EXPECT_EQ(Transact(INFO_1, 16), INFO_REPLY_1);
    ASSERT_TRUE(WaitFor([](const SimState& s) { return s.bHungUp; }));
    pollfd pfd{m_host.Fd(), POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 10000), 1);
    EXPECT_TRUE(pfd.revents & POLLHUP);
    const std::uint8_t by = 0x1B;
    EXPECT_EQ(write(m_host.Fd(), &by, 1), -1);
    EXPECT_EQ(errno, EIO);
    m_module.Stop(); // a hung-up module still stops cleanly
}

// The line goes away inside a data block: the bytes so far are dropped in one
// record, nothing is stored, and the host sees a hang-up. Paced too, where the
// bytes reach the reader in 128-byte pieces.
TEST_F(SimTest, HangupInBlockFaultClosesTheLineInsideTheBlock)
{
    for (const bool bPace : {false, true})
    {
        SCOPED_TRACE(bPace ? "paced" : "unpaced");
        SimConfig config = Config(1, "KD-7703");
        config.faults.nHangupInBlock = 5000;
        config.faults.bPace = bPace;
        Begin(config);
        // A header whose block is shorter than the cut is taken whole.
        EXPECT_EQ(Transact({0x1B, 0x01, 0xFE, 0x47, 0x00, 0x10, 0x53}, 5),
                  Bytes({0x1B, 0x01, 0xFE, 0x47, 'H'}));
        EXPECT_EQ(Transact(Block(16), 5), Bytes({0x1B, 0x01, 0xFE, 0x47, 'K'}));
        EXPECT_EQ(Transact({0x1B, 0x01, 0xFE, 0x47, 0x48, 0x00, 0x53}, 5),
                  Bytes({0x1B, 0x01, 0xFE, 0x47, 'H'}));
        // The host's write may fail once the line is gone.
        m_host.Write(Block(18432));
        ASSERT_TRUE(WaitFor([](const SimState& s) { return s.bHungUp; }));
        const SimState state = m_module.State();
        EXPECT_EQ(state.nBlocks, 1u);
        EXPECT_EQ(state.nDropped, 1u);
        ASSERT_EQ(state.vecRecords.back().nKind, SimRecord::KIND_DROPPED);
        EXPECT_EQ(state.vecRecords.back().nBytes, 5000u);
        EXPECT_EQ(state.vecRecords.back().nId, 1);
        EXPECT_EQ(state.vecRecords.back().strNote,
                  "hang-up in a data block: 5000 of 18432 bytes dropped");
        EXPECT_GE(state.nBytesIn, 7u + 16u + 7u + 5000u);
        EXPECT_EQ(state.lastBlock, Block(16)) << "the cut block is not kept";

        pollfd pfd{m_host.Fd(), POLLIN, 0};
        ASSERT_EQ(poll(&pfd, 1, 10000), 1);
        EXPECT_TRUE(pfd.revents & POLLHUP);
        m_host.Close();
        m_module.Stop();
    }
}

TEST_F(SimTest, PaceFaultReceivesAtLineSpeed)
{
    SimConfig config = Config(1, "KD-7702");
    config.faults.bPace = true;
    Begin(config);
    const Bytes block = Block(12288);
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_EQ(Transact(Join({0x1B, 0x01, 0xFE, 0x47, 0x30, 0x00, 0x53}, block), 5),
              Bytes({0x1B, 0x01, 0xFE, 0x47, 'K'}));
    // 12295 bytes at 11520 a second are 1.067 s on the line.
    constexpr double WIRE_S = 12295 / 11520.0;
    EXPECT_GE(std::chrono::steady_clock::now() - tStart,
              std::chrono::duration<double>(WIRE_S - 0.001));
    EXPECT_EQ(m_module.State().lastBlock, block);

    // The host wrote everything at once, so the line never rested: by the module's
    // own record (whatever the load on the machine), each piece starts where the
    // one before it ended, and the whole takes exactly its wire time.
    const auto vecPieces = m_module.State().vecLinePieces;
    ASSERT_GT(vecPieces.size(), 1u);
    std::size_t nBytes = 0;
    for (std::size_t i = 0; i < vecPieces.size(); ++i)
    {
        const SimLinePiece& piece = vecPieces[i];
        nBytes += piece.nBytes;
        EXPECT_LE(piece.nBytes, 128u);
        EXPECT_NEAR(piece.dEnd - piece.dStart, static_cast<double>(piece.nBytes) / 11520.0, 1e-6);
        if (i > 0)
        {
            EXPECT_NEAR(piece.dStart, vecPieces[i - 1].dEnd, 1e-6) << "piece " << i;
        }
    }
    EXPECT_EQ(nBytes, 12295u);
    EXPECT_NEAR(vecPieces.back().dEnd - vecPieces.front().dStart, WIRE_S, 1e-5);
}

// ---- the host's way of using the line

TEST_F(SimTest, HostThatReopensAfterEveryTransactionIsServed)
{
    SimConfig config = Config();
    ASSERT_TRUE(m_module.Start(config));
    for (int i = 0; i < 20; ++i)
    {
        ASSERT_TRUE(m_host.Open(m_module.SlavePath(), true)) << i;
        const Bytes show = {0x1B,
                            0x01,
                            0xFE,
                            0x44,
                            0x30,
                            static_cast<std::uint8_t>('0' + i / 10),
                            static_cast<std::uint8_t>('0' + i % 10)};
        EXPECT_EQ(Transact(show, 5), Bytes({0x1B, 0x01, 0xFE, 0x44, 'K'}));
        m_host.Close();
        EXPECT_EQ(m_module.ShownSlot(), i);
    }
}

TEST_F(SimTest, ModuleIdlesWithoutSpinningWhileTheHostIsClosed)
{
    Begin(Config());
    EXPECT_EQ(Transact(INFO_1, 16), INFO_REPLY_1);
    m_host.Close();
    const std::size_t nBefore = m_module.State().nWakeups;
    // A measurement, not a synchronisation: a spinning module wakes thousands of times.
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(m_module.State().nWakeups - nBefore, 3u);
    ASSERT_TRUE(m_host.Open(m_module.SlavePath(), true));
    EXPECT_EQ(Transact(INFO_1, 16), INFO_REPLY_1);
}

TEST_F(SimTest, ReplyWrittenWhileTheHostIsClosedDoesNotStopTheModule)
{
    SimConfig config = Config();
    config.faults.nDelayMs = 100;
    Begin(config);
    ASSERT_TRUE(m_host.Write(INFO_1));
    m_host.Close();
    ASSERT_TRUE(WaitFor([](const SimState& s) { return s.nReplies == 1; }));
    ASSERT_TRUE(m_host.Open(m_module.SlavePath(), true));
    ASSERT_TRUE(m_host.Write({0x1B, 0x01, 0xFE, 0x64, 0x30}));
    // The stale reply is normally flushed by the open; either way the new one follows.
    const Bytes ack = {0x1B, 0x01, 0xFE, 0x64, 'K'};
    Bytes got;
    const auto tEnd = std::chrono::steady_clock::now() + WAIT;
    while (std::search(got.begin(), got.end(), ack.begin(), ack.end()) == got.end() &&
           std::chrono::steady_clock::now() < tEnd)
    {
        const auto chunk = m_host.ReadChunk(WAIT);
        if (!chunk)
            break;
        got.insert(got.end(), chunk->begin(), chunk->end());
    }
    EXPECT_NE(std::search(got.begin(), got.end(), ack.begin(), ack.end()), got.end());
    EXPECT_FALSE(m_module.PanelOn());
}

std::size_t OpenFdCount()
{
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        (void)entry;
        ++n;
    }
    return n;
}

TEST(SimLifecycleTest, HundredStartsAndStopsLeakNothing)
{
    const std::size_t nBefore = OpenFdCount();
    for (int i = 0; i < 100; ++i)
    {
        CSimModule module;
        ASSERT_TRUE(module.Start(Config()));
        if (i % 10 == 0)
        {
            CTestHost host;
            ASSERT_TRUE(host.Open(module.SlavePath()));
            ASSERT_TRUE(host.Write(INFO_1));
            EXPECT_EQ(host.Read(16, WAIT), INFO_REPLY_1);
        }
        module.Stop();
        EXPECT_FALSE(module.IsRunning());
    }
    EXPECT_EQ(OpenFdCount(), nBefore);
}

TEST(SimLifecycleTest, RestartGivesAFreshPairAndState)
{
    CSimModule module;
    ASSERT_TRUE(module.Start(Config()));
    {
        CTestHost host;
        ASSERT_TRUE(host.Open(module.SlavePath()));
        ASSERT_TRUE(host.Write({0x1B, 0x01, 0xFE, 0x44, 0x30, 0x30, 0x37}));
        ASSERT_TRUE(module.WaitFor([](const SimState& s) { return s.nShownSlot == 7; }, WAIT));
    }
    ASSERT_TRUE(module.Start(Config()));
    EXPECT_EQ(module.ShownSlot(), -1);
    CTestHost host;
    ASSERT_TRUE(host.Open(module.SlavePath()));
    ASSERT_TRUE(host.Write(INFO_1));
    EXPECT_EQ(host.Read(16, WAIT), INFO_REPLY_1);
}

// ---- decoding of the pictures

TEST(SimDecodeTest, Rgb565IsWidenedToEightBitsAndDimmed)
{
    struct Case
    {
        Bytes pixel;
        int nNum;
        int nDen;
        Bytes rgb;
    };
    const Case cases[] = {
        {{0xFF, 0xFF}, 1, 1, {255, 255, 255}}, {{0x00, 0x00}, 1, 1, {0, 0, 0}},
        {{0xF8, 0x00}, 1, 1, {255, 0, 0}},     {{0x07, 0xE0}, 1, 1, {0, 255, 0}},
        {{0x00, 0x1F}, 1, 1, {0, 0, 255}},     {{0x51, 0xA2}, 1, 1, {82, 52, 16}},
        {{0xF8, 0x00}, 8, 16, {127, 0, 0}},    {{0xFF, 0xFF}, 1, 16, {15, 15, 15}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeRgb565(c.pixel, 1, 1, c.nNum, c.nDen), c.rgb);
}

TEST(SimDecodeTest, FirstBytesAreTheTopRowAndShortBlocksLeaveBlack)
{
    const Bytes block = {0xF8, 0x00, 0x07, 0xE0, 0x00, 0x1F}; // three pixels of a 2x2 picture
    EXPECT_EQ(DecodeRgb565(block, 2, 2), Bytes({255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0}));
}

TEST(SimDecodeTest, PictureSizeFollowsTheBlockLength)
{
    struct Case
    {
        std::size_t nBytes;
        int nPanelWidth;
        int nWidth;
        int nHeight;
    };
    const Case cases[] = {{12288, 128, 96, 64},
                          {18432, 128, 96, 96},
                          {32768, 96, 128, 128},
                          {1000, 96, 96, 6},
                          {0, 128, 128, 1}};
    for (const auto& c : cases)
    {
        int nWidth = 0;
        int nHeight = 0;
        PictureSizeForBlock(c.nBytes, c.nPanelWidth, nWidth, nHeight);
        EXPECT_EQ(nWidth, c.nWidth) << c.nBytes;
        EXPECT_EQ(nHeight, c.nHeight) << c.nBytes;
    }
}
} // namespace
