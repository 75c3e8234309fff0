// The control panel against a simulated module whose faults change from step to
// step: its own commands and downloads with faulty, late and missing replies,
// hang-ups between frames and inside a data block, and a port that goes away in
// the middle of a download and comes back under the same name. Every step must
// end within the transaction's bounds, in an outcome its fault allows, with the
// module holding exactly what the panel meant to send.
//
// The soak's sequence comes from a seed: LUMIVO_SOAK_SEED=n replays a run (the
// seed is named in every failure).
#include "app/MainDlg.h"

#include "BmpBuilder.h"
#include "PanelTestKit.h"
#include "SimModule.h"
#include "platform/ports.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The silence bounds every step that gets no reply, so it is kept short, yet
// long enough that a reply due at once (the connect's) comes within it on a
// loaded machine. A late reply comes a second or more after the silence: only
// a wait that started over a second late could still see it. The margin makes
// the duration check a hang detector that a loaded machine never trips.
constexpr DWORD WRITE_MS = 10000;
constexpr DWORD SILENCE_MS = 1000;
constexpr int LATE_MS = 1000;
constexpr int MARGIN_MS = 30000;
constexpr std::uint32_t DEFAULT_SEED = 20261214;

const QString CONNECTED = QStringLiteral("** Connected **");
const QString COM_FAILED = QStringLiteral("** COM Failed **");
const QString FAILED = QStringLiteral("** FAILED **");
const QString DISCONNECTED = QStringLiteral("** DIS-CONNECT **");

enum Fault
{
    FAULT_NONE,
    FAULT_SILENT,
    FAULT_NO_ESC,
    FAULT_SPLIT,
    FAULT_LONG,
    FAULT_GARBAGE,
    FAULT_DELAY_SHORT, // the reply comes before the silence bound
    FAULT_DELAY_LONG,  // the reply comes after the wait for it ended
    FAULT_HANGUP,      // the line closes once the step's reply was read
    FAULT_HANGUP_BLOCK,
    FAULT_COUNT
};
const char* const s_pszFaults[FAULT_COUNT] = {"none",
                                              "silent",
                                              "no-esc",
                                              "split",
                                              "long",
                                              "garbage",
                                              "delay below the silence",
                                              "delay above the silence",
                                              "hang-up",
                                              "hang-up inside the block"};

enum StepKind
{
    STEP_INFO,
    STEP_SHOW,
    STEP_BRIGHT,
    STEP_ON,
    STEP_OFF,
    STEP_DOWNLOAD,
};

const char* const s_pszModels[] = {"KD-7702", "KD-7703", "PW4030R"};

// Eight colours whose RGB565 form is exact: each component all or nothing.
std::uint32_t TileRgb(int nColour)
{
    return (nColour & 4 ? 0xFF0000u : 0) | (nColour & 2 ? 0x00FF00u : 0) |
           (nColour & 1 ? 0x0000FFu : 0);
}

// A picture of 8x8 tiles in random colours, as its BMP and as the block the
// module must receive (RGB565, high byte first, top row first), written out here
// from the colours' bits.
struct Picture
{
    std::vector<std::uint8_t> vecBmp;
    std::vector<std::uint8_t> vecBlock;
};

Picture TilePicture(int nWidth, int nHeight, std::mt19937& rng)
{
    const int nTilesX = nWidth / 8;
    std::vector<int> vecTiles(static_cast<std::size_t>(nTilesX * (nHeight / 8)));
    for (int& n : vecTiles)
        n = static_cast<int>(rng() % 8);
    auto colour = [&](int x, int yFromTop)
    { return vecTiles[static_cast<std::size_t>((yFromTop / 8) * nTilesX + x / 8)]; };
    Picture picture;
    picture.vecBmp = BuildBmp(MakePicture(nWidth, nHeight, 24,
                                          [&](int x, int row)
                                          { return TileRgb(colour(x, nHeight - 1 - row)); }));
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
        {
            const int c = colour(x, y);
            const unsigned v =
                (c & 4 ? 0xF800u : 0) | (c & 2 ? 0x07E0u : 0) | (c & 1 ? 0x001Fu : 0);
            picture.vecBlock.push_back(static_cast<std::uint8_t>(v >> 8));
            picture.vecBlock.push_back(static_cast<std::uint8_t>(v & 0xFF));
        }
    return picture;
}

