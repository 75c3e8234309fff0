// The download from the user's side: the control panel against the simulated
// module, the thumbnail dialog opened from APPLY with IMAGE and worked with
// the mouse and the keyboard inside its own modal loop.
#include "app/MainDlg.h"
#include "app/ThumbnailDlg.h"
#include "bitmap/PixelBitmap.h"
#include "pictures/Picture.h"
#include "pictures/PictureFile.h"

#include "BmpBuilder.h"
#include "MalformedCorpus.h"
#include "Pictures.h"
#include "SimModule.h"
#include "ThumbnailDriver.h"
#include "UserDirsEnvironment.h"
#include "widgets/FolderBrowser.h"
#include "widgets/MessageBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

namespace
{
using namespace std::chrono_literals;

// gtest takes ownership of the environment, and registering it during static initialisation puts
// it in place before any test in this program runs.
[[maybe_unused]] const auto* g_userDirs =
    ::testing::AddGlobalTestEnvironment(new CUserDirsEnvironment);

// A solid picture's block as the module stores it: RGB565, high byte first.
std::vector<std::uint8_t> SolidBlock(int nPixels, std::uint16_t wRgb565)
{
    std::vector<std::uint8_t> block;
    for (int i = 0; i < nPixels; ++i)
    {
        // Two bytes per pixel, high byte first: 0x001F gives 0x00, 0x1F for each pixel, so 128*128
        // pixels make 32768 bytes.
        block.push_back(static_cast<std::uint8_t>(wRgb565 >> 8));
        block.push_back(static_cast<std::uint8_t>(wRgb565 & 0xFF));
    }
    return block;
}

class DownloadPath : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // g_ImageSelection is global and keeps its folder between Apply presses, so it is emptied
        // here to stop one test's choice from reaching the next.
        g_ImageSelection = {};
        // Every box only records its text and answers IDOK, so no modal box can block the test.
        // The handler it replaces is kept for TearDown.
        m_previousBox = SetMessageBoxHandler(
            [this](QWidget*, const QString& strText, UINT)
            {
                m_boxes << strText;
                return IDOK;
            });
        SimConfig config;
        config.strModel = m_strModel;
        config.byId = m_byId;
        // The simulator's log lines are discarded.
        config.fnLog = [](const std::string&) {};
        ASSERT_TRUE(m_sim.Start(config));

        m_pPanel = std::make_unique<CMainDlg>();
        m_pPanel->show();
        auto* pPort = qobject_cast<QComboBox*>(m_pPanel->GetDlgItem(CMainDlg::IDC_COM_PORT));
        // Edit text is used because the simulator's slave path need not be one of the combo box's
        // entries.
        pPort->setEditText(QString::fromStdString(m_sim.SlavePath()));
        qobject_cast<QLineEdit*>(m_pPanel->GetDlgItem(CMainDlg::IDC_DEVICE_ID))
            ->setText(QString::number(m_byId));
        QTest::mouseClick(m_pPanel->GetDlgItem(CMainDlg::IDC_CONNECT), Qt::LeftButton);
        ASSERT_EQ(qobject_cast<QLabel*>(m_pPanel->GetDlgItem(CMainDlg::IDC_STATUS))->text(),
                  QStringLiteral("** Connected **"));
    }
    void TearDown() override
    {
        // The runner is restored only if a test installed one; otherwise m_previousRunner is empty
        // and would replace the current runner with nothing.
        if (m_bRunnerSet)
            SetFolderDialogRunner(std::move(m_previousRunner));
        SetMessageBoxHandler(std::move(m_previousBox));
        // The panel goes before the simulator stops, the reverse of the order SetUp built them in.
        m_pPanel.reset();
        m_sim.Stop();
        g_ImageSelection = {};
    }

    // Checks IMAGE and presses APPLY: the thumbnail dialog runs until it ends.
    void ApplyWithImage()
    {
        QTest::mouseClick(m_pPanel->GetDlgItem(CMainDlg::IDC_RADIO_IMAGE), Qt::LeftButton);
        // The click returns only after the thumbnail dialog closes, since the dialog runs its own
        // modal loop. A callback given to WhenThumbnailDialogShown must therefore end the dialog.
        QTest::mouseClick(m_pPanel->GetDlgItem(CMainDlg::IDC_APPLY), Qt::LeftButton);
    }

    // The folder dialog, whenever it opens, chooses this folder.
    void AnswerFolderDialogWith(const QString& strFolder)
    {
        // Only the first runner replaced is kept, so a test that calls this twice still gets the
        // original runner back in TearDown.
        FolderDialogRunner previous = SetFolderDialogRunner(
            [strFolder](QFileDialog&, QString& strChosen)
            {
                strChosen = strFolder;
                return IDOK;
            });
        if (!m_bRunnerSet)
            m_previousRunner = std::move(previous);
        m_bRunnerSet = true;
    }

    // The module the panel connects to; 128x128 with id 1 unless a test says otherwise.
    std::string m_strModel = "KD-7705";
    // The subclass changes the model and the id before calling the base SetUp, which reads both.
    std::uint8_t m_byId = 1;
    QTemporaryDir m_dir;
    CSimModule m_sim;
    std::unique_ptr<CMainDlg> m_pPanel;
    QStringList m_boxes;
    MessageBoxHandler m_previousBox;
    FolderDialogRunner m_previousRunner;
    bool m_bRunnerSet = false;
};

