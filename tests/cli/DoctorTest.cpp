// doctor and udev-rule over made-up machines: a folder with the /dev, /sys,
// /proc, /etc and udev rules of a machine with one problem planted each.
#include "CliRunner.h"
#include "PtyPair.h"
#include "ScopedUserDirs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Group id 20 matches dialout in the made-up /etc/group; the test chowns the pty behind
// /dev/ttyUSB0 to it, so the doctor's group checks see dialout as the owner.
constexpr gid_t kDialout = 20;

// A machine with one CH340 adapter (1a86:7523) on ttyUSB0 and a user alice
// (1000) in dialout, with nothing in the way until a test plants something.
class CMadeUpMachine
{
public:
    // Builds the whole machine under a fresh /tmp folder. If mkdtemp fails, m_strRoot stays empty
    // and IsValid reports false, which every test asserts before planting anything.
    CMadeUpMachine()
    {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array,
        // and the made name is read back from it.
        char szTemplate[] = "/tmp/lumivo-machine-XXXXXX";
        if (::mkdtemp(szTemplate))
            m_strRoot = szTemplate;
        Write("/etc/passwd", "root:x:0:0::/root:/bin/sh\nalice:x:1000:1000::/home/alice:/bin/sh\n");
        Write("/etc/group", "root:x:0:\ndialout:x:20:alice\nalice:x:1000:\n");
        // Uid 1000 makes the running user alice. Groups lists 20, so in the default machine the
        // session already holds dialout.
        Write("/proc/self/status",
              "Name:\tlumivo-cli\nUid:\t1000\t1000\t1000\t1000\nGid:\t1000\t1000\t1000\t1000\n"
              "Groups:\t20 1000 \n");
        // Process 1 is systemd. Tests plant other running programs by adding more /proc/<pid>/comm
        // files.
        Write("/proc/1/comm", "systemd\n");
        // ttyUSB0 sits at USB place 1-1 with serial A5XK3RJT. Its /dev entry links to the pty
        // slave, so its device number and mode come from a real terminal.
        Adapter("ttyUSB0", m_pty.SlavePath(), "1-1", "A5XK3RJT");
        // Both rule folders exist even when empty: /etc/udev/rules.d for local rules and
        // /usr/lib/udev/rules.d for packaged ones.
        fs::create_directories(m_strRoot + "/etc/udev/rules.d");
        fs::create_directories(m_strRoot + "/usr/lib/udev/rules.d");
    }
    // Removes the whole tree. The error_code overload keeps a failed removal from throwing out of
    // a destructor.
    ~CMadeUpMachine()
    {
        std::error_code error;
        fs::remove_all(m_strRoot, error);
    }
    // Copying is deleted because each copy's destructor would remove the same folder.
    CMadeUpMachine(const CMadeUpMachine&) = delete;
    CMadeUpMachine& operator=(const CMadeUpMachine&) = delete;

    // True only when both the temp folder and the pseudo-terminal pair were made.
    bool IsValid() const { return !m_strRoot.empty() && m_pty.IsValid(); }
    const std::string& Root() const { return m_strRoot; }
    const std::string& DevicePath() const { return m_pty.SlavePath(); }

