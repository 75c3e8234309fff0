// The slot map: its lines read back as written, hostile text refused without
// harm, concurrent writers losing nothing, a damaged map set aside.
#include "download/SlotMap.h"

#include "BmpBuilder.h"
#include "serial/PortIdentity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
// Builds an entry with every field set, so a round trip compares all of them. The name, path and
// time vary with the slot: slot 7 gives "pic7.png" under "/home/u/pics/". The module defaults to
// the one the module-level checks filter on.
SlotMapEntry Entry(int nSlot, const std::string& strModule = "usb:1a86:7523:A1", int nId = 1)
{
    SlotMapEntry entry;
    entry.strModule = strModule;
    entry.nDeviceID = nId;
    entry.nSlot = nSlot;
    entry.strName = "pic" + std::to_string(nSlot) + ".png";
    entry.strPath = "/home/u/pics/" + entry.strName;
    entry.strSha256 = std::string(64, 'a');
    entry.strOptions = "fill dither";
    entry.strPanel = "128x128";
    entry.strPort = "COM3";
    entry.nTime = 1700000000 + nSlot;
    return entry;
}

// Reads a whole file into a string. It is used to check that a map set aside still holds the text
// it had.
std::string ReadAll(const std::string& strPath)
{
    std::ifstream file(strPath);
    return {std::istreambuf_iterator<char>(file), {}};
}

TEST(SlotMapParse, ALineReadsBackAsItWasWrittenWhateverBytesItsNamesHold)
{
    SlotMapEntry entry = Entry(7);
    // A file name may hold any bytes: quotes, controls, bytes that are no UTF-8.
    entry.strName = std::string("a\"b\\c\x01\x1b[2J\xff\xfe\xc3\xa9 \xf0\x9f\x98\x80.png");
    entry.strPath = "/x/" + entry.strName;
    const std::string strLine = FormatSlotMapLine(entry);
    // The map keeps one entry per line, so a formatted line may hold no raw newline whatever bytes
    // its names carry.
    EXPECT_EQ(strLine.find('\n'), std::string::npos);
    std::string strWhy;
    const auto entries = ParseSlotMap(strLine + "\n", strWhy);
    ASSERT_TRUE(entries) << strWhy;
    ASSERT_EQ(entries->size(), 1U);
    // The parsed entry must equal the written one field by field, so quoting and escaping lose no
    // byte of the name or path.
    EXPECT_EQ(entries->front(), entry);
}

TEST(SlotMapParse, ALaterLineForTheSameSlotReplacesTheEarlierAndBlankLinesPass)
{
    SlotMapEntry newer = Entry(3);
    newer.strName = "newer.png";
    // The lines are slot 3, blank and whitespace-only lines, slot 4, then slot 3 again under a new
    // name. The result holds two entries, and its first is slot 3 with the later name.
    const std::string strText = FormatSlotMapLine(Entry(3)) + "\n\n  \n" +
                                FormatSlotMapLine(Entry(4)) + "\n" + FormatSlotMapLine(newer);
    std::string strWhy;
    const auto entries = ParseSlotMap(strText, strWhy);
    ASSERT_TRUE(entries) << strWhy;
    ASSERT_EQ(entries->size(), 2U);
    EXPECT_EQ((*entries)[0].strName, "newer.png");
    EXPECT_EQ((*entries)[1].nSlot, 4);
}

