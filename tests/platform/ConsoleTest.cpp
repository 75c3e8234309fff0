// The console's pause waits only on a terminal, and takes no more than the
// line it waits for; a file written whole or not at all.
#include "platform/console.h"
#include "platform/atomicfile.h"

#include "BmpBuilder.h"
#include "PtyPair.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace
{
// Reads the whole file as bytes; a file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Flushes so that buffered output reaches the temporary file, then reads everything back from its
// start.
std::string Printed(std::FILE* pOut)
{
    std::fflush(pOut);
    std::rewind(pOut);
    std::string str;
    for (int ch; (ch = std::fgetc(pOut)) != EOF;)
        str.push_back(static_cast<char>(ch));
    return str;
}

// Lets a unique_ptr close the tmpfile, which the C library then removes.
struct CloseFile
{
    void operator()(std::FILE* p) const { std::fclose(p); }
};

// A pipe is not a terminal. The two bytes written first show whether the pause read any of them.
TEST(ConsolePause, WithoutATerminalItNeitherAsksNorReads)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    CUniqueFd in(fds[0]), out(fds[1]);
    ASSERT_EQ(::write(out.Get(), "x\n", 2), 2);
    std::unique_ptr<std::FILE, CloseFile> pOut(std::tmpfile());

    ConsolePause(in.Get(), pOut.get());

    EXPECT_EQ(Printed(pOut.get()), "");
    char buf[4] = {};
    // The buffer holds more than two bytes, so a pause that had taken anything would make this
    // read come up short.
    EXPECT_EQ(::read(in.Get(), buf, sizeof buf), 2) << "the input is left as it was";
}

TEST(ConsolePause, OnATerminalItAsksAndTakesOneLine)
{
    CPtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    // O_NOCTTY keeps the test process from taking the pseudo-terminal as its controlling terminal.
    CUniqueFd tty(::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(tty);
    // One whole line and then a partial one: the pause must take "ok\n" and leave "next".
    ASSERT_TRUE(pty.Send({'o', 'k', '\n', 'n', 'e', 'x', 't'}));
    std::unique_ptr<std::FILE, CloseFile> pOut(std::tmpfile());

    ConsolePause(tty.Get(), pOut.get());

    EXPECT_EQ(Printed(pOut.get()), "Press Enter to continue . . . ");
    // Non-blocking, so that a pause which took too much makes the read fail at once instead of
    // hanging the test.
    ASSERT_EQ(::fcntl(tty.Get(), F_SETFL, O_NONBLOCK), 0);
    char buf[8] = {};
    EXPECT_EQ(::read(tty.Get(), buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf), "next");
}

TEST(ConsolePause, AnEndOfInputEndsTheWait)
{
    CPtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    CUniqueFd tty(::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(tty);
    ASSERT_TRUE(pty.Send({'n', 'o', ' ', 'l', 'i', 'n', 'e'}));
    pty.CloseMaster(); // the terminal goes away: read then ends with an error
    std::unique_ptr<std::FILE, CloseFile> pOut(std::tmpfile());
    ConsolePause(tty.Get(), pOut.get());
    // Reaching this line is the check: a pause that kept waiting would hang the test.
    SUCCEED();
}

// Each test gets its own temporary folder. EntryCount shows whether a temporary file was left in
// it.
class AtomicFile : public ::testing::Test
{
protected:
    std::string Path(const char* pszName) const { return m_dir.Path() + "/" + pszName; }
    std::size_t EntryCount() const
    {
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(m_dir.Path()),
                          std::filesystem::directory_iterator{}));
    }
    CTempDir m_dir;
};

TEST_F(AtomicFile, TheFileAppearsOnlyWhenCommitted)
{
    const std::string strPath = m_dir.Write("out.bin", {'o', 'l', 'd'});
    {
        CAtomicFile file;
        ASSERT_TRUE(file.Create(strPath));
        ASSERT_TRUE(file.Write("new bytes", 9));
        EXPECT_EQ(ReadAll(strPath), "old") << "the old file stays until the commit";
        ASSERT_TRUE(file.Commit());
        // After the commit there is no temporary file left to name.
        EXPECT_TRUE(file.TempPath().empty());
    }
    EXPECT_EQ(ReadAll(strPath), "new bytes");
    EXPECT_EQ(EntryCount(), 1u) << "no temporary file left behind";

    // Mode 0666 less the umask, as any file the program creates.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st
    {
    };
    ASSERT_EQ(::stat(strPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(AtomicFile, AFileNotCommittedLeavesNothing)
{
    // The first file is destroyed without a commit, and the second is discarded outright; neither
    // may touch the folder.
    const std::string strOld = m_dir.Write("kept.bin", {'o', 'l', 'd'});
    {
        CAtomicFile file;
        ASSERT_TRUE(file.Create(strOld));
        ASSERT_TRUE(file.Write("half", 4));
    }
    {
        CAtomicFile file;
        ASSERT_TRUE(file.Create(Path("new.bin")));
        file.Discard();
    }
    EXPECT_EQ(ReadAll(strOld), "old");
    EXPECT_FALSE(std::filesystem::exists(Path("new.bin")));
    EXPECT_EQ(EntryCount(), 1u);
}

TEST_F(AtomicFile, ATemporaryNameTakenByALinkIsNotFollowed)
{
    const std::string strTarget = m_dir.Write("target.bin", {'t'});
    const std::string strPath = Path("out.bin");
    // The temporary name the first Create would pick (path, ".tmp-", pid, "-0") is taken in
    // advance by a link to another file.
    const std::string strPlanted = strPath + ".tmp-" + std::to_string(::getpid()) + "-0";
    ASSERT_EQ(::symlink(strTarget.c_str(), strPlanted.c_str()), 0);

    CAtomicFile file;
    ASSERT_TRUE(file.Create(strPath));
    // Create takes another name instead of opening through the link.
    EXPECT_NE(file.TempPath(), strPlanted);
    ASSERT_TRUE(file.Write("out", 3));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ReadAll(strTarget), "t");
    EXPECT_EQ(ReadAll(strPath), "out");
}

TEST_F(AtomicFile, AFolderThatIsNotThereIsAFailureWithItsReason)
{
    CAtomicFile file;
    EXPECT_FALSE(file.Create(Path("missing/out.bin")));
    // The reason is the errno of the failed create.
    EXPECT_EQ(file.ErrorText(), std::strerror(ENOENT));
    // Once Create has failed, every later call fails too.
    EXPECT_FALSE(file.Write("x", 1));
    EXPECT_FALSE(file.Commit());
}
} // namespace