    // Writes strText at strPath under the root, first making any missing parent folders. An
    // existing file is overwritten, which is how rows replace the default /etc/group or
    // /proc/self/status.
    void Write(const std::string& strPath, const std::string& strText) const
    {
        fs::create_directories(fs::path(m_strRoot + strPath).parent_path());
        std::ofstream(m_strRoot + strPath) << strText;
    }
    // Makes a symlink at strPath under the root. Its target is used exactly as given, not rebased
    // onto the root. create_symlink throws if the link already exists.
    void Link(const std::string& strPath, const std::string& strTarget) const
    {
        fs::create_directories(fs::path(m_strRoot + strPath).parent_path());
        fs::create_symlink(strTarget, m_strRoot + strPath);
    }
    // /dev/<name> (a link to a real terminal, for its device number and
    // permissions) and its USB device in sysfs at bus place strUsb.
    void Adapter(const std::string& strName, const std::string& strDevice,
                 const std::string& strUsb, const std::string& strSerial) const
    {
        Link("/dev/" + strName, strDevice);
        // Every adapter gets vendor 1a86 and product 7523, so two adapters differ only in their
        // place and serial.
        const std::string strUsbDir = "/sys/devices/pci0000:00/usb1/" + strUsb;
        Write(strUsbDir + "/idVendor", "1a86\n");
        Write(strUsbDir + "/idProduct", "7523\n");
        // An empty serial writes no serial file; this is how an adapter without a serial number is
        // made.
        if (!strSerial.empty())
            Write(strUsbDir + "/serial", strSerial + "\n");
        // The tty folder nests under the interface folder <place>:1.0. For example, place 1-1
        // gives .../usb1/1-1/1-1:1.0/ttyUSB0.
        fs::create_directories(m_strRoot + strUsbDir + "/" + strUsb + ":1.0/" + strName);
        // The link is relative, climbing three levels from /sys/class/tty/<name>, so it resolves
        // to the USB device inside the made-up root rather than the real /sys.
        Link("/sys/class/tty/" + strName + "/device",
             "../../../devices/pci0000:00/usb1/" + strUsb + "/" + strUsb + ":1.0/" + strName);
    }

private:
    // Root of the temp folder; empty when mkdtemp failed.
    std::string m_strRoot;
    // Pseudo-terminal pair. Its slave is the device that each /dev/ttyUSB link made here points
    // at.
    CPtyPair m_pty;
};

// LUMIVO_ROOT for the while of a test.
class CScopedRoot
{
public:
    // Overwrites any LUMIVO_ROOT already set. The destructor unsets it rather than restoring an
    // earlier value.
    explicit CScopedRoot(const std::string& strRoot)
    {
        ::setenv("LUMIVO_ROOT", strRoot.c_str(), 1);
    }
    ~CScopedRoot() { ::unsetenv("LUMIVO_ROOT"); }
    CScopedRoot(const CScopedRoot&) = delete;
    CScopedRoot& operator=(const CScopedRoot&) = delete;
};

