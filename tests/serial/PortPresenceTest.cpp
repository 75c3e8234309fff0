// Which device a port name leads to, which folders decide it, and a line hung
// up under an open port: what the control panel's replug watch stands on.
#include "serial/PortPresence.h"
#include "serial/serial.h"

#include "platform/ports.h"

#include "PtyPair.h"
#include "ScopedUserDirs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace
{
std::uint64_t DeviceOf(const std::string& strPath)
{
    struct stat st
    {
    };
    EXPECT_EQ(::stat(strPath.c_str(), &st), 0) << strPath;
    return static_cast<std::uint64_t>(st.st_rdev);
}

bool Has(const std::vector<std::string>& vec, const std::string& str)
{
    return std::find(vec.begin(), vec.end(), str) != vec.end();
}

class PortPresence : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dirs.IsValid());
        ASSERT_TRUE(m_pty.IsValid());
        m_strTree = m_dirs.Root() + "/tree";
        ASSERT_EQ(::mkdir(m_strTree.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((m_strTree + "/by-id").c_str(), 0700), 0);
    }
    void Link(const std::string& strTarget, const std::string& strLink)
    {
        ASSERT_EQ(::symlink(strTarget.c_str(), strLink.c_str()), 0) << strLink;
    }

    CScopedUserDirs m_dirs;
    CPtyPair m_pty;
    std::string m_strTree;
};
} // namespace

TEST_F(PortPresence, TheDeviceANameLeadsToOrNothing)
{
    const std::string strPts = m_pty.SlavePath();
    Link(strPts, m_strTree + "/adapter");
    Link("adapter", m_strTree + "/by-id/relative-to-its-folder");
    Link("../adapter", m_strTree + "/by-id/up-one");
    Link(m_strTree + "/nowhere", m_strTree + "/dangling");
    std::ofstream(m_strTree + "/plain-file") << "x";
    ASSERT_TRUE(RegisterPort(7, strPts));

    struct Row
    {
        std::string strName;
        bool bFound;
    };
    const Row rows[] = {
        {strPts, true},
        {m_strTree + "/adapter", true},
        {m_strTree + "/by-id/up-one", true},
        {"COM7", true},
        {"com7", true},
        {m_strTree + "/dangling", false},
        {m_strTree + "/plain-file", false},
        {m_strTree, false},
        {"not a port", false},
        {"", false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.strName);
        const std::optional<PortDevice> device = FindPortDevice(row.strName);
        ASSERT_EQ(device.has_value(), row.bFound);
        if (row.bFound)
        {
            EXPECT_EQ(device->nNumber, DeviceOf(strPts));
            EXPECT_EQ(device->strPath, strPts);
            EXPECT_TRUE(device->bPseudoTerminal);
        }
    }
    // A link relative to a folder of links leads from that folder, not from ours.
    EXPECT_FALSE(FindPortDevice(m_strTree + "/by-id/relative-to-its-folder"));

    // The device goes away with its line: the name leads to nothing.
    m_pty.CloseMaster();
    EXPECT_FALSE(FindPortDevice("COM7"));
    EXPECT_FALSE(FindPortDevice(m_strTree + "/adapter"));
}

