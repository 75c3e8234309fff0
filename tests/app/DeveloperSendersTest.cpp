// The hidden developer buttons against the simulated module: the 96x96 image
// header alone, the data block of OLEDcmd.sys, and header plus logo9696.bin
// with logo9696withCMD.bin written beside it; files that cannot be used send
// nothing.
#include "PanelTestKit.h"

#include "BmpBuilder.h"
#include "PtyPair.h"
#include "TwoUsers.h"
#include "download/DeveloperSenders.h"
#include "platform/trace.h"
#include "platform/unique_fd.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t BLOCK = 18432; // a 96x96 data block

// A file's bytes: a pattern that differs from one position to the next.
Bytes Pattern(std::size_t n, std::uint8_t bySeed)
{
    Bytes vec(n);
    for (std::size_t i = 0; i < n; ++i)
        vec[i] = static_cast<std::uint8_t>(i * 7 + bySeed + (i >> 8));
    return vec;
}

// The block a file gives: its first 18432 bytes, zeros after a shorter file's end.
Bytes BlockOf(const Bytes& file)
{
    Bytes vec(file.begin(),
              file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), BLOCK)));
    vec.resize(BLOCK, 0);
    return vec;
}

Bytes ReadFile(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Entries(const std::string& strFolder)
{
    std::vector<std::string> vec;
    for (const auto& entry : std::filesystem::directory_iterator(strFolder))
        vec.push_back(entry.path().filename().string());
    std::sort(vec.begin(), vec.end());
    return vec;
}

// One of the process's standard streams taken over while it lives: standard
// input from /dev/null, standard output into a file that Text() reads.
class CStdStream
{
public:
    explicit CStdStream(int fd)
        : m_fd(fd), m_saved(::dup(fd)),
          m_pFile(fd == STDIN_FILENO ? std::fopen("/dev/null", "rb") : std::tmpfile())
    {
        std::fflush(stdout);
        if (m_saved && m_pFile)
            ::dup2(::fileno(m_pFile.get()), fd);
    }
    ~CStdStream() { Restore(); }
    CStdStream(const CStdStream&) = delete;
    CStdStream& operator=(const CStdStream&) = delete;

    std::string Text()
    {
        Restore();
        std::string str;
        std::rewind(m_pFile.get());
        for (int ch; (ch = std::fgetc(m_pFile.get())) != EOF;)
            str.push_back(static_cast<char>(ch));
        return str;
    }

private:
    struct CloseFile
    {
        void operator()(std::FILE* p) const { std::fclose(p); }
    };
    void Restore()
    {
        if (!m_saved)
            return;
        std::fflush(stdout);
        ::dup2(m_saved.Get(), m_fd);
        m_saved.Reset();
    }

    int m_fd;
    CUniqueFd m_saved;
    std::unique_ptr<std::FILE, CloseFile> m_pFile;
};

class DeveloperSenders : public PanelOnSim
{
protected:
    void SetUp() override
    {
        // The pause never waits for a test, whatever the test's input is.
        m_pStdin = std::make_unique<CStdStream>(STDIN_FILENO);
    }

    void ConnectTo(const std::string& strModel, std::uint8_t byId)
    {
        ASSERT_TRUE(StartModule(m_sim, strModel, byId));
        OpenPanel();
        m_pDlg->SetDeveloperFolders({m_commands.Path(), m_images.Path()});
        Connect(m_sim.SlavePath(), QString::number(byId));
        ASSERT_TRUE(m_pDlg->IsConnected());
    }

    // The frames and blocks the module took, in order.
    std::vector<SimRecord> Records() const
    {
        std::vector<SimRecord> vec;
        for (const SimRecord& rec : m_sim.State().vecRecords)
            if (rec.nKind != SimRecord::KIND_DROPPED)
                vec.push_back(rec);
        return vec;
    }
    std::size_t BytesIn() const { return m_sim.Summary().nBytesIn; }

    // The header the buttons send: 96x96 length, written out by hand.
    static Bytes Header(std::uint8_t byId)
    {
        return {0x1B, byId, static_cast<std::uint8_t>(0xFF - byId), 'G', 0x48, 0x00, 'S'};
    }

    std::unique_ptr<CStdStream> m_pStdin;
    CTempDir m_commands;
    CTempDir m_images;
};

TEST_F(DeveloperSenders, TheFoldersAreRelativeToTheWorkingDirectory)
{
    const DeveloperFolders folders;
    EXPECT_EQ(folders.strCommandFiles, "lumivo-dev/command");
    EXPECT_EQ(folders.strTestImages, "lumivo-dev/image");
}

// Whatever the panel type: the 96x96 header alone, and no reply read.
TEST_F(DeveloperSenders, SendCmdOnlyWritesTheHeaderAlone)
{
    struct Row
    {
        const char* pszModel;
        std::uint8_t byId;
    };
    for (const Row& row : {Row{"KD-7702", 1}, Row{"KD-7703", 7}, Row{"KD-7705", 200}})
    {
        SCOPED_TRACE(row.pszModel);
        ConnectTo(row.pszModel, row.byId);
        const std::string strReply = m_pDlg->Protocol().GetReply();
        const std::size_t nBefore = BytesIn();

        Click(CMainDlg::IDC_SEND_CMD_ONLY);
        ASSERT_TRUE(WaitForFrames(m_sim, 2));
        const SimRecord rec = Records().back();
        EXPECT_EQ(rec.chOpcode, 'G');
        EXPECT_EQ(rec.nId, row.byId);
        EXPECT_EQ(rec.nBytes, 7u);
        EXPECT_EQ(rec.strPayload, "length 18432");
        EXPECT_TRUE(rec.bAnswered) << "it came alone";
        EXPECT_EQ(BytesIn(), nBefore + 7);
        EXPECT_EQ(m_pDlg->Protocol().GetReply(), strReply) << "the module's answer is not read";
        EXPECT_TRUE(m_pDlg->IsPortOpen());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        m_sim.Stop();
    }
}

// Send CMD Only then Send File: the header, then the file's block in one
// write with its reply wait.
TEST_F(DeveloperSenders, SendFileWritesTheBlockOfOLEDcmdSys)
{
    ConnectTo("KD-7702", 3);
    struct Row
    {
        const char* pszName;
        std::size_t nSize;
    };
    const Row rows[] = {{"a whole block", BLOCK},
                        {"shorter: zeros after it", 100},
                        {"longer: its first block", BLOCK + 1500},
                        {"empty", 0}};
    std::size_t nRecords = 1;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.pszName);
        const Bytes file = Pattern(row.nSize, static_cast<std::uint8_t>(nRecords));
        m_commands.Write("OLEDcmd.sys", file);

        Click(CMainDlg::IDC_SEND_CMD_ONLY);
        ASSERT_TRUE(WaitForFrames(m_sim, nRecords + 1));
        const std::size_t nBefore = BytesIn();
        Click(CMainDlg::IDC_SEND_FILE);
        nRecords += 2;
        ASSERT_TRUE(WaitForFrames(m_sim, nRecords));

        const std::vector<SimRecord> recs = Records();
        ASSERT_EQ(recs.size(), nRecords);
        EXPECT_EQ(recs.back().nKind, SimRecord::KIND_BLOCK);
        EXPECT_EQ(recs.back().nBytes, BLOCK);
        EXPECT_EQ(recs.back().nId, 3);
        EXPECT_TRUE(recs.back().bAnswered);
        EXPECT_EQ(BytesIn(), nBefore + BLOCK) << "the block alone, no header";
        EXPECT_TRUE(m_sim.State().lastBlock == BlockOf(file));
        EXPECT_TRUE(m_pDlg->IsPortOpen());
    }
}