// Runs doctor once per row on a fresh machine. Each row plants at most one problem, and the test
// checks the problem text, its fix line and the count.
TEST(Doctor, FindsEachPlantedProblemWithItsFix)
{
    // The chown to group 20 in the loop needs root; without root the test is skipped rather than
    // failed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the made-up device's group needs root to set";
    // One situation per row. fnPlant edits the machine and gets the COM map folder. pszProblem is
    // the expected text after "problem: ", and pszFix is the expected fix text.
    struct Row
    {
        const char* pszName;
        std::function<void(CMadeUpMachine&, const std::string& strMap)> fnPlant;
        const char* pszProblem; // nullptr: nothing in the way
        const char* pszFix;
    };
    const Row rows[] = {
        {"healthy", [](CMadeUpMachine&, const std::string&) {}, nullptr, nullptr},
        {"not in the group",
         [](CMadeUpMachine& m, const std::string&)
         {
             // Takes alice out of dialout in /etc/group and drops 20 from the session, so neither
             // the account nor the login holds the group.
             m.Write("/etc/group", "dialout:x:20:\nalice:x:1000:\n");
             m.Write("/proc/self/status",
                     "Uid:\t1000\t1000\t1000\t1000\nGid:\t1000\nGroups:\t1000\n");
         },
         "you (alice) are not in group dialout, which owns /dev/ttyUSB0",
         "fix: sudo usermod -aG dialout $USER\n"},
        {"in the group, not yet in the session",
         [](CMadeUpMachine& m, const std::string&) {
             // /etc/group still lists alice in dialout from the constructor, but the session's
             // Groups line lacks 20. The doctor tells this apart from the row above and answers
             // with newgrp.
             m.Write("/proc/self/status",
                     "Uid:\t1000\t1000\t1000\t1000\nGid:\t1000\nGroups:\t1000\n");
         },
         "you (alice) are in group dialout but this login session is not yet",
         "fix: newgrp dialout\n"},
        {"ModemManager without an ignore rule",
         [](CMadeUpMachine& m, const std::string&)
         {
             // ModemManager runs as pid 812. The only ignore rule present is for 0403:6001, so the
             // doctor must match vendor and product, not merely find ID_MM_DEVICE_IGNORE.
             m.Write("/proc/812/comm", "ModemManager\n");
             // A rule for another adapter does not count.
             m.Write("/usr/lib/udev/rules.d/77-mm-usb-device-blacklist.rules",
                     "ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", "
                     "ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n");
         },
         "ModemManager is running and no udev rule tells it to leave /dev/ttyUSB0 alone",
         "fix: lumivo-cli udev-rule --port /dev/ttyUSB0\n"},
        {"ModemManager with an ignore rule",
         [](CMadeUpMachine& m, const std::string&)
         {
             // The same running ModemManager, now with a local rule that matches 1a86:7523 and
             // sets the ignore flag; this is expected to clear the problem.
             m.Write("/proc/812/comm", "ModemManager\n");
             m.Write("/etc/udev/rules.d/70-lumivo.rules",
                     "# ours\nSUBSYSTEM==\"tty\", ATTRS{idVendor}==\"1a86\", "
                     "ATTRS{idProduct}==\"7523\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n");
         },
         nullptr, nullptr},
        {"brltty's rule for 1a86:7523",
         [](CMadeUpMachine& m, const std::string&)
         {
             // brltty's packaged rule names 1a86/7523 in ENV{PRODUCT}, and nothing in /etc masks
             // it, so the fix links a same-named /etc file to /dev/null.
             m.Write("/usr/lib/udev/rules.d/85-brltty.rules",
                     "ENV{PRODUCT}==\"1a86/7523/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"bm\", "
                     "GOTO=\"brltty_usb_run\"\n");
         },
         "brltty's udev rule /usr/lib/udev/rules.d/85-brltty.rules claims 1a86:7523 adapters",
         "fix: sudo ln -s /dev/null /etc/udev/rules.d/85-brltty.rules\n"},
        {"brltty's rule masked",
         [](CMadeUpMachine& m, const std::string&)
         {
             // The same rule, now masked. udev lets a same-named file in /etc override the one in
             // /usr/lib, so no problem is expected.
             m.Write("/usr/lib/udev/rules.d/85-brltty.rules",
                     "ENV{PRODUCT}==\"1a86/7523/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"bm\"\n");
             m.Link("/etc/udev/rules.d/85-brltty.rules", "/dev/null");
         },
         nullptr, nullptr},
        {"brltty running",
         [](CMadeUpMachine& m, const std::string&) { m.Write("/proc/900/comm", "brltty\n"); },
         "brltty is running (pid 900)", "fix: sudo systemctl disable --now brltty"},
        {"port busy",
         [](CMadeUpMachine& m, const std::string&)
         {
             // fd 0 pointing at /dev/null must not count. Only fd 3, which resolves to the pty
             // behind /dev/ttyUSB0, makes minicom a holder.
             m.Write("/proc/4242/comm", "minicom\n");
             m.Link("/proc/4242/fd/0", "/dev/null");
             m.Link("/proc/4242/fd/3", m.DevicePath());
         },
         "/dev/ttyUSB0 is in use by minicom (pid 4242)", "fix: kill 4242\n"},
        {"two adapters without serials",
         [](CMadeUpMachine& m, const std::string&)
         {
             // Drops ttyUSB0's serial and adds ttyUSB1 at place 1-2 with none, on the same pty.
             // With two serial-less 1a86:7523 adapters, the fix names the by-path link that points
             // at ttyUSB0.
             fs::remove(m.Root() + "/sys/devices/pci0000:00/usb1/1-1/serial");
             m.Adapter("ttyUSB1", m.DevicePath(), "1-2", "");
             m.Link("/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", "../../ttyUSB0");
         },
         "/dev/ttyUSB0, /dev/ttyUSB1 are 1a86:7523 adapters without a serial number",
         "fix: lumivo-cli --port /dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0 info\n"},
        {"a dangling COM link",
         [](CMadeUpMachine&, const std::string& strMap)
         {
             // The COM map lives inside the scoped user folder. COM3 resolves to a present adapter
             // and must not be reported; COM4 names ttyUSB9, which the machine lacks. The fix is
             // checked only up to "rm " because the map path differs each run.
             fs::create_directories(strMap);
             fs::create_symlink("/dev/ttyUSB0", strMap + "/COM3");
             fs::create_symlink("/dev/ttyUSB9", strMap + "/COM4");
         },
         "COM4 points at /dev/ttyUSB9, which is not there", "fix: rm "},
    };
    for (const Row& row : rows)
    {
        // Labels every failure in this pass with the row's name.
        SCOPED_TRACE(row.pszName);
        // A new machine per row, so nothing planted carries over to the next row.
        CMadeUpMachine machine;
        ASSERT_TRUE(machine.IsValid());
        // Owner root, group dialout, mode 0660: only group membership grants access, which the two
        // group rows rely on.
        ASSERT_EQ(::chown(machine.DevicePath().c_str(), 0, kDialout), 0);
        ASSERT_EQ(::chmod(machine.DevicePath().c_str(), 0660), 0);
        // Made before planting because the map folder handed to fnPlant lies inside it.
        CScopedUserDirs dirs;
        row.fnPlant(machine, dirs.Root() + "/config/lumivo/ports");
        // Set after planting. Locals are destroyed in reverse order, so LUMIVO_ROOT is unset
        // before the machine folder is removed.
        CScopedRoot root(machine.Root());
        const CliResult result = RunCliInProcess({"doctor"});
        // The adapter line is printed in every row, even without a serial, so only its common
        // prefix is checked.
        EXPECT_THAT(result.strOut, HasSubstr("/dev/ttyUSB0: USB 1a86:7523, serial "));
        // Rows with no problem, including the two where a rule or a mask clears one, must exit OK
        // with no "problem:" line.
        if (!row.pszProblem)
        {
            EXPECT_EQ(result.nExit, CLI_OK) << result.strOut;
            EXPECT_THAT(result.strOut, Not(HasSubstr("problem:")));
            EXPECT_THAT(result.strOut, HasSubstr("Nothing in the way.\n"));
            continue;
        }
        // Each planted row adds exactly one problem, so the summary must read "1 problem".
        EXPECT_EQ(result.nExit, CLI_TROUBLE) << result.strOut;
        EXPECT_THAT(result.strOut, HasSubstr("problem: " + std::string(row.pszProblem)));
        EXPECT_THAT(result.strOut, HasSubstr(row.pszFix));
        EXPECT_THAT(result.strOut, HasSubstr("1 problem in the way.\n"));
    }
}