// A record the module must have made: frame, block or the cut block's drop.
struct Expected
{
    SimRecord::Kind nKind;
    char chOpcode;
    std::string strPayload;
    std::size_t nBytes;
};

std::string Describe(const SimRecord& rec)
{
    static const char* const s_kinds[] = {"frame", "block", "dropped"};
    return std::string(s_kinds[rec.nKind]) + " '" + (rec.chOpcode ? rec.chOpcode : '-') + "' id " +
           std::to_string(rec.nId) + " \"" + rec.strPayload + "\" " + std::to_string(rec.nBytes) +
           " bytes " + rec.strNote;
}

class FaultSoak : public PanelOnSim
{
protected:
    void SetUp() override
    {
        const char* pszSeed = std::getenv("LUMIVO_SOAK_SEED");
        m_nSeed = pszSeed && *pszSeed
                      ? static_cast<std::uint32_t>(std::strtoul(pszSeed, nullptr, 10))
                      : DEFAULT_SEED;
        m_rng.seed(m_nSeed);
    }

    void StartModule(const std::string& strModel, const SimFaults& faults = {})
    {
        SimConfig config = ModuleConfig(strModel, 1, faults);
        // A hang-up waits this long for the host to read the last reply.
        config.timing.nDrainLimitMs = 20000;
        ASSERT_TRUE(m_sim.Start(config));
        m_strModel = strModel;
        m_nRecordsSeen = 0;
        m_nShown = -1;
        m_nBrightness = 10;
        m_bPanelOn = true;
        m_mapSlots.clear();
        m_lastBlock.reset();
    }

    void OpenPanel() { PanelOnSim::OpenPanel(ProtocolTiming{WRITE_MS, SILENCE_MS}); }

    // Connects to the running module; its info frame is the first record.
    void ConnectToModule(const std::string& strPort)
    {
        Connect(strPort);
        ASSERT_EQ(Status(), CONNECTED);
        ASSERT_NO_FATAL_FAILURE(ExpectRecords({{SimRecord::KIND_FRAME, 'I', "", 4}}));
    }

    // Replies the module owes: due late, or the second half of a split one.
    std::size_t RepliesInFlight() const
    {
        const SimState state = m_sim.Summary();
        std::size_t nAnswered = 0;
        for (const SimRecord& rec : m_sim.State().vecRecords)
            nAnswered += rec.bAnswered;
        return nAnswered > state.nReplies ? nAnswered - state.nReplies : 0;
    }

    PanelInfo Panel() const { return GetPanelInfo(DeviceTypeFromModel(m_strModel)); }

    // The module's records since the last look are exactly these, for device 1.
    void ExpectRecords(const std::vector<Expected>& vecExpected)
    {
        const std::size_t nWant = m_nRecordsSeen + vecExpected.size();
        ASSERT_TRUE(
            m_sim.WaitFor([nWant](const SimState& s) { return s.vecRecords.size() >= nWant; }, 30s))
            << "the module recorded " << m_sim.State().vecRecords.size() - m_nRecordsSeen << " of "
            << vecExpected.size() << " records";
        const std::vector<SimRecord> vecRecords = m_sim.State().vecRecords;
        for (std::size_t i = 0; i < vecRecords.size() - m_nRecordsSeen; ++i)
        {
            const SimRecord& rec = vecRecords[m_nRecordsSeen + i];
            SCOPED_TRACE(Describe(rec));
            ASSERT_LT(i, vecExpected.size()) << "a record the panel did not mean to cause";
            const Expected& want = vecExpected[i];
            EXPECT_EQ(rec.nKind, want.nKind);
            EXPECT_EQ(rec.chOpcode, want.chOpcode);
            EXPECT_EQ(rec.nId, 1);
            EXPECT_EQ(rec.nBytes, want.nBytes);
            if (want.nKind != SimRecord::KIND_DROPPED)
            {
                EXPECT_EQ(rec.strPayload, want.strPayload);
            }
            else
            {
                EXPECT_EQ(rec.strNote, want.strPayload);
            }
        }
        m_nRecordsSeen = vecRecords.size();
    }

