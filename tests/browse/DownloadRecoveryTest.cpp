// A download that fails, from the user's side: the control panel against the
// simulated module behind a port name that stays while the module goes and
// comes back (as an adapter's by-id name does), the thumbnail dialog worked
// inside its own modal loop. Every attempt ends with Apply enabled and a line
// that says what happened; the retry stores. (The private user folders of this
// program are set up in DownloadPathTest.cpp.)
#include "app/MainDlg.h"
#include "app/ThumbnailDlg.h"

#include "BmpBuilder.h"
#include "Pictures.h"
#include "SimModule.h"
#include "ThumbnailDriver.h"
#include "widgets/MessageBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;

class DownloadRecovery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_ImageSelection = {};
        m_previousBox = SetMessageBoxHandler(
            [this](QWidget*, const QString& strText, UINT)
            {
                m_boxes << strText;
                return IDOK;
            });
        ASSERT_TRUE(StartModule());

        // Reply waits short enough for the silent module's three writes.
        m_pPanel = std::make_unique<CMainDlg>(nullptr, ProtocolTiming{10000, 2000});
        m_pPanel->show();
        qobject_cast<QComboBox*>(m_pPanel->GetDlgItem(CMainDlg::IDC_COM_PORT))
            ->setEditText(QString::fromStdString(Port()));
        qobject_cast<QLineEdit*>(m_pPanel->GetDlgItem(CMainDlg::IDC_DEVICE_ID))
            ->setText(QStringLiteral("1"));
        QTest::mouseClick(m_pPanel->GetDlgItem(CMainDlg::IDC_CONNECT), Qt::LeftButton);
        ASSERT_EQ(Status(), QStringLiteral("** Connected **"));

        // The dialog opens on the folder of the last Apply: this one.
        const QString strFolder = QString::fromStdString(m_dir.Path());
        ASSERT_TRUE(WriteBmp(strFolder + "/red.bmp", SolidPicture(64, 48, Qt::red)));
        g_ImageSelection.m_strFolder = strFolder;
    }
    void TearDown() override
    {
        SetMessageBoxHandler(std::move(m_previousBox));
        m_pPanel.reset();
        m_sim.Stop();
        g_ImageSelection = {};
    }

    // The module, started afresh and plugged in behind the port's name.
    bool StartModule()
    {
        SimConfig config;
        config.strModel = "KD-7705";
        config.fnLog = [](const std::string&) {};
        if (!m_sim.Start(config))
            return false;
        const std::string strNew = Port() + ".new";
        return ::symlink(m_sim.SlavePath().c_str(), strNew.c_str()) == 0 &&
               ::rename(strNew.c_str(), Port().c_str()) == 0;
    }
    std::string Port() const { return m_dir.Path() + "/usb-adapter"; }
    QString Status() const
    {
        return qobject_cast<QLabel*>(m_pPanel->GetDlgItem(CMainDlg::IDC_STATUS))->text();
    }
    bool AwaitStatus(const char* pszStatus)
    {
        return QTest::qWaitFor([&] { return Status() == QString(pszStatus); }, 60000);
    }
    void ApplyWithImage()
    {
        QTest::mouseClick(m_pPanel->GetDlgItem(CMainDlg::IDC_RADIO_IMAGE), Qt::LeftButton);
        QTest::mouseClick(m_pPanel->GetDlgItem(CMainDlg::IDC_APPLY), Qt::LeftButton);
    }
    // Types the number, presses Apply and waits until Apply is back.
    static bool ApplyNumber(CThumbnailDLG& dlg, const QString& strNumber)
    {
        QTest::mouseClick(&dlg.GetImageIDEdit(), Qt::LeftButton);
        QTest::keyClicks(&dlg.GetImageIDEdit(), strNumber);
        QWidget* pApply = dlg.GetDlgItem(CThumbnailDLG::IDC_APPLY);
        QTest::mouseClick(pApply, Qt::LeftButton);
        return QTest::qWaitFor([pApply] { return pApply->isEnabled(); }, 60000);
    }
    static QCheckBox* ShowStored(CThumbnailDLG& dlg)
    {
        return qobject_cast<QCheckBox*>(dlg.GetDlgItem(CThumbnailDLG::IDC_SHOW_STORED));
    }

    CTempDir m_dir;
    CSimModule m_sim;
    std::unique_ptr<CMainDlg> m_pPanel;
    QStringList m_boxes;
    MessageBoxHandler m_previousBox;
};