TEST(Doctor, ThePortOptionLooksAtThatPortAndTheComMapIsListed)
{
    // No chown here, so this test runs without root; mode 0666 below keeps permissions out of the
    // way.
    CMadeUpMachine machine;
    ASSERT_TRUE(machine.IsValid());
    CScopedUserDirs dirs;
    // A user COM map holding a single link, COM3 -> /dev/ttyUSB0.
    const std::string strMap = dirs.Root() + "/config/lumivo/ports";
    fs::create_directories(strMap);
    fs::create_symlink("/dev/ttyUSB0", strMap + "/COM3");
    ASSERT_EQ(::chmod(machine.DevicePath().c_str(), 0666), 0);
    CScopedRoot root(machine.Root());
    // COM3 is looked up in the map, and the doctor reports on /dev/ttyUSB0 with its full serial.
    const CliResult result = RunCliInProcess({"--port", "COM3", "doctor"});
    EXPECT_EQ(result.nExit, CLI_OK) << result.strOut;
    EXPECT_THAT(result.strOut, HasSubstr("/dev/ttyUSB0: USB 1a86:7523, serial A5XK3RJT\n"));
    // The map listing shows the name, its target, two spaces, then the link's own path.
    EXPECT_THAT(result.strOut, HasSubstr("COM3 -> /dev/ttyUSB0  " + strMap + "/COM3\n"));
    // Any extra word after doctor is a usage error.
    EXPECT_EQ(RunCliInProcess({"doctor", "extra"}).nExit, CLI_USAGE);
}

