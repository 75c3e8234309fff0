#include "protocol/Protocol.h"

#include "PtyPair.h"
#include "ScopedUserDirs.h"
#include "SimModule.h"
#include "UserDirsEnvironment.h"
#include "platform/trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

const auto* g_userDirs = ::testing::AddGlobalTestEnvironment(new CUserDirsEnvironment);

// The silence of tests whose peer answers and whose waits also end by silence:
// long enough for the peer's answer on a loaded machine.
constexpr DWORD ANSWER_MS = 2000;

class CRecordingSink : public IProtocolSink
{
public:
    void OnComFailed() override { ++m_nComFailed; }
    void OnStoreDone() override { ++m_nStoreDone; }
    int m_nComFailed = 0;
    int m_nStoreDone = 0;
};

Bytes Reply(BYTE id, const std::string& text)
{
    Bytes bytes{0x1B, id, static_cast<BYTE>(0xFF - id)};
    for (char c : text)
        bytes.push_back(static_cast<std::uint8_t>(c));
    return bytes;
}

// Ends the wait of a command that runs on another thread with the stop event,
// and returns what the command did.
TransactResult StopWaitOf(std::future<TransactResult>& future)
{
    // The wait may not have begun yet: signal until it has ended.
    const auto tEnd = Clock::now() + 60s;
    while (future.wait_for(10ms) != std::future_status::ready && Clock::now() < tEnd)
        SignalStopEvent();
    EXPECT_EQ(future.wait_for(0s), std::future_status::ready);
    return future.get();
}

// The test plays the module by hand on a pseudo-terminal: exact bytes, any reply.
class ScriptedPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pty.IsValid());
        Connect(ProtocolTiming{});
    }
    void TearDown() override
    {
        Join();
        m_pProtocol->ClosePort();
    }
    void Connect(ProtocolTiming timing)
    {
        if (m_pProtocol)
            m_pProtocol->ClosePort();
        m_pProtocol = std::make_unique<CProtocol>(&m_sink, timing);
        m_pProtocol->SetDeviceID(1);
        m_pProtocol->OpenPort(m_pty.SlavePath());
        ASSERT_TRUE(m_pProtocol->GetSerial().IsOpen());
    }
    // The module reads a frame of n bytes, then sends the reply (in pieces, if several).
    void Answer(size_t n, std::vector<Bytes> pieces)
    {
        Join();
        m_peer = std::thread(
            [this, n, pieces]
            {
                m_received = m_pty.Receive(n);
                for (const Bytes& piece : pieces)
                    m_pty.Send(piece);
            });
    }
    void Join()
    {
        if (m_peer.joinable())
            m_peer.join();
    }
    CProtocol& P() { return *m_pProtocol; }

    CPtyPair m_pty;
    CRecordingSink m_sink;
    std::unique_ptr<CProtocol> m_pProtocol;
    std::thread m_peer;
    Bytes m_received;
};

// The frames' bytes are CommandFrameTest's; here: SendCommand writes exactly
// the frame of its kind for the id it was given, and every transaction leaves
// the port open again with the connect settings.
TEST_F(ScriptedPeerTest, EachKindPutsItsFrameOnTheWire)
{
    const struct
    {
        int kind;
        const char* payload;
    } kinds[] = {
        {FRAME_SHOW_IMAGE, "007"}, {FRAME_STORE_IMAGE, "123"}, {FRAME_PANEL_OFF, nullptr},
        {FRAME_PANEL_ON, nullptr}, {FRAME_BRIGHTNESS, "05"},   {FRAME_INFO, nullptr},
    };
    for (BYTE id : {BYTE{0}, BYTE{12}})
    {
        P().SetDeviceID(id);
        EXPECT_EQ(P().GetDeviceID(), id);
        for (const auto& k : kinds)
        {
            SCOPED_TRACE(k.kind * 1000 + id);
            const CommandFrame frame = BuildCommandFrame(k.kind, id, k.payload);
            const Bytes wire(frame.bytes.begin(), frame.bytes.begin() + frame.nLength);
            Answer(wire.size(), {Reply(id, "KD-7705 V1.00")});
            const TransactResult result = P().SendCommand(k.kind, k.payload);
            Join();
            EXPECT_EQ(result.nResult, ERROR_SUCCESS);
            EXPECT_EQ(result.dwWritten, wire.size());
            EXPECT_TRUE(result.bReplied);
            EXPECT_EQ(m_received, wire);
            EXPECT_EQ(Bytes(P().GetLastFrame().bytes.begin(),
                            P().GetLastFrame().bytes.begin() + P().GetLastFrame().nLength),
                      wire);
            EXPECT_FALSE(P().IsTimedOut());
            EXPECT_TRUE(P().GetSerial().IsOpen());
            EXPECT_EQ(P().GetSerial().GetEventMask(), 0xC1u);
            EXPECT_EQ(P().GetSerial().GetHandshaking(), CSerial::HandshakeOff);
            EXPECT_EQ(P().GetSerial().GetBaudrate(), 115200);
        }
    }
    EXPECT_EQ(m_sink.m_nComFailed, 0);
    EXPECT_EQ(m_sink.m_nStoreDone, 2);
}