TEST_F(DownloadPath, APictureChosenInTheThumbnailDialogIsStoredInItsSlot)
{
    const QString strFolder = m_dir.filePath(QStringLiteral("pictures"));
    ASSERT_TRUE(QDir().mkpath(strFolder));
    ASSERT_TRUE(WriteBmp(strFolder + "/red.bmp", SolidPicture(64, 48, Qt::red)));
    ASSERT_TRUE(WriteBmp(strFolder + "/blue.bmp", SolidPicture(200, 150, Qt::blue)));
    AnswerFolderDialogWith(strFolder);

    bool bDriven = false;
    WhenThumbnailDialogShown(
        [&](CThumbnailDLG& dlg)
        {
            // Opened on the panel's type; it told the panel its window.
            EXPECT_EQ(dlg.m_nDeviceType, DEVICE_128X128);
            // Delivers posted events first, so anything the dialog queued for the panel has
            // arrived before ThumbWindow is checked.
            QCoreApplication::sendPostedEvents();
            EXPECT_EQ(m_pPanel->ThumbWindow().data(), &dlg);

            // Mouse: Browser lists the folder; the blue picture is chosen.
            QTest::mouseClick(dlg.GetDlgItem(CThumbnailDLG::IDC_BROWSER), Qt::LeftButton);
            CThumbsListCtrl& list = dlg.GetThumbs();
            ASSERT_EQ(list.count(), 2);
            QListWidgetItem* pBlue =
                list.findItems(QStringLiteral("blue.bmp"), Qt::MatchExactly).value(0);
            ASSERT_NE(pBlue, nullptr);
            // visualItemRect gives viewport coordinates, which is why the click goes to the
            // viewport and not to the list itself.
            QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier,
                              list.visualItemRect(pBlue).center());
            EXPECT_EQ(list.GetSelectedName(), QStringLiteral("blue.bmp"));

            // Keyboard: from the list back to the number box, 7, back to Apply, Space.
            list.setFocus();
            // The two Backtab steps fix the backward tab order as list, then number box, then
            // Apply; each focus assertion fails if that order changes.
            QTest::keyClick(&list, Qt::Key_Backtab);
            ASSERT_EQ(QApplication::focusWidget(), &dlg.GetImageIDEdit());
            QTest::keyClicks(&dlg.GetImageIDEdit(), QStringLiteral("7"));
            QTest::keyClick(&dlg.GetImageIDEdit(), Qt::Key_Backtab);
            auto* pApply = qobject_cast<QPushButton*>(dlg.GetDlgItem(CThumbnailDLG::IDC_APPLY));
            ASSERT_EQ(QApplication::focusWidget(), pApply);
            QTest::keyClick(pApply, Qt::Key_Space);
            // Apply is disabled as soon as the download starts, and the number typed as 7 is
            // already stored as the three-digit "007".
            EXPECT_FALSE(pApply->isEnabled());
            EXPECT_EQ(g_ImageSelection.m_strImageID, QStringLiteral("007"));

            // The panel downloads and stores while this dialog's loop runs,
            // then Apply comes back.
            EXPECT_TRUE(QTest::qWaitFor([pApply] { return pApply->isEnabled(); }, 60000));
            bDriven = true;
            // IDOK closes the dialog and returns control to ApplyWithImage.
            QTest::mouseClick(dlg.GetDlgItem(IDOK), Qt::LeftButton);
        });
    ApplyWithImage();
    // An ASSERT inside the lambda only leaves the lambda, so bDriven is what shows the whole
    // sequence ran.
    ASSERT_TRUE(bDriven);
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join('|').toStdString();

    const std::optional<std::vector<std::uint8_t>> slot = m_sim.Slot(7);
    ASSERT_TRUE(slot.has_value());
    // The 200x150 blue picture reaches the slot at panel size: 128*128 pixels of RGB565 blue.
    EXPECT_TRUE(*slot == SolidBlock(128 * 128, 0x001F)) << "the blue picture, 128x128";
    const SimState state = m_sim.State();
    ASSERT_FALSE(state.vecRecords.empty());
    // The store command is the last record and names slot "007".
    EXPECT_EQ(state.vecRecords.back().chOpcode, 'S');
    EXPECT_EQ(state.vecRecords.back().strPayload, "007");
    // The choice was taken and emptied; the folder stays for the next opening.
    EXPECT_EQ(g_ImageSelection.m_strFile, QString());
    EXPECT_EQ(g_ImageSelection.m_strImageID, QString());
    EXPECT_EQ(g_ImageSelection.m_strFolder, strFolder);

    // Opened again: the folder of that Apply, listed at once.
    bool bReopened = false;
    WhenThumbnailDialogShown(
        [&](CThumbnailDLG& dlg)
        {
            bReopened = true;
            EXPECT_EQ(dlg.GetThumbs().count(), 2);
            EXPECT_EQ(qobject_cast<QLineEdit*>(dlg.GetDlgItem(CThumbnailDLG::IDC_FOLDER))->text(),
                      strFolder);
            // Escape closes the dialog without applying anything.
            QTest::keyClick(&dlg, Qt::Key_Escape);
        });
    ApplyWithImage();
    EXPECT_TRUE(bReopened);
}