TEST(UdevRule, MatchesTheAdapterBySerialElseByItsSocket)
{
    CMadeUpMachine machine;
    ASSERT_TRUE(machine.IsValid());
    // A second adapter at nested place 1-4.2 with no serial. The by-id link reaches ttyUSB0
    // through its serial.
    machine.Adapter("ttyUSB1", machine.DevicePath(), "1-4.2", "");
    machine.Link("/dev/serial/by-id/usb-1a86_USB_Serial_A5XK3RJT-if00-port0", "../../ttyUSB0");
    CScopedRoot root(machine.Root());
    // The install line pipes the output into the rules file and reloads udev. It opens with the
    // exact command that produced it, so it can be pasted as is.
    const std::string strInstall =
        " | sudo tee /etc/udev/rules.d/70-lumivo.rules && sudo udevadm control --reload && "
        "sudo udevadm trigger\n";

    const std::string strById = "/dev/serial/by-id/usb-1a86_USB_Serial_A5XK3RJT-if00-port0";
    // A by-id path is accepted as --port and resolved to ttyUSB0. Its serial A5XK3RJT becomes both
    // the match and the symlink name lumivo/1a86-7523-A5XK3RJT.
    CliResult result = RunCliInProcess({"--port", strById, "udev-rule"});
    EXPECT_EQ(result.nExit, CLI_OK) << result.strErr;
    EXPECT_THAT(result.strOut,
                HasSubstr("# Install: lumivo-cli udev-rule --port " + strById + strInstall));
    EXPECT_THAT(result.strOut, HasSubstr("\nSUBSYSTEM==\"tty\", ATTRS{idVendor}==\"1a86\", "
                                         "ATTRS{idProduct}==\"7523\", ATTRS{serial}==\"A5XK3RJT\", "
                                         "TAG+=\"uaccess\", ENV{ID_MM_DEVICE_IGNORE}=\"1\", "
                                         "SYMLINK+=\"lumivo/1a86-7523-A5XK3RJT\"\n"));

    // Without a serial, the rule matches KERNELS on the USB place. The symlink becomes "usb" plus
    // the place; for example, 1-4.2 gives lumivo/1a86-7523-usb1-4.2.
    result = RunCliInProcess({"--port", "/dev/ttyUSB1", "udev-rule"});
    EXPECT_EQ(result.nExit, CLI_OK) << result.strErr;
    EXPECT_THAT(
        result.strOut,
        HasSubstr("ATTRS{idProduct}==\"7523\", KERNELS==\"1-4.2\", TAG+=\"uaccess\", "
                  "ENV{ID_MM_DEVICE_IGNORE}=\"1\", SYMLINK+=\"lumivo/1a86-7523-usb1-4.2\"\n"));
    // Every line that is not the rule is a comment: the output is the rules file.
    std::istringstream lines(result.strOut);
    for (std::string strLine; std::getline(lines, strLine);)
        EXPECT_TRUE(strLine.starts_with("#") || strLine.starts_with("SUBSYSTEM==")) << strLine;

    // udev-rule without --port is a usage error.
    EXPECT_EQ(RunCliInProcess({"udev-rule"}).nExit, CLI_USAGE);
}

// Only what a terminal may show and what cannot be taken for code.
bool IsPrintableOutput(const std::string& str)
{
    // Accepts newline and bytes 0x20 to 0x7E only. Tab, CR, ESC, DEL and any byte of 0x80 or above
    // fail, whether char is signed or not.
    return std::all_of(str.begin(), str.end(),
                       [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7F); });
}