TEST_F(DeveloperSenders, SendBinaryFileSendsHeaderAndBlockAndKeepsThemInAFile)
{
    // A 128x128 module: the buttons send the 96x96 format whatever the panel.
    ConnectTo("KD-7705", 7);
    const std::string strOut = m_images.Path() + "/logo9696withCMD.bin";
    struct Row
    {
        const char* pszName;
        std::size_t nSize;
    };
    const Row rows[] = {{"a whole block", BLOCK},
                        {"shorter: zeros after it", 5000},
                        {"longer: its first block", BLOCK + 77}};
    std::size_t nRecords = 1;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.pszName);
        const Bytes file = Pattern(row.nSize, static_cast<std::uint8_t>(nRecords + 40));
        m_images.Write("logo9696.bin", file);
        m_images.Write("logo9696withCMD.bin", {'o', 'l', 'd'});
        const std::size_t nBefore = BytesIn();

        Click(CMainDlg::IDC_SEND_BINARY_FILE);
        nRecords += 2;
        ASSERT_TRUE(WaitForFrames(m_sim, nRecords));

        const std::vector<SimRecord> recs = Records();
        ASSERT_EQ(recs.size(), nRecords);
        const SimRecord& header = recs[nRecords - 2];
        EXPECT_EQ(header.chOpcode, 'G');
        EXPECT_EQ(header.nId, 7);
        EXPECT_EQ(header.strPayload, "length 18432");
        EXPECT_TRUE(header.bAnswered) << "the header in a write of its own";
        EXPECT_EQ(recs.back().nKind, SimRecord::KIND_BLOCK);
        EXPECT_TRUE(recs.back().bAnswered);
        EXPECT_EQ(BytesIn(), nBefore + 7 + BLOCK);
        EXPECT_TRUE(m_sim.State().lastBlock == BlockOf(file));

        Bytes expected = Header(7);
        const Bytes block = BlockOf(file);
        expected.insert(expected.end(), block.begin(), block.end());
        const Bytes written = ReadFile(strOut);
        EXPECT_EQ(written.size(), 18439u);
        EXPECT_TRUE(written == expected);
        EXPECT_EQ(Entries(m_images.Path()),
                  (std::vector<std::string>{"logo9696.bin", "logo9696withCMD.bin"}))
            << "no temporary file left";
    }
    // Nothing of a download beyond the buttons' writes: no store frame.
    EXPECT_FALSE(m_sim.Slot(0).has_value());
}

