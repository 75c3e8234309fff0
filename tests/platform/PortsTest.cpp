#include "platform/ports.h"

#include "ScopedUserDirs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
TEST(PortsTest, ComNamesParse)
{
    struct Case
    {
        const char* name;
        int expected; // 0: not a COM name
    } cases[] = {
        {"COM1", 1}, {"com7", 7},  {"Com10", 10}, {"COM256", 256}, {"COM257", 0},
        {"COM0", 0}, {"COM01", 0}, {"COM", 0},    {"COM1a", 0},    {"LPT1", 0},
        {"", 0},     {" COM1", 0}, {"COM-1", 0},  {"COM9999", 0},
    };
    for (const Case& c : cases)
    {
        auto n = ParseComName(c.name);
        if (c.expected)
            EXPECT_EQ(n.value_or(-1), c.expected) << c.name;
        else
            EXPECT_FALSE(n) << c.name;
    }
}

class PortMapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dirs.IsValid());
        m_strDir = m_dirs.Root();
    }
    CScopedUserDirs m_dirs;
    std::string m_strDir;
};

TEST_F(PortMapTest, RuntimeFolderIsPrivate)
{
    std::string dir = RuntimeDir();
    ASSERT_EQ(dir, m_strDir + "/run/lumivo");
    struct stat st
    {
    };
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A folder opened up to others is closed again.
    ::chmod(dir.c_str(), 0777);
    EXPECT_EQ(RuntimeDir(), dir);
    ::stat(dir.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(PortMapTest, ResolutionOrder)
{
    // Nothing mapped: the UART that Windows would call by that number.
    EXPECT_EQ(ResolvePortName("COM1").value_or(""), "/dev/ttyS0");
    EXPECT_EQ(ResolvePortName("com10").value_or(""), "/dev/ttyS9");
    // Paths are used as they are; other names do not resolve.
    EXPECT_EQ(ResolvePortName("/dev/ttyUSB0").value_or(""), "/dev/ttyUSB0");
    EXPECT_FALSE(ResolvePortName("LPT1"));
    EXPECT_FALSE(ResolvePortName("COM0"));

    // The user's map comes next...
    std::string user = UserPortMapDir();
    ASSERT_EQ(user, m_strDir + "/config/lumivo/ports");
    ASSERT_TRUE(std::filesystem::create_directories(user));
    ASSERT_EQ(::symlink("/dev/ttyUSB3", (user + "/COM3").c_str()), 0);
    EXPECT_EQ(ResolvePortName("COM3").value_or(""), "/dev/ttyUSB3");

    // ...and a registered simulated module wins over it.
    ASSERT_TRUE(RegisterPort(3, "/dev/pts/77"));
    EXPECT_EQ(ResolvePortName("COM3").value_or(""), "/dev/pts/77");
    EXPECT_EQ(ResolvePortName("com3").value_or(""), "/dev/pts/77");

    // Someone else's registration is left alone; our own is removed.
    UnregisterPort(3, "/dev/pts/78");
    EXPECT_EQ(ResolvePortName("COM3").value_or(""), "/dev/pts/77");
    UnregisterPort(3, "/dev/pts/77");
    EXPECT_EQ(ResolvePortName("COM3").value_or(""), "/dev/ttyUSB3");
}

TEST(PortsEnumTest, ListsOnlyExistingDevicesSorted)
{
    auto devices = EnumerateSerialDevices();
    for (size_t i = 0; i < devices.size(); ++i)
    {
        EXPECT_EQ(::access(devices[i].strPath.c_str(), F_OK), 0) << devices[i].strPath;
        if (i > 0)
        {
            EXPECT_LT(devices[i - 1].strPath, devices[i].strPath);
        }
    }
}
} // namespace