TEST_F(PortPresence, APseudoTerminalIsBackOnlyWhenItsWayWasMadeAgain)
{
    const PortDevice adapter{
        0x10'0000, "/dev/ttyUSB0", false, "/dev/serial/by-id/usb-1a86", {{1, 10, 5}}};
    const PortDevice pty{0x8800'0003, "/dev/pts/3", true, "/run/lumivo/ports/COM1", {{1, 10, 5}}};
    auto with = [](PortDevice device, auto change)
    {
        change(device);
        return device;
    };
    struct Row
    {
        const char* pszName;
        PortDevice lost;
        PortDevice found;
        bool bBack;
    };
    const Row rows[] = {
        {"an adapter's node again", adapter, adapter, true},
        {"an adapter under a new by-id link", adapter,
         with(adapter,
              [](PortDevice& d) {
                  d.vecLinks = {{1, 11, 5}};
              }),
         true},
        {"a pseudo-terminal's number taken by another program", pty, pty, false},
        {"the same number, its name registered anew (the inode number reused)", pty,
         with(pty,
              [](PortDevice& d) {
                  d.vecLinks = {{1, 10, 6}};
              }),
         true},
        {"another pseudo-terminal", pty,
         with(pty,
              [](PortDevice& d)
              {
                  d.nNumber = 0x8800'0004;
                  d.strPath = "/dev/pts/4";
              }),
         true},
        {"a typed pseudo-terminal path", with(pty, [](PortDevice& d) { d.vecLinks.clear(); }),
         with(pty, [](PortDevice& d) { d.vecLinks.clear(); }), false},
        {"a COM name whose map entry is gone, falling back to its UART", pty,
         PortDevice{0x400040, "/dev/ttyS0", false, "/dev/ttyS0", {}}, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(IsPortBack(row.lost, row.found), row.bBack) << row.pszName;

    // The way as it is found: the same link twice, then the name registered again.
    ASSERT_TRUE(RegisterPort(5, m_pty.SlavePath()));
    const std::optional<PortDevice> before = FindPortDevice("COM5");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->vecLinks.size(), 1u);
    EXPECT_FALSE(IsPortBack(*before, *FindPortDevice("COM5")));
    ASSERT_TRUE(RegisterPort(5, m_pty.SlavePath()));
    EXPECT_TRUE(IsPortBack(*before, *FindPortDevice("COM5")));
}

TEST_F(PortPresence, TheFoldersThatDecideWhereANameLeads)
{
    const std::string strPts = m_pty.SlavePath();
    const std::string strPtsFolder = strPts.substr(0, strPts.rfind('/'));
    Link(strPts, m_strTree + "/adapter");
    Link("../adapter", m_strTree + "/by-id/usb-1a86");
    ASSERT_TRUE(RegisterPort(3, m_strTree + "/by-id/usb-1a86"));

    // Every folder of the chain of links, and the device's own.
    const std::vector<std::string> vecById = PortWatchFolders(m_strTree + "/by-id/usb-1a86");
    std::vector<std::string> vecExpected{m_strTree, m_strTree + "/by-id", strPtsFolder};
    std::sort(vecExpected.begin(), vecExpected.end());
    EXPECT_EQ(vecById, vecExpected);
    // A COM name: the map folders too, the user's (not made, nor its parent) as
    // its nearest existing parent.
    const std::vector<std::string> vecCom = PortWatchFolders("COM3");
    EXPECT_TRUE(Has(vecCom, RuntimePortMapDir()));
    EXPECT_TRUE(Has(vecCom, m_dirs.Root())) << "the user's map folder is not there";
    EXPECT_TRUE(Has(vecCom, m_strTree + "/by-id"));
    EXPECT_TRUE(Has(vecCom, strPtsFolder));
    EXPECT_TRUE(std::is_sorted(vecCom.begin(), vecCom.end()));
    EXPECT_EQ(std::adjacent_find(vecCom.begin(), vecCom.end()), vecCom.end());

    // A device path whose folder is not there yet: the nearest folder that is.
    EXPECT_EQ(PortWatchFolders(m_strTree + "/serial/by-id/later"),
              std::vector<std::string>{m_strTree});
    // A link that leads to itself ends.
    Link("loop", m_strTree + "/loop");
    EXPECT_EQ(PortWatchFolders(m_strTree + "/loop"), std::vector<std::string>{m_strTree});
    EXPECT_TRUE(PortWatchFolders("not a port").empty());
}

TEST_F(PortPresence, AnOpenPortKnowsItsLineWasHungUp)
{
    CSerial serial;
    ASSERT_EQ(serial.Open(m_pty.SlavePath().c_str()), ERROR_SUCCESS);
    EXPECT_FALSE(serial.IsHungUp());
    // Bytes waiting are not a hang-up, and asking reads none of them.
    ASSERT_TRUE(m_pty.Send({0x1B, 0x01}));
    ASSERT_TRUE(m_pty.AwaitQueued(2));
    EXPECT_FALSE(serial.IsHungUp());
    EXPECT_TRUE(m_pty.AwaitQueued(2));

    m_pty.CloseMaster();
    EXPECT_TRUE(serial.IsHungUp());
    serial.Close();
    EXPECT_FALSE(serial.IsHungUp()) << "a closed port has no line to ask about";
}