    // The module's state is the one the steps so far should have left.
    void ExpectModuleState(bool bLineUp = true)
    {
        const SimState state = m_sim.State();
        EXPECT_EQ(state.nShownSlot, m_nShown);
        EXPECT_EQ(state.nBrightness, m_nBrightness);
        EXPECT_EQ(state.bPanelOn, m_bPanelOn);
        EXPECT_TRUE(state.mapSlots == m_mapSlots) << "a slot differs";
        EXPECT_TRUE(state.lastBlock == m_lastBlock) << "the last block differs";
        if (bLineUp)
        {
            EXPECT_FALSE(state.bHungUp);
        }
    }

    SimFaults FaultsFor(Fault nFault)
    {
        SimFaults faults;
        switch (nFault)
        {
        case FAULT_SILENT:
            faults.bSilent = true;
            break;
        case FAULT_NO_ESC:
            faults.bNoEsc = true;
            break;
        case FAULT_SPLIT:
            faults.bSplit = true;
            break;
        case FAULT_LONG:
            faults.bLong = true;
            break;
        case FAULT_GARBAGE:
            faults.bGarbage = true;
            break;
        case FAULT_DELAY_SHORT:
            faults.nDelayMs = 30 + static_cast<int>(m_rng() % 120);
            break;
        case FAULT_DELAY_LONG:
            faults.nDelayMs =
                static_cast<int>(SILENCE_MS) + LATE_MS + static_cast<int>(m_rng() % 500);
            break;
        case FAULT_HANGUP:
            // After the frame this step sends.
            faults.nHangupAfter = static_cast<int>(m_sim.FrameCount()) + 1;
            break;
        case FAULT_HANGUP_BLOCK:
            faults.nHangupInBlock = 1 + static_cast<int>(m_rng() % (Panel().nDataLength - 1));
            break;
        default:
            break;
        }
        return faults;
    }

    // Runs one command through the panel's controls; returns what the module
    // must have recorded.
    Expected RunCommand(StepKind nKind)
    {
        const PanelInfo panel = Panel();
        switch (nKind)
        {
        case STEP_INFO:
            Item(CMainDlg::IDC_GET_INFO)->setEnabled(true);
            Click(CMainDlg::IDC_GET_INFO);
            return {SimRecord::KIND_FRAME, 'I', "", 4};
        case STEP_SHOW:
        {
            const int n =
                static_cast<int>(m_rng() % static_cast<unsigned>(panel.nHighestImage + 1));
            m_pDlg->CheckCommandRadio(CMainDlg::IDC_RADIO_DISPLAY);
            Item<QLineEdit>(CMainDlg::IDC_IMAGE_ID)->setText(QString::number(n));
            Click(CMainDlg::IDC_APPLY);
            m_nShown = n;
            char sz[8];
            std::snprintf(sz, sizeof sz, "%03d", n);
            return {SimRecord::KIND_FRAME, 'D', sz, 7};
        }
        case STEP_BRIGHT:
        {
            const int n = static_cast<int>(m_rng() % 16);
            m_pDlg->CheckCommandRadio(CMainDlg::IDC_RADIO_BRIGHT);
            Item<QComboBox>(CMainDlg::IDC_BRIGHTNESS)->setEditText(QString::number(n));
            Click(CMainDlg::IDC_APPLY);
            m_nBrightness = n;
            char sz[8];
            std::snprintf(sz, sizeof sz, "%02d", n);
            return {SimRecord::KIND_FRAME, 'B', sz, 6};
        }
        case STEP_ON:
        case STEP_OFF:
        default:
            m_pDlg->CheckCommandRadio(nKind == STEP_ON ? CMainDlg::IDC_RADIO_ON
                                                       : CMainDlg::IDC_RADIO_OFF);
            Click(CMainDlg::IDC_APPLY);
            m_bPanelOn = nKind == STEP_ON;
            return {SimRecord::KIND_FRAME, 'd', nKind == STEP_ON ? "1" : "0", 5};
        }
    }

