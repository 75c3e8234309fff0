// The COM port setup dialog (template 133) and the control panel's "Setup"
// command: the list position it hands back, the result it ends with, and the
// port the command opens from them.
#include "app/SetupCOMDLG.h"

#include "PanelTestKit.h"
#include "platform/ports.h"
#include "platform/trace.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace
{
// The editable port list of a setup dialog; the qobject_cast yields null if the control is not a
// combo box.
QComboBox* PortCombo(CDialog& dlg)
{
    return qobject_cast<QComboBox*>(dlg.GetDlgItem(CSetupCOMDLG::IDC_PORT));
}

// Clicks a dialog button as the user would, so its click handlers run.
void Press(CDialog& dlg, int nID)
{
    qobject_cast<QAbstractButton*>(dlg.GetDlgItem(nID))->click();
}

// Shows the running dialog as the active window and checks where the focus is.
void ActivateAndExpectFocus(CDialog& dlg, QWidget* pExpected)
{
    dlg.activateWindow();
    // The focus checks only mean anything once the dialog is the active window; the ASSERT stops
    // the answer here if it never becomes active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    EXPECT_EQ(QApplication::focusWidget(), pExpected);
}

TEST(SetupCOMDLG, TheTemplate)
{
    CSetupCOMDLG dlg;
    dlg.EnsureInitDialog();
    EXPECT_EQ(int(CSetupCOMDLG::IDD), 133);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("COM Port Setup Dialog"));
    // Size is given in dialog units and converted by the dialog's own DialogUnits, so the check
    // holds at any font metrics.
    EXPECT_EQ(dlg.size(), dlg.DialogUnits().Size(116, 112));
    // GetPortIndex stays NO_PORT until a port position is taken.
    EXPECT_EQ(dlg.GetPortIndex(), CSetupCOMDLG::NO_PORT) << "nothing taken before OK";

    struct Row
    {
        int nID;
        const char* pszKind;
        const char* pszText;
        int x, y, cx, cy; // cy 0: a closed combo box, one line high
        bool bEnabled;
    };
    const Row rows[] = {
        {IDOK, "QPushButton", "OK", 7, 91, 50, 14, true},
        {IDCANCEL, "QPushButton", "Cancel", 59, 91, 50, 14, true},
        {CSetupCOMDLG::IDC_PORT, "QComboBox", "COM1", 52, 17, 53, 0, true},
        {CSetupCOMDLG::IDC_BAUD_RATE, "QLineEdit", "115200", 52, 37, 53, 12, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.nID);
        QWidget* pControl = dlg.GetDlgItem(row.nID);
        ASSERT_NE(pControl, nullptr);
        EXPECT_TRUE(pControl->inherits(row.pszKind));
        // A combo box shows its entry through currentText; the other controls are read through
        // their "text" property.
        const QString strText = qobject_cast<QComboBox*>(pControl)
                                    ? qobject_cast<QComboBox*>(pControl)->currentText()
                                    : pControl->property("text").toString();
        EXPECT_EQ(strText, QString(row.pszText));
        const QRect rc = dlg.DialogUnits().Rect(row.x, row.y, row.cx, row.cy);
        EXPECT_EQ(pControl->pos(), rc.topLeft());
        EXPECT_EQ(pControl->width(), rc.width());
        // A closed combo box is one line high whatever the template says, so its height is
        // compared only when cy is nonzero.
        if (row.cy)
        {
            EXPECT_EQ(pControl->height(), rc.height());
        }
        // Only the baud rate field is disabled: the rate is shown but cannot be edited.
        EXPECT_EQ(pControl->isEnabled(), row.bEnabled);
    }
    // OK is the default button, which is why Enter in the port field ends the dialog with IDOK.
    EXPECT_TRUE(qobject_cast<QPushButton*>(dlg.GetDlgItem(IDOK))->isDefault());

    QComboBox* pPorts = PortCombo(dlg);
    // Ten entries, COM1 to COM10: position i names COM(i+1). Editable, so the text cases below can
    // type a name.
    ASSERT_EQ(pPorts->count(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(pPorts->itemText(i), QStringLiteral("COM%1").arg(i + 1));
    EXPECT_EQ(pPorts->currentIndex(), 0);
    EXPECT_TRUE(pPorts->isEditable());

    QStringList labels;
    for (const QLabel* pLabel : dlg.findChildren<QLabel*>())
        labels << pLabel->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("COM Port:")));
    EXPECT_TRUE(labels.contains(QStringLiteral("BaudRate:")));
}

