#include "serial/serial.h"

#include "PtyPair.h"
#include "platform/trace.h"
#include "platform/unique_fd.h"
#include "serial/PortFailure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Opens the members to the tests, as a derived class may.
class CTestSerial : public CSerial
{
public:
    using CSerial::m_dwEvents;
    using CSerial::m_dwMask;
    using CSerial::m_hevtOverlapped;
    using CSerial::m_hPort;
};

class SerialTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_pty.IsValid()); }
    void TearDown() override
    {
        if (m_serial.IsOpen())
            m_serial.Close();
    }
    LONG OpenPort(bool overlapped = true)
    {
        return m_serial.Open(m_pty.SlavePath().c_str(), 0, 0, overlapped);
    }
    // Waits for the bytes the device sent to reach the port.
    void AwaitInput()
    {
        ASSERT_EQ(m_serial.WaitEvent(nullptr, 10000), ERROR_SUCCESS);
        ASSERT_TRUE(m_serial.GetEventType() & EV_RXCHAR);
    }

    CPtyPair m_pty;
    CTestSerial m_serial;
};

TEST_F(SerialTest, OpenSetsTheDefaultsAndTheLineSettingsFollowSetup)
{
    CTraceCapture trace;
    ASSERT_EQ(OpenPort(), ERROR_SUCCESS);
    EXPECT_TRUE(m_serial.m_hevtOverlapped);
    EXPECT_EQ(m_serial.m_dwMask, 0xC1u);
    EXPECT_EQ(m_serial.GetEventMask(), 0xC1u);
    EXPECT_EQ(m_serial.GetHandshaking(), CSerial::HandshakeOff);

    // A pseudo-terminal always carries 8 data bits without parity, whatever
    // is asked; speed and stop bits it keeps, so those are read back here.
    struct
    {
        DWORD baud;
        BYTE stop;
    } cases[] = {{115200, ONESTOPBIT}, {9600, TWOSTOPBITS}, {57600, ONESTOPBIT}};
    for (const auto& c : cases)
    {
        ASSERT_EQ(m_serial.Setup(c.baud, 8, NOPARITY, c.stop), ERROR_SUCCESS) << c.baud;
        EXPECT_EQ(m_serial.GetBaudrate(), static_cast<int>(c.baud));
        EXPECT_EQ(m_serial.GetDataBits(), 8);
        EXPECT_EQ(m_serial.GetParity(), NOPARITY);
        EXPECT_EQ(m_serial.GetStopBits(), c.stop);
    }
    EXPECT_TRUE(trace.Lines().empty());
}

TEST_F(SerialTest, OpenOnAnOpenPortChangesNothing)
{
    ASSERT_EQ(OpenPort(), ERROR_SUCCESS);
    m_serial.SetMask(0x1F9);
    CEvent* event = m_serial.m_hevtOverlapped.get();
    CCommPort* port = m_serial.m_hPort.get();

    CTraceCapture trace;
    EXPECT_EQ(OpenPort(false), ERROR_ALREADY_INITIALIZED);
    EXPECT_EQ(m_serial.GetLastError(), ERROR_ALREADY_INITIALIZED);
    EXPECT_TRUE(trace.Contains("CSerial::Open - Port already opened\n"));
    EXPECT_EQ(m_serial.m_hPort.get(), port);
    EXPECT_EQ(m_serial.m_hevtOverlapped.get(), event);
    EXPECT_EQ(m_serial.GetEventMask(), 0x1F9u);
}

TEST(SerialOpenTest, NamesThatDoNotExistOrResolveGiveNotFound)
{
    for (const char* name : {"/dev/does-not-exist", "COM0", "COM257", "LPT1", "", "/etc"})
    {
        CTestSerial serial;
        CTraceCapture trace;
        EXPECT_EQ(serial.Open(name, 0, 0, true), ERROR_FILE_NOT_FOUND) << name;
        EXPECT_FALSE(serial.m_hPort) << name;
        EXPECT_FALSE(serial.m_hevtOverlapped) << name;
        EXPECT_TRUE(trace.Contains("CSerial::Open - Unable to open port\n")) << name;
        trace.Clear();
        EXPECT_EQ(serial.Close(), ERROR_SUCCESS);
        EXPECT_TRUE(trace.Contains("CSerial::Close - Method called when device is not open\n"));
    }
}

// A character device that is no terminal has no line: nothing may be written
// to it (/dev/zero also never runs out of bytes to read).
TEST(SerialOpenTest, ACharacterDeviceThatIsNoTerminalIsNoPort)
{
    for (const char* name : {"/dev/zero", "/dev/null", "/dev/full"})
    {
        CTestSerial serial;
        EXPECT_EQ(serial.Open(name, 0, 0, true), ERROR_FILE_NOT_FOUND) << name;
        EXPECT_FALSE(serial.IsOpen()) << name;
        const PortFailure failure = DescribePortFailure(name);
        EXPECT_EQ(failure.nKind, PortFailureKind::NotFound) << name;
        EXPECT_EQ(failure.strWhy,
                  "port " + std::string(name) + " not found: not a serial device (not a terminal)");
    }
}