    // Applies a new picture as the thumbnail dialog does and waits until the
    // download ended: the store notice, or a failed command. Returns the
    // picture and its slot.
    std::pair<Picture, int> RunDownload()
    {
        const PanelInfo panel = Panel();
        Picture picture = TilePicture(panel.nWidth, panel.nHeight, m_rng);
        const int nSlot =
            static_cast<int>(m_rng() % static_cast<unsigned>(panel.nHighestImage + 1));
        const std::string strName = "soak-" + std::to_string(++m_nPictures) + ".bmp";
        m_dir.Write(strName, picture.vecBmp);
        char sz[8];
        std::snprintf(sz, sizeof sz, "%03d", nSlot);
        const std::size_t nNotified = m_thumbs.m_vecNotified.size();
        g_ImageSelection.m_strFile = QString::fromStdString(strName);
        g_ImageSelection.m_strFolder = QString::fromStdString(m_dir.Path());
        g_ImageSelection.m_strImageID = QString(sz);
        PostMessage(QPointer<QObject>(m_pDlg.get()), WM_IMAGE_SELECTED, SEL_IMAGE_APPLIED, 0);
        PumpUntil([&]
                  { return m_thumbs.m_vecNotified.size() > nNotified || Status() == COM_FAILED; },
                  120000);
        return {std::move(picture), nSlot};
    }

    // A clean download succeeds: the notice, the slot byte for byte, the frames.
    void ExpectCleanDownload()
    {
        const PanelInfo panel = Panel();
        const std::size_t nNotified = m_thumbs.m_vecNotified.size();
        const auto [picture, nSlot] = RunDownload();
        ASSERT_EQ(m_thumbs.m_vecNotified.size(), nNotified + 1)
            << "status " << Status().toStdString();
        EXPECT_EQ(Status(), CONNECTED);
        char sz[8];
        std::snprintf(sz, sizeof sz, "%03d", nSlot);
        ASSERT_NO_FATAL_FAILURE(ExpectRecords(
            {{SimRecord::KIND_FRAME, 'G', "length " + std::to_string(panel.nDataLength), 7},
             {SimRecord::KIND_BLOCK, 0, std::to_string(panel.nDataLength) + " bytes",
              std::size_t(panel.nDataLength)},
             {SimRecord::KIND_FRAME, 'S', sz, 7}}));
        m_mapSlots[nSlot] = picture.vecBlock;
        m_lastBlock = picture.vecBlock;
        ExpectModuleState();
    }

    // After a hang-up: disconnect, a fresh module on a new line, connect, and a
    // download that succeeds.
    void Recover()
    {
        ASSERT_TRUE(m_sim.WaitFor([](const SimState& s) { return s.bHungUp; }, 30s));
        Click(CMainDlg::IDC_CONNECT);
        EXPECT_EQ(Status(), DISCONNECTED);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        ASSERT_NO_FATAL_FAILURE(StartModule(m_strModel));
        ASSERT_NO_FATAL_FAILURE(ConnectToModule(m_sim.SlavePath()));
        ASSERT_NO_FATAL_FAILURE(ExpectCleanDownload());
    }

    std::uint32_t m_nSeed = DEFAULT_SEED;
    std::mt19937 m_rng;
    CTempDir m_dir;
    int m_nPictures = 0;

    // What the module should hold.
    std::string m_strModel;
    std::size_t m_nRecordsSeen = 0;
    int m_nShown = -1;
    int m_nBrightness = 10;
    bool m_bPanelOn = true;
    std::map<int, std::vector<std::uint8_t>> m_mapSlots;
    std::optional<std::vector<std::uint8_t>> m_lastBlock;
};