// Each way of ending the dialog, in its own modal loop.
TEST(SetupCOMDLG, HowItEndsAndThePositionItHandsBack)
{
    struct Row
    {
        const char* pszName;
        std::function<void(CSetupCOMDLG&)> fnUser;
        int nResult;
        // GetPortIndex is compared only when the dialog ended with IDOK.
        int nIndex; // checked after OK only
    };
    const Row rows[] = {
        {"OK untouched", [](CSetupCOMDLG& dlg) { Press(dlg, IDOK); }, IDOK, 0},
        {"COM10 chosen with the keys, then OK",
         [](CSetupCOMDLG& dlg)
         {
             for (int i = 0; i < 12; ++i) // past the end stays on the last
                 QTest::keyClick(PortCombo(dlg)->lineEdit(), Qt::Key_Down);
             // The position is taken when the selection changes, so it is already 9 before OK is
             // pressed.
             EXPECT_EQ(dlg.GetPortIndex(), 9) << "taken at the selection change";
             Press(dlg, IDOK);
         },
         IDOK, 9},
        {"COM4 chosen, Enter in the field",
         [](CSetupCOMDLG& dlg)
         {
             PortCombo(dlg)->setCurrentIndex(3);
             // Return in the editable field ends the dialog through the default button.
             QTest::keyClick(PortCombo(dlg)->lineEdit(), Qt::Key_Return);
         },
         IDOK, 3},
        {"text naming no entry is not read",
         [](CSetupCOMDLG& dlg)
         {
             // Position 1 is selected first; the typed path names no entry, so position 1 is what
             // the dialog hands back.
             PortCombo(dlg)->setCurrentIndex(1);
             PortCombo(dlg)->lineEdit()->clear();
             QTest::keyClicks(PortCombo(dlg)->lineEdit(), QStringLiteral("/dev/ttyUSB0"));
             QTest::keyClick(PortCombo(dlg)->lineEdit(), Qt::Key_Return);
         },
         IDOK, 1},
        {"text naming an entry selects it",
         [](CSetupCOMDLG& dlg)
         {
             // Typing an entry's name selects that entry: COM7 is position 6.
             PortCombo(dlg)->lineEdit()->clear();
             QTest::keyClicks(PortCombo(dlg)->lineEdit(), QStringLiteral("COM7"));
             QTest::keyClick(PortCombo(dlg)->lineEdit(), Qt::Key_Return);
         },
         IDOK, 6},
        {"Cancel", [](CSetupCOMDLG& dlg) { Press(dlg, IDCANCEL); }, IDIGNORE, 0},
        // The keyboard starts on OK, the first tab stop; Enter presses the
        // button that has the focus, and OK while the focus is elsewhere.
        {"Enter at once",
         [](CSetupCOMDLG& dlg)
         {
             // OK has the focus as the first tab stop, so Enter presses it.
             ActivateAndExpectFocus(dlg, dlg.GetDlgItem(IDOK));
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
         },
         IDOK, 0},
        {"Tab to Cancel, Enter",
         [](CSetupCOMDLG& dlg)
         {
             ActivateAndExpectFocus(dlg, dlg.GetDlgItem(IDOK));
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
             // One Tab moves the focus from OK to Cancel, and Enter there presses Cancel.
             ASSERT_EQ(QApplication::focusWidget(), dlg.GetDlgItem(IDCANCEL));
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
         },
         IDIGNORE, 0},
        {"past Cancel to the list, COM3, Enter",
         [](CSetupCOMDLG& dlg)
         {
             ActivateAndExpectFocus(dlg, dlg.GetDlgItem(IDOK));
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
             // The second Tab passes Cancel and reaches the port list, where Enter falls to the
             // default button OK.
             ASSERT_EQ(QApplication::focusWidget(), PortCombo(dlg));
             PortCombo(dlg)->setCurrentIndex(2);
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
         },
         IDOK, 2},
        {"Escape", [](CSetupCOMDLG& dlg) { QTest::keyClick(&dlg, Qt::Key_Escape); }, IDIGNORE, 0},
        {"the close box", [](CSetupCOMDLG& dlg) { dlg.close(); }, IDIGNORE, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.pszName);
        CSetupCOMDLG dlg;
        // A zero-delay timer runs the user's actions inside DoModal's own loop. If those actions
        // leave the dialog open, the fallback ends it with 99, which matches no row, so the case
        // fails instead of hanging.
        QTimer::singleShot(0, &dlg,
                           [&dlg, &row]
                           {
                               row.fnUser(dlg);
                               // Still open: end it otherwise, so the test goes on.
                               QTimer::singleShot(0, &dlg, [&dlg] { dlg.EndDialog(99); });
                           });
        EXPECT_EQ(dlg.DoModal(), row.nResult);
        if (row.nResult == IDOK)
        {
            EXPECT_EQ(dlg.GetPortIndex(), row.nIndex);
        }
    }
}