TEST_F(SerialTest, APortThatNeverStopsSendingKeepsOnlyItsInputQueue)
{
    ASSERT_EQ(OpenPort(), ERROR_SUCCESS);
    // Four times the queue, a piece at a time (a pseudo-terminal holds about
    // 4 KiB), each taken into the port by a read of one byte.
    const std::vector<std::uint8_t> piece(4000, 'x');
    unsigned char buffer[4096];
    DWORD count = 0;
    size_t nSent = 0;
    while (nSent < 4 * COMM_INPUT_QUEUE_BYTES)
    {
        ASSERT_TRUE(m_pty.Send(piece));
        ASSERT_TRUE(m_pty.AwaitQueued(piece.size()));
        ASSERT_EQ(m_serial.Read(buffer, 1, &count), ERROR_SUCCESS);
        ASSERT_EQ(count, 1u);
        nSent += piece.size();
    }
    size_t nKept = 0;
    do
    {
        ASSERT_EQ(m_serial.Read(buffer, sizeof buffer, &count), ERROR_SUCCESS);
        nKept += count;
    } while (count > 0);
    EXPECT_LE(nKept, COMM_INPUT_QUEUE_BYTES);
    EXPECT_GE(nKept, COMM_INPUT_QUEUE_BYTES - piece.size());
    // What was dropped is said once, as a full input queue says it.
    EXPECT_EQ(m_serial.GetError() & CE_RXOVER, CE_RXOVER);
    EXPECT_EQ(m_serial.GetError(), 0u);

    // With room again, bytes come through as before.
    ASSERT_TRUE(m_pty.Send({'o', 'k'}));
    AwaitInput();
    ASSERT_EQ(m_serial.Read(buffer, sizeof buffer, &count), ERROR_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), count), "ok");
}