TEST_F(ScriptedPeerTest, InfoReplies)
{
    struct
    {
        Bytes reply;
        const char* model;
        const char* firmware;
        DeviceType type;
    } cases[] = {
        {Reply(1, "KD-7705 V1.00"), "KD-7705", "V1.00", DEVICE_128X128},
        {Reply(1, "PW4020R V2.31"), "PW4020R", "V2.31", DEVICE_96X96},
        // A known code followed by more: the first seven characters still match.
        {Reply(1, "KD-7702XYZ V3.00"), "KD-7702", "V3.00", DEVICE_96X64},
        // Shorter than 7, shorter than 5: the whole text.
        {Reply(1, "KD-77"), "KD-77", "KD-77", DEVICE_UNKNOWN},
        {Reply(1, "AB"), "AB", "AB", DEVICE_UNKNOWN},
        {Reply(1, "kd-7705 V1.00"), "kd-7705", "V1.00", DEVICE_UNKNOWN},
        // Device 0's reply carries a NUL as its second byte: the frame bytes are
        // not interpreted, the text after them still is.
        {Reply(0, "KD-7703 V1.20"), "KD-7703", "V1.20", DEVICE_96X96},
        // Exactly one full chunk: the empty read that follows it leaves it in place.
        {Reply(1, "KD-7702" + std::string(85, ' ') + "V1.07"), "KD-7702", "V1.07", DEVICE_96X64},
        // Only frame bytes: no text at all, never the read's filler bytes.
        {Reply(1, ""), "", "", DEVICE_UNKNOWN},
        {{0x1B}, "", "", DEVICE_UNKNOWN},
    };
    for (const auto& c : cases)
    {
        Answer(4, {c.reply});
        const TransactResult result = P().SendCommand(FRAME_INFO);
        Join();
        EXPECT_EQ(result.nResult, ERROR_SUCCESS);
        EXPECT_TRUE(result.bAwaited);
        EXPECT_TRUE(result.bReplied);
        EXPECT_EQ(result.dwWritten, 4u);
        EXPECT_EQ(result.strReply, std::string(c.reply.begin(), c.reply.end()));
        EXPECT_EQ(P().GetReplyLength(), c.reply.size());
        EXPECT_EQ(P().GetModel(), c.model);
        EXPECT_EQ(P().GetFirmware(), c.firmware);
        EXPECT_EQ(P().DeviceTypeOfModel(), c.type);
    }
}

TEST_F(ScriptedPeerTest, ANulAheadOfTheEscapeDoesNotEndTheWait)
{
    Connect(ProtocolTiming{10000, ANSWER_MS});
    Answer(4, {{'x', 0x00, 0x1B, 'y'}});
    EXPECT_EQ(P().SendCommand(FRAME_INFO).nResult, ERROR_SUCCESS);
    Join();
    EXPECT_EQ(P().GetModel(), "");
    // The wait went on until the silence, and the chunk it read is what stays.
    EXPECT_EQ(P().GetReply()[0], 'x');
    EXPECT_EQ(P().GetReply()[1], 0);
    EXPECT_FALSE(P().IsTimedOut()); // cleared once acted upon
}