// The module pulled while the thumbnail dialog is open: Apply comes back with
// the reason on the outcome line, and once the panel has reconnected by
// itself the retry stores the picture (and shows it, when chosen).
TEST_F(DownloadRecovery, ThePortLostUnderTheDialogThenBackAndTheRetryStores)
{
    bool bDriven = false;
    WhenThumbnailDialogShown(
        [&](CThumbnailDLG& dlg)
        {
            ASSERT_EQ(dlg.GetThumbs().GetSelectedName(), QStringLiteral("red.bmp"));
            ASSERT_FALSE(ShowStored(dlg)->isChecked()) << "a download only stores, unless chosen";

            m_sim.Stop();
            ASSERT_TRUE(AwaitStatus("** COM Failed **"));
            ASSERT_TRUE(ApplyNumber(dlg, QStringLiteral("3"))) << "Apply came back";
            EXPECT_EQ(dlg.GetOutcome(),
                      QString::fromStdString("Slot 3 not stored: " + Port() +
                                             " went away; Apply again once it is back"));
            EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join('|').toStdString();

            ASSERT_TRUE(StartModule());
            ASSERT_TRUE(AwaitStatus("** Connected **"));
            QTest::mouseClick(ShowStored(dlg), Qt::LeftButton);
            ASSERT_TRUE(ShowStored(dlg)->isChecked());
            ASSERT_TRUE(ApplyNumber(dlg, QStringLiteral("3")));
            EXPECT_EQ(dlg.GetOutcome(), QStringLiteral("Stored red.bmp in slot 3 (128x128, "
                                                       "stretch); shown on the panel"));
            // Kept for the next run: the next test starts with it off again.
            QTest::mouseClick(ShowStored(dlg), Qt::LeftButton);
            bDriven = true;
            QTest::mouseClick(dlg.GetDlgItem(IDOK), Qt::LeftButton);
        });
    ApplyWithImage();
    ASSERT_TRUE(bDriven);
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join('|').toStdString();

    // The module that came back: identified, the picture stored, then shown.
    ASSERT_TRUE(m_sim.WaitFor([](const SimState& s) { return s.nShownSlot == 3; }, 30s));
    const std::optional<std::vector<std::uint8_t>> slot = m_sim.Slot(3);
    ASSERT_TRUE(slot.has_value());
    ASSERT_EQ(slot->size(), 128u * 128u * 2u);
    for (std::size_t i = 0; i < slot->size(); i += 2)
        ASSERT_TRUE((*slot)[i] == 0xF8 && (*slot)[i + 1] == 0x00) << "red in RGB565 at " << i;
    const SimState state = m_sim.State();
    std::string strSeen;
    for (const SimRecord& rec : state.vecRecords)
        strSeen += rec.nKind == SimRecord::KIND_BLOCK ? '#' : rec.chOpcode;
    ASSERT_EQ(strSeen, "IG#SD");
    EXPECT_EQ(state.vecRecords[3].strPayload, "003");
    EXPECT_EQ(state.vecRecords[4].strPayload, "003");
}

// A module that takes every write and answers none: the store frame goes
// out, but the slot does not count as stored; with its answers back, the
// retry stores.
TEST_F(DownloadRecovery, AModuleThatNeverAnswersDoesNotCountAsStored)
{
    SimFaults silent;
    silent.bSilent = true;
    m_sim.SetFaults(silent);
    bool bDriven = false;
    WhenThumbnailDialogShown(
        [&](CThumbnailDLG& dlg)
        {
            ASSERT_TRUE(ApplyNumber(dlg, QStringLiteral("4")));
            EXPECT_EQ(dlg.GetOutcome(),
                      QString::fromStdString("Slot 4 not stored: the module on " + Port() +
                                             " did not answer the image header; Apply again"));
            EXPECT_TRUE(m_sim.Slot(4).has_value()) << "the store frame went out all the same";

            m_sim.SetFaults({});
            ASSERT_TRUE(ApplyNumber(dlg, QStringLiteral("5")));
            EXPECT_EQ(dlg.GetOutcome(),
                      QStringLiteral("Stored red.bmp in slot 5 (128x128, stretch)"));
            bDriven = true;
            QTest::mouseClick(dlg.GetDlgItem(IDOK), Qt::LeftButton);
        });
    ApplyWithImage();
    ASSERT_TRUE(bDriven);
    EXPECT_EQ(m_sim.ShownSlot(), -1) << "nothing shown unless chosen";
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join('|').toStdString();
}
} // namespace