TEST_F(SerialTest, APortHeldElsewhereIsBusy)
{
    ASSERT_EQ(OpenPort(), ERROR_SUCCESS);

    // In this process...
    CSerial second;
    EXPECT_EQ(second.Open(m_pty.SlavePath().c_str(), 0, 0, true), ERROR_ACCESS_DENIED);
    EXPECT_EQ(CSerial::ProbePort(m_pty.SlavePath().c_str()), CSerial::PortBusy);

    // ...and in another one, root or not.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        CSerial other;
        ::_exit(other.Open(m_pty.SlavePath().c_str(), 0, 0, true) == ERROR_ACCESS_DENIED ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    m_serial.Close();
    EXPECT_EQ(CSerial::ProbePort(m_pty.SlavePath().c_str()), CSerial::PortFree);
    EXPECT_EQ(CSerial::ProbePort("/dev/does-not-exist"), CSerial::PortAbsent);
}

// Another process that holds a device open the way a terminal program or a
// modem prober does (no lock, no exclusive mode) until it is let go. Without a
// path it makes a pseudo-terminal of its own and holds both its ends, as a
// simulated module in its own process does.
class CHolder
{
public:
    CHolder() = default;
    ~CHolder() { Stop(); }
    CHolder(const CHolder&) = delete;
    CHolder& operator=(const CHolder&) = delete;

    bool Start(const char* pszPath = nullptr)
    {
        int ready[2], hold[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0)
            return false;
        m_pid = ::fork();
        if (m_pid == 0)
        {
            // Only what the child opens itself: nothing of the test's own lines.
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != ready[1] && fd != hold[0])
                    ::close(fd);
            char szSlave[128] = {};
            int fdMaster = -1;
            if (!pszPath)
            {
                fdMaster = ::posix_openpt(O_RDWR | O_NOCTTY);
                if (fdMaster < 0 || ::grantpt(fdMaster) != 0 || ::unlockpt(fdMaster) != 0 ||
                    ::ptsname_r(fdMaster, szSlave, sizeof szSlave) != 0)
                    ::_exit(1);
            }
            if (::open(pszPath ? pszPath : szSlave, O_RDWR | O_NOCTTY | O_NONBLOCK) < 0)
                ::_exit(1);
            if (::write(ready[1], szSlave, sizeof szSlave) != sizeof szSlave)
                ::_exit(1);
            char ch;
            while (::read(hold[0], &ch, 1) > 0)
            {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        m_fdHold.Reset(hold[1]);
        char szSlave[128] = {};
        size_t nGot = 0;
        while (m_pid > 0 && nGot < sizeof szSlave)
        {
            const ssize_t n = ::read(ready[0], szSlave + nGot, sizeof szSlave - nGot);
            if (n <= 0)
                break;
            nGot += static_cast<size_t>(n);
        }
        ::close(ready[0]);
        m_strSlave = szSlave;
        return nGot == sizeof szSlave;
    }
    void Stop()
    {
        m_fdHold.Reset();
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    const std::string& SlavePath() const { return m_strSlave; }

private:
    pid_t m_pid = -1;
    CUniqueFd m_fdHold;
    std::string m_strSlave;
};

TEST_F(SerialTest, APortAnotherProgramHoldsIsRefusedAndItsInputStays)
{
    // Found free once: a program that opens it between two of our opens is
    // still noticed.
    ASSERT_EQ(OpenPort(), ERROR_SUCCESS);
    m_serial.Close();
    ASSERT_TRUE(m_pty.Send({'a', 'b', 'c'}));
    ASSERT_TRUE(m_pty.AwaitQueued(3));
    CHolder holder;
    ASSERT_TRUE(holder.Start(m_pty.SlavePath().c_str()));

    CTraceCapture trace;
    EXPECT_EQ(OpenPort(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(m_serial.IsOpen());
    EXPECT_TRUE(trace.Contains("CSerial::Open - Unable to open port\n"));
    EXPECT_EQ(CSerial::ProbePort(m_pty.SlavePath().c_str()), CSerial::PortBusy);
    // The holder's unread input was not discarded.
    EXPECT_TRUE(m_pty.AwaitQueued(3, 0ms));

    holder.Stop();
    EXPECT_EQ(CSerial::ProbePort(m_pty.SlavePath().c_str()), CSerial::PortFree);
    EXPECT_EQ(OpenPort(), ERROR_SUCCESS);
}

TEST(SerialHolderTest, TheProcessHoldingALinesMasterIsItsModuleNotACompetitor)
{
    CHolder module;
    ASSERT_TRUE(module.Start());
    ASSERT_FALSE(module.SlavePath().empty());
    EXPECT_EQ(CSerial::ProbePort(module.SlavePath().c_str()), CSerial::PortFree);
    CSerial serial;
    EXPECT_EQ(serial.Open(module.SlavePath().c_str(), 0, 0, true), ERROR_SUCCESS);
    EXPECT_EQ(serial.Close(), ERROR_SUCCESS);
}

TEST_F(SerialTest, OpenDiscardsWhatArrivedWhileClosed)
{
    ASSERT_TRUE(m_pty.Send({'o', 'l', 'd'}));
    ASSERT_TRUE(m_pty.AwaitQueued(3));
    ASSERT_EQ(OpenPort(), ERROR_SUCCESS);
    ASSERT_TRUE(m_pty.Send({'n', 'e', 'w'}));
    AwaitInput();
    char buffer[10];
    DWORD count = 0;
    ASSERT_EQ(m_serial.Read(buffer, sizeof buffer, &count), ERROR_SUCCESS);
    EXPECT_EQ(std::string(buffer, count), "new");
}

TEST_F(SerialTest, NonblockingReadReturnsWhatIsThereAndMarksTheRest)
{
    ASSERT_EQ(OpenPort(), ERROR_SUCCESS);
    ASSERT_TRUE(m_pty.Send({1, 2, 3, 4, 5, 6, 7}));
    AwaitInput();
    unsigned char buffer[100];
    DWORD count = 0;
    ASSERT_EQ(m_serial.Read(buffer, sizeof buffer, &count), ERROR_SUCCESS);
    ASSERT_EQ(count, 7u);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(buffer[i], i + 1);
    for (int i = 7; i < 100; ++i)
        ASSERT_EQ(buffer[i], 0xDC) << i;

    // Nothing there: at once, count 0.
    ASSERT_EQ(m_serial.Read(buffer, sizeof buffer, &count), ERROR_SUCCESS);
    EXPECT_EQ(count, 0u);
}

TEST_F(SerialTest, BlockingReadWaitsForTheFullCountOrTimesOutKeepingTheBytes)
{
    ASSERT_EQ(OpenPort(), ERROR_SUCCESS);
    ASSERT_EQ(m_serial.SetupReadTimeouts(CSerial::ReadBlocking), ERROR_SUCCESS);
    ASSERT_TRUE(m_pty.Send({'a', 'b'}));
    char buffer[4];
    DWORD count = 99;
    EXPECT_EQ(m_serial.Read(buffer, 4, &count, nullptr, 100), ERROR_TIMEOUT);
    EXPECT_EQ(count, 0u);

    // The two bytes are not lost by the time-out.
    ASSERT_TRUE(m_pty.Send({'c', 'd'}));
    ASSERT_EQ(m_serial.Read(buffer, 4, &count, nullptr, 10000), ERROR_SUCCESS);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
}

TEST_F(SerialTest, WriteReachesTheDevice)
{
    ASSERT_EQ(OpenPort(), ERROR_SUCCESS);
    DWORD written = 0;
    const unsigned char frame[] = {0x1B, 0x01, 0xFE, 0x49};
    ASSERT_EQ(m_serial.Write(frame, sizeof frame, &written, nullptr, 10000), ERROR_SUCCESS);
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(m_pty.Receive(4), (std::vector<std::uint8_t>{0x1B, 0x01, 0xFE, 0x49}));

    // The text form sends the text without its terminator.
    ASSERT_EQ(m_serial.Write("hello", &written), ERROR_SUCCESS);
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(m_pty.Receive(5), (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
}

TEST_F(SerialTest, WriteThatCannotFinishTimesOutWithCountZero)
{
    ASSERT_EQ(OpenPort(), ERROR_SUCCESS);
    // The device never reads: the line fills up.
    std::vector<unsigned char> big(1 << 20, 0x55);
    DWORD written = 12345;
    CTraceCapture trace;
    auto start = Clock::now();
    EXPECT_EQ(m_serial.Write(big.data(), big.size(), &written, nullptr, 200), ERROR_TIMEOUT);
    EXPECT_GE(Clock::now() - start, 200ms);
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(trace.Lines().empty());

    // The unsent rest was discarded: a new write goes through on its own.
    m_pty.ReceiveAvailable(0ms);
    ASSERT_EQ(m_serial.Write("Z", &written, nullptr, 10000), ERROR_SUCCESS);
    auto got = m_pty.ReceiveAvailable(10000ms);
    ASSERT_FALSE(got.empty());
    EXPECT_LT(got.size(), big.size());
}

// The far side of the line reading slowly: a thread takes a few bytes at a
// time, as a slow line drains. A pseudo-terminal has no output queue of its
// own (it always says 0), so while it runs the port is told that what the far
// side has not read yet is still queued.
class CSlowReader
{
public:
    CSlowReader(int fdMaster, size_t nBlock) : m_fd(fdMaster), m_nBlock(nBlock)
    {
        m_previous =
            SetOutputQueueFn([this](int) { return static_cast<int>(m_nBlock - m_nRead.load()); });
        m_thread = std::thread([this] { Run(); });
    }
    ~CSlowReader()
    {
        m_bStop = true;
        m_thread.join();
        SetOutputQueueFn(std::move(m_previous));
    }
    void Pause(bool bPause) { m_bPaused = bPause; }
    size_t Read() const { return m_nRead.load(); }

private:
    void Run()
    {
        while (!m_bStop)
        {
            // Pacing, not synchronisation: 64 bytes about every millisecond.
            std::this_thread::sleep_for(1ms);
            if (m_bPaused)
                continue;
            std::uint8_t chunk[64];
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n > 0)
                m_nRead += static_cast<size_t>(n);
        }
    }

    int m_fd;
    size_t m_nBlock;
    std::atomic<size_t> m_nRead{0};
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bPaused{false};
    OutputQueueFn m_previous;
    std::thread m_thread;
};

TEST_F(SerialTest, AWriteCompletesWhenTheFarSideHasEveryByte)
{
    ASSERT_EQ(OpenPort(), ERROR_SUCCESS);
    const std::vector<std::uint8_t> block(4096, 0x5A);
    CSlowReader reader(m_pty.MasterFd(), block.size());
    DWORD count = 0;
    ASSERT_EQ(m_serial.Write(block.data(), block.size(), &count, nullptr, 10000), ERROR_SUCCESS);
    EXPECT_EQ(count, block.size());
    EXPECT_EQ(reader.Read(), block.size());
}

TEST_F(SerialTest, AWriteThatCannotDrainInTimeIsATimeOutAndClosingDoesNotWaitForIt)
{
    ASSERT_EQ(OpenPort(), ERROR_SUCCESS);
    const std::vector<std::uint8_t> block(4096, 0x5A);
    CSlowReader reader(m_pty.MasterFd(), block.size());
    reader.Pause(true);

    // The driver takes every byte at once; none of them leaves.
    CTraceCapture trace;
    DWORD count = 7;
    EXPECT_EQ(m_serial.Write(block.data(), block.size(), &count, nullptr, 200), ERROR_TIMEOUT);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(trace.Lines().empty());

    // A write pending on the caller's record when the port closes ends as
    // cancelled: the close does not wait for the bytes to leave.
    auto event = CEvent::Create();
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    ASSERT_EQ(m_serial.Write(block.data(), block.size(), &count, &ov), ERROR_SUCCESS);
    EXPECT_FALSE(HasOverlappedIoCompleted(&ov));
    EXPECT_EQ(m_serial.Close(), ERROR_SUCCESS);
    ASSERT_EQ(WaitForSingleObject(*event, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(ov.Internal, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
}

TEST_F(SerialTest, OverlappedParametersOnASynchronousPortAreRefused)
{
    ASSERT_EQ(OpenPort(false), ERROR_SUCCESS);
    EXPECT_FALSE(m_serial.m_hevtOverlapped);
    auto event = CEvent::Create();
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    DWORD count = 7;
    char buffer[8] = {};

    CTraceCapture trace;
    EXPECT_EQ(m_serial.Write("abc", &count, nullptr, 10000), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(m_serial.Write("abc", &count, &ov, INFINITE), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(m_serial.Read(buffer, 8, &count, nullptr, 10000), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(m_serial.WaitEvent(&ov, INFINITE), ERROR_INVALID_FUNCTION);
    EXPECT_TRUE(trace.Contains(
        "CSerial::Write - Overlapped I/O is disabled, specified parameters are illegal.\n"));
    EXPECT_TRUE(trace.Contains(
        "CSerial::Read - Overlapped I/O is disabled, specified parameters are illegal.\n"));
    EXPECT_TRUE(trace.Contains(
        "CSerial::WaitEvent - Overlapped I/O is disabled, specified parameters are illegal.\n"));
    EXPECT_TRUE(m_pty.ReceiveAvailable(50ms).empty());

    // INFINITE without a record runs synchronously.
    ASSERT_EQ(m_serial.Write("abc", &count), ERROR_SUCCESS);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(m_pty.Receive(3).size(), 3u);
}

TEST_F(SerialTest, WaitWithTheCallersRecordReturnsAtOnceAndItsEventFiresOnData)
{
    ASSERT_EQ(OpenPort(), ERROR_SUCCESS);
    ASSERT_EQ(m_serial.SetMask(0x1F9), ERROR_SUCCESS);
    auto event = CEvent::Create();
    auto stop = CEvent::Create();
    OVERLAPPED ov{};
    ov.hEvent = event.get();

    ASSERT_EQ(m_serial.WaitEvent(&ov, INFINITE), ERROR_SUCCESS);
    EXPECT_FALSE(event->IsSet());
    CEvent* both[] = {event.get(), stop.get()};
    EXPECT_EQ(WaitForMultipleObjects(both, 30), WAIT_TIMEOUT);

    ASSERT_TRUE(m_pty.Send({0x1B, 'o', 'k'}));
    EXPECT_EQ(WaitForMultipleObjects(both, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(m_serial.GetEventType(), static_cast<DWORD>(EV_RXCHAR));

    // Bytes that came while no wait was pending: the next wait's event is set
    // before the call returns.
    ASSERT_TRUE(m_pty.Send({'!'}));
    ASSERT_TRUE(m_pty.AwaitQueued(1));
    ASSERT_EQ(m_serial.WaitEvent(&ov, INFINITE), ERROR_SUCCESS);
    EXPECT_TRUE(event->IsSet());
    EXPECT_EQ(m_serial.GetEventType(), static_cast<DWORD>(EV_RXCHAR));

    // Bytes already reported raise no event again; the other event still ends
    // the pending wait.
    ASSERT_EQ(m_serial.WaitEvent(&ov, INFINITE), ERROR_SUCCESS);
    EXPECT_FALSE(event->IsSet());
    stop->Set();
    EXPECT_EQ(WaitForMultipleObjects(both, 10000), WAIT_OBJECT_0 + 1);
    char buffer[100];
    DWORD count = 0;
    ASSERT_EQ(m_serial.Read(buffer, sizeof buffer, &count), ERROR_SUCCESS);
    EXPECT_EQ(std::string(buffer, count), "\x1Bok!");
    // The wait still pending may not outlive its record.
    m_serial.Close();
}

TEST_F(SerialTest, BytesWaitingWhenTheMaskIsSetRaiseNoEventAndAreStillRead)
{
    ASSERT_EQ(OpenPort(), ERROR_SUCCESS);
    // A late reply to an earlier request, waiting before the next wait is set up.
    ASSERT_TRUE(m_pty.Send({0x1B, 0x01, 0xFE, 'I'}));
    ASSERT_TRUE(m_pty.AwaitQueued(4));
    ASSERT_EQ(m_serial.SetMask(0x1F9), ERROR_SUCCESS);
    auto event = CEvent::Create();
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    ASSERT_EQ(m_serial.WaitEvent(&ov, INFINITE), ERROR_SUCCESS);
    EXPECT_FALSE(event->IsSet());
    EXPECT_EQ(WaitForSingleObject(*event, 100), WAIT_TIMEOUT);

    // New bytes end the wait, and the read takes the waiting ones with them.
    ASSERT_TRUE(m_pty.Send({0x1B, 0x01, 0xFE, 'D', 'K'}));
    ASSERT_EQ(WaitForSingleObject(*event, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(m_serial.GetEventType(), static_cast<DWORD>(EV_RXCHAR));
    unsigned char buffer[100];
    DWORD count = 0;
    ASSERT_EQ(m_serial.Read(buffer, sizeof buffer, &count), ERROR_SUCCESS);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + count),
              (std::vector<std::uint8_t>{0x1B, 0x01, 0xFE, 'I', 0x1B, 0x01, 0xFE, 'D', 'K'}));
}

TEST_F(SerialTest, AReplyInBeforeTheMaskThatFollowsItsWriteStillEndsTheWait)
{
    ASSERT_EQ(OpenPort(), ERROR_SUCCESS);
    ASSERT_TRUE(m_pty.Send({'o', 'l', 'd'}));
    ASSERT_TRUE(m_pty.AwaitQueued(3));
    DWORD count = 0;
    const unsigned char frame[] = {0x1B, 0x01, 0xFE, 'I'};
    ASSERT_EQ(m_serial.Write(frame, sizeof frame, &count, nullptr, 10000), ERROR_SUCCESS);
    ASSERT_EQ(m_pty.Receive(4).size(), 4u);
    // A module on a line without line time answers before the mask is set.
    ASSERT_TRUE(m_pty.Send({0x1B, 0x01, 0xFE, 'K'}));
    ASSERT_TRUE(m_pty.AwaitQueued(4));
    ASSERT_EQ(m_serial.SetMask(0x1F9), ERROR_SUCCESS);
    auto event = CEvent::Create();
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    ASSERT_EQ(m_serial.WaitEvent(&ov, INFINITE), ERROR_SUCCESS);
    EXPECT_TRUE(event->IsSet());
    EXPECT_EQ(m_serial.GetEventType(), static_cast<DWORD>(EV_RXCHAR));
    char buffer[100];
    ASSERT_EQ(m_serial.Read(buffer, sizeof buffer, &count), ERROR_SUCCESS);
    EXPECT_EQ(std::string(buffer, count), "old\x1B\x01\xFEK");
}

TEST_F(SerialTest, WaitWithOwnRecordTimesOut)
{
    ASSERT_EQ(OpenPort(), ERROR_SUCCESS);
    CTraceCapture trace;
    auto start = Clock::now();
    EXPECT_EQ(m_serial.WaitEvent(nullptr, 100), ERROR_TIMEOUT);
    EXPECT_GE(Clock::now() - start, 100ms);
    EXPECT_TRUE(trace.Lines().empty());
    // The cancelled wait leaves the port usable.
    ASSERT_TRUE(m_pty.Send({'x'}));
    EXPECT_EQ(m_serial.WaitEvent(nullptr, 10000), ERROR_SUCCESS);
}

TEST_F(SerialTest, ClosingEndsAWaitPendingOnTheCallersRecord)
{
    ASSERT_EQ(OpenPort(), ERROR_SUCCESS);
    auto event = CEvent::Create();
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    m_serial.m_dwEvents = EV_BREAK;
    ASSERT_EQ(m_serial.WaitEvent(&ov, INFINITE), ERROR_SUCCESS);
    ASSERT_FALSE(HasOverlappedIoCompleted(&ov));

    // A caller still waiting on its record wakes and learns the wait was cut off.
    EXPECT_EQ(m_serial.Close(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(*event, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(ov.Internal, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(m_serial.m_dwEvents, static_cast<DWORD>(EV_BREAK));
}

TEST_F(SerialTest, EventCharacterRaisesRxFlagAndKeepsTheBytes)
{
    ASSERT_EQ(OpenPort(), ERROR_SUCCESS);
    ASSERT_EQ(m_serial.SetEventChar('\n', true), ERROR_SUCCESS);
    EXPECT_EQ(m_serial.GetEventChar(), '\n');
    EXPECT_EQ(m_serial.GetEventMask(), 0xC1u | EV_RXFLAG);
    ASSERT_EQ(m_serial.SetMask(EV_RXFLAG), ERROR_SUCCESS);

    ASSERT_TRUE(m_pty.Send({'a', 'b'}));
    EXPECT_EQ(m_serial.WaitEvent(nullptr, 100), ERROR_TIMEOUT);
    ASSERT_TRUE(m_pty.Send({'\n', 'c'}));
    ASSERT_EQ(m_serial.WaitEvent(nullptr, 10000), ERROR_SUCCESS);
    EXPECT_EQ(m_serial.GetEventType(), static_cast<DWORD>(EV_RXFLAG));

    char buffer[10];
    DWORD count = 0;
    ASSERT_EQ(m_serial.Read(buffer, sizeof buffer, &count), ERROR_SUCCESS);
    EXPECT_EQ(std::string(buffer, count), "ab\nc");
}

TEST_F(SerialTest, GetEventTypeMasksAndClears)
{
    ASSERT_EQ(OpenPort(), ERROR_SUCCESS);
    ASSERT_EQ(m_serial.SetMask(0x1F9), ERROR_SUCCESS);
    m_serial.m_dwEvents = EV_CTS | EV_TXEMPTY;
    CTraceCapture trace;
    EXPECT_EQ(m_serial.GetEventType(), static_cast<DWORD>(EV_CTS));
    EXPECT_TRUE(trace.Lines().empty());
    EXPECT_EQ(m_serial.GetEventType(), 0u);
    EXPECT_TRUE(
        trace.Contains("CSerial::GetEventType - Event 00000000h not within mask 000001F9h.\n"));
}

TEST_F(SerialTest, HandshakingRoundTripsAndInvalidModesChangeNothing)
{
    ASSERT_EQ(OpenPort(), ERROR_SUCCESS);
    for (int mode : {CSerial::HandshakeHardware, CSerial::HandshakeSoftware, CSerial::HandshakeOff,
                     CSerial::HandshakeHardware})
    {
        ASSERT_EQ(m_serial.SetupHandshaking(mode), ERROR_SUCCESS);
        EXPECT_EQ(m_serial.GetHandshaking(), mode);
    }
    ASSERT_EQ(m_serial.Setup(115200, 8, NOPARITY, ONESTOPBIT), ERROR_SUCCESS);
    // Setup leaves the handshaking alone.
    EXPECT_EQ(m_serial.GetHandshaking(), CSerial::HandshakeHardware);

    CTraceCapture trace;
    EXPECT_EQ(m_serial.SetupHandshaking(3), E_INVALIDARG);
    EXPECT_EQ(m_serial.GetLastError(), E_INVALIDARG);
    EXPECT_EQ(m_serial.GetHandshaking(), CSerial::HandshakeHardware);
    EXPECT_EQ(m_serial.SetupReadTimeouts(2), E_INVALIDARG);
    EXPECT_EQ(m_serial.GetBaudrate(), 115200);

    // Non-blocking reads are still in force after the refused mode.
    char buffer[4];
    DWORD count = 1;
    EXPECT_EQ(m_serial.Read(buffer, 4, &count), ERROR_SUCCESS);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(trace.Lines().size(), 2u); // the two assertions
}

TEST_F(SerialTest, LineSettingsThePortRefusesKeepTheOldOnes)
{
    ASSERT_EQ(OpenPort(), ERROR_SUCCESS);
    ASSERT_EQ(m_serial.Setup(115200, 8, NOPARITY, ONESTOPBIT), ERROR_SUCCESS);
    struct
    {
        const char* pszName;
        DWORD dwBaud;
        BYTE byDataBits;
        BYTE byStopBits;
    } const refused[] = {
        {"a speed the line does not have", 12345, 8, ONESTOPBIT},
        {"9 data bits", 115200, 9, ONESTOPBIT},
        {"4 data bits", 115200, 4, ONESTOPBIT},
        {"8 data bits with 1.5 stop bits", 115200, 8, ONE5STOPBITS},
        {"7 data bits with 1.5 stop bits", 115200, 7, ONE5STOPBITS},
        {"6 data bits with 1.5 stop bits", 115200, 6, ONE5STOPBITS},
        {"5 data bits with 2 stop bits", 115200, 5, TWOSTOPBITS},
        {"no such stop bits", 115200, 8, 3},
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.pszName);
        CTraceCapture trace;
        EXPECT_EQ(m_serial.Setup(c.dwBaud, c.byDataBits, NOPARITY, c.byStopBits),
                  ERROR_INVALID_PARAMETER);
        EXPECT_EQ(m_serial.GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(trace.Lines(),
                  std::vector<std::string>{"CSerial::Setup - Unable to set DCB information\n"});
        EXPECT_EQ(m_serial.GetBaudrate(), 115200);
        EXPECT_EQ(m_serial.GetStopBits(), ONESTOPBIT);
    }

    // What the system's port settings take. A pseudo-terminal carries 8 data
    // bits whatever is asked (and the C library refuses 7 on it), so only the
    // results for 5 and 8 data bits are checked.
    EXPECT_EQ(m_serial.Setup(9600, 5, NOPARITY, ONE5STOPBITS), ERROR_SUCCESS);
    EXPECT_EQ(m_serial.Setup(9600, 5, NOPARITY, ONESTOPBIT), ERROR_SUCCESS);
    EXPECT_EQ(m_serial.Setup(9600, 8, NOPARITY, TWOSTOPBITS), ERROR_SUCCESS);
}

TEST_F(SerialTest, HangUpEndsAPendingWaitAndFailsWhatFollows)
{
    ASSERT_EQ(OpenPort(), ERROR_SUCCESS);
    ASSERT_EQ(m_serial.SetMask(0x1F9), ERROR_SUCCESS);
    auto event = CEvent::Create();
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    ASSERT_EQ(m_serial.WaitEvent(&ov, INFINITE), ERROR_SUCCESS);
    ASSERT_FALSE(HasOverlappedIoCompleted(&ov));

    // The device goes away while the caller waits on its record.
    m_pty.CloseMaster();
    ASSERT_EQ(WaitForSingleObject(*event, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(ov.Internal, static_cast<DWORD>(ERROR_GEN_FAILURE));

    // Later waits, reads and writes fail at once instead of waiting out their time.
    CTraceCapture trace;
    EXPECT_EQ(m_serial.WaitEvent(nullptr, 10000), ERROR_GEN_FAILURE);
    EXPECT_TRUE(trace.Contains("CSerial::WaitEvent - Unable to wait for COM event\n"));
    char buffer[8];
    DWORD count = 5;
    EXPECT_EQ(m_serial.Read(buffer, sizeof buffer, &count), ERROR_GEN_FAILURE);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(m_serial.Write("x", &count, nullptr, 10000), ERROR_GEN_FAILURE);
    EXPECT_TRUE(trace.Contains("CSerial::Write - Unable to write the data\n"));
    EXPECT_EQ(m_serial.Close(), ERROR_SUCCESS);
}

// Puts the line into the state a terminal leaves it in: line editing, echo,
// signals, CR/LF translation, software flow control, 7-bit stripping.
void CookLine(const std::string& strPath)
{
    CUniqueFd fd(::open(strPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(fd);
    termios tio{};
    ASSERT_EQ(::tcgetattr(fd.Get(), &tio), 0);
    tio.c_iflag |= ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | BRKINT;
    tio.c_oflag |= OPOST | ONLCR | OCRNL;
    tio.c_lflag |= ICANON | ECHO | ECHONL | ISIG | IEXTEN;
    tio.c_cc[VMIN] = 1;
    ASSERT_EQ(::tcsetattr(fd.Get(), TCSANOW, &tio), 0);
}

TEST_F(SerialTest, EveryByteValueCrossesTheLineUnchanged)
{
    CookLine(m_pty.SlavePath());
    ASSERT_EQ(OpenPort(), ERROR_SUCCESS);
    ASSERT_EQ(m_serial.Setup(115200, 8, NOPARITY, ONESTOPBIT), ERROR_SUCCESS);

    // All 256 values, then the ones a terminal would act on, side by side:
    // XON, XOFF, DEL, CR LF, LF CR, end of file, interrupt, suspend, escape.
    std::vector<std::uint8_t> bytes(256);
    for (int i = 0; i < 256; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<std::uint8_t>(i);
    for (std::uint8_t by : {0x11, 0x13, 0x7F, 0x0D, 0x0A, 0x0A, 0x0D, 0x04, 0x03, 0x1A, 0x1B, 0x11,
                            0x13, 0x13, 0x11, 0xFF, 0x00, 0x0D})
        bytes.push_back(by);

    // With the connect settings, then with the reply-reading ones.
    for (bool bHandshake : {false, true})
    {
        SCOPED_TRACE(bHandshake ? "hardware handshaking" : "connect settings");
        if (bHandshake)
        {
            ASSERT_EQ(m_serial.SetupHandshaking(CSerial::HandshakeHardware), ERROR_SUCCESS);
        }

        termios tio{};
        ASSERT_EQ(::tcgetattr(m_serial.m_hPort->Fd(), &tio), 0);
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK |
                                 BRKINT | INPCK),
                  0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
        EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB), static_cast<tcflag_t>(CS8));
        EXPECT_EQ(tio.c_cc[VMIN], 0);
        EXPECT_EQ(tio.c_cc[VTIME], 0);

        DWORD count = 0;
        ASSERT_EQ(m_serial.Write(bytes.data(), bytes.size(), &count, nullptr, 10000),
                  ERROR_SUCCESS);
        EXPECT_EQ(count, bytes.size());
        EXPECT_EQ(m_pty.Receive(bytes.size()), bytes);
        // Nothing echoed back or added.
        EXPECT_TRUE(m_pty.ReceiveAvailable(0ms).empty());

        ASSERT_TRUE(m_pty.Send(bytes));
        ASSERT_EQ(m_serial.SetupReadTimeouts(CSerial::ReadBlocking), ERROR_SUCCESS);
        std::vector<std::uint8_t> got(bytes.size());
        ASSERT_EQ(m_serial.Read(got.data(), got.size(), &count, nullptr, 10000), ERROR_SUCCESS);
        EXPECT_EQ(count, bytes.size());
        EXPECT_EQ(got, bytes);
        ASSERT_EQ(m_serial.SetupReadTimeouts(CSerial::ReadNonblocking), ERROR_SUCCESS);
        ASSERT_EQ(m_serial.Read(got.data(), got.size(), &count), ERROR_SUCCESS);
        EXPECT_EQ(count, 0u);
    }
}

TEST(SerialClosedTest, EveryOperationOnAClosedPortSaysSo)
{
    CSerial serial;
    CTraceCapture trace;
    char buffer[4];
    DWORD count = 9;
    EXPECT_EQ(serial.Setup(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(serial.SetMask(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(serial.WaitEvent(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(serial.SetupHandshaking(3), ERROR_INVALID_HANDLE);
    EXPECT_EQ(serial.SetupReadTimeouts(2), ERROR_INVALID_HANDLE);
    EXPECT_EQ(serial.Write("x", &count), ERROR_INVALID_HANDLE);
    EXPECT_EQ(count, 0u);
    count = 9;
    EXPECT_EQ(serial.Read(buffer, 4, &count), ERROR_INVALID_HANDLE);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(serial.SetEventChar('x'), ERROR_INVALID_HANDLE);
    EXPECT_EQ(serial.GetBaudrate(), -1);
    EXPECT_EQ(serial.GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(serial.GetDataBits(), -1);
    EXPECT_EQ(serial.GetParity(), -1);
    EXPECT_EQ(serial.GetStopBits(), -1);
    EXPECT_EQ(serial.GetHandshaking(), CSerial::HandshakeUnknown);
    EXPECT_EQ(serial.GetEventMask(), 0u);
    EXPECT_EQ(serial.GetEventChar(), 0);
    EXPECT_EQ(serial.Purge(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(serial.PurgeInput(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(serial.Break(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(serial.GetError(), 0u);
    EXPECT_FALSE(serial.GetCTS());
    EXPECT_EQ(serial.GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(serial.GetRLSD());

    for (const char* text : {
             "CSerial::Setup - Device is not opened\n",
             "CSerial::SetMask - Device is not opened\n",
             "CSerial::WaitEvent - Device is not opened\n",
             "CSerial::SetupHandshaking - Device is not opened\n",
             "CSerial::SetupReadTimeouts - Device is not opened\n",
             "CSerial::Write - Device is not opened\n",
             "CSerial::Read - Device is not opened\n",
             "CSerial::SetEventChar - Device is not opened\n",
             "CSerial::GetBaudrate - Device is not opened\n",
             "CSerial::GetEventMask - Device is not opened\n",
             "CSerial::GetEventChar - Device is not opened\n",
             "CSerial::GetHandshaking - Device is not opened\n",
             "CSerial::Purge - Device is not opened\n",
             "CSerial::PurgeInput - Device is not opened\n",
             "CSerial::Break - Device is not opened\n",
             "CSerial::GetError - Device is not opened\n",
             "CSerial::GetCTS - Unable to obtain the modem status\n",
             "CSerial::GetRLSD - Unable to obtain the modem status",
         })
        EXPECT_TRUE(trace.Contains(text)) << text;
}

TEST_F(SerialTest, LineControlOnAPseudoTerminal)
{
    ASSERT_EQ(OpenPort(), ERROR_SUCCESS);
    ASSERT_TRUE(m_pty.Send({'x', 'y'}));
    AwaitInput();
    EXPECT_EQ(m_serial.Purge(), ERROR_SUCCESS);
    char buffer[4];
    DWORD count = 1;
    EXPECT_EQ(m_serial.Read(buffer, 4, &count), ERROR_SUCCESS);
    EXPECT_EQ(count, 0u);
    // The input alone, the bytes a read already looked at included.
    ASSERT_TRUE(m_pty.Send({'x', 'y', 'z'}));
    AwaitInput();
    count = 0;
    EXPECT_EQ(m_serial.Read(buffer, 1, &count), ERROR_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(m_serial.PurgeInput(), ERROR_SUCCESS);
    count = 1;
    EXPECT_EQ(m_serial.Read(buffer, 4, &count), ERROR_SUCCESS);
    EXPECT_EQ(count, 0u);

    // A pseudo-terminal has no line errors to report and no modem lines.
    EXPECT_EQ(m_serial.GetError(), 0u);
    EXPECT_EQ(m_serial.GetLastError(), ERROR_SUCCESS);
    CTraceCapture trace;
    EXPECT_FALSE(m_serial.GetDSR());
    EXPECT_NE(m_serial.GetLastError(), ERROR_SUCCESS);
    EXPECT_TRUE(trace.Contains("CSerial::GetDSR - Unable to obtain the modem status\n"));
    EXPECT_EQ(m_serial.Break(), ERROR_SUCCESS);
}

TEST_F(SerialTest, DestructorClosesAnOpenPortAndSaysSo)
{
    CTraceCapture trace;
    {
        CSerial serial;
        ASSERT_EQ(serial.Open(m_pty.SlavePath().c_str(), 0, 0, true), ERROR_SUCCESS);
    }
    EXPECT_TRUE(trace.Contains("CSerial::~CSerial - Serial port not closed\n"));
    EXPECT_EQ(CSerial::ProbePort(m_pty.SlavePath().c_str()), CSerial::PortFree);
}

TEST_F(SerialTest, QueueSizesAreAccepted)
{
    EXPECT_EQ(m_serial.Open(m_pty.SlavePath().c_str(), 4096, 4096, true), ERROR_SUCCESS);
    EXPECT_EQ(m_serial.GetEventMask(), 0xC1u);
}
} // namespace