TEST_F(ScriptedPeerTest, SilenceEndsTheWaitAndEmptiesTheModel)
{
    Connect(ProtocolTiming{10000, ANSWER_MS});
    Answer(4, {Reply(1, "KD-7705 V1.00")});
    P().SendCommand(FRAME_INFO);
    Join();
    ASSERT_EQ(P().GetModel(), "KD-7705");
    Answer(4, {{'n', 'o', ' ', 'e', 's', 'c'}});
    // Transact alone leaves the flag for its caller.
    const BYTE info[] = {0x1B, 0x01, 0xFE, 'I'};
    auto start = Clock::now();
    const TransactResult result = P().Transact(4, info);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(ANSWER_MS));
    EXPECT_EQ(result.nResult, ERROR_SUCCESS);
    EXPECT_TRUE(result.bAwaited);
    EXPECT_FALSE(result.bReplied);
    EXPECT_EQ(result.strReply, "no esc");
    EXPECT_TRUE(P().IsTimedOut());
    Join();
    // Transact never touches the model: only an info reply acted upon does.
    EXPECT_EQ(P().GetModel(), "KD-7705");

    Answer(4, {});
    EXPECT_EQ(P().SendCommand(FRAME_INFO).nResult, ERROR_SUCCESS);
    Join();
    EXPECT_EQ(P().GetModel(), "");
    EXPECT_EQ(P().GetFirmware(), "");
    EXPECT_FALSE(P().IsTimedOut());
    EXPECT_EQ(m_sink.m_nComFailed, 0);
}

TEST_F(ScriptedPeerTest, TheSilenceBoundsTheGapsNotTheWholeWait)
{
    // Each gap well within the silence, all of them together beyond it.
    Connect(ProtocolTiming{10000, 2500});
    // Pieces without 0x1B keep the wait going; the last one ends it.
    m_peer = std::thread(
        [this]
        {
            m_received = m_pty.Receive(4);
            for (int i = 0; i < 3; ++i)
            {
                m_pty.Send({'.'});
                // Spread the pieces over more than one silence in all.
                std::this_thread::sleep_for(1000ms);
            }
            m_pty.Send(Reply(1, "KD-7703 V1.10"));
        });
    EXPECT_EQ(P().SendCommand(FRAME_INFO).nResult, ERROR_SUCCESS);
    Join();
    EXPECT_EQ(P().GetModel(), "KD-7703");
}

// A reply that comes after its wait ended waits at the port, open between
// transactions: it answers no later frame. The next info frame is identified by
// its own reply, not read from the stale one (which would name the model "DK").
TEST_F(ScriptedPeerTest, AReplyThatCameAfterItsWaitAnswersNoLaterFrame)
{
    // No silence ends a wait here: the first one is stopped, the second answered.
    Connect(ProtocolTiming{10000, 60000});
    Answer(7, {});
    auto future =
        std::async(std::launch::async, [this] { return P().SendCommand(FRAME_SHOW_IMAGE, "007"); });
    const TransactResult show = StopWaitOf(future);
    Join();
    EXPECT_FALSE(show.bReplied);

    const Bytes stale = Reply(1, "DK");
    ASSERT_TRUE(m_pty.Send(stale));
    ASSERT_TRUE(m_pty.AwaitQueued(stale.size()));
    Answer(4, {Reply(1, "KD-7702 V1.03")});
    const TransactResult info = P().SendCommand(FRAME_INFO);
    Join();
    EXPECT_EQ(info.nResult, ERROR_SUCCESS);
    EXPECT_TRUE(info.bReplied);
    EXPECT_EQ(P().GetModel(), "KD-7702");
    EXPECT_EQ(P().GetFirmware(), "V1.03");
}

TEST_F(ScriptedPeerTest, LongRepliesKeepOnlyTheLastChunk)
{
    // 250 bytes in one write: chunks of 100, 100 and 50; only the last is kept.
    Bytes reply(200, '#');
    Bytes tail = Reply(1, std::string(47, '*'));
    reply.insert(reply.end(), tail.begin(), tail.end());
    Answer(4, {reply});
    const BYTE info[] = {0x1B, 0x01, 0xFE, 'I'};
    EXPECT_EQ(P().Transact(4, info).nResult, ERROR_SUCCESS);
    Join();
    EXPECT_EQ(std::string(P().GetReply()), std::string(tail.begin(), tail.end()));
}

TEST_F(ScriptedPeerTest, Device255IsWrittenWithoutWaiting)
{
    // A reply wait would last two minutes: far beyond the bound below.
    Connect(ProtocolTiming{10000, 120000});
    // An earlier reply stays in place.
    Answer(4, {Reply(1, "KD-7702 V1.00")});
    P().SendCommand(FRAME_INFO);
    Join();

    P().SetDeviceID(255);
    Answer(4, {});
    auto start = Clock::now();
    const TransactResult result = P().SendCommand(FRAME_INFO);
    Join();
    EXPECT_EQ(result.nResult, ERROR_SUCCESS);
    EXPECT_FALSE(result.bAwaited);
    EXPECT_EQ(result.dwWritten, 4u);
    EXPECT_EQ(m_received, (Bytes{0x1B, 0xFF, 0x00, 'I'}));
    EXPECT_LT(Clock::now() - start, 60s);
    // The info frame to 255 reads the previous reply again.
    EXPECT_EQ(P().GetModel(), "KD-7702");
    EXPECT_TRUE(P().GetSerial().IsOpen());
}

