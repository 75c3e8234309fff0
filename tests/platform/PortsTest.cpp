#include "platform/ports.h"

#include "ScopedUserDirs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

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
    struct stat st = {};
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

// A device folder made for the test: plain files stand for the device nodes.
class PortsEnumTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string strTemplate =
            (std::filesystem::temp_directory_path() / "lumivo-dev-XXXXXX").string();
        ASSERT_NE(::mkdtemp(strTemplate.data()), nullptr);
        m_root = std::filesystem::canonical(strTemplate);
        std::filesystem::create_directories(m_root / "serial/by-id");
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    void Node(const char* pszName) { std::ofstream(m_root / pszName).put('\0'); }
    void ById(const char* pszName, const char* pszTarget)
    {
        std::filesystem::create_symlink(pszTarget, m_root / "serial/by-id" / pszName);
    }
    std::string Path(const char* pszName) const { return (m_root / pszName).string(); }

    std::filesystem::path m_root;
};

TEST_F(PortsEnumTest, AdaptersAndByIdLinksSortedByPath)
{
    for (const char* pszName :
         {"ttyUSB1", "ttyUSB0", "ttyACM0", "ttyS0", "ttyS1", "tty0", "console", "ttyXRUSB0"})
        Node(pszName);
    // The usual relative links, one to a device known only by its link, one
    // absolute, and one whose device is gone.
    ById("usb-FTDI_FT232R_A1B2C3-if00-port0", "../../ttyUSB1");
    ById("usb-Exar_XR21V1410-if00", "../../ttyXRUSB0");
    ById("usb-Arduino_Uno_7553-if00", Path("ttyACM0").c_str());
    ById("usb-Prolific_PL2303-if00-port0", "../../ttyUSB7");

    const std::vector<SerialDeviceInfo> devices = EnumerateSerialDevices(m_root.string());
    std::vector<std::pair<std::string, std::string>> got;
    for (const SerialDeviceInfo& device : devices)
        got.emplace_back(device.strPath, device.strById);
    // ttyS nodes count only when a UART answers behind them; these are plain files.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {Path("ttyACM0"), "usb-Arduino_Uno_7553-if00"},
        {Path("ttyUSB0"), ""},
        {Path("ttyUSB1"), "usb-FTDI_FT232R_A1B2C3-if00-port0"},
        {Path("ttyXRUSB0"), "usb-Exar_XR21V1410-if00"},
    };
    EXPECT_EQ(got, expected);
}

TEST_F(PortsEnumTest, AFolderReachedThroughALinkListsTheSameDevices)
{
    Node("ttyUSB0");
    ById("usb-FTDI_FT232R_A1B2C3-if00-port0", "../../ttyUSB0");
    const std::filesystem::path link = m_root / "serial/dev-link";
    std::filesystem::create_directory_symlink(m_root, link);
    const std::vector<SerialDeviceInfo> devices = EnumerateSerialDevices(link.string());
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].strPath, Path("ttyUSB0"));
    EXPECT_EQ(devices[0].strById, "usb-FTDI_FT232R_A1B2C3-if00-port0");
    EXPECT_TRUE(EnumerateSerialDevices((m_root / "missing").string()).empty());
}
} // namespace