// Every CSetupCOMDLG that runs gets this answer in place of a user: the
// dialog is initialised, the answer acts on it and returns its result.
class CSetupAnswer
{
public:
    // Installs a modal runner for as long as this object lives. Each setup dialog is initialised,
    // counted and handed to the answer, whose return value stands for the dialog's result.
    explicit CSetupAnswer(std::function<int(CSetupCOMDLG&)> fnAnswer)
    {
        // The runner that was installed before is kept and restored by the destructor, so answers
        // nest and undo in reverse order.
        m_previous = SetModalRunner(
            [this, fnAnswer](CDialog& dialog)
            {
                auto* pSetup = qobject_cast<CSetupCOMDLG*>(&dialog);
                // A dialog that is not a setup dialog gets -1 and is not counted.
                if (!pSetup)
                    return -1;
                ++m_nRuns;
                // Initialising first builds the controls that the answer reads and clicks.
                dialog.EnsureInitDialog();
                return fnAnswer(*pSetup);
            });
    }
    ~CSetupAnswer() { SetModalRunner(std::move(m_previous)); }
    // Not copyable: the runner captures this, so a copy would leave the runner counting into the
    // original object.
    CSetupAnswer(const CSetupAnswer&) = delete;
    CSetupAnswer& operator=(const CSetupAnswer&) = delete;
    int m_nRuns = 0;

private:
    ModalRunner m_previous;
};

// The user's choice, then a press of OK.
std::function<int(CSetupCOMDLG&)> ChooseAndOk(int nIndex)
{
    // Selects a position, presses OK and reports the result the dialog ended with; a position of
    // -1 leaves no selection.
    return [nIndex](CSetupCOMDLG& dlg)
    {
        PortCombo(dlg)->setCurrentIndex(nIndex);
        Press(dlg, IDOK);
        return dlg.result();
    };
}

class SetupCommand : public PanelOnSim
{
};

TEST_F(SetupCommand, OkOpensThePortOfTheChosenPosition)
{
    struct Row
    {
        int nIndex;
        int nCom;
    };
    // Position 0 maps to COM1 and position 9 to COM10, the first and last entries.
    for (const Row& row : {Row{0, 1}, Row{9, 10}})
    {
        SCOPED_TRACE(row.nCom);
        CSimModule sim;
        ASSERT_TRUE(StartModule(sim, "KD-7705"));
        // Ties COMn to the simulated module's terminal, so the command's open of that name reaches
        // this module.
        ASSERT_TRUE(RegisterPort(row.nCom, sim.SlavePath()));
        OpenPanel();
        CSetupAnswer answer(ChooseAndOk(row.nIndex));
        // OnCommand returns true for ID_SETUP, since the control panel handles that command.
        EXPECT_TRUE(m_pDlg->OnCommand(CMainDlg::ID_SETUP));
        EXPECT_EQ(answer.m_nRuns, 1);
        EXPECT_EQ(m_pDlg->Protocol().GetPort(), "COM" + std::to_string(row.nCom));
        EXPECT_TRUE(m_pDlg->IsPortOpen());
        EXPECT_FALSE(m_pDlg->IsConnected()) << "opening a port is not connecting";
        // The module has received no frame: choosing a port only opens it.
        EXPECT_EQ(sim.FrameCount(), 0u) << "the setup sends nothing";

        // The port is the module's: a hidden sender's header reaches it.
        Click(CMainDlg::IDC_SEND_CMD_ONLY);
        // The hidden sender proves the opened handle is the module's, because its frame arrives
        // there.
        ASSERT_TRUE(WaitForFrames(sim, 1));
        EXPECT_EQ(sim.State().vecRecords.at(0).chOpcode, 'G');
        // Frees the name so the next row can register its own module.
        UnregisterPort(row.nCom, sim.SlavePath());
    }
}

