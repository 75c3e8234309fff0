// Why a port does not open, in the words the control panel and lumivo-cli share.
#include "serial/PortFailure.h"

#include "BmpBuilder.h"
#include "HolderProcess.h"
#include "PtyPair.h"
#include "Unprivileged.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace
{
bool Contains(const std::string& str, const std::string& strPart)
{
    return str.find(strPart) != std::string::npos;
}

TEST(PortFailure, SaysWhatToDoNext)
{
    CTempDir dir;
    const std::string strFile = dir.Write("plain-file", {1, 2, 3});
    struct Row
    {
        std::string strPort;
        const char* pszWhy;
        PortFailureKind nKind;
    };
    const Row rows[] = {
        {"", "no port given: choose COM1 to COM10 or a serial device, or type a device path",
         PortFailureKind::NotFound},
        {"LPT1", "port LPT1 not found: give COM1 to COM256 or a device path",
         PortFailureKind::NotFound},
        {"/dev/lumivo-no-such-port", "port /dev/lumivo-no-such-port not found: No such file",
         PortFailureKind::NotFound},
        {strFile, "not found: not a serial device", PortFailureKind::NotFound},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.strPort);
        const PortFailure failure = DescribePortFailure(row.strPort);
        EXPECT_TRUE(Contains(failure.strWhy, row.pszWhy)) << failure.strWhy;
        EXPECT_EQ(failure.nKind, row.nKind);
    }
}

TEST(PortFailure, APortHeldByAnotherProgramIsBusy)
{
    CPtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    const int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const PortFailure failure = DescribePortFailure(pty.SlavePath());
    ::close(fd);
    // This process holds the line's far end too: a module of its own, not a
    // holder to name.
    EXPECT_EQ(failure.strWhy, "port " + pty.SlavePath() + " is busy: another program has it open");
    EXPECT_EQ(failure.nKind, PortFailureKind::Busy);
}

TEST(PortFailure, ABusyPortNamesItsHolderOrSaysItCannotBeSeen)
{
    CPtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    // Open to everybody: only the holder stands in the way.
    ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0666), 0);
    CHolderProcess minicom(pty.SlavePath(), "minicom");
    ASSERT_TRUE(minicom.IsReady());

    const PortFailure failure = DescribePortFailure(pty.SlavePath());
    EXPECT_EQ(failure.nKind, PortFailureKind::Busy);
    EXPECT_EQ(failure.strWhy, pty.SlavePath() + " is in use by minicom (pid " +
                                  std::to_string(minicom.Pid()) + ")");
    if (::geteuid() != 0)
        GTEST_SKIP() << "the rest needs a holder of another user";

    // Another user cannot look at root's descriptors.
    const UnprivilegedResult result = RunUnprivileged(
        [&]
        {
            // A process apart from the test's own end of the line, as another
            // user's program would be.
            for (int fd = 3; fd < 1024; ++fd)
                ::close(fd);
            const PortFailure hidden = DescribePortFailure(pty.SlavePath());
            EXPECT_EQ(hidden.nKind, PortFailureKind::Busy);
            EXPECT_EQ(hidden.strWhy, pty.SlavePath() + " is in use by a process we cannot see");
            return !::testing::Test::HasFailure();
        });
    EXPECT_TRUE(result.bRan) << result.strWhy;
    EXPECT_TRUE(result.bPassed) << result.strWhy;
}

// A process names itself: its name reaches the terminal and the window only
// in printable form, however it was chosen.
TEST(PortFailure, AHolderThatRenamedItselfIsNamedInPrintableForm)
{
    CPtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0666), 0);
    CHolderProcess holder(pty.SlavePath(), "\x1b]0;pwn\x07\x1b[2K\r");
    ASSERT_TRUE(holder.IsReady());

    const PortFailure failure = DescribePortFailure(pty.SlavePath());
    EXPECT_EQ(failure.nKind, PortFailureKind::Busy);
    EXPECT_EQ(failure.strWhy, pty.SlavePath() + " is in use by .]0;pwn..[2K. (pid " +
                                  std::to_string(holder.Pid()) + ")");
}

TEST(PortFailure, PermissionDeniedNamesTheGroupAndTheCommand)
{
    CPtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0), 0);
    // Root may open any device: the check runs in a child that has given root up.
    const UnprivilegedResult result = RunUnprivileged(
        [&]
        {
            const PortFailure failure = DescribePortFailure(pty.SlavePath());
            EXPECT_EQ(failure.nKind, PortFailureKind::Denied);
            const std::string& str = failure.strWhy;
            EXPECT_TRUE(Contains(str, "permission denied on port " + pty.SlavePath() + " (group "))
                << str;
            EXPECT_TRUE(Contains(str, "join the group with 'sudo usermod -aG ")) << str;
            EXPECT_TRUE(Contains(str, " $USER' and log in again")) << str;
            return !::testing::Test::HasFailure();
        });
    EXPECT_TRUE(result.bRan) << result.strWhy;
    EXPECT_TRUE(result.bPassed) << result.strWhy;
}
} // namespace
