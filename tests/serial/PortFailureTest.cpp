// Why a port does not open, in the words the control panel and lumivo-cli share.
#include "serial/PortFailure.h"

#include "BmpBuilder.h"
#include "PtyPair.h"
#include "Unprivileged.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
    EXPECT_EQ(failure.strWhy, "port " + pty.SlavePath() + " is busy: another program has it open");
    EXPECT_EQ(failure.nKind, PortFailureKind::Busy);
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