TEST_F(SetupCommand, AnythingButOkWithAPortOpensNothing)
{
    struct Row
    {
        const char* pszName;
        std::function<int(CSetupCOMDLG&)> fnAnswer;
        // The expected trace line, if any, for each way the dialog can end without a port.
        const char* pszTrace; // nullptr: none of the command's own
    };
    const Row rows[] = {
        {"Cancel",
         [](CSetupCOMDLG& dlg)
         {
             Press(dlg, IDCANCEL);
             return dlg.result();
         },
         nullptr},
        {"Escape",
         [](CSetupCOMDLG& dlg)
         {
             QTest::keyClick(&dlg, Qt::Key_Escape);
             return dlg.result();
         },
         nullptr},
        {"a run that failed", [](CSetupCOMDLG&) { return -1; },
         "CMainDlg::OnSetup - the setup dialog ended with -1: no port opened\n"},
        {"OK with no selection", ChooseAndOk(-1), "CMainDlg::OnSetup - no port chosen\n"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.pszName);
        // A fresh panel for each row, so no port is left open from the one before.
        OpenPanel();
        // Capture starts after OpenPanel, so only the setup command's own traces are seen.
        CTraceCapture traces;
        CSetupAnswer answer(row.fnAnswer);
        m_pDlg->OnSetup();
        EXPECT_EQ(answer.m_nRuns, 1);
        EXPECT_EQ(m_pDlg->Protocol().GetPort(), "");
        EXPECT_FALSE(m_pDlg->IsPortOpen());
        // No open was even tried, so the failure trace must be absent.
        EXPECT_FALSE(traces.Contains("Unable to open COM-port"));
        if (row.pszTrace)
        {
            EXPECT_TRUE(traces.Contains(row.pszTrace));
        }
        else
        {
            // Cancel and Escape end quietly: the command writes no trace line at all.
            EXPECT_TRUE(traces.Lines().empty());
        }
    }
}

// Connected to one module, Setup names another port: the open fails and the
// connected port keeps its handle for the next transaction, whose re-open
// then takes the new name.
TEST_F(SetupCommand, AnOpenPortKeepsItsHandleUntilTheNextReopen)
{
    CSimModule first, second;
    ASSERT_TRUE(StartModule(first, "KD-7705"));
    ASSERT_TRUE(StartModule(second, "KD-7705"));
    // Only COM3 names the second module; the first one is reached through its terminal path.
    ASSERT_TRUE(RegisterPort(3, second.SlavePath()));
    OpenPanel();
    Connect(first.SlavePath());
    ASSERT_TRUE(m_pDlg->IsConnected());

    CTraceCapture traces;
    // Position 2 is COM3.
    CSetupAnswer answer(ChooseAndOk(2));
    m_pDlg->OnCommand(CMainDlg::ID_SETUP);
    // The open fails because a port is already open, yet the name becomes COM3 and the old handle
    // stays open.
    EXPECT_TRUE(traces.Contains("CSerial::Open - Port already opened\n"));
    EXPECT_TRUE(traces.Contains("Unable to open COM-port"));
    EXPECT_EQ(m_pDlg->Protocol().GetPort(), "COM3");
    EXPECT_TRUE(m_pDlg->IsPortOpen());

    // The ON apply still goes out through the first module's handle; the OFF apply comes after the
    // re-open and goes to the second module.
    m_pDlg->CheckCommandRadio(CMainDlg::IDC_RADIO_ON);
    Click(CMainDlg::IDC_APPLY); // on the handle still open: the first module
    m_pDlg->CheckCommandRadio(CMainDlg::IDC_RADIO_OFF);
    Click(CMainDlg::IDC_APPLY); // after the re-open under COM3: the second
    ASSERT_TRUE(WaitForFrames(first, 2));
    ASSERT_TRUE(WaitForFrames(second, 1));
    EXPECT_EQ(first.State().vecRecords.back().strPayload, "1");
    EXPECT_EQ(second.State().vecRecords.back().strPayload, "0");
    // Two frames at the first module and one at the second: the OFF apply never reached the first.
    EXPECT_EQ(first.FrameCount(), 2u);
    EXPECT_EQ(second.FrameCount(), 1u);
    UnregisterPort(3, second.SlavePath());
}

TEST_F(SetupCommand, TheDialogIsOwnedByTheControlPanel)
{
    OpenPanel();
    QWidget* pParent = nullptr;
    bool bWindow = false;
    CSetupAnswer answer(
        [&](CSetupCOMDLG& dlg)
        {
            pParent = dlg.parentWidget();
            bWindow = dlg.isWindow();
            // IDIGNORE ends the run without opening a port; only the parent and window state are
            // recorded.
            return IDIGNORE;
        });
    m_pDlg->OnSetup();
    EXPECT_EQ(answer.m_nRuns, 1);
    // The dialog's parent is the control panel itself.
    EXPECT_EQ(pParent, m_pDlg.get()) << "it opens over the control panel and stays with it";
    EXPECT_TRUE(bWindow) << "a window of its own, not a child control";
}

TEST_F(SetupCommand, OtherCommandsAreNotTheControlPanels)
{
    OpenPanel();
    CSetupAnswer answer(ChooseAndOk(0));
    // A command ID other than ID_SETUP is not handled: OnCommand returns false and no setup dialog
    // runs.
    EXPECT_FALSE(m_pDlg->OnCommand(32772));
    EXPECT_EQ(answer.m_nRuns, 0);
}
} // namespace