TEST_F(ScriptedPeerTest, AWriteThatCannotFinishFailsTheCommand)
{
    Connect(ProtocolTiming{200, 3000});
    ASSERT_TRUE(m_pty.HoldOutput(true));
    CTraceCapture trace;
    EXPECT_EQ(P().SendCommand(FRAME_STORE_IMAGE, "007").nResult, ERROR_TIMEOUT);
    EXPECT_EQ(m_sink.m_nComFailed, 1);
    EXPECT_EQ(m_sink.m_nStoreDone, 0);
    // The port stays open, without the re-open.
    EXPECT_TRUE(P().GetSerial().IsOpen());
    ASSERT_TRUE(m_pty.HoldOutput(false));
    // The cancelled frame never reaches the module later.
    EXPECT_TRUE(m_pty.ReceiveAvailable(100ms).empty());
}

TEST_F(ScriptedPeerTest, TheStoreFrameNotifiesEvenAfterAReplyTimeOut)
{
    Connect(ProtocolTiming{10000, 200});
    Answer(7, {});
    EXPECT_EQ(P().SendCommand(FRAME_STORE_IMAGE, "007").nResult, ERROR_SUCCESS);
    Join();
    EXPECT_EQ(m_received, (Bytes{0x1B, 0x01, 0xFE, 'S', '0', '0', '7'}));
    EXPECT_EQ(m_sink.m_nStoreDone, 1);
    EXPECT_EQ(m_sink.m_nComFailed, 0);
    EXPECT_FALSE(P().IsTimedOut());
}

TEST_F(ScriptedPeerTest, APortThatDidNotOpenFailsWithFive)
{
    Answer(4, {Reply(1, "KD-7705 V1.00")});
    P().SendCommand(FRAME_INFO);
    Join();
    ASSERT_EQ(P().DeviceTypeOfModel(), DEVICE_128X128);

    P().ClosePort();
    CTraceCapture trace;
    EXPECT_EQ(P().OpenPort("/dev/does-not-exist"), TRUE);
    EXPECT_EQ(P().GetPort(), "/dev/does-not-exist");
    EXPECT_TRUE(trace.Contains("Unable to open COM-port"));
    EXPECT_TRUE(trace.Contains("Unable to set COM-port setting"));
    const TransactResult result = P().SendCommand(FRAME_INFO);
    EXPECT_EQ(result.nResult, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(result.bAwaited);
    EXPECT_TRUE(trace.Contains("Unable to set COM-port handshaking"));
    EXPECT_EQ(m_sink.m_nComFailed, 1);
    // A module that never answered is not identified by an older reply.
    EXPECT_EQ(P().GetModel(), "");
    EXPECT_EQ(P().DeviceTypeOfModel(), DEVICE_UNKNOWN);
}

TEST_F(ScriptedPeerTest, AnotherProcessEndsThePendingWait)
{
    Connect(ProtocolTiming{10000, 60000});
    Answer(4, {});
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Hold none of the parent's descriptors: the port's lock among them.
        for (int fd = 3; fd < 1024; ++fd)
            ::close(fd);
        // The event exists only while the wait holds it: try until it does.
        auto deadline = Clock::now() + 30s;
        while (Clock::now() < deadline)
        {
            if (SignalStopEvent())
                ::_exit(0);
            std::this_thread::sleep_for(10ms);
        }
        ::_exit(1);
    }
    auto start = Clock::now();
    EXPECT_EQ(P().SendCommand(FRAME_INFO).nResult, ERROR_SUCCESS);
    EXPECT_LT(Clock::now() - start, 45s);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Join();
    // Stopped, not timed out: the (empty) reply is parsed.
    EXPECT_EQ(P().GetModel(), "");
    EXPECT_TRUE(P().GetSerial().IsOpen());
}