TEST(SlotMapParse, TextThatIsNoEntryIsRefusedWithItsLine)
{
    const std::string strGood = FormatSlotMapLine(Entry(1)) + "\n";
    const struct
    {
        const char* pszName;
        std::string strLine;
    } cases[] = {
        {"not json", "garbage"},
        {"an array", "[1,2]"},
        {"cut short", R"({"module":"m","id":1,"slot":2)"},
        {"unterminated string", R"({"module":"m)"},
        {"no module", R"({"id":1,"slot":2})"},
        {"slot out of range", R"({"module":"m","id":1,"slot":1000})"},
        {"negative id", R"({"module":"m","id":-1,"slot":2})"},
        {"id too large", R"({"module":"m","id":256,"slot":2})"},
        {"huge number", R"({"module":"m","id":1,"slot":99999999999999999999999})"},
        {"number as text", R"({"module":"m","id":"1","slot":2})"},
        {"nested object", R"({"module":"m","id":1,"slot":2,"x":{"y":1}})"},
        {"bad escape", R"({"module":"m\q","id":1,"slot":2})"},
        {"lone surrogate", R"({"module":"\udc00","id":1,"slot":2})"},
        {"short unicode escape", R"({"module":"\u12","id":1,"slot":2})"},
        {"raw control byte", std::string("{\"module\":\"a\x01\",\"id\":1,\"slot\":2}")},
        {"bad digest", R"({"module":"m","id":1,"slot":2,"sha256":"xyz"})"},
        {"text after the object", R"({"module":"m","id":1,"slot":2} x)"},
        {"a NUL byte", std::string("{\"module\":\"m\",\"id\":1,\"slot\":2}\0", 28)},
    };
    for (const auto& c : cases)
    {
        std::string strWhy;
        EXPECT_FALSE(ParseSlotMap(strGood + c.strLine + "\n", strWhy)) << c.pszName;
        EXPECT_EQ(strWhy.rfind("line 2: ", 0), 0U) << c.pszName << ": " << strWhy;
    }
    // Fields of a later version are passed over.
    std::string strWhy;
    // The text has no trailing newline and carries unknown keys holding true, null and a negative
    // number. It still parses, while the unknown nested object in the cases above is refused.
    EXPECT_TRUE(
        ParseSlotMap(R"({"module":"m","id":1,"slot":2,"new":true,"n":null,"k":-5})", strWhy))
        << strWhy;
}

class SlotMapFileTest : public ::testing::Test
{
protected:
    // The map lies two folders below a fresh temporary folder, so the first Record must create
    // both folders.
    std::string MapPath() const { return m_dir.Path() + "/state/lumivo/slots.jsonl"; }
    CTempDir m_dir;
};

TEST_F(SlotMapFileTest, RecordMakesTheFolderAndReplacesOnlyTheSameModuleIdAndSlot)
{
    const CSlotMap map(MapPath());
    std::string strNotice;
    // Reading before anything is recorded gives no entries and leaves the notice empty.
    EXPECT_TRUE(map.Read(strNotice).empty()) << "a missing map is empty";
    EXPECT_EQ(strNotice, "");
    SlotMapEntry again = Entry(3);
    again.strName = "again.png";
    // The entries are slot 3, slot 4, slot 3 of another module, slot 3 of the same module with id
    // 2, and slot 3 again under a new name. Only the last matches an earlier module, id and slot,
    // so four entries remain.
    for (const SlotMapEntry& entry :
         {Entry(3), Entry(4), Entry(3, "by-id:other"), Entry(3, "usb:1a86:7523:A1", 2), again})
        ASSERT_TRUE(map.Record(entry, strNotice)) << strNotice;
    EXPECT_EQ(strNotice, "");
    const std::vector<SlotMapEntry> entries = map.Read(strNotice);
    ASSERT_EQ(entries.size(), 4U);
    // Keeping only module "usb:1a86:7523:A1" with id 1 leaves slots 3 and 4, and slot 3 carries
    // the later name.
    const std::vector<SlotMapEntry> module = ModuleSlots(entries, "usb:1a86:7523:A1", 1);
    ASSERT_EQ(module.size(), 2U);
    EXPECT_EQ(module[0].strName, "again.png");
    EXPECT_EQ(module[1].nSlot, 4);
    struct stat st = {};
    ASSERT_EQ(::stat(MapPath().c_str(), &st), 0);
    // Only the permission bits are compared, and 0600 lets only the owner read and write the map.
    EXPECT_EQ(st.st_mode & 0777, 0600U) << "the user's own";
}