TEST_F(DownloadPath, TheLoadCommandOpensTheDialogForThisPanel)
{
    int nRuns = 0;
    // The runner replaces the dialog's modal run: it inspects the dialog and returns IDCANCEL
    // without showing it, so OnLoad returns at once.
    ModalRunner previous = SetModalRunner(
        [&](CDialog& dialog)
        {
            ++nRuns;
            auto* pDlg = qobject_cast<CThumbnailDLG*>(&dialog);
            EXPECT_NE(pDlg, nullptr);
            if (pDlg)
            {
                EXPECT_EQ(pDlg->m_nDeviceType, DEVICE_128X128);
                EXPECT_EQ(pDlg->parentWidget(), m_pPanel.get());
                EXPECT_TRUE(pDlg->isWindow());
            }
            return IDCANCEL;
        });
    m_pPanel->OnLoad();
    // The previous runner is restored before the count is checked, so later tests run dialogs
    // normally.
    SetModalRunner(std::move(previous));
    EXPECT_EQ(nRuns, 1);
}
// A 96x64 module with device id 9: the dialog takes the numbers of that panel
// (up to 40), and what it applies reaches that module at that size.
class DownloadPathSmallPanel : public DownloadPath
{
protected:
    void SetUp() override
    {
        m_strModel = "KD-7702";
        m_byId = 9;
        DownloadPath::SetUp();
    }
};

