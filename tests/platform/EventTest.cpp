/*
 * Tests the events that stand in for Windows event handles. It covers a manual-reset event, a wait
 * on several events that reports the lowest set index or a time-out, and named events that another
 * process can signal inside the runtime folder that CScopedUserDirs provides. It also covers a
 * pending operation that the wait itself completes on a single thread.
 */
#include "platform/event.h"
#include "ScopedUserDirs.h"
#include "platform/ports.h"

#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

TEST(EventTest, ManualResetStaysSignalledUntilReset)
{
    auto event = CEvent::Create();
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->IsSet());
    EXPECT_TRUE(event->Set());
    // Setting an event that is already set still succeeds.
    EXPECT_TRUE(event->Set());
    EXPECT_TRUE(event->IsSet());
    // A wait does not use up the signal; only Reset clears it.
    EXPECT_EQ(WaitForSingleObject(*event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(*event, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(event->Reset());
    EXPECT_FALSE(event->IsSet());
}

TEST(EventTest, MultiWaitReportsLowestSignalledIndexOrTimeout)
{
    auto a = CEvent::Create();
    auto b = CEvent::Create();
    auto c = CEvent::Create();
    CEvent* all[] = {a.get(), b.get(), c.get()};

    auto start = Clock::now();
    EXPECT_EQ(WaitForMultipleObjects(all, 50), WAIT_TIMEOUT);
    // A time-out returns no earlier than the time asked for.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));

    c->Set();
    // Only c is set, so the index is 2. Once b is set too, b's index 1 wins even though c is still
    // set.
    EXPECT_EQ(WaitForMultipleObjects(all, 1000), WAIT_OBJECT_0 + 2);
    b->Set();
    EXPECT_EQ(WaitForMultipleObjects(all, 1000), WAIT_OBJECT_0 + 1);
}

TEST(EventTest, MultiWaitRefusesNoEventsAndNullEvents)
{
    // An empty list or a null entry is a failure, not a time-out.
    EXPECT_EQ(WaitForMultipleObjects({}, 0), WAIT_FAILED);
    CEvent* none[] = {nullptr};
    EXPECT_EQ(WaitForMultipleObjects(none, 0), WAIT_FAILED);
}

class NamedEventTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dirs.IsValid()); }
    CScopedUserDirs m_dirs;
};

TEST_F(NamedEventTest, AnotherProcessCanSignalIt)
{
    auto event = CEvent::CreateNamed("Overlapped_Stop_Event");
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->IsSet());

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child exits 0 only if its signal reached the event. The parent waits up to 30 s for it.
    if (child == 0)
        ::_exit(CEvent::SignalNamed("Overlapped_Stop_Event") ? 0 : 1);

    EXPECT_EQ(WaitForSingleObject(*event, 30000), WAIT_OBJECT_0);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    event->Reset();
    EXPECT_FALSE(event->IsSet());
}

TEST_F(NamedEventTest, SignalWithNobodyHoldingItFails)
{
    // A name that no process holds cannot be signalled.
    EXPECT_FALSE(CEvent::SignalNamed("Nobody_Waits"));
    {
        auto event = CEvent::CreateNamed("Nobody_Waits");
        ASSERT_TRUE(event);
    }
    // Once the last holder has gone, a signal is not kept for a later waiter.
    EXPECT_FALSE(CEvent::SignalNamed("Nobody_Waits"));
    auto event = CEvent::CreateNamed("Nobody_Waits");
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->IsSet());
}

TEST_F(NamedEventTest, NamesCannotLeaveTheRuntimeFolder)
{
    // An empty name, or one that would reach outside the runtime folder, is refused both for
    // creating and for signalling.
    for (const char* name : {"", "../evil", "a/b", ".", ".."})
    {
        EXPECT_FALSE(CEvent::CreateNamed(name)) << name;
        EXPECT_FALSE(CEvent::SignalNamed(name)) << name;
    }
}

// A pending operation is completed by the wait itself, single-threaded.
class CFdReady : public CPendingIo
{
public:
    // Counts its tries and finishes as soon as one byte can be read from the descriptor.
    explicit CFdReady(int fd) : m_fd(fd) {}
    int PollFd() const override { return m_fd; }
    short PollEvents() const override { return POLLIN; }
    void TryComplete() override
    {
        ++m_nTries;
        char c;
        if (::read(m_fd, &c, 1) == 1)
            Finish();
    }
    int m_nTries = 0;

private:
    int m_fd;
};

TEST(EventTest, PendingOperationCompletesInsideTheWait)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto event = CEvent::Create();
    CFdReady op(fds[0]);
    op.Attach(*event);
    // Nothing has been written, so the wait times out and the operation stays pending.
    EXPECT_EQ(WaitForSingleObject(*event, 20), WAIT_TIMEOUT);
    EXPECT_TRUE(op.IsPending());
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    EXPECT_EQ(WaitForSingleObject(*event, 30000), WAIT_OBJECT_0);
    EXPECT_FALSE(op.IsPending());
    // A single try: the wait that timed out made none, and the wait after the write made one.
    EXPECT_EQ(op.m_nTries, 1);

    // A zero time-out still lets a ready operation complete: a caller that
    // polls would otherwise never see it finish.
    ASSERT_TRUE(event->Reset());
    op.Attach(*event);
    ASSERT_EQ(::write(fds[1], "y", 1), 1);
    EXPECT_EQ(WaitForSingleObject(*event, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(op.IsPending());

    // Either side may go first: an event that dies detaches its operation.
    auto other = CEvent::Create();
    op.Attach(*other);
    // The event dies while the operation is still attached to it, and the operation is no longer
    // pending.
    other.reset();
    EXPECT_FALSE(op.IsPending());
    ::close(fds[0]);
    ::close(fds[1]);
}
} // namespace