// The serial number is the device's own string: a hostile adapter (or a
// made-up sysfs) chooses it. Only one of safe characters goes into the rule.
TEST(UdevRule, ASerialOfOtherCharactersIsLeftOutForTheSocket)
{
    // Each case holds a serial and how the comment line must show it: quoted, with each control
    // byte printed as '.'.
    const struct
    {
        const char* pszName;
        std::string strSerial;
        const char* pszShown; // in the comment line
    } cases[] = {
        {"a RUN+= key", "X\", RUN+=\"/bin/sh -c 'id > /root/pwned'\", ATTRS{serial}==\"*",
         "\"X\", RUN+=\"/bin/sh -c 'id > /root/pwned'\", ATTRS{serial}==\"*\""},
        {"a pattern for every adapter", "*", "\"*\""},
        {"terminal controls", "\x1b]0;owned\x07\x1b[2K\r", "\".]0;owned..[2K.\""},
        {"a space", "AB CD", "\"AB CD\""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        CMadeUpMachine machine;
        ASSERT_TRUE(machine.IsValid());
        // Overwrites ttyUSB0's serial file with the case's serial plus a newline.
        machine.Write("/sys/devices/pci0000:00/usb1/1-1/serial", c.strSerial + "\n");
        CScopedRoot root(machine.Root());
        const CliResult result = RunCliInProcess({"--port", "/dev/ttyUSB0", "udev-rule"});
        EXPECT_EQ(result.nExit, CLI_OK) << result.strErr;
        // Not even the ESC, BEL and CR of the third case may reach stdout raw.
        EXPECT_TRUE(IsPrintableOutput(result.strOut)) << result.strOut;
        // Quotes and RUN+= text in the serial appear only inside the comment line, as plain
        // printable characters.
        EXPECT_THAT(result.strOut,
                    HasSubstr("# /dev/ttyUSB0: USB 1a86:7523, serial " + std::string(c.pszShown)));
        // Every case falls back to the place because each serial holds a character outside the
        // allowed set, even the single space in "AB CD".
        EXPECT_THAT(result.strOut,
                    HasSubstr("# Matched on its USB socket 1-1: its serial number holds characters "
                              "other than A-Z a-z 0-9 . _ -"));
        std::istringstream lines(result.strOut);
        // Counts the lines that are not comments. Exactly one must exist, and it must equal the
        // place-based rule, so the serial adds no key or line.
        int nRules = 0;
        for (std::string strLine; std::getline(lines, strLine);)
        {
            if (strLine.starts_with("#"))
                continue;
            ++nRules;
            EXPECT_EQ(strLine,
                      "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"1a86\", "
                      "ATTRS{idProduct}==\"7523\", KERNELS==\"1-1\", TAG+=\"uaccess\", "
                      "ENV{ID_MM_DEVICE_IGNORE}=\"1\", SYMLINK+=\"lumivo/1a86-7523-usb1-1\"");
        }
        EXPECT_EQ(nRules, 1);
    }
}

// A port that is there but no USB adapter is a mistake in what was asked
// (exit 1), and so are ids that the kernel would never write.
TEST(UdevRule, APortThatIsNoUsbAdapterIsRefusedAsSuch)
{
    CMadeUpMachine machine;
    ASSERT_TRUE(machine.IsValid());
    // ttyS0 links to the pty but has no /sys/class/tty entry, so no USB device stands behind it.
    machine.Link("/dev/ttyS0", machine.DevicePath());
    // A made-up sysfs whose strings would end the rule's quotes.
    machine.Adapter("ttyUSB1", machine.DevicePath(), "1-2\", RUN+=\"x", "");
    // ttyUSB2's place is ordinary; its idVendor file carries the quote instead, so the vendor
    // string is the one that must be caught.
    machine.Adapter("ttyUSB2", machine.DevicePath(), "1-3", "");
    machine.Write("/sys/devices/pci0000:00/usb1/1-3/idVendor", "1a86\", RUN+=\"x\n");
    CScopedRoot root(machine.Root());
    const struct
    {
        const char* pszPort;
        int nExit;
        const char* pszWhy;
    } cases[] = {
        {"/dev/ttyS0", CLI_USAGE,
         "lumivo-cli: /dev/ttyS0 is a pseudo-terminal, not a USB adapter: udev-rule writes rules "
         "for USB adapters\n"},
        {"/dev/ttyUSB1", CLI_USAGE, "is a pseudo-terminal, not a USB adapter"},
        {"/dev/ttyUSB2", CLI_USAGE, "is a pseudo-terminal, not a USB adapter"},
        {"/dev/lumivo-no-such-port", CLI_PORT_NOT_FOUND, "not found"},
    };
    // Every case must fail with its exit code and reason on stderr and print nothing on stdout, so
    // no partial rule can be pasted.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszPort);
        const CliResult result = RunCliInProcess({"--port", c.pszPort, "udev-rule"});
        EXPECT_EQ(result.nExit, c.nExit);
        EXPECT_THAT(result.strErr, HasSubstr(c.pszWhy));
        EXPECT_EQ(result.strOut, "");
    }
}