TEST_F(SlotMapFileTest, ADamagedMapIsSetAsideWithANoticeAndANewOneBegins)
{
    const CSlotMap map(MapPath());
    std::string strNotice;
    ASSERT_TRUE(map.Record(Entry(1), strNotice));
    {
        std::ofstream file(MapPath(), std::ios::app);
        // The module here is a number, not text, so the map's second line is no valid entry.
        file << "{\"module\": 12}\n";
    }
    // A reader sets it aside.
    EXPECT_TRUE(map.Read(strNotice).empty());
    EXPECT_NE(strNotice.find("was damaged (line 2"), std::string::npos) << strNotice;
    // The notice names the bad line and the new name, which is the map's path followed by
    // ".damaged-".
    EXPECT_NE(strNotice.find("set aside as " + MapPath() + ".damaged-"), std::string::npos);
    std::vector<std::string> aside;
    // Exactly one file in the map's folder carries the ".damaged-" mark, and it holds the bad line
    // unchanged.
    for (const auto& item : std::filesystem::directory_iterator(m_dir.Path() + "/state/lumivo"))
        if (item.path().filename().string().find(".damaged-") != std::string::npos)
            aside.push_back(item.path());
    ASSERT_EQ(aside.size(), 1U);
    EXPECT_NE(ReadAll(aside[0]).find("{\"module\": 12}"), std::string::npos) << "kept as it was";

    // A writer too, and its entry is kept.
    {
        // Opening without append truncates the file, so the map holds only text that is no entry.
        std::ofstream file(MapPath());
        file << "\x89PNG not a map";
    }
    // Record meets the damaged map too. It sets the map aside and still writes its own entry into
    // a new map, so the next read finds only slot 5 and gives no notice.
    ASSERT_TRUE(map.Record(Entry(5), strNotice));
    EXPECT_NE(strNotice.find("set aside"), std::string::npos) << strNotice;
    const std::vector<SlotMapEntry> entries = map.Read(strNotice);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].nSlot, 5);
    EXPECT_EQ(strNotice, "");
}

// Several programs, and a program's threads, write slots of one module at
// once: every slot is there at the end.
TEST_F(SlotMapFileTest, ConcurrentWritersLoseNoUpdate)
{
    // 3 processes times 3 threads times 8 slots gives 72 distinct slots, 0 through 71.
    constexpr int kProcesses = 3;
    constexpr int kThreads = 3;
    constexpr int kSlotsEach = 8;
    const CSlotMap map(MapPath());
    // Thread t writes slots nFirst + t*8 up to nFirst + t*8 + 7. For example, process 2 starts at
    // 48, and its thread 1 writes 56 to 63.
    auto write = [&](int nFirst)
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back(
                [&, t]
                {
                    for (int n = 0; n < kSlotsEach; ++n)
                    {
                        std::string strNotice;
                        map.Record(Entry(nFirst + t * kSlotsEach + n), strNotice);
                    }
                });
        for (std::thread& thread : threads)
            thread.join();
    };
    std::vector<pid_t> children;
    for (int p = 1; p < kProcesses; ++p)
    {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            // Each child writes its own block of 24 slots. _exit then ends it without running exit
            // handlers or static destructors.
            write(p * kThreads * kSlotsEach);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    // The parent writes block 0 to 23 while the children are writing.
    write(0);
    for (pid_t pid : children)
    {
        int nStatus = 0;
        ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
        // Each child must have exited normally with status 0, or its slots may be missing.
        EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
    }
    std::string strNotice;
    const std::vector<SlotMapEntry> entries =
        ModuleSlots(map.Read(strNotice), "usb:1a86:7523:A1", 1);
    EXPECT_EQ(strNotice, "");
    // All 72 slots must be present, and the i-th entry must be slot i, so no write was lost.
    ASSERT_EQ(entries.size(), size_t(kProcesses * kThreads * kSlotsEach));
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].nSlot, int(i));
}