// A runtime folder that cannot be used (a file in its place, or another user's
// folder under /tmp) leaves no stop event: commands still get their replies.
TEST_F(ScriptedPeerTest, WithoutTheStopEventTheWaitIsOnThePortAlone)
{
    const std::string strStopTrace = "Unable to create manual-reset event for stop event.";
    const std::string strFolderTrace =
        "Unable to use the runtime folder (another user's, or open to others): "
        "reply waits go on without the stop event";
    struct
    {
        const char* pszName;
        bool bNeedsRoot;
        std::function<bool(const std::string&)> fnSpoil;
    } cases[] = {
        {"a file in its place", false,
         [](const std::string& strDir) { return std::ofstream(strDir).good(); }},
        // Only root can hand a folder to another user.
        {"another user's folder", true,
         [](const std::string& strDir) {
             return ::mkdir(strDir.c_str(), 0700) == 0 &&
                    ::chown(strDir.c_str(), 65534, 65534) == 0;
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        if (c.bNeedsRoot && ::geteuid() != 0)
            continue;
        CScopedUserDirs dirs;
        ASSERT_TRUE(c.fnSpoil(dirs.Root() + "/run/lumivo"));
        CTraceCapture trace;
        Connect(ProtocolTiming{10000, ANSWER_MS});
        for (int i = 0; i < 2; ++i)
        {
            Answer(4, {Reply(1, "KD-7703 V1.10")});
            const TransactResult result = P().SendCommand(FRAME_INFO);
            Join();
            EXPECT_EQ(result.nResult, ERROR_SUCCESS);
            EXPECT_TRUE(result.bReplied);
            EXPECT_EQ(P().GetModel(), "KD-7703");
        }
        // The silence still ends a wait that has no stop event.
        Answer(4, {});
        EXPECT_EQ(P().SendCommand(FRAME_PANEL_ON).nResult, ERROR_SUCCESS);
        Join();
        EXPECT_EQ(m_sink.m_nComFailed, 0);
        EXPECT_EQ(P().GetSerial().GetHandshaking(), CSerial::HandshakeOff);
        const std::vector<std::string> lines = trace.Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), strStopTrace), 3);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), strFolderTrace), 1);
        // Nobody can be waiting on an event that does not exist.
        EXPECT_FALSE(SignalStopEvent());
    }
}

// Against the simulated module: the whole exchange, both sides independent.
class SimulatedModuleTest : public ::testing::Test
{
protected:
    bool Start(SimConfig config = {}, ProtocolTiming timing = {})
    {
        if (!m_sim.Start(config))
            return false;
        m_pProtocol = std::make_unique<CProtocol>(&m_sink, timing);
        m_pProtocol->SetDeviceID(config.byId);
        m_pProtocol->OpenPort(m_sim.SlavePath());
        return m_pProtocol->GetSerial().IsOpen();
    }
    void TearDown() override
    {
        if (m_pProtocol)
            m_pProtocol->ClosePort();
        m_sim.Stop();
    }
    CProtocol& P() { return *m_pProtocol; }
    CSimModule m_sim;
    CRecordingSink m_sink;
    std::unique_ptr<CProtocol> m_pProtocol;
};

TEST_F(SimulatedModuleTest, IdentifiesAndCommandsTheModule)
{
    SimConfig config;
    config.byId = 7;
    config.strModel = "PW4020R";
    config.strFirmware = "V2.05";
    ASSERT_TRUE(Start(config));

    EXPECT_EQ(P().SendCommand(FRAME_INFO).nResult, ERROR_SUCCESS);
    EXPECT_EQ(P().GetModel(), "PW4020R");
    EXPECT_EQ(P().GetFirmware(), "V2.05");
    EXPECT_EQ(P().DeviceTypeOfModel(), DEVICE_96X96);

    EXPECT_EQ(P().SendCommand(FRAME_BRIGHTNESS, BrightnessText(3).c_str()).nResult, ERROR_SUCCESS);
    EXPECT_EQ(P().SendCommand(FRAME_PANEL_OFF).nResult, ERROR_SUCCESS);
    EXPECT_EQ(P().SendCommand(FRAME_SHOW_IMAGE, PadImageNumber("9").c_str()).nResult,
              ERROR_SUCCESS);
    EXPECT_TRUE(m_sim.WaitFor([](const SimState& s)
                              { return s.nBrightness == 3 && !s.bPanelOn && s.nShownSlot == 9; },
                              10s));
    EXPECT_FALSE(P().IsTimedOut());
}