// Names that others chose reach the terminal in printable form: a holder's
// process name, a USB serial, a link's target.
TEST(Doctor, NamesOthersChoseArePrintedInPrintableForm)
{
    CMadeUpMachine machine;
    ASSERT_TRUE(machine.IsValid());
    // Mode 0666 keeps a permission problem from joining the ones planted.
    ASSERT_EQ(::chmod(machine.DevicePath().c_str(), 0666), 0);
    // A serial with an ESC byte. It is printed quoted, with '.' for the ESC.
    machine.Write("/sys/devices/pci0000:00/usb1/1-1/serial", "A\x1b[2J\n");
    // A holder whose process name holds ESC, BEL and CR; the trailing newline is not part of the
    // shown name.
    machine.Write("/proc/4242/comm", "\x1b]0;pwn\x07\x1b[2K\r\n");
    machine.Link("/proc/4242/fd/3", machine.DevicePath());
    // Twelve more holders, pids 5000 to 5011, make 13 in all. The doctor names five (4242 and 5000
    // to 5003), reports 13 - 5 = 8 more, and the fix kills only those five.
    for (int nPid = 5000; nPid < 5012; ++nPid)
    {
        machine.Write("/proc/" + std::to_string(nPid) + "/comm", "minicom\n");
        machine.Link("/proc/" + std::to_string(nPid) + "/fd/3", machine.DevicePath());
    }
    CScopedUserDirs dirs;
    const std::string strMap = dirs.Root() + "/config/lumivo/ports";
    fs::create_directories(strMap);
    // COM4's target holds an ESC and does not exist, so it is reported dangling with the ESC shown
    // as '.'.
    fs::create_symlink("/dev/\x1b[2Jgone", strMap + "/COM4");
    CScopedRoot root(machine.Root());
    const CliResult result = RunCliInProcess({"doctor"});
    EXPECT_EQ(result.nExit, CLI_TROUBLE);
    EXPECT_TRUE(IsPrintableOutput(result.strOut)) << result.strOut;
    EXPECT_THAT(result.strOut, HasSubstr("/dev/ttyUSB0: USB 1a86:7523, serial \"A.[2J\"\n"));
    EXPECT_THAT(result.strOut,
                HasSubstr("problem: /dev/ttyUSB0 is in use by .]0;pwn..[2K. (pid 4242), minicom "
                          "(pid 5000), minicom (pid 5001), minicom (pid 5002), minicom (pid 5003) "
                          "and 8 more\n    fix: kill 4242 5000 5001 5002 5003\n"));
    EXPECT_THAT(result.strOut, HasSubstr("COM4 -> /dev/.[2Jgone (dangling)"));
    // The fix removes the map's own link, named by its full path.
    EXPECT_THAT(result.strOut, HasSubstr("fix: rm " + strMap + "/COM4\n"));
}