TEST(SlotMapPath, TheStateFolderOrTheHomesLocalState)
{
    const char* pszState = std::getenv("XDG_STATE_HOME");
    // Both variables are saved so the test can restore the environment it found.
    const std::string strSaved = pszState ? pszState : "";
    const std::string strHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("XDG_STATE_HOME", "/s", 1);
    // An absolute XDG_STATE_HOME is used as the base, followed by lumivo/slots.jsonl.
    EXPECT_EQ(SlotMapPath(), "/s/lumivo/slots.jsonl");
    ::setenv("XDG_STATE_HOME", "relative", 1); // not absolute: ignored, as the base rules say
    ::setenv("HOME", "/h", 1);
    // The relative value is passed over, and the path falls back to HOME/.local/state.
    EXPECT_EQ(SlotMapPath(), "/h/.local/state/lumivo/slots.jsonl");
    ::setenv("HOME", strHome.c_str(), 1);
    if (pszState)
        ::setenv("XDG_STATE_HOME", strSaved.c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
}

// A made-up machine: an adapter with a serial number, one without (known by
// its by-id name), and a port that leads nowhere.
TEST(PortIdentityTest, TheAdaptersSerialElseItsByIdNameElseThePortName)
{
    CTempDir root;
    namespace fs = std::filesystem;
    // r is the temporary folder's canonical path. It serves as the root of a made-up machine and
    // is passed to IdentifyPort as its second argument.
    const std::string r = fs::canonical(root.Path()).string();
    // Builds a device-like tree for one tty. It holds a USB device folder with idVendor, idProduct
    // and, only when given, serial; an interface folder holding the tty; a class/tty/<name>/device
    // link to that interface; and an empty node under dev.
    auto adapter =
        [&](const std::string& strTty, const std::string& strUsb, const std::string& strSerial)
    {
        const std::string strDevice = r + "/sys/devices/pci0/usb1/" + strUsb;
        fs::create_directories(strDevice + "/" + strUsb + ":1.0/" + strTty);
        std::ofstream(strDevice + "/idVendor") << "1A86\n";
        std::ofstream(strDevice + "/idProduct") << "7523\n";
        if (!strSerial.empty())
            std::ofstream(strDevice + "/serial") << strSerial << "\n";
        fs::create_directories(r + "/sys/class/tty/" + strTty);
        fs::create_directory_symlink(strDevice + "/" + strUsb + ":1.0",
                                     r + "/sys/class/tty/" + strTty + "/device");
        std::ofstream(r + "/dev/" + strTty) << "";
    };
    fs::create_directories(r + "/dev/serial/by-id");
    // ttyUSB0 has a serial. ttyUSB1 has none and is reachable only through the by-id link made
    // below.
    adapter("ttyUSB0", "1-1", "A50285BI");
    adapter("ttyUSB1", "1-2", "");
    fs::create_symlink("../../ttyUSB1", r + "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0");

    // Vendor "1A86" is written in capitals but appears in lower case in the key, followed by the
    // serial.
    EXPECT_EQ(IdentifyPort(r + "/dev/ttyUSB0", r).strKey, "usb:1a86:7523:A50285BI");
    EXPECT_EQ(IdentifyPort(r + "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0", r).strKey,
              "by-id:usb-1a86_USB_Serial-if00-port0");
    // Without a serial, the tty is known by the by-id link that points to it, the same key the
    // link itself gives.
    EXPECT_EQ(IdentifyPort(r + "/dev/ttyUSB1", r).strKey, "by-id:usb-1a86_USB_Serial-if00-port0");
    EXPECT_EQ(IdentifyPort(r + "/dev/ttyUSB9", r).strKey, "port:" + r + "/dev/ttyUSB9");
    // A port without an identity is keyed by its name, which comes back in capitals.
    EXPECT_EQ(PortNameKey("com3"), "port:COM3");
}
} // namespace