TEST_F(DownloadPathSmallPanel, TheNumbersOfThePanelAreTakenAndThePictureFitsIt)
{
    const QString strFolder = m_dir.filePath(QStringLiteral("pictures"));
    ASSERT_TRUE(QDir().mkpath(strFolder));
    ASSERT_TRUE(WriteBmp(strFolder + "/green.bmp", SolidPicture(300, 20, Qt::green)));
    AnswerFolderDialogWith(strFolder);

    bool bDriven = false;
    WhenThumbnailDialogShown(
        [&](CThumbnailDLG& dlg)
        {
            EXPECT_EQ(dlg.m_nDeviceType, DEVICE_96X64);
            QTest::mouseClick(dlg.GetDlgItem(CThumbnailDLG::IDC_BROWSER), Qt::LeftButton);
            ASSERT_EQ(dlg.GetThumbs().count(), 1);
            auto* pApply = qobject_cast<QPushButton*>(dlg.GetDlgItem(CThumbnailDLG::IDC_APPLY));
            struct Row
            {
                const char* pszNumber;
                bool bTaken;
            };
            for (const Row& row : {Row{"41", false}, Row{"16", true}, Row{"40", true}})
            {
                SCOPED_TRACE(row.pszNumber);
                m_boxes.clear();
                // The record count is taken before Apply, so later checks see only the records
                // this press sent.
                const std::size_t nRecords = m_sim.State().vecRecords.size();
                QTest::mouseClick(&dlg.GetImageIDEdit(), Qt::LeftButton);
                QTest::keyClicks(&dlg.GetImageIDEdit(), QString::fromLatin1(row.pszNumber));
                QTest::mouseClick(pApply, Qt::LeftButton);
                if (!row.bTaken)
                {
                    // 41 is refused with this exact text, and Apply stays enabled.
                    EXPECT_EQ(m_boxes, QStringList{QStringLiteral(
                                           "ImageID supports for 96x64 OLED type should less "
                                           "than 40")});
                    EXPECT_TRUE(pApply->isEnabled());
                    // Pending events are processed so that any send Apply queued would already
                    // show in the records.
                    QCoreApplication::processEvents();
                    EXPECT_EQ(m_sim.State().vecRecords.size(), nRecords) << "nothing sent";
                    continue;
                }
                ASSERT_TRUE(m_boxes.isEmpty()) << m_boxes.join('|').toStdString();
                ASSERT_TRUE(QTest::qWaitFor([pApply] { return pApply->isEnabled(); }, 60000));
                // At least three new records are awaited, and each one must carry device id 9.
                ASSERT_TRUE(m_sim.WaitFor([&](const SimState& state)
                                          { return state.vecRecords.size() >= nRecords + 3; },
                                          60s));
                const SimState state = m_sim.State();
                for (std::size_t i = nRecords; i < state.vecRecords.size(); ++i)
                    EXPECT_EQ(state.vecRecords[i].nId, 9) << "addressed to the connected id";
                const auto slot = m_sim.Slot(std::atoi(row.pszNumber));
                ASSERT_TRUE(slot.has_value());
                // The 300x20 green picture arrives as a full 96x64 block of RGB565 green.
                EXPECT_TRUE(*slot == SolidBlock(96 * 64, 0x07E0)) << "the green picture, 96x64";
            }
            bDriven = true;
            QTest::mouseClick(dlg.GetDlgItem(IDOK), Qt::LeftButton);
        });
    ApplyWithImage();
    EXPECT_TRUE(bDriven);
}

