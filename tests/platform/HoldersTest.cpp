// Who holds a device, read from a made-up /proc: the names as the terminal may
// show them, how many are named, and a look that no file system can hold up.
#include "platform/posix/holders.h"

#include "PtyPair.h"

#include <gtest/gtest.h>

#include <linux/fuse.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

class CTempDir
{
public:
    CTempDir()
    {
        char sz[] = "/tmp/lumivo-holders-XXXXXX";
        if (::mkdtemp(sz))
            m_strPath = sz;
    }
    ~CTempDir()
    {
        std::error_code error;
        fs::remove_all(m_strPath, error);
    }
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

// A process of the made-up /proc: its name and one descriptor.
void AddProcess(const std::string& strProc, int nPid, const std::string& strComm,
                const std::string& strFdTarget)
{
    const std::string strDir = strProc + "/" + std::to_string(nPid);
    fs::create_directories(strDir + "/fd");
    std::ofstream(strDir + "/comm") << strComm << "\n";
    fs::create_symlink(strFdTarget, strDir + "/fd/3");
}

TEST(Holders, AreNamedInPrintableFormAndFiveAtMost)
{
    CPtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    struct stat st = {};
    ASSERT_EQ(::stat(pty.SlavePath().c_str(), &st), 0);
    CTempDir proc;
    ASSERT_FALSE(proc.Path().empty());
    // A name is any bytes its process chose: a title sequence, a line erase,
    // a carriage return.
    AddProcess(proc.Path(), 100, "\x1b]0;pwn\x07\x1b[2K\r", pty.SlavePath());
    for (int nPid = 101; nPid < 112; ++nPid)
        AddProcess(proc.Path(), nPid, "minicom", pty.SlavePath());
    AddProcess(proc.Path(), 200, "bash", "/dev/null");

    const DeviceHolders holders = FindDeviceHolders(st.st_rdev, proc.Path());
    ASSERT_EQ(holders.vecSeen.size(), 12u);
    EXPECT_EQ(holders.vecSeen[0].strName, ".]0;pwn..[2K.");
    EXPECT_EQ(HoldersText(holders),
              ".]0;pwn..[2K. (pid 100), minicom (pid 101), minicom (pid 102), "
              "minicom (pid 103), minicom (pid 104) and 7 more");

    DeviceHolders five;
    five.vecSeen.assign(holders.vecSeen.begin(), holders.vecSeen.begin() + 5);
    EXPECT_EQ(HoldersText(five), ".]0;pwn..[2K. (pid 100), minicom (pid 101), minicom (pid 102), "
                                 "minicom (pid 103), minicom (pid 104)");
}

// A FUSE file system of our own on /dev/fuse: it answers the lookup of one
// file, "x", with attributes that are never valid for long, and then stops
// reading requests, as a server its owner has stopped (SIGSTOP) would. A
// request nobody has read is one its waiter can still be killed out of.
class CStoppedFuse
{
public:
    CStoppedFuse()
    {
        // The mount sits one folder down, so that a program listing /tmp (a
        // file dialog in a test running beside this one) never stats it.
        m_strMount = m_dir.Path() + "/mnt";
        if (m_dir.Path().empty() || ::mkdir(m_strMount.c_str(), 0700) != 0 ||
            ::pipe2(m_stop, O_CLOEXEC) != 0)
            return;
        m_fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (m_fd < 0)
            return;
        const std::string strOptions =
            "fd=" + std::to_string(m_fd) + ",rootmode=40755,user_id=0,group_id=0,allow_other";
        if (::mount("lumivo-test", m_strMount.c_str(), "fuse.lumivo-test", MS_NOSUID | MS_NODEV,
                    strOptions.c_str()) != 0)
            return;
        m_bMounted = true;
        m_server = std::thread([this] { Serve(); });
    }
    ~CStoppedFuse()
    {
        Stop();
        // A forced unmount aborts the connection (every request still waiting
        // fails), whoever else holds the device; then the mount goes.
        if (m_bMounted)
            ::umount2(m_strMount.c_str(), MNT_FORCE);
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_bMounted)
            ::umount2(m_strMount.c_str(), MNT_DETACH);
        for (int fd : m_stop)
            if (fd >= 0)
                ::close(fd);
    }
    CStoppedFuse(const CStoppedFuse&) = delete;
    CStoppedFuse& operator=(const CStoppedFuse&) = delete;

