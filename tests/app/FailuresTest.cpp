// The reasons the control panel gives for a port that does not open and a
// picture that cannot be sent.
#include "app/Failures.h"

#include "BmpBuilder.h"
#include "PtyPair.h"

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

TEST(PortOpenFailure, SaysWhatToDoNext)
{
    CTempDir dir;
    const std::string strFile = dir.Write("plain-file", {1, 2, 3});
    struct Row
    {
        std::string strPort;
        const char* pszWhy;
    };
    const Row rows[] = {
        {"", "no port given: choose COM1 to COM10 or a serial device, or type a device path"},
        {"LPT1", "port LPT1 not found: give COM1 to COM256 or a device path"},
        {"/dev/lumivo-no-such-port", "port /dev/lumivo-no-such-port not found: No such file"},
        {strFile, "not found: not a serial device"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.strPort);
        const std::string str = PortOpenFailure(row.strPort);
        EXPECT_TRUE(Contains(str, row.pszWhy)) << str;
    }
}

TEST(PortOpenFailure, APortHeldByAnotherProgramIsBusy)
{
    CPtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    const int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const std::string str = PortOpenFailure(pty.SlavePath());
    ::close(fd);
    EXPECT_EQ(str, "port " + pty.SlavePath() + " is busy: another program has it open");
}

TEST(PortOpenFailure, PermissionDeniedNamesTheGroupAndTheCommand)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may open any device";
    CPtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0), 0);
    const std::string str = PortOpenFailure(pty.SlavePath());
    EXPECT_TRUE(Contains(str, "permission denied on port " + pty.SlavePath() + " (group ")) << str;
    EXPECT_TRUE(Contains(str, "join the group with 'sudo usermod -aG ")) << str;
    EXPECT_TRUE(Contains(str, " $USER' and log in again")) << str;
}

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
} // namespace