// The malformed-picture corpus, each file chosen in the thumbnail dialog and
// applied in turn: a picture the reader refuses gets a message with its reason
// and puts nothing on the wire; one it loads is stored.
TEST_F(DownloadPath, EachFileOfTheMalformedCorpusIsSentOrRefusedAsItsTableSays)
{
    const QString strFolder = m_dir.filePath(QStringLiteral("corpus"));
    ASSERT_TRUE(QDir().mkpath(strFolder));
    std::vector<MalformedCase> cases = ReadMalformedCorpus();
    // The count must be at least 30, so a truncated corpus table cannot pass unnoticed.
    ASSERT_GE(cases.size(), 30u);
    for (const MalformedCase& c : cases)
        ASSERT_TRUE(QFile::copy(QString::fromStdString(MalformedCorpusDir() + "/" + c.strName),
                                strFolder + "/" + QString::fromStdString(c.strName)));
    // A file without read permission (root reads it whatever its mode).
    ASSERT_TRUE(QFile::copy(QString::fromStdString(MalformedCorpusDir() + "/good-24bit.bmp"),
                            strFolder + "/locked.bmp"));
    // Empty permissions remove every access bit. The expected outcome depends on geteuid, because
    // root can read the file anyway; the third field of the case is left empty.
    ASSERT_TRUE(QFile::setPermissions(strFolder + "/locked.bmp", {}));
    cases.push_back({"locked.bmp",
                     geteuid() == 0 ? "loads 4x3" : "refused: cannot be opened: Permission denied",
                     ""});

    AnswerFolderDialogWith(strFolder);
    bool bDriven = false;
    WhenThumbnailDialogShown(
        [&](CThumbnailDLG& dlg)
        {
            QTest::mouseClick(dlg.GetDlgItem(CThumbnailDLG::IDC_BROWSER), Qt::LeftButton);
            CThumbsListCtrl& list = dlg.GetThumbs();
            // The list must hold every corpus file plus locked.bmp, one item for each case.
            ASSERT_EQ(list.count(), static_cast<int>(cases.size()));
            auto* pApply = qobject_cast<QPushButton*>(dlg.GetDlgItem(CThumbnailDLG::IDC_APPLY));
            int nNumber = 0;
            for (const MalformedCase& c : cases)
            {
                SCOPED_TRACE(c.strName);
                QListWidgetItem* pItem =
                    list.findItems(QString::fromStdString(c.strName), Qt::MatchExactly).value(0);
                ASSERT_NE(pItem, nullptr);
                // Scrolling first keeps the item's rectangle inside the viewport, so the click
                // lands on that item.
                list.scrollToItem(pItem);
                QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier,
                                  list.visualItemRect(pItem).center());
                ASSERT_EQ(list.GetSelectedName(), QString::fromStdString(c.strName));
                // The number cycles 1, 2, … 15 and then back to 1: 14 % 15 + 1 = 15, and 15 % 15 +
                // 1 = 1.
                nNumber = nNumber % 15 + 1; // the 128x128 panel's numbers
                QTest::keyClicks(&dlg.GetImageIDEdit(), QString::number(nNumber));

                m_boxes.clear();
                const std::size_t nRecords = m_sim.State().vecRecords.size();
                QTest::mouseClick(pApply, Qt::LeftButton);
                // Apply comes back whether the picture was refused or sent, so waiting here comes
                // before either check.
                ASSERT_TRUE(QTest::qWaitFor([pApply] { return pApply->isEnabled(); }, 60000));

                // The download reads through the picture library: its outcome,
                // not the bitmap reader's alone (the layouts it refuses are read).
                const std::string strPath =
                    QFile::encodeName(strFolder).toStdString() + "/" + c.strName;
                CPictureFile file;
                CPixelBitmap probe;
                CRgbPicture decoded;
                PictureForm form = PictureForm::Bitmap;
                std::optional<CPictureRefusal> refusal;
                // Open's result is negated, so the file counts as opened when Open returns zero or
                // false.
                const bool bOpened = !file.Open(strPath);
                if (bOpened)
                    refusal = ReadPictureFile(file, probe, decoded, form);
                // A file that fails to open takes its expected outcome from the table's reader
                // column. Otherwise the outcome is the library's refusal, prefixed with "refused:
                // ", or "loads".
                const std::string strOutcome = !bOpened  ? c.strReader
                                               : refusal ? "refused: " + refusal->Words()
                                                         : "loads";
                // rfind at position 0 is a prefix test, and substr(9) drops the nine characters of
                // "refused: " to leave only the reason.
                if (strOutcome.rfind("refused: ", 0) == 0)
                {
                    const QString strReason = QString::fromStdString(strOutcome.substr(9));
                    EXPECT_EQ(m_boxes,
                              QStringList{QStringLiteral("The picture %1/%2 cannot be sent: %3.")
                                              .arg(strFolder, QString::fromStdString(c.strName),
                                                   strReason)});
                    EXPECT_EQ(m_sim.State().vecRecords.size(), nRecords) << "nothing sent";
                }
                else
                {
                    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join('|').toStdString();
                    // Header, block and store; the block of the whole panel.
                    ASSERT_TRUE(m_sim.WaitFor([&](const SimState& state)
                                              { return state.vecRecords.size() >= nRecords + 3; },
                                              60s));
                    const SimState state = m_sim.State();
                    // There must be exactly three new records: 'G', then a block of 128*128*2 =
                    // 32768 bytes, then 'S' with the number padded to three digits, for example 5
                    // as "005".
                    ASSERT_EQ(state.vecRecords.size(), nRecords + 3);
                    EXPECT_EQ(state.vecRecords[nRecords].chOpcode, 'G');
                    EXPECT_EQ(state.vecRecords[nRecords + 1].nBytes, 128u * 128u * 2u);
                    EXPECT_EQ(state.vecRecords[nRecords + 2].chOpcode, 'S');
                    EXPECT_EQ(state.vecRecords[nRecords + 2].strPayload,
                              QStringLiteral("%1").arg(nNumber, 3, 10, QChar('0')).toStdString());
                    // No bytes may have been dropped on the way to the module.
                    EXPECT_EQ(state.nDropped, 0u);
                }
            }
            bDriven = true;
            // OK closes the dialog after the last case.
            QTest::mouseClick(dlg.GetDlgItem(IDOK), Qt::LeftButton);
        });
    ApplyWithImage();
    EXPECT_TRUE(bDriven);
}
} // namespace