TEST_F(DeveloperSenders, AFileThatCannotBeUsedSendsNothing)
{
    ConnectTo("KD-7703", 1);
    struct Row
    {
        const char* pszName;
        int nButton;
        std::function<void()> fnPrepare;
        std::string strTrace;
    };
    const std::string strCmd = m_commands.Path() + "/OLEDcmd.sys";
    const std::string strLogo = m_images.Path() + "/logo9696.bin";
    const std::string strMissing = m_images.Path() + "/missing";
    CTempDir elsewhere;
    const std::string strSecret = elsewhere.Write("secret", Pattern(BLOCK, 3));
    const Row rows[] = {
        {"no OLEDcmd.sys", CMainDlg::IDC_SEND_FILE, [] {},
         "CMainDlg::OnSendFile - " + strCmd + " cannot be opened: No such file or directory\n"},
        {"OLEDcmd.sys is a folder", CMainDlg::IDC_SEND_FILE,
         [&] { std::filesystem::create_directory(strCmd); },
         "CMainDlg::OnSendFile - " + strCmd + " cannot be opened: is a folder\n"},
        // A FIFO would hold the panel until someone wrote to it.
        {"OLEDcmd.sys is a FIFO", CMainDlg::IDC_SEND_FILE,
         [&] { ASSERT_EQ(::mkfifo(strCmd.c_str(), 0600), 0); },
         "CMainDlg::OnSendFile - " + strCmd + " cannot be opened: is not a regular file\n"},
        // A link would send, and copy beside it, whatever file it leads to.
        {"OLEDcmd.sys is a link", CMainDlg::IDC_SEND_FILE,
         [&] { std::filesystem::create_symlink(strSecret, strCmd); },
         "CMainDlg::OnSendFile - " + strCmd + " cannot be opened: is a symbolic link\n"},
        {"logo9696.bin is a link", CMainDlg::IDC_SEND_BINARY_FILE,
         [&] { std::filesystem::create_symlink(strSecret, strLogo); },
         "CMainDlg::OnSendBinaryFile - " + strLogo + " cannot be opened: is a symbolic link\n"},
        {"logo9696.bin is a FIFO", CMainDlg::IDC_SEND_BINARY_FILE,
         [&] { ASSERT_EQ(::mkfifo(strLogo.c_str(), 0600), 0); },
         "CMainDlg::OnSendBinaryFile - " + strLogo + " cannot be opened: is not a regular file\n"},
        {"no logo9696.bin", CMainDlg::IDC_SEND_BINARY_FILE, [] {},
         "CMainDlg::OnSendBinaryFile - " + strLogo +
             " cannot be opened: No such file or directory\n"},
        {"logo9696.bin is a folder", CMainDlg::IDC_SEND_BINARY_FILE,
         [&] { std::filesystem::create_directory(strLogo); },
         "CMainDlg::OnSendBinaryFile - " + strLogo + " cannot be opened: is a folder\n"},
        {"no test image folder", CMainDlg::IDC_SEND_BINARY_FILE,
         [&] {
             m_pDlg->SetDeveloperFolders({m_commands.Path(), strMissing});
         },
         "CMainDlg::OnSendBinaryFile - " + strMissing +
             "/logo9696withCMD.bin cannot be created: No such file or directory\n"},
    };
    const std::string strOut = m_images.Path() + "/logo9696withCMD.bin";
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.pszName);
        std::filesystem::remove_all(strCmd);
        std::filesystem::remove_all(strLogo);
        m_images.Write("logo9696withCMD.bin", {'o', 'l', 'd'});
        m_pDlg->SetDeveloperFolders({m_commands.Path(), m_images.Path()});
        row.fnPrepare();
        const std::size_t nBefore = BytesIn();
        const std::size_t nRecords = Records().size();

        CTraceCapture traces;
        Click(row.nButton);
        EXPECT_TRUE(traces.Contains(row.strTrace));
        EXPECT_TRUE(ReadFile(strOut) == Bytes({'o', 'l', 'd'})) << "the old file stays";
        EXPECT_EQ(Entries(m_images.Path()).size(), 1u + std::filesystem::exists(strLogo));

        // The next frame the module takes is the one sent now.
        m_pDlg->CheckCommandRadio(CMainDlg::IDC_RADIO_ON);
        Click(CMainDlg::IDC_APPLY);
        ASSERT_TRUE(WaitForFrames(m_sim, nRecords + 1));
        EXPECT_EQ(BytesIn(), nBefore + 5);
        EXPECT_EQ(Records().back().chOpcode, 'd');
    }
}