// A module that goes away while the host waits (a USB adapter pulled out)
// ends the wait: the command returns although no silence bound would.
TEST_F(SimulatedModuleTest, AHangUpEndsAPendingWait)
{
    SimConfig config;
    for (const char* pszFault : {"silent", "pace", "hangup=1"})
        ASSERT_TRUE(config.faults.Parse(pszFault)) << pszFault;
    config.fnLog = [](const std::string&) {};
    ASSERT_TRUE(Start(config, ProtocolTiming{10000, 600000}));
    // Filler ahead of the frame keeps the paced module reading for about a
    // second, so the info frame (and the hang-up after it) comes while the
    // host is already waiting. Device 255 writes it without a wait.
    P().SetDeviceID(BROADCAST_DEVICE_ID);
    const std::vector<BYTE> filler(11520, 'x');
    ASSERT_EQ(P().Transact(static_cast<int>(filler.size()), filler.data()).nResult, ERROR_SUCCESS);
    P().SetDeviceID(1);

    CTraceCapture trace;
    auto future = std::async(std::launch::async, [this] { return P().SendCommand(FRAME_INFO); });
    if (future.wait_for(60s) != std::future_status::ready)
    {
        SignalStopEvent();
        FAIL() << "the wait went on after the hang-up";
    }
    const TransactResult result = future.get();
    EXPECT_TRUE(m_sim.WaitFor([](const SimState& s) { return s.bHungUp; }, 10s));
    // The next wait on the dead line cannot start: 5, which the control panel
    // reports as a failed command.
    EXPECT_EQ(result.nResult, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(result.bReplied);
    EXPECT_TRUE(trace.Contains("Unable to wait for a COM-port event."));
    EXPECT_EQ(m_sink.m_nComFailed, 1);
    EXPECT_EQ(P().GetModel(), "");
}

// The same with the simulated module: its reply to the show frame comes after
// the wait ended (stopped long before the reply is due), while the port is open
// between transactions, and answers no later frame.
TEST_F(SimulatedModuleTest, AReplyThatCameAfterItsWaitIsNotTheNextOnesReply)
{
    SimConfig config;
    config.faults.nDelayMs = 3000;
    // No silence ends a wait here: the first one is stopped, the second answered.
    ASSERT_TRUE(Start(config, ProtocolTiming{10000, 60000}));
    auto future =
        std::async(std::launch::async, [this]
                   { return P().SendCommand(FRAME_SHOW_IMAGE, PadImageNumber("7").c_str()); });
    const TransactResult late = StopWaitOf(future);
    EXPECT_EQ(late.nResult, ERROR_SUCCESS);
    EXPECT_FALSE(late.bReplied);
    ASSERT_TRUE(m_sim.WaitFor([](const SimState& s) { return s.nReplies == 1; }, 30s));
    m_sim.SetFaults({});

    const TransactResult info = P().SendCommand(FRAME_INFO);
    EXPECT_EQ(info.nResult, ERROR_SUCCESS);
    EXPECT_TRUE(info.bReplied);
    EXPECT_EQ(P().GetModel(), "KD-7705");
    EXPECT_EQ(P().GetFirmware(), "V1.00");
}

TEST_F(SimulatedModuleTest, FaultyRepliesAsTheHostSeesThem)
{
    struct
    {
        const char* fault;
        bool identified;
    } cases[] = {
        {"silent", false},
        {"no-esc", false},
        // The wait ends at the first chunk holding 0x1B: half a reply names no model.
        {"split", false},
        // The text is read from the fourth byte on, whatever comes before the 0x1B.
        {"garbage", false},
        // 100 filler bytes make a chunk of their own; the last chunk is the reply.
        {"long", true},
        {"delay=200", true},
    };
    for (const auto& c : cases)
    {
        SimConfig config;
        ASSERT_TRUE(config.faults.Parse(c.fault)) << c.fault;
        // A split reply's second half waits for the host to read the first, however
        // late a loaded machine lets it.
        config.timing.nDrainLimitMs = 60000;
        ASSERT_TRUE(Start(config, ProtocolTiming{10000, c.identified ? 3000u : 300u})) << c.fault;
        EXPECT_EQ(P().SendCommand(FRAME_INFO).nResult, ERROR_SUCCESS) << c.fault;
        EXPECT_EQ(P().DeviceTypeOfModel() == DEVICE_128X128, c.identified) << c.fault;
        EXPECT_FALSE(P().IsTimedOut()) << c.fault;
        P().ClosePort();
        m_sim.Stop();
    }
}
} // namespace