// What the shell reads back from a fix line's word, and whether it ran anything.
std::string ShellReads(const std::string& strWord, const std::string& strDir)
{
    const std::string strScript = strDir + "/read.sh";
    std::ofstream(strDir + "/word") << strWord;
    // The word is read from a file so neither this code nor system() quotes it. eval "set --
    // $word" then parses it as a shell parses pasted text, and the first resulting word goes to
    // read.out.
    std::ofstream(strScript) << "cd \"$1\" || exit 1\nword=$(cat word)\neval \"set -- $word\"\n"
                                "printf '%s' \"$1\" > read.out\n";
    const std::string strCommand = "bash " + strScript + " " + strDir;
    // Any nonzero status returns the "(bash failed)" marker, which never equals a name.
    if (std::system(strCommand.c_str()) != 0)
        return "(bash failed)";
    // Returns read.out whole; it is empty when eval produced no word.
    std::ifstream in(strDir + "/read.out");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fix line is pasted into a shell: every name in it comes back as that name
// and runs nothing.
TEST(Doctor, FixLinesQuoteNamesForTheShell)
{
    // A by-path name holding $(), backticks, a space, a single quote, a semicolon and ESC. Pasted
    // unquoted, these would split the word or run commands.
    const std::string strByPath =
        "pci-0000:00:14.0-usb-0:1:1.0-$(touch PWNED)`touch PWNED` x';\x1b";
    CMadeUpMachine machine;
    ASSERT_TRUE(machine.IsValid());
    ASSERT_EQ(::chmod(machine.DevicePath().c_str(), 0666), 0);
    // The same two serial-less adapters as the doctor row, so the fix names the by-path link.
    fs::remove(machine.Root() + "/sys/devices/pci0000:00/usb1/1-1/serial");
    machine.Adapter("ttyUSB1", machine.DevicePath(), "1-2", "");
    machine.Link("/dev/serial/by-path/" + strByPath, "../../ttyUSB0");
    // A packaged brltty rule whose file name has a space and $(...); the ln fix must quote the
    // /etc path built from it.
    machine.Write("/usr/lib/udev/rules.d/85-brl $(touch PWNED).rules",
                  "ENV{PRODUCT}==\"1a86/7523/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"bm\"\n");
    CScopedRoot root(machine.Root());
    const CliResult result = RunCliInProcess({"doctor"});
    EXPECT_EQ(result.nExit, CLI_TROUBLE);
    // Printable output here, plus the exact read-back below, means the ESC in the name is written
    // in a quoted form that bash turns back into the byte.
    EXPECT_TRUE(IsPrintableOutput(result.strOut)) << result.strOut;

    const struct
    {
        const char* pszBefore; // the fix line up to the word
        std::string strName;
    } cases[] = {
        {"fix: lumivo-cli --port ", "/dev/serial/by-path/" + strByPath},
        {"fix: sudo ln -s /dev/null ", "/etc/udev/rules.d/85-brl $(touch PWNED).rules"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszBefore);
        const size_t nAt = result.strOut.find(c.pszBefore);
        ASSERT_NE(nAt, std::string::npos) << result.strOut;
        const size_t nWord = nAt + std::strlen(c.pszBefore);
        // The word runs to the end of the line. The --port fix ends in " info", which is cut off
        // so only the name is parsed.
        std::string strWord = result.strOut.substr(nWord, result.strOut.find('\n', nWord) - nWord);
        if (strWord.ends_with(" info"))
            strWord.resize(strWord.size() - 5);
        // A fresh scratch folder per case is also the script's working folder, so any $(touch
        // PWNED) that ran would leave PWNED there.
        CScopedUserDirs scratch;
        EXPECT_EQ(ShellReads(strWord, scratch.Root()), c.strName) << strWord;
        EXPECT_FALSE(fs::exists(scratch.Root() + "/PWNED"));
    }
}

// A rule line of 50 KB: longer than udev takes, skipped; one under the limit
// still counts.
TEST(Doctor, AVeryLongRuleLineIsSkippedWithoutHarm)
{
    const struct
    {
        size_t nLength;
        bool bCounts;
    } cases[] = {{50 * 1024, false}, {12 * 1024, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.nLength);
        CMadeUpMachine machine;
        ASSERT_TRUE(machine.IsValid());
        ASSERT_EQ(::chmod(machine.DevicePath().c_str(), 0666), 0);
        // With ModemManager running, the doctor looks for an ignore rule, and the long line is the
        // only candidate.
        machine.Write("/proc/812/comm", "ModemManager\n");
        const std::string strRule = "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"1a86\", "
                                    "ENV{ID_MM_DEVICE_IGNORE}=\"1\", ENV{NOTE}=\"";
        // The filler sizes the line to exactly nLength bytes, newline excluded: strRule.size() +
        // (nLength - strRule.size() - 1) + 1 closing quote.
        machine.Write("/etc/udev/rules.d/70-long.rules",
                      strRule + std::string(c.nLength - strRule.size() - 1, 'a') + "\"\n");
        CScopedRoot root(machine.Root());
        const CliResult result = RunCliInProcess({"doctor"});
        // A counted rule gives OK and no ModemManager problem; a skipped one gives TROUBLE and
        // prints the problem.
        EXPECT_EQ(result.nExit, c.bCounts ? CLI_OK : CLI_TROUBLE) << result.strOut;
        EXPECT_EQ(result.strOut.find("ModemManager is running") == std::string::npos, c.bCounts);
    }
}
} // namespace