// A terminal in the file's place is refused like any file that is not a
// regular one: nothing is read from it, nothing sent, no "error" printed.
TEST_F(DeveloperSenders, ATerminalInTheFilesPlaceIsRefused)
{
    ConnectTo("KD-7703", 1);
    CPtyPair tty;
    ASSERT_TRUE(tty.IsValid());
    const std::string strCmd = m_commands.Path() + "/OLEDcmd.sys";
    ASSERT_EQ(::symlink(tty.SlavePath().c_str(), strCmd.c_str()), 0);
    const std::size_t nBefore = BytesIn();

    CTraceCapture traces;
    CStdStream out(STDOUT_FILENO);
    Click(CMainDlg::IDC_SEND_FILE);
    EXPECT_EQ(out.Text(), "");
    EXPECT_TRUE(traces.Contains("CMainDlg::OnSendFile - " + strCmd +
                                " cannot be opened: is a symbolic link\n"));
    EXPECT_EQ(BytesIn(), nBefore);
}

// Two users: another one plants a link in a shared developer folder to the
// victim's private file. The victim's sender refuses it; nothing is copied
// beside it for the other user to read.
TEST(DeveloperSendersTwoUsers, ALinkAnotherUserPlantedIsRefused)
{
    if (!CanSwitchUsers())
        GTEST_SKIP() << "needs root to act as two users";
    CTempDir base;
    ASSERT_EQ(::chmod(base.Path().c_str(), 0755), 0);
    const std::string strPrivate = base.Path() + "/victim";
    const std::string strShared = base.Path() + "/lumivo-dev";
    const std::string strSecret = strPrivate + "/secret";
    ASSERT_EQ(::mkdir(strPrivate.c_str(), 0700), 0);
    ASSERT_EQ(::chown(strPrivate.c_str(), VICTIM_UID, VICTIM_UID), 0);
    ASSERT_EQ(::mkdir(strShared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(strShared.c_str(), 01777), 0);
    const Bytes secret = Pattern(BLOCK, 5);
    ASSERT_TRUE(RunAsUser(VICTIM_UID,
                          [&]
                          {
                              std::ofstream file(strSecret, std::ios::binary);
                              file.write(reinterpret_cast<const char*>(secret.data()),
                                         static_cast<std::streamsize>(secret.size()));
                              return ::chmod(strSecret.c_str(), 0600) == 0 &&
                                     static_cast<bool>(file.flush());
                          }));
    ASSERT_TRUE(RunAsUser(
        OTHER_UID,
        [&] { return ::symlink(strSecret.c_str(), (strShared + "/logo9696.bin").c_str()) == 0; }));

    // The victim presses the button (no port is needed to see the refusal).
    EXPECT_TRUE(RunAsUser(VICTIM_UID,
                          [&]
                          {
                              CProtocol protocol(nullptr);
                              std::string strFailure;
                              return !SendTestImage(protocol, strShared, &strFailure) &&
                                     strFailure.find("is a symbolic link") != std::string::npos;
                          }));
    EXPECT_FALSE(std::filesystem::exists(strShared + "/logo9696withCMD.bin"));
    EXPECT_TRUE(ReadFile(strSecret) == secret);
}

// The copy of the last test image is the user's alone.
TEST_F(DeveloperSenders, TheCopyIsReadableByTheUserAlone)
{
    ConnectTo("KD-7703", 1);
    m_images.Write("logo9696.bin", Pattern(BLOCK, 1));
    const mode_t oldMask = ::umask(022);
    Click(CMainDlg::IDC_SEND_BINARY_FILE);
    ::umask(oldMask);
    struct stat st = {};
    ASSERT_EQ(::stat((m_images.Path() + "/logo9696withCMD.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
} // namespace