TEST_F(FaultSoak, RandomCommandsAndDownloadsWithFaultsMixedIn)
{
    SCOPED_TRACE("LUMIVO_SOAK_SEED=" + std::to_string(m_nSeed));
    constexpr int SESSIONS = 10;
    constexpr int COMMANDS_PER_SESSION = 20;
    constexpr int DOWNLOADS_PER_SESSION = 2;

    // The downloads' faults, shuffled: every kind, some more than once.
    std::vector<Fault> vecDownloadFaults = {
        FAULT_NONE,         FAULT_NONE,         FAULT_NONE,         FAULT_NONE,
        FAULT_NONE,         FAULT_NONE,         FAULT_NONE,         FAULT_SILENT,
        FAULT_NO_ESC,       FAULT_SPLIT,        FAULT_LONG,         FAULT_GARBAGE,
        FAULT_DELAY_SHORT,  FAULT_DELAY_SHORT,  FAULT_DELAY_LONG,   FAULT_DELAY_LONG,
        FAULT_HANGUP_BLOCK, FAULT_HANGUP_BLOCK, FAULT_HANGUP_BLOCK, FAULT_SPLIT};
    std::shuffle(vecDownloadFaults.begin(), vecDownloadFaults.end(), m_rng);
    // The commands' faults: about half clean; hang-ups rarer (each costs a new module).
    std::discrete_distribution<int> commandFault({40, 8, 8, 8, 8, 8, 8, 8, 3});

    std::map<std::string, std::map<std::string, int>> mapOutcomes; // fault -> outcome -> steps
    std::map<std::string, int> mapSteps;
    double dLongestMs = 0;
    std::string strLongest;
    int nRecoveries = 0;
    const auto tSoak = Clock::now();

    OpenPanel();
    for (int nSession = 0; nSession < SESSIONS; ++nSession)
    {
        ASSERT_NO_FATAL_FAILURE(StartModule(s_pszModels[nSession % 3]));
        if (m_pDlg->IsConnected())
            Click(CMainDlg::IDC_CONNECT);
        ASSERT_NO_FATAL_FAILURE(ConnectToModule(m_sim.SlavePath()));

        std::vector<StepKind> vecSteps;
        for (int i = 0; i < COMMANDS_PER_SESSION; ++i)
            vecSteps.push_back(static_cast<StepKind>(m_rng() % 5));
        vecSteps.insert(vecSteps.end(), DOWNLOADS_PER_SESSION, STEP_DOWNLOAD);
        std::shuffle(vecSteps.begin(), vecSteps.end(), m_rng);

        for (std::size_t nStep = 0; nStep < vecSteps.size(); ++nStep)
        {
            const StepKind nKind = vecSteps[nStep];
            const bool bDownload = nKind == STEP_DOWNLOAD;
            Fault nFault = FAULT_NONE;
            if (bDownload)
            {
                nFault = vecDownloadFaults.back();
                vecDownloadFaults.pop_back();
            }
            else
                nFault = static_cast<Fault>(commandFault(m_rng));
            const SimFaults faults = FaultsFor(nFault);
            m_sim.SetFaults(faults);
            const std::string strFault = s_pszFaults[nFault];
            SCOPED_TRACE("session " + std::to_string(nSession) + " (" + m_strModel + "), step " +
                         std::to_string(nStep) + ": " +
                         (bDownload ? "download" : "command " + std::to_string(nKind)) +
                         ", fault " + strFault +
                         (faults.nDelayMs ? " " + std::to_string(faults.nDelayMs) + " ms" : ""));

            const auto tStep = Clock::now();
            // A reply still on its way when this step writes may end this
            // step's wait: a reply chunk holding 0x1B ends it, whoever it answers.
            const bool bLateReplyDue = RepliesInFlight() > 0;
            std::string strOutcome = bLateReplyDue ? "after a reply in flight: " : "";
            const int nTransactions = bDownload ? 3 : 1;
            if (!bDownload)
            {
                const Expected expected = RunCommand(nKind);
                const double dMs =
                    std::chrono::duration<double, std::milli>(Clock::now() - tStep).count();
                strOutcome += dMs < SILENCE_MS ? "answered" : "waited out the silence";
                // Nothing the module says ends a command in failure: the line works.
                EXPECT_EQ(Status(), CONNECTED);
                if (nKind == STEP_INFO)
                {
                    const std::string strModel = m_pDlg->Protocol().GetModel();
                    const bool bIdentified = strModel == m_strModel;
                    strOutcome += bIdentified        ? ", identified"
                                  : strModel.empty() ? ", no model"
                                                     : ", misread model";
                    // A reply that came whole names the model; one without 0x1B,
                    // none or a late one leaves it empty; half a reply or one
                    // behind stray bytes is read from the wrong place. A slow
                    // machine may turn any reply into a late one.
                    switch (bLateReplyDue ? FAULT_COUNT : nFault)
                    {
                    case FAULT_COUNT:
                        break; // read from whichever reply came first
                    case FAULT_NONE:
                    case FAULT_LONG:
                    case FAULT_DELAY_SHORT:
                    case FAULT_HANGUP:
                        EXPECT_TRUE(bIdentified || strModel.empty()) << strModel;
                        break;
                    case FAULT_SILENT:
                    case FAULT_NO_ESC:
                    case FAULT_DELAY_LONG:
                        EXPECT_EQ(strModel, "");
                        break;
                    default:
                        EXPECT_FALSE(bIdentified) << strModel;
                        break;
                    }
                }
                ASSERT_NO_FATAL_FAILURE(ExpectRecords({expected}));
                ExpectModuleState(nFault != FAULT_HANGUP);
            }
            else
            {
                const PanelInfo panel = Panel();
                const std::size_t nNotified = m_thumbs.m_vecNotified.size();
                const auto [picture, nSlot] = RunDownload();
                const bool bStored = m_thumbs.m_vecNotified.size() > nNotified;
                char sz[8];
                std::snprintf(sz, sizeof sz, "%03d", nSlot);
                const Expected header{SimRecord::KIND_FRAME, 'G',
                                      "length " + std::to_string(panel.nDataLength), 7};
                if (nFault == FAULT_HANGUP_BLOCK)
                {
                    // The store goes out on a dead line: a failed command, no notice.
                    strOutcome += Status().toStdString();
                    EXPECT_EQ(Status(), COM_FAILED);
                    EXPECT_FALSE(bStored);
                    ASSERT_NO_FATAL_FAILURE(ExpectRecords(
                        {header,
                         {SimRecord::KIND_DROPPED, 0,
                          "hang-up in a data block: " + std::to_string(faults.nHangupInBlock) +
                              " of " + std::to_string(panel.nDataLength) + " bytes dropped",
                          std::size_t(faults.nHangupInBlock)}}));
                    const SimState state = m_sim.State();
                    EXPECT_TRUE(state.mapSlots == m_mapSlots) << "no slot changed";
                    EXPECT_TRUE(state.lastBlock == m_lastBlock);
                }
                else
                {
                    // Whatever the replies, the module took every byte: stored.
                    strOutcome += bStored ? "stored" : "not stored: " + Status().toStdString();
                    EXPECT_TRUE(bStored);
                    EXPECT_EQ(Status(), CONNECTED);
                    ASSERT_NO_FATAL_FAILURE(ExpectRecords(
                        {header,
                         {SimRecord::KIND_BLOCK, 0, std::to_string(panel.nDataLength) + " bytes",
                          std::size_t(panel.nDataLength)},
                         {SimRecord::KIND_FRAME, 'S', sz, 7}}));
                    m_mapSlots[nSlot] = picture.vecBlock;
                    m_lastBlock = picture.vecBlock;
                    ExpectModuleState();
                }
            }
            EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "no busy cursor left";
            EXPECT_TRUE(m_boxes.m_vecTexts.isEmpty()) << m_boxes.m_vecTexts.join('|').toStdString();

            const double dMs =
                std::chrono::duration<double, std::milli>(Clock::now() - tStep).count();
            const double dBoundMs =
                nTransactions * (WRITE_MS + SILENCE_MS + double(faults.nDelayMs)) + MARGIN_MS;
            EXPECT_LT(dMs, dBoundMs) << "a step that long is a hang";
            if (dMs > dLongestMs)
            {
                dLongestMs = dMs;
                strLongest = std::string(bDownload ? "download" : "command") + ", " + strFault;
            }
            ++mapSteps[std::string(bDownload ? "download: " : "command: ") + strFault];
            ++mapOutcomes[std::string(bDownload ? "download: " : "command: ") + strFault]
                         [strOutcome];
            if (HasFatalFailure())
                return;

            if (nFault == FAULT_HANGUP)
            {
                // The next command finds the line gone.
                SimFaults hangup;
                hangup.nHangupAfter = faults.nHangupAfter;
                m_sim.SetFaults(hangup);
                ASSERT_TRUE(m_sim.WaitFor([](const SimState& s) { return s.bHungUp; }, 30s));
                const auto tDead = Clock::now();
                m_pDlg->CheckCommandRadio(CMainDlg::IDC_RADIO_ON);
                Click(CMainDlg::IDC_APPLY);
                EXPECT_EQ(Status(), COM_FAILED);
                EXPECT_LT(Clock::now() - tDead,
                          std::chrono::milliseconds(WRITE_MS + SILENCE_MS + MARGIN_MS));
            }
            if (nFault == FAULT_HANGUP || nFault == FAULT_HANGUP_BLOCK)
            {
                ++nRecoveries;
                ASSERT_NO_FATAL_FAILURE(Recover());
            }
        }
    }

    const double dTotalS = std::chrono::duration<double>(Clock::now() - tSoak).count();
    std::printf("soak seed %u: %.1f s, longest step %.0f ms (%s), %d recoveries\n", m_nSeed,
                dTotalS, dLongestMs, strLongest.c_str(), nRecoveries);
    for (const auto& [strFault, mapSeen] : mapOutcomes)
    {
        std::printf("  %-38s %3d:", strFault.c_str(), mapSteps[strFault]);
        for (const auto& [strOutcome, n] : mapSeen)
            std::printf(" %s %d;", strOutcome.c_str(), n);
        std::printf("\n");
    }
}
// The line goes away inside the data block of a download, as when a USB adapter
// is pulled out: the store fails visibly, nothing hangs, no busy cursor stays and
// the thumbnail window hears of no store. Plugged in again under the same COM
// name (a new line the port map points to), disconnect and connect bring the
// panel back and a download stores the right bytes.
TEST_F(FaultSoak, APortThatGoesAwayInsideABlockComesBackUnderItsName)
{
    constexpr int COM = 5;
    SimFaults cut;
    cut.nHangupInBlock = 10000;
    ASSERT_NO_FATAL_FAILURE(StartModule("PW4030R", cut));
    ASSERT_TRUE(RegisterPort(COM, m_sim.SlavePath()));
    OpenPanel();
    ASSERT_NO_FATAL_FAILURE(ConnectToModule("COM5"));
    EXPECT_EQ(m_pDlg->Protocol().GetPort(), "COM5");

    const std::size_t nNotified = m_thumbs.m_vecNotified.size();
    const auto tStart = Clock::now();
    RunDownload();
    EXPECT_LT(Clock::now() - tStart,
              std::chrono::milliseconds(3 * (WRITE_MS + SILENCE_MS) + MARGIN_MS));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(Status() == COM_FAILED || Status() == FAILED) << Status().toStdString();
    EXPECT_EQ(m_thumbs.m_vecNotified.size(), nNotified) << "no store went out";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(m_boxes.m_vecTexts.isEmpty());
    const SimState state = m_sim.State();
    EXPECT_TRUE(state.bHungUp);
    EXPECT_TRUE(state.mapSlots.empty());
    ASSERT_NO_FATAL_FAILURE(
        ExpectRecords({{SimRecord::KIND_FRAME, 'G', "length 32768", 7},
                       {SimRecord::KIND_DROPPED, 0,
                        "hang-up in a data block: 10000 of 32768 bytes dropped", 10000}}));

    // Plugged in again: a new line under the old name.
    ASSERT_NO_FATAL_FAILURE(StartModule("PW4030R"));
    ASSERT_TRUE(RegisterPort(COM, m_sim.SlavePath()));
    Click(CMainDlg::IDC_CONNECT);
    EXPECT_EQ(Status(), DISCONNECTED);
    ASSERT_NO_FATAL_FAILURE(ConnectToModule("COM5"));
    EXPECT_EQ(m_pDlg->DeviceType(), DEVICE_128X128);
    ASSERT_NO_FATAL_FAILURE(ExpectCleanDownload());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    UnregisterPort(COM, m_sim.SlavePath());
}
} // namespace