    bool IsMounted() const { return m_bMounted; }
    int DeviceFd() const { return m_fd; }
    std::string File() const { return m_strMount + "/x"; }
    // From now on no request is read.
    void Stop()
    {
        if (m_server.joinable())
        {
            (void)!::write(m_stop[1], "q", 1);
            m_server.join();
        }
    }

private:
    void Serve()
    {
        std::vector<char> buffer(1 << 20);
        for (;;)
        {
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents)
                return;
            if (!(fds[0].revents & POLLIN))
                continue;
            const ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
            if (n < static_cast<ssize_t>(sizeof(fuse_in_header)))
                continue;
            fuse_in_header in;
            std::memcpy(&in, buffer.data(), sizeof in);
            if (in.opcode == FUSE_FORGET || in.opcode == FUSE_BATCH_FORGET ||
                in.opcode == FUSE_INTERRUPT)
                continue;
            const char* pBody = buffer.data() + sizeof in;
            switch (in.opcode)
            {
            case FUSE_INIT:
            {
                fuse_init_out init = {};
                init.major = FUSE_KERNEL_VERSION;
                init.minor = FUSE_KERNEL_MINOR_VERSION;
                init.max_write = 4096;
                init.max_readahead = 4096;
                Reply(in, 0, &init, sizeof init);
                break;
            }
            case FUSE_LOOKUP:
                if (in.nodeid == FUSE_ROOT_ID && std::strcmp(pBody, "x") == 0)
                {
                    fuse_entry_out entry = {};
                    entry.nodeid = 2;
                    entry.generation = 1;
                    entry.entry_valid = 3600; // the name stays known...
                    entry.attr_valid = 0;     // ...its attributes must be asked for again
                    Attributes(entry.attr, 2);
                    Reply(in, 0, &entry, sizeof entry);
                }
                else
                    Reply(in, -ENOENT, nullptr, 0);
                break;
            case FUSE_GETATTR:
            {
                fuse_attr_out attr = {};
                Attributes(attr.attr, in.nodeid);
                Reply(in, 0, &attr, sizeof attr);
                break;
            }
            default:
                Reply(in, -ENOSYS, nullptr, 0);
                break;
            }
        }
    }
    static void Attributes(fuse_attr& attr, uint64_t nNode)
    {
        attr.ino = nNode;
        attr.mode = nNode == FUSE_ROOT_ID ? (S_IFDIR | 0755) : (S_IFREG | 0644);
        attr.nlink = 1;
    }
    void Reply(const fuse_in_header& in, int nError, const void* pBody, size_t nBody)
    {
        std::vector<char> out(sizeof(fuse_out_header) + nBody);
        fuse_out_header header = {};
        header.len = static_cast<uint32_t>(out.size());
        header.error = nError;
        header.unique = in.unique;
        std::memcpy(out.data(), &header, sizeof header);
        if (nBody)
            std::memcpy(out.data() + sizeof header, pBody, nBody);
        (void)!::write(m_fd, out.data(), out.size());
    }

    CTempDir m_dir;
    std::string m_strMount;
    int m_fd = -1;
    int m_stop[2] = {-1, -1};
    bool m_bMounted = false;
    std::thread m_server;
};

// A process whose descriptor leads into a FUSE mount whose server has stopped:
// the link names a /dev/ path (as it does for a process chrooted or in a
// mount namespace of its own), and a stat through it would wait for that
// server for ever.
TEST(Holders, ADescriptorIntoAStoppedFileSystemDoesNotHoldUpTheLook)
{
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "mounting a FUSE file system of our own needs root and /dev/fuse";
    CTempDir proc; // goes after the mount
    CStoppedFuse fuse;
    if (!fuse.IsMounted())
        GTEST_SKIP() << "this machine does not let the test mount a FUSE file system";
    struct stat st = {};
    ASSERT_EQ(::stat(fuse.File().c_str(), &st), 0);
    fuse.Stop();

    CPtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    ASSERT_EQ(::stat(pty.SlavePath().c_str(), &st), 0);
    AddProcess(proc.Path(), 300, "stuck", "/dev/.." + fuse.File());
    AddProcess(proc.Path(), 301, "minicom", pty.SlavePath());

    // In a child, so that a look that hangs fails the test instead of hanging
    // the suite; the bound is generous, the look itself takes milliseconds.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Not a holder of the file system's device: its end must abort the mount.
        ::close(fuse.DeviceFd());
        const DeviceHolders holders = FindDeviceHolders(st.st_rdev, proc.Path());
        ::_exit(holders.vecSeen.size() == 1 && holders.vecSeen[0].pid == 301 ? 0 : 1);
    }
    int nStatus = 0;
    pid_t done = 0;
    const std::time_t tEnd = std::time(nullptr) + 60;
    while ((done = ::waitpid(child, &nStatus, WNOHANG)) == 0 && std::time(nullptr) < tEnd)
    {
        const timespec pause{0, 20 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    if (done == 0)
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, &nStatus, 0);
    }
    EXPECT_NE(done, 0) << "the look for holders waited on the stopped file system";
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
}
} // namespace
