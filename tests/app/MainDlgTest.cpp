// The control panel against the simulated module, in-process on a
// pseudo-terminal: the controls of its template, connecting, the commands on
// the wire and the download into the module's slots.
#include "app/MainDlg.h"
#include "app/PanelOptionsRow.h"
#include "app/SlotView.h"
#include "app/ThumbnailDlg.h"

#include "BmpBuilder.h"
#include "PanelTestKit.h"
#include "PtyPair.h"
#include "ScopedUserDirs.h"
#include "SimModule.h"
#include "Unprivileged.h"
#include "UserDirsEnvironment.h"
#include "download/DeviceImage.h"
#include "download/Sha256.h"
#include "download/SlotMap.h"
#include "platform/ports.h"
#include "platform/trace.h"
#include "widgets/CxStatic.h"
#include "widgets/MessageBox.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Another program holding a port: open, with the advisory lock every port
// opener of this system takes.
class CPortHolder
{
public:
    // Opens the path read-write with O_NOCTTY, so a terminal never becomes this process's
    // controlling terminal, and O_NONBLOCK, so the open returns at once instead of waiting on the
    // line. The descriptor is stored even when the open fails; it is then negative.
    explicit CPortHolder(const std::string& strPath)
        : m_fd(::open(strPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
        // LOCK_NB makes flock fail at once instead of waiting when another descriptor holds the
        // lock. The lock belongs to this open file description, so the panel's own open of the
        // same path in this same process still finds it taken. m_bHeld is false when the open or
        // the lock failed.
        m_bHeld = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    }
    // Closing the descriptor drops the flock lock with it, so the port is free again once the
    // holder goes out of scope.
    ~CPortHolder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Copying is deleted, so two holders can never close the same descriptor twice.
    CPortHolder(const CPortHolder&) = delete;
    CPortHolder& operator=(const CPortHolder&) = delete;
    bool IsHeld() const { return m_bHeld; }

private:
    // Negative when the open in the constructor failed; the destructor then closes nothing.
    int m_fd;
    bool m_bHeld = false;
};

// Named events and port maps live in folders of the tests' own.
[[maybe_unused]] const auto* g_userDirs =
    ::testing::AddGlobalTestEnvironment(new CUserDirsEnvironment);

// Test fixture that wraps the PanelOnSim helpers around the fixture's own simulated module, m_sim.
// Helpers such as Connect, Click, Status and PumpUntil come from the base class. Each test first
// starts a module, then opens the panel.
class ControlPanel : public PanelOnSim
{
protected:
    // Declared void because gtest's ASSERT macros can only be used in functions that return void.
    // A module that fails to start is recorded as a fatal failure of the test.
    void StartModule(const std::string& strModel, std::uint8_t byId = 1, SimFaults faults = {})
    {
        ASSERT_TRUE(PanelOnSim::StartModule(m_sim, strModel, byId, faults));
    }

    QComboBox* Combo(int nID) const { return Item<QComboBox>(nID); }
    // The tooltip behind the status text. Failure tests look in it for the reason.
    QString StatusTip() const { return StatusTipShown(); }
    // The line under the status shows the tooltip's reason, cut to its row
    // where it is longer, and the whole reason in its own tooltip.
    void ExpectReasonLineShowsTheTip() const
    {
        // The reason line must carry the same tooltip as the status label, so hovering either one
        // shows the whole reason.
        const QLabel* pLine = Item<QLabel>(CMainDlg::IDC_STATUS_REASON);
        const QString strTip = StatusTip();
        EXPECT_EQ(pLine->toolTip(), Item<QLabel>(CMainDlg::IDC_STATUS)->toolTip());
        QString strShown = pLine->text();
        // When the whole tip fits, the line shows it unchanged and there is nothing more to check.
        if (strShown == strTip)
            return;
        // A cut line ends in U+2026, the single-character ellipsis, not in three dots. Removing it
        // leaves the part that was kept; for a 120-character tip shown as 59 characters plus the
        // ellipsis, those 59 must be the tip's first 59.
        ASSERT_TRUE(strShown.endsWith(QChar(0x2026))) << strShown.toStdString();
        strShown.chop(1);
        // Stops a cut down to a few characters from passing; at least 20 of the reason must stay
        // readable.
        EXPECT_GE(strShown.size(), 20) << "most of it readable";
        EXPECT_TRUE(strTip.startsWith(strShown)) << strShown.toStdString();
    }
    QString Firmware() const { return Item<CxStatic>(CMainDlg::IDC_FIRMWARE)->GetText(); }
    // Checks a command radio through the dialog's own call instead of a mouse click.
    void Check(int nRadio) { m_pDlg->CheckCommandRadio(nRadio); }

    // Copies the simulator's records without those of kind KIND_DROPPED, so indexes such as
    // Frames()[0] and the counts passed to WaitForFrames count only the other records.
    std::vector<SimRecord> Frames() const
    {
        std::vector<SimRecord> vec;
        for (const SimRecord& rec : m_sim.State().vecRecords)
            if (rec.nKind != SimRecord::KIND_DROPPED)
                vec.push_back(rec);
        return vec;
    }
    bool WaitForFrames(std::size_t n) { return PanelOnSim::WaitForFrames(m_sim, n); }
};

// ---- the template ----

struct ControlRow
{
    // Control ID as in the template. x, y, cx and cy are dialog units that DialogUnits() turns
    // into pixels. A cy of 0 means the height is not checked.
    int nID;
    const char* pszKind;
    const char* pszText;
    int x, y, cx, cy;
    bool bVisible;
    bool bEnabled;
};

// Checks each control of the template against its expected class, text, position, size,
// visibility, enabled state and tab order. It then checks the group titles, the labels, the combo
// box contents and the two coloured labels.
TEST_F(ControlPanel, EveryControlOfTheTemplate)
{
    OpenPanel();
    CMainDlg& dlg = *m_pDlg;
    // The template's resource number, which the dialog exposes as IDD.
    EXPECT_EQ(int(CMainDlg::IDD), 102);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Lumivo Image Utility"));
    // The template's 309 x 143, and the line of the status's reason below it.
    EXPECT_EQ(dlg.size(), dlg.DialogUnits().Size(309, 151));
    // Equal minimum and maximum sizes mean the user cannot resize the window.
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize()) << "keeps its template size";
    EXPECT_FALSE(dlg.windowIcon().isNull());

    // Combo boxes: x, y and width as the template; the height is the closed box.
    const ControlRow rows[] = {
        {1, "QPushButton", "OK", 89, 116, 56, 19, true, true},
        {2, "QPushButton", "Cancel", 146, 116, 56, 19, true, true},
        {1001, "QTextEdit", "", 7, 1, 295, 6, false, false},
        {1020, "QComboBox", "10", 185, 51, 53, 0, true, true},
        {1027, "QRadioButton", "IMAGE", 136, 24, 39, 10, true, true},
        {1028, "QRadioButton", "DISPLAY", 136, 38, 46, 10, true, true},
        {1029, "QRadioButton", "BRIGHT", 136, 52, 43, 10, true, true},
        {1030, "QRadioButton", "ON", 136, 66, 27, 10, true, true},
        {1031, "QRadioButton", "OFF", 136, 78, 29, 10, true, true},
        {1022, "QPushButton", "APPLY", 243, 21, 51, 63, true, false},
        {1033, "CNumEdit", "", 185, 36, 53, 14, true, true},
        {1034, "QLineEdit", "", 185, 21, 53, 14, false, true},
        {1035, "QComboBox", "COM1", 55, 20, 59, 0, true, true},
        {1036, "QLineEdit", "115200", 55, 34, 59, 14, true, false},
        {1037, "QPushButton", "Connect", 13, 92, 104, 16, true, true},
        {1038, "QPushButton", "Send Binary File", 232, 113, 70, 10, false, true},
        {1039, "QLabel", "", 13, 78, 103, 12, true, true},
        {1040, "CNumEdit", "1", 55, 49, 59, 14, true, true},
        {1042, "QPushButton", "Get Info", 210, 120, 17, 15, false, false},
        {1050, "CxStatic", "Ver: 1.11", 7, 121, 44, 14, true, true},
        {1048, "QComboBox", "96x64", 55, 64, 59, 0, true, false},
        {1041, "QPushButton", "Send CMD Only", 233, 125, 34, 10, false, true},
        {1045, "QPushButton", "Send File", 269, 125, 33, 10, false, true},
        {1049, "CxStatic", "", 128, 90, 167, 17, true, true},
        // Ours: the status's reason, empty until there is one.
        {CMainDlg::IDC_STATUS_REASON, "QLabel", "", 7, 139, 295, 9, true, true},
    };
    // Visible, enabled controls that take tab focus, in template order. The focus chain is
    // compared against them below.
    std::vector<QWidget*> vecTabStops;
    for (const ControlRow& row : rows)
    {
        SCOPED_TRACE(row.nID);
        QWidget* pControl = dlg.GetDlgItem(row.nID);
        ASSERT_NE(pControl, nullptr);
        // inherits() also accepts subclasses, so a control of a derived class still matches the
        // class name in its row.
        EXPECT_TRUE(pControl->inherits(row.pszKind)) << pControl->metaObject()->className();
        QString strText;
        // Text is read in the way each kind of widget holds it: a combo's current entry, a
        // CxStatic's window text, a text edit's plain text, and otherwise the Qt "text" property,
        // as buttons, labels and line edits have.
        if (auto* pCombo = qobject_cast<QComboBox*>(pControl))
            strText = pCombo->currentText();
        else if (auto* pStatic = qobject_cast<CxStatic*>(pControl))
            strText = pStatic->GetWindowText();
        else if (auto* pEdit = qobject_cast<QTextEdit*>(pControl))
            strText = pEdit->toPlainText();
        else
            strText = pControl->property("text").toString();
        EXPECT_EQ(strText, QString::fromUtf8(row.pszText));
        // With cy 0, rc's height is zero. Only its top left and its width are used for a combo
        // box, whose closed height comes from the style.
        const QRect rc = dlg.DialogUnits().Rect(row.x, row.y, row.cx, row.cy);
        EXPECT_EQ(pControl->pos(), rc.topLeft());
        EXPECT_EQ(pControl->width(), rc.width());
        if (row.cy)
        {
            EXPECT_EQ(pControl->height(), rc.height());
        }
        // isHidden is used instead of isVisible because the dialog itself is not shown here.
        // isVisible would be false for every child, while isHidden reports only controls that were
        // hidden on purpose.
        EXPECT_EQ(!pControl->isHidden(), row.bVisible);
        EXPECT_EQ(pControl->isEnabled(), row.bEnabled);
        if (row.bVisible && row.bEnabled && pControl->focusPolicy() & Qt::TabFocus)
            vecTabStops.push_back(pControl);
    }

    // The tab order is the template order.
    std::vector<QWidget*> vecChain;
    // Walks the focus chain once around, starting after the first tab stop and stopping when the
    // walk returns to it. Widgets that are not tab stops, such as the labels, are left out.
    for (QWidget* p = vecTabStops.front()->nextInFocusChain(); p != vecTabStops.front();
         p = p->nextInFocusChain())
        if (std::find(vecTabStops.begin(), vecTabStops.end(), p) != vecTabStops.end())
            vecChain.push_back(p);
    // The walk started after the first stop, so that stop is put back in front before the two
    // lists are compared.
    vecChain.insert(vecChain.begin(), vecTabStops.front());
    EXPECT_EQ(vecChain, vecTabStops);
    // Of the 25 rows, 12 are visible, enabled and take tab focus.
    EXPECT_EQ(vecTabStops.size(), 12u)
        << "OK, Cancel, brightness, five radios, number, port, Connect, id";

    QStringList groups;
    for (const QGroupBox* pGroup : dlg.findChildren<QGroupBox*>())
        groups << pGroup->title();
    EXPECT_EQ(groups.size(), 2);
    EXPECT_TRUE(groups.contains(QStringLiteral("OLED Control Panel")));
    EXPECT_TRUE(groups.contains(QStringLiteral("COM Setup")));
    QStringList labels;
    for (const QLabel* pLabel : dlg.findChildren<QLabel*>())
        labels << pLabel->text();
    for (const char* psz : {"COM Port:", "Baud Rate:", "Device ID:", "Device TP:"})
        EXPECT_TRUE(labels.contains(QString::fromUtf8(psz))) << psz;

    // Filled as written.
    QComboBox* pPorts = Combo(CMainDlg::IDC_COM_PORT);
    // At least ten entries. More may follow, but the first ten must be COM1 to COM10 in order.
    ASSERT_GE(pPorts->count(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(pPorts->itemText(i), QStringLiteral("COM%1").arg(i + 1));
    EXPECT_TRUE(pPorts->isEditable());
    QComboBox* pTypes = Combo(CMainDlg::IDC_DEVICE_TYPE);
    ASSERT_EQ(pTypes->count(), 4);
    EXPECT_EQ(pTypes->itemText(0), QStringLiteral("96x64"));
    EXPECT_EQ(pTypes->itemText(1), QStringLiteral("96x96"));
    EXPECT_EQ(pTypes->itemText(2), QStringLiteral("128x128"));
    EXPECT_EQ(pTypes->itemText(3), QStringLiteral("un-known type"));
    QComboBox* pBright = Combo(CMainDlg::IDC_BRIGHTNESS);
    ASSERT_EQ(pBright->count(), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(pBright->itemText(i), QString::number(i));
    // The brightness starts at entry 10, the "10" of its template row.
    EXPECT_EQ(pBright->currentIndex(), 10);

    // The loop relies on the five radio IDs being consecutive, 1027 to 1031 in the table above:
    // IMAGE, DISPLAY, BRIGHT, ON, OFF.
    for (int nID = CMainDlg::IDC_RADIO_IMAGE; nID <= CMainDlg::IDC_RADIO_OFF; ++nID)
        EXPECT_FALSE(Item<QRadioButton>(nID)->isChecked()) << nID;
    // No panel type is known before a connect, and the type combo's template text is "96x64".
    EXPECT_EQ(dlg.DeviceType(), DEVICE_UNKNOWN);
    EXPECT_FALSE(dlg.IsConnected());

    // The two labels.
    auto* pFirmware = Item<CxStatic>(CMainDlg::IDC_FIRMWARE);
    // lfWeight 700 is the bold weight of the LOGFONT scale. The colour values are compared as the
    // label stores them.
    EXPECT_EQ(pFirmware->GetTextColor(), 0xFF0000u);
    EXPECT_EQ(pFirmware->GetLogFont().lfWeight, 700);
    EXPECT_EQ(pFirmware->GetLogFont().lfFaceName, QStringLiteral("Arial"));
    EXPECT_TRUE(pFirmware->GetStyle() & WS_BORDER);
    auto* pVersion = Item<CxStatic>(CMainDlg::IDC_VERSION);
    EXPECT_EQ(pVersion->GetTextColor(), 0x143CFAu);
    EXPECT_EQ(pVersion->GetBkColor(), 0xF0FAFFu);
    EXPECT_EQ(pVersion->GetLogFont().lfWeight, 700);
    EXPECT_TRUE(pVersion->GetExStyle() & WS_EX_CLIENTEDGE);
}

// A dark desktop: the palette's button face, behind the firmware line, would
// leave its specified blue unreadable, so the label draws on the light button
// face; on a light desktop it keeps the palette's. The text colours stay.
TEST_F(ControlPanel, TheFirmwareLineStaysReadableOnADarkPalette)
{
    // Puts the application palette back when the test ends, including when an ASSERT returns
    // early, so later tests get the desktop palette.
    struct CPaletteBack
    {
        QPalette previous = QApplication::palette();
        ~CPaletteBack() { QApplication::setPalette(previous); }
    } paletteBack;
    // One dark and one light button face. bLightFace says whether the firmware label is expected
    // to swap in LIGHT_BUTTON_FACE.
    const struct
    {
        const char* pszName;
        QColor button;
        bool bLightFace;
    } rows[] = {{"dark", QColor(0x35, 0x35, 0x35), true},
                {"light", QColor(0xEF, 0xEF, 0xEF), false}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.pszName);
        // Each row starts from the saved palette, so the dark row's colours never carry into the
        // light row.
        QPalette palette = paletteBack.previous;
        palette.setColor(QPalette::Button, row.button);
        // Window is set as well as Button, so every surface of the dialog takes the test colour.
        palette.setColor(QPalette::Window, row.button);
        QApplication::setPalette(palette);
        // A new panel for each row, created under the palette just set.
        OpenPanel();
        const auto* pFirmware = Item<CxStatic>(CMainDlg::IDC_FIRMWARE);
        EXPECT_EQ(pFirmware->GetTextColor(), 0xFF0000u);
        // Checks the premise of each row itself: the dark face really is below READABLE_CONTRAST
        // against the text colour and the light face is not. Without this, the dark row could pass
        // without the label ever swapping its background.
        EXPECT_EQ(ContrastRatio(0xFF0000, FromQColor(row.button)) < READABLE_CONTRAST,
                  row.bLightFace);
        // Dark row: the fixed light face. Light row: the palette's own button colour, converted to
        // the label's colour format.
        EXPECT_EQ(pFirmware->GetBkColor(),
                  row.bLightFace ? LIGHT_BUTTON_FACE : FromQColor(row.button));
        // The colour pair actually used must be readable in both rows.
        EXPECT_GE(ContrastRatio(pFirmware->GetTextColor(), pFirmware->GetBkColor()),
                  READABLE_CONTRAST);
        const auto* pVersion = Item<CxStatic>(CMainDlg::IDC_VERSION);
        EXPECT_EQ(pVersion->GetTextColor(), 0x143CFAu);
        EXPECT_EQ(pVersion->GetBkColor(), 0xF0FAFFu) << "its own background, whatever the palette";
    }
}

TEST_F(ControlPanel, TheSystemMenuItemOpensTheAboutBox)
{
    OpenPanel();
    // The caller owns the returned menu, and the unique_ptr deletes it at the end of the test.
    std::unique_ptr<QMenu> pMenu = m_pDlg->CreateSystemMenu();
    ASSERT_EQ(pMenu->actions().size(), 1);
    EXPECT_EQ(pMenu->actions()[0]->text(), QStringLiteral("&About Lumivo..."));

    QStringList runs;
    // Replaces the way modal dialogs run. The runner records the title and returns IDOK without
    // showing anything, so the about box neither blocks nor appears. The previous runner is put
    // back after the triggers.
    ModalRunner previous = SetModalRunner(
        [&runs](CDialog& dialog)
        {
            runs << dialog.windowTitle();
            return IDOK;
        });
    pMenu->actions()[0]->trigger();
    // A system command other than the about item must not open any dialog, so runs must still hold
    // exactly one title.
    m_pDlg->OnSysCommand(0xF060); // another system command: no box
    SetModalRunner(std::move(previous));
    EXPECT_EQ(runs, QStringList{QStringLiteral("About Lumivo")});
}

TEST_F(ControlPanel, TimerOneSaysTimeOut)
{
    OpenPanel();
    CMessageBoxes& boxes = m_boxes;
    // Two timers with a zero interval both fire on the next event pump. Only timer 1's handler is
    // expected to show a box.
    m_pDlg->SetTimer(2, 0);
    m_pDlg->SetTimer(1, 0);
    // Pumps until the first box appears and then kills both timers, so neither keeps firing into
    // later tests.
    ASSERT_TRUE(PumpUntil([&] { return !boxes.m_vecTexts.isEmpty(); }));
    m_pDlg->KillTimer(1);
    m_pDlg->KillTimer(2);
    EXPECT_EQ(boxes.m_vecTexts.front(), QStringLiteral("time out"));
    // Every box shown, however many there are, must be timer 1's text. A box from timer 2 would
    // show up here.
    for (const QString& str : boxes.m_vecTexts)
        EXPECT_EQ(str, QStringLiteral("time out")) << "timer 2 shows nothing";
}

// Enter in an edit box (or a combo box's edit field) presses OK and ends the program.
TEST_F(ControlPanel, EnterInAnEditEndsTheDialogWithOk)
{
    // Two line edits and two combo boxes whose edit field takes keys: IDC_COM_PORT is editable,
    // and the brightness takes typed text in the command tests.
    for (int nID : {int(CMainDlg::IDC_DEVICE_ID), int(CMainDlg::IDC_IMAGE_ID),
                    int(CMainDlg::IDC_COM_PORT), int(CMainDlg::IDC_BRIGHTNESS)})
    {
        SCOPED_TRACE(nID);
        OpenPanel();
        CMainDlg& dlg = *m_pDlg;
        // Queued with a zero delay so that it runs inside DoModal's own event loop, after the
        // dialog is up.
        QTimer::singleShot(0, &dlg,
                           [&dlg, nID]
                           {
                               QWidget* pTarget = dlg.GetDlgItem(nID);
                               // A combo box passes keys to its line edit, so Enter is sent to
                               // that line edit, as typing there would do.
                               if (auto* pCombo = qobject_cast<QComboBox*>(pTarget))
                                   pTarget = pCombo->lineEdit();
                               QTest::keyClick(pTarget, Qt::Key_Return);
                               // Not ended by Enter: end it otherwise, so the test goes on.
                               QTimer::singleShot(0, &dlg, [&dlg] { dlg.EndDialog(99); });
                           });
        EXPECT_EQ(dlg.DoModal(), IDOK);
    }
}

// Enter on a push button that has the focus presses that button, not OK.
TEST_F(ControlPanel, EnterOnAFocusedButtonPressesThatButton)
{
    // A module of the 128x128 type, so Connect succeeds and APPLY becomes enabled.
    StartModule("KD-7705");
    OpenPanel();
    CMainDlg& dlg = *m_pDlg;
    Combo(CMainDlg::IDC_COM_PORT)->setEditText(QString::fromStdString(m_sim.SlavePath()));
    Item<QLineEdit>(CMainDlg::IDC_DEVICE_ID)->setText(QStringLiteral("1"));
    bool bDriven = false;
    QTimer::singleShot(0, &dlg,
                       [&]
                       {
                           dlg.activateWindow();
                           ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
                           // Connect and APPLY, each reached with the keyboard.
                           for (int nID : {int(CMainDlg::IDC_CONNECT), int(CMainDlg::IDC_APPLY)})
                           {
                               SCOPED_TRACE(nID);
                               if (nID == CMainDlg::IDC_APPLY)
                                   Check(CMainDlg::IDC_RADIO_OFF);
                               // TabFocusReason makes the focus arrive as keyboard navigation
                               // would bring it.
                               Item(nID)->setFocus(Qt::TabFocusReason);
                               ASSERT_EQ(QApplication::focusWidget(), Item(nID));
                               QTest::keyClick(Item(nID), Qt::Key_Return);
                               // Still visible after each Enter, so the key pressed the focused
                               // button and did not trigger the OK default.
                               EXPECT_TRUE(dlg.isVisible()) << "Enter did not end the program";
                           }
                           bDriven = true;
                           QTimer::singleShot(0, &dlg, [&dlg] { dlg.EndDialog(99); });
                       });
    // 99 comes only from the closing step, so neither Enter ended the dialog.
    EXPECT_EQ(dlg.DoModal(), 99);
    ASSERT_TRUE(bDriven);
    EXPECT_EQ(Status(), QStringLiteral("** Connected **"));
    // Two frames: the info request from Connect and the 'd' from APPLY, in that order.
    ASSERT_TRUE(WaitForFrames(2));
    EXPECT_EQ(Frames().at(0).chOpcode, 'I');
    EXPECT_EQ(Frames().at(1).chOpcode, 'd');
    EXPECT_EQ(Frames().at(1).strPayload, "0");
}

// Moving the focus into the image number box checks DISPLAY, and moving it into the brightness
// combo checks BRIGHT. Each move leaves exactly one command checked.
TEST_F(ControlPanel, FocusEnteringTheNumberOrTheBrightnessChecksItsCommand)
{
    OpenPanel();
    m_pDlg->show();
    QApplication::setActiveWindow(m_pDlg.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_pDlg.get()));
    // Starts from OFF, so the move to DISPLAY can be seen, and OFF must then be cleared.
    Check(CMainDlg::IDC_RADIO_OFF);

    // The focus change is handled by the event loop, so the check is awaited with PumpUntil
    // instead of read at once.
    Item(CMainDlg::IDC_IMAGE_ID)->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(
        PumpUntil([&] { return Item<QRadioButton>(CMainDlg::IDC_RADIO_DISPLAY)->isChecked(); }));
    EXPECT_FALSE(Item<QRadioButton>(CMainDlg::IDC_RADIO_OFF)->isChecked());

    Item(CMainDlg::IDC_BRIGHTNESS)->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(
        PumpUntil([&] { return Item<QRadioButton>(CMainDlg::IDC_RADIO_BRIGHT)->isChecked(); }));
    // Counts the checked radios over the consecutive IDs IMAGE to OFF. Exactly one must remain,
    // BRIGHT.
    int nChecked = 0;
    for (int nID = CMainDlg::IDC_RADIO_IMAGE; nID <= CMainDlg::IDC_RADIO_OFF; ++nID)
        nChecked += Item<QRadioButton>(nID)->isChecked();
    EXPECT_EQ(nChecked, 1);
    m_pDlg->UpdateData(TRUE);
    m_pDlg->hide();
}

// ---- connect and disconnect ----

struct ModelRow
{
    // A module's model code, the panel type constant that Connect must derive from it, and the
    // text the type combo must then show.
    const char* pszModel;
    int nDeviceType;
    const char* pszPanel;
};

// For each of the three panel types, one connect and then one disconnect. Each step checks every
// control that shows the connection state.
TEST_F(ControlPanel, ConnectIdentifiesTheModuleAndDisconnectUndoesIt)
{
    const ModelRow rows[] = {
        {"KD-7702", DEVICE_96X64, "96x64"},
        {"PW4020R", DEVICE_96X96, "96x96"},
        {"KD-7705", DEVICE_128X128, "128x128"},
    };
    for (const ModelRow& row : rows)
    {
        SCOPED_TRACE(row.pszModel);
        StartModule(row.pszModel);
        OpenPanel();
        // Connect types the path into the port combo and presses Connect, with device ID 1 unless
        // another is passed.
        Connect(m_sim.SlavePath());

        EXPECT_EQ(Status(), QStringLiteral("** Connected **"));
        EXPECT_EQ(Firmware(), QStringLiteral("Firmware Ver: V1.00"));
        EXPECT_EQ(Combo(CMainDlg::IDC_DEVICE_TYPE)->currentText(), QString(row.pszPanel));
        EXPECT_EQ(m_pDlg->DeviceType(), row.nDeviceType);
        EXPECT_TRUE(Item(CMainDlg::IDC_APPLY)->isEnabled());
        EXPECT_FALSE(Item(CMainDlg::IDC_DEVICE_ID)->isEnabled());
        EXPECT_EQ(Item<QPushButton>(CMainDlg::IDC_CONNECT)->text(), QStringLiteral("Disconnect"));
        EXPECT_TRUE(m_pDlg->IsConnected());
        // The port combo stays enabled while connected, unlike the device ID.
        EXPECT_TRUE(Item(CMainDlg::IDC_COM_PORT)->isEnabled());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor is gone again";
        const std::vector<SimRecord> frames = Frames();
        // The connect sends exactly one frame, the 'I' info request to device 1. Its 4 bytes are a
        // frame with an empty payload; compare the command table below, where each frame's size is
        // its payload plus 4.
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].chOpcode, 'I');
        EXPECT_EQ(frames[0].nId, 1);
        EXPECT_EQ(frames[0].nBytes, 4u);

        // While connected, the same button disconnects. It now reads "Disconnect".
        Click(CMainDlg::IDC_CONNECT);
        EXPECT_EQ(Status(), QStringLiteral("** DIS-CONNECT **"));
        EXPECT_EQ(Firmware(), QString());
        EXPECT_EQ(Item<QPushButton>(CMainDlg::IDC_CONNECT)->text(), QStringLiteral("Connect"));
        EXPECT_TRUE(Item(CMainDlg::IDC_DEVICE_ID)->isEnabled());
        EXPECT_FALSE(Item(CMainDlg::IDC_APPLY)->isEnabled());
        EXPECT_FALSE(m_pDlg->IsConnected());
        EXPECT_FALSE(m_pDlg->IsPortOpen());
        // The type found at the last connect stays.
        EXPECT_EQ(m_pDlg->DeviceType(), row.nDeviceType);
        EXPECT_EQ(Combo(CMainDlg::IDC_DEVICE_TYPE)->currentText(), QString(row.pszPanel));
        // Stops this row's module, so the next row's StartModule brings up a new one.
        m_sim.Stop();
    }
}

TEST_F(ControlPanel, AFailedConnectLeavesEverythingReadyToConnectAgain)
{
    // pszWhy is a part of the text that the status tooltip must contain for this failure.
    struct Row
    {
        const char* pszName;
        const char* pszModel;
        bool bSilent;
        const char* pszWhy;
    };
    // The lower-case row shows that model codes match by case: "kd-7705" is refused, although the
    // same code in capitals connects in other tests.
    const Row rows[] = {
        {"unknown model", "XY-1234", false, "model code \"XY-1234\""},
        {"lower-case code", "kd-7705", false, "model code \"kd-7705\""},
        {"silent module", "KD-7705", true, "no reply from device 1"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.pszName);
        SimFaults faults;
        faults.bSilent = row.bSilent;
        StartModule(row.pszModel, 1, faults);
        // Long enough for a reply on a loaded machine; the silent module waits it out.
        OpenPanel(ProtocolTiming{10000, 2000});
        Connect(m_sim.SlavePath());

        EXPECT_EQ(Status(), QStringLiteral("** FAILED **"));
        EXPECT_TRUE(StatusTip().contains(QString(row.pszWhy))) << StatusTip().toStdString();
        // Index 3 is "un-known type", the last of the four type entries.
        EXPECT_EQ(Combo(CMainDlg::IDC_DEVICE_TYPE)->currentIndex(), 3);
        EXPECT_EQ(m_pDlg->DeviceType(), DEVICE_UNKNOWN);
        EXPECT_FALSE(m_pDlg->IsConnected());
        EXPECT_EQ(Item<QPushButton>(CMainDlg::IDC_CONNECT)->text(), QStringLiteral("Connect"));
        EXPECT_TRUE(Item(CMainDlg::IDC_DEVICE_ID)->isEnabled());
        EXPECT_FALSE(Item(CMainDlg::IDC_APPLY)->isEnabled());
        // A failed connect leaves the port closed, so the next press is again a connect.
        EXPECT_FALSE(m_pDlg->IsPortOpen());

        // The next press connects (it does not disconnect).
        m_sim.Stop();
        StartModule("KD-7703");
        Connect(m_sim.SlavePath());
        EXPECT_EQ(Status(), QStringLiteral("** Connected **"));
        // A successful connect clears the reason left by the failure.
        EXPECT_EQ(StatusTip(), QString());
        EXPECT_EQ(m_pDlg->DeviceType(), DEVICE_96X96);
        m_sim.Stop();
    }
}

// Everything that shows the connection, read at once, so that a step that
// leaves one piece of an earlier state behind shows as a difference.
struct ConnectionView
{
    // Status text and its tooltip.
    QString strStatus;
    QString strTip;
    QString strFirmware;
    QString strPanel;
    QString strButton;
    // Enabled states of the device ID box and of APPLY.
    bool bDeviceIdEnabled;
    bool bApplyEnabled;
    bool bConnected;
    bool bPortOpen;

    // The defaulted operator== compares every field in declaration order, so one stale field makes
    // the whole view differ.
    bool operator==(const ConnectionView&) const = default;
    // Lets gtest print both views when an EXPECT_EQ on them fails.
    friend std::ostream& operator<<(std::ostream& os, const ConnectionView& v)
    {
        return os << v.strStatus.toStdString() << " tip=\"" << v.strTip.toStdString() << "\" fw=\""
                  << v.strFirmware.toStdString() << "\" panel=" << v.strPanel.toStdString()
                  << " button=" << v.strButton.toStdString() << " id=" << v.bDeviceIdEnabled
                  << " apply=" << v.bApplyEnabled << " connected=" << v.bConnected
                  << " open=" << v.bPortOpen;
    }
};

TEST_F(ControlPanel, EachConnectionStepSetsEverythingThatShowsIt)
{
    // Reads every field at one moment. The captured this gives access to the fixture's helpers.
    auto view = [this]
    {
        return ConnectionView{Status(),
                              StatusTip(),
                              Firmware(),
                              Combo(CMainDlg::IDC_DEVICE_TYPE)->currentText(),
                              Item<QPushButton>(CMainDlg::IDC_CONNECT)->text(),
                              Item(CMainDlg::IDC_DEVICE_ID)->isEnabled(),
                              Item(CMainDlg::IDC_APPLY)->isEnabled(),
                              bool(m_pDlg->IsConnected()),
                              m_pDlg->IsPortOpen()};
    };
    // The whole tooltip for an unknown model on device 1. It is compared in full, not only by a
    // part.
    const QString strNoModel = QStringLiteral("model code \"XY-1234\" of device 1 is not one this "
                                              "utility knows");
    StartModule("XY-1234");
    OpenPanel(ProtocolTiming{10000, 2000});
    const ConnectionView before = view();

    // A failure, a connect, a disconnect, a connect to another panel type, a
    // disconnect: no step keeps a piece of the one before.
    Connect(m_sim.SlavePath());
    // The failure: no firmware, the type unknown, the button still "Connect", the ID editable and
    // APPLY disabled.
    EXPECT_EQ(view(), (ConnectionView{"** FAILED **", strNoModel, "", "un-known type", "Connect",
                                      true, false, false, false}));
    m_sim.Stop();
    StartModule("KD-7705");
    Connect(m_sim.SlavePath());
    EXPECT_EQ(view(), (ConnectionView{"** Connected **", "", "Firmware Ver: V1.00", "128x128",
                                      "Disconnect", false, true, true, true}));
    Click(CMainDlg::IDC_CONNECT);
    // Kept in a variable, because the second disconnect is compared with it in part.
    const ConnectionView disconnected{
        "** DIS-CONNECT **", "", "", "128x128", "Connect", true, false, false, false};
    EXPECT_EQ(view(), disconnected);
    m_sim.Stop();
    StartModule("KD-7702");
    Connect(m_sim.SlavePath());
    EXPECT_EQ(view(), (ConnectionView{"** Connected **", "", "Firmware Ver: V1.00", "96x64",
                                      "Disconnect", false, true, true, true}));
    Click(CMainDlg::IDC_CONNECT);
    // After the second disconnect, the panel shows the last type found, 96x64, and not the 128x128
    // of the first connect.
    EXPECT_EQ(view().strPanel, QStringLiteral("96x64"));
    EXPECT_EQ(view().strStatus, disconnected.strStatus);
    // The end state differs from the start in at least its status and its panel type.
    EXPECT_NE(before, view());
    m_sim.Stop();
}

TEST_F(ControlPanel, APortThatDoesNotOpenFailsWithItsReasonInTheTooltipAndUnderTheStatus)
{
    StartModule("KD-7705");
    // Locks the module's port before the panel tries it, so the last row fails with "is busy".
    CPortHolder holder(m_sim.SlavePath());
    ASSERT_TRUE(holder.IsHeld());
    struct Row
    {
        std::string strPort;
        const char* pszWhy;
    };
    // Two blank names, a path that does not exist, a name that does not resolve to a port, and the
    // port locked above.
    const Row rows[] = {
        {"", "no port given"},
        {"   ", "no port given"},
        {"/dev/lumivo-no-such-port", "not found"},
        {"LPT1", "not found"},
        {m_sim.SlavePath(), "is busy"},
    };
    OpenPanel(ProtocolTiming{10000, 300});
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.strPort);
        std::vector<std::string> traces;
        bool bBusyCursorAtOpen = false;
        // Captures every trace line. When the open failure is traced, it also records whether the
        // busy cursor was set at that moment.
        TraceSink previous = SetTraceSink(
            [&](std::string_view sv)
            {
                traces.emplace_back(sv);
                if (sv == "Unable to open COM-port")
                    bBusyCursorAtOpen = QApplication::overrideCursor() != nullptr;
            });
        Connect(row.strPort);
        // The previous sink is restored before the checks, so that later traces no longer write
        // into this row's vector, which ends with the loop body.
        SetTraceSink(std::move(previous));
        EXPECT_EQ(Status(), QStringLiteral("** FAILED **"));
        EXPECT_TRUE(StatusTip().contains(QString(row.pszWhy))) << StatusTip().toStdString();
        ExpectReasonLineShowsTheTip();
        bool bTraced = false;
        // Some trace line starts with the connect handler's prefix and names the same reason as
        // the tooltip.
        for (const std::string& str : traces)
            bTraced |= str.starts_with("CMainDlg::OnConnect - ") &&
                       str.find(row.pszWhy) != std::string::npos;
        EXPECT_TRUE(bTraced);
        // The cursor check is left out for the two blank names, whose failure is "no port given".
        if (!row.strPort.empty() && row.strPort != "   ")
        {
            EXPECT_TRUE(bBusyCursorAtOpen) << "the busy cursor shows during the transaction";
        }
        EXPECT_FALSE(m_pDlg->IsConnected());
    }
    // Across all five rows, no frame reached the module.
    EXPECT_EQ(m_sim.FrameCount(), 0u);
}

// A port the user may not open: the tooltip names the group to join.
TEST_F(ControlPanel, APortWithoutPermissionSaysWhichGroupToJoin)
{
    // A pseudo-terminal pair whose slave gets mode 0, so no one but root may open it.
    CPtyPair pty;
    ASSERT_TRUE(pty.IsValid());
    ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0), 0);
    // Root may open any device: the panel runs in a child that has given root up.
    const UnprivilegedResult result = RunUnprivileged(
        [&]
        {
            OpenPanel(ProtocolTiming{10000, 300});
            Connect(pty.SlavePath());
            EXPECT_EQ(Status(), QStringLiteral("** FAILED **"));
            const std::string strTip = StatusTip().toStdString();
            EXPECT_NE(strTip.find("permission denied on port " + pty.SlavePath()),
                      std::string::npos)
                << strTip;
            EXPECT_NE(strTip.find("sudo usermod -aG "), std::string::npos) << strTip;
            EXPECT_FALSE(m_pDlg->IsConnected());
            // The dialog is destroyed inside the child, where it was created.
            m_pDlg.reset();
            return !::testing::Test::HasFailure();
        });
    EXPECT_TRUE(result.bRan) << result.strWhy;
    EXPECT_TRUE(result.bPassed) << result.strWhy;
}

// ---- the port going away and coming back ----

// A port name that stays while what it leads to changes, as an adapter's
// by-id name does when it is plugged again.
class Replug : public ControlPanel
{
protected:
    // A link inside the test's own temporary folder. Connecting goes through this link, never to
    // the slave path directly.
    std::string Port() const { return m_dir.Path() + "/usb-adapter"; }
    // Makes the link under a second name and then renames it over Port(). rename replaces the
    // target atomically, so Port() never goes missing between one device and the next.
    void PlugInto(const std::string& strDevice)
    {
        const std::string strNew = Port() + ".new";
        ASSERT_EQ(::symlink(strDevice.c_str(), strNew.c_str()), 0);
        ASSERT_EQ(::rename(strNew.c_str(), Port().c_str()), 0);
    }
    // Starts a module, points the link at it, opens the panel with the longer timing and connects
    // through the link. It fails the test unless the result is "Connected".
    void ConnectThroughTheLink(const std::string& strModel)
    {
        StartModule(strModel);
        PlugInto(m_sim.SlavePath());
        OpenPanel(ProtocolTiming{10000, 2000});
        Connect(Port());
        ASSERT_EQ(Status(), QStringLiteral("** Connected **"));
    }
    // Pumps events until the status label shows exactly the given text, or until PumpUntil gives
    // up.
    bool AwaitStatus(const char* pszStatus)
    {
        return PumpUntil([&] { return Status() == QString(pszStatus); });
    }
    CTempDir m_dir;
};

TEST_F(Replug, AnUnpluggedPortSaysSoAtOnceAndTheModulePluggedAgainReconnects)
{
    ConnectThroughTheLink("KD-7705");
    std::vector<std::string> traces;
    TraceSink previous = SetTraceSink([&](std::string_view sv) { traces.emplace_back(sv); });

    // Unplugged: said without a command being tried.
    m_sim.Stop();
    // The loss is seen without pressing anything: no command is sent to find it.
    ASSERT_TRUE(AwaitStatus("** COM Failed **"));
    EXPECT_TRUE(StatusTip().contains(QString::fromStdString(Port() + " went away")))
        << StatusTip().toStdString();
    ExpectReasonLineShowsTheTip();
    EXPECT_EQ(Firmware(), QString());
    // While the port is lost the button stays "Disconnect", so the user can still stop the wait,
    // and APPLY and the ID stay disabled.
    EXPECT_EQ(Item<QPushButton>(CMainDlg::IDC_CONNECT)->text(), QStringLiteral("Disconnect"));
    EXPECT_FALSE(Item(CMainDlg::IDC_APPLY)->isEnabled());
    EXPECT_FALSE(Item(CMainDlg::IDC_DEVICE_ID)->isEnabled());
    EXPECT_TRUE(m_pDlg->PortWatch().IsLost());
    EXPECT_FALSE(m_pDlg->IsPortOpen());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Plugged again, a module of another panel type behind the same name.
    StartModule("KD-7702");
    PlugInto(m_sim.SlavePath());
    // The panel reconnects by itself once the link leads to a live port again.
    ASSERT_TRUE(AwaitStatus("** Connected **"));
    SetTraceSink(std::move(previous));
    EXPECT_EQ(Firmware(), QStringLiteral("Firmware Ver: V1.00"));
    // The type is found again at the reconnect, not kept from before the loss.
    EXPECT_EQ(Combo(CMainDlg::IDC_DEVICE_TYPE)->currentText(), QStringLiteral("96x64"));
    EXPECT_EQ(m_pDlg->DeviceType(), DEVICE_96X64);
    EXPECT_EQ(StatusTip(), QString());
    EXPECT_EQ(Item<QLabel>(CMainDlg::IDC_STATUS_REASON)->text(), QString());
    EXPECT_TRUE(Item(CMainDlg::IDC_APPLY)->isEnabled());
    EXPECT_FALSE(m_pDlg->PortWatch().IsLost());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ASSERT_FALSE(Frames().empty());
    EXPECT_EQ(Frames()[0].chOpcode, 'I');
    // Exactly one reconnect trace: the watch connects once and does not repeat it.
    EXPECT_EQ(std::count_if(traces.begin(), traces.end(),
                            [](const std::string& str)
                            { return str.starts_with("CPortWatch - reconnected to "); }),
              1);

    // And the reconnected module takes commands.
    Check(CMainDlg::IDC_RADIO_OFF);
    Click(CMainDlg::IDC_APPLY);
    ASSERT_TRUE(WaitForFrames(2));
    EXPECT_EQ(Frames().back().chOpcode, 'd');
    m_sim.Stop();
}

// The focus on APPLY with IMAGE checked (as after the thumbnail dialog closes)
// when the port goes: disabling APPLY moves the focus, and that move of the
// program's own checks no other command. Once the port is back, APPLY opens
// the thumbnail dialog again; the user's own click still chooses DISPLAY.
TEST_F(Replug, LosingThePortWithTheFocusOnApplyKeepsTheChosenCommand)
{
    // The focus moved by the loss must not change the checked command, and after the reconnect
    // APPLY must act on IMAGE again.
    ConnectThroughTheLink("KD-7705");
    m_pDlg->show();
    QApplication::setActiveWindow(m_pDlg.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_pDlg.get()));
    // A real mouse click, so IMAGE is checked as a user's choice.
    QTest::mouseClick(Item(CMainDlg::IDC_RADIO_IMAGE), Qt::LeftButton);
    Item(CMainDlg::IDC_APPLY)->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), Item(CMainDlg::IDC_APPLY));

    m_sim.Stop();
    ASSERT_TRUE(AwaitStatus("** COM Failed **"));
    EXPECT_FALSE(Item(CMainDlg::IDC_APPLY)->isEnabled());
    // Disabling APPLY moved the focus to Connect.
    EXPECT_EQ(QApplication::focusWidget(), Item(CMainDlg::IDC_CONNECT))
        << "the button that matters while the port is away";
    StartModule("KD-7705");
    PlugInto(m_sim.SlavePath());
    ASSERT_TRUE(AwaitStatus("** Connected **"));
    // Still exactly IMAGE checked: the focus that moved to Connect checked no other command.
    for (int nID = CMainDlg::IDC_RADIO_IMAGE; nID <= CMainDlg::IDC_RADIO_OFF; ++nID)
        EXPECT_EQ(Item<QRadioButton>(nID)->isChecked(), nID == CMainDlg::IDC_RADIO_IMAGE) << nID;

    // Counts the runs of the thumbnail dialog, which APPLY opens when IMAGE is checked. Each modal
    // run returns IDOK at once.
    int nThumbnailRuns = 0;
    ModalRunner previous = SetModalRunner(
        [&](CDialog& dialog)
        {
            nThumbnailRuns += qobject_cast<CThumbnailDLG*>(&dialog) != nullptr;
            return IDOK;
        });
    QTest::mouseClick(Item(CMainDlg::IDC_APPLY), Qt::LeftButton);
    SetModalRunner(std::move(previous));
    EXPECT_EQ(nThumbnailRuns, 1);
    QCoreApplication::processEvents();
    // The reconnect's info request is the only frame, so the thumbnail dialog's IDOK sent no 'D'
    // command.
    EXPECT_EQ(Frames().size(), 1u) << "only the reconnect's info frame: no \"D\" went out";

    QTest::mouseClick(Item(CMainDlg::IDC_IMAGE_ID), Qt::LeftButton);
    EXPECT_TRUE(
        PumpUntil([&] { return Item<QRadioButton>(CMainDlg::IDC_RADIO_DISPLAY)->isChecked(); }));
    m_pDlg->hide();
    m_sim.Stop();
}

TEST_F(Replug, ADownloadHandedOverAfterThePortWentAwaySendsNothingAndSaysWhy)
{
    ConnectThroughTheLink("KD-7705");
    m_sim.Stop();
    ASSERT_TRUE(AwaitStatus("** COM Failed **"));
    // What the thumbnail dialog posts, and the store step a download posts itself.
    g_ImageSelection.m_strFolder = QString::fromStdString(m_dir.Path());
    g_ImageSelection.m_strFile = QStringLiteral("gone.bmp");
    g_ImageSelection.m_strImageID = QStringLiteral("003");
    // The two steps, called directly one after the other: the applied choice, then the store step
    // that a download posts itself.
    m_pDlg->OnImageSelected(SEL_IMAGE_APPLIED, 0);
    m_pDlg->OnImageSelected(SEL_STORE_IMAGE, 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_thumbs.m_vecNotified.empty()) << "no store was reported";
    // Each step tells the thumbnail dialog, which takes the next choice.
    const QString strLine = QString::fromStdString("Slot 3 not stored: " + Port() +
                                                   " went away; Apply again once it "
                                                   "is back");
    // Each of the two steps posts an outcome to the thumbnail dialog, both with the same line. The
    // number "003" shows there as slot 3.
    ASSERT_EQ(m_thumbs.m_vecOutcomes.size(), 2u);
    for (const CThumbStandIn::Outcome& outcome : m_thumbs.m_vecOutcomes)
    {
        EXPECT_FALSE(outcome.bStored);
        EXPECT_EQ(outcome.strLine, strLine);
    }
    // The reason goes to the thumbnail dialog's line, and no message box is shown.
    EXPECT_TRUE(m_boxes.m_vecTexts.isEmpty()) << m_boxes.m_vecTexts.join('|').toStdString();
    EXPECT_EQ(Status(), QStringLiteral("** COM Failed **"));
    EXPECT_TRUE(m_pDlg->PortWatch().IsLost());
}

TEST_F(Replug, AComNameComesBackWithItsMapEntryNotWithTheUartItFallsBackTo)
{
    // COM1 without an entry is /dev/ttyS0, another device that may well be there.
    StartModule("KD-7705");
    // Maps COM1 to the module's slave path in the test's own port map.
    ASSERT_TRUE(RegisterPort(1, m_sim.SlavePath()));
    OpenPanel(ProtocolTiming{10000, 2000});
    Connect("COM1");
    ASSERT_EQ(Status(), QStringLiteral("** Connected **"));
    std::vector<std::string> traces;
    TraceSink previous = SetTraceSink([&](std::string_view sv) { traces.emplace_back(sv); });

    // The module stops and takes its entry with it.
    const std::string strGone = m_sim.SlavePath();
    m_sim.Stop();
    // Removing the map entry leaves COM1 to fall back to another device, which must not count as
    // the port being back.
    UnregisterPort(1, strGone);
    ASSERT_TRUE(AwaitStatus("** COM Failed **"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_pDlg->PortWatch().IsLost());
    EXPECT_FALSE(m_pDlg->IsPortOpen());
    // No trace says COM1 is back while it has no map entry.
    for (const std::string& str : traces)
        EXPECT_FALSE(str.starts_with("CPortWatch - the port COM1 is back")) << str;

    // Registered again: back.
    StartModule("PW4020R");
    ASSERT_TRUE(RegisterPort(1, m_sim.SlavePath()));
    ASSERT_TRUE(AwaitStatus("** Connected **"));
    SetTraceSink(std::move(previous));
    EXPECT_EQ(m_pDlg->DeviceType(), DEVICE_96X96);
    // Disconnects before removing the entry, so the watch is no longer waiting for COM1.
    Click(CMainDlg::IDC_CONNECT);
    UnregisterPort(1, m_sim.SlavePath());
    m_sim.Stop();
}

TEST_F(Replug, NothingReconnectsAfterDisconnect)
{
    // Connects first. The loop then disconnects once from a live connection and once from a lost
    // one.
    ConnectThroughTheLink("KD-7705");
    // Disconnected while connected, and while waiting for a lost port.
    for (bool bLostFirst : {false, true})
    {
        SCOPED_TRACE(bLostFirst ? "lost first" : "connected");
        // The first pass ended disconnected, so this pass connects again and then loses the port
        // before pressing the button.
        if (bLostFirst)
        {
            StartModule("KD-7705");
            PlugInto(m_sim.SlavePath());
            Connect(Port());
            ASSERT_EQ(Status(), QStringLiteral("** Connected **"));
            m_sim.Stop();
            ASSERT_TRUE(AwaitStatus("** COM Failed **"));
        }
        Click(CMainDlg::IDC_CONNECT);
        EXPECT_EQ(Status(), QStringLiteral("** DIS-CONNECT **"));
        // After a disconnect nothing is watched and nothing counts as lost.
        EXPECT_FALSE(m_pDlg->PortWatch().IsWatching());
        EXPECT_FALSE(m_pDlg->PortWatch().IsLost());
        m_sim.Stop();

        StartModule("KD-7705");
        PlugInto(m_sim.SlavePath());
        // One pump gives the panel its chance to react to the new module. It must stay
        // disconnected and send nothing.
        QCoreApplication::processEvents();
        EXPECT_EQ(Status(), QStringLiteral("** DIS-CONNECT **"));
        EXPECT_TRUE(Frames().empty()) << "the new module was not asked anything";
        m_sim.Stop();
    }
}

TEST_F(ControlPanel, AComNameFromTheComboResolvesThroughThePortMap)
{
    StartModule("KD-7705");
    ASSERT_TRUE(RegisterPort(3, m_sim.SlavePath()));
    OpenPanel();
    Combo(CMainDlg::IDC_COM_PORT)->setCurrentIndex(2);
    Click(CMainDlg::IDC_CONNECT);
    EXPECT_EQ(Status(), QStringLiteral("** Connected **"));
    // The protocol keeps the COM name that was chosen, not the path it resolves to.
    EXPECT_EQ(m_pDlg->Protocol().GetPort(), "COM3");
    UnregisterPort(3, m_sim.SlavePath());
}

TEST_F(ControlPanel, TheDeviceIdIsTheLowByteOfTheTypedNumber)
{
    // 256 addresses device 0.
    StartModule("KD-7705", 0);
    OpenPanel();
    // 256 is 0x100, and its low byte, 0x00, is device 0, the ID the module started with.
    Connect(m_sim.SlavePath(), QStringLiteral("256"));
    EXPECT_EQ(Status(), QStringLiteral("** Connected **"));
    EXPECT_EQ(Frames().at(0).nId, 0);
    m_sim.Stop();

    // -1 addresses device 255, which every module acts on and none answers: no
    // reply is awaited (the bound on the silence would keep the test for minutes),
    // so it cannot be identified.
    SimFaults silent;
    // A silent module: any reply that was awaited would run into the 120000 bound set below.
    silent.bSilent = true;
    StartModule("KD-7705", 1, silent);
    OpenPanel(ProtocolTiming{10000, 120000});
    const auto tStart = Clock::now();
    // -1 is 0xFFFF... in two's complement, with low byte 0xFF, which is 255.
    Connect(m_sim.SlavePath(), QStringLiteral("-1"));
    // Finishing in under 60 seconds shows that no reply was awaited up to the long bound.
    EXPECT_LT(Clock::now() - tStart, 60s);
    EXPECT_EQ(Status(), QStringLiteral("** FAILED **"));
    EXPECT_TRUE(StatusTip().contains(QStringLiteral("255"))) << StatusTip().toStdString();
    // The info request still goes out, to device 255.
    ASSERT_TRUE(WaitForFrames(1));
    EXPECT_EQ(Frames().at(0).nId, 255);
    EXPECT_EQ(Frames().at(0).chOpcode, 'I');
}

// ---- the commands ----

TEST_F(ControlPanel, EachCommandPutsItsFrameOnTheWire)
{
    StartModule("KD-7705");
    OpenPanel();
    Connect(m_sim.SlavePath());
    ASSERT_EQ(Status(), QStringLiteral("** Connected **"));

    // pszImageID is typed into the DISPLAY number box. An empty pszBright leaves the brightness
    // combo as it is.
    struct Row
    {
        const char* pszName;
        int nRadio;
        const char* pszImageID; // DISPLAY's box
        const char* pszBright;  // the brightness combo's text
        char chOpcode;
        const char* pszPayload;
        std::size_t nBytes;
    };
    // DISPLAY sends the typed text padded to three characters with zeros ("7" as "007", "-5" as
    // "0-5", empty as "000"), and BRIGHT sends two digits ("5" as "05"). In every row nBytes is
    // the payload length plus 4: 7 for 'D', 6 for 'B' and 5 for 'd'.
    const Row rows[] = {
        {"display 7", CMainDlg::IDC_RADIO_DISPLAY, "7", "", 'D', "007", 7},
        {"display 12", CMainDlg::IDC_RADIO_DISPLAY, "12", "", 'D', "012", 7},
        {"display 007", CMainDlg::IDC_RADIO_DISPLAY, "007", "", 'D', "007", 7},
        {"display -5", CMainDlg::IDC_RADIO_DISPLAY, "-5", "", 'D', "0-5", 7},
        {"display empty", CMainDlg::IDC_RADIO_DISPLAY, "", "", 'D', "000", 7},
        {"display 918", CMainDlg::IDC_RADIO_DISPLAY, "918", "", 'D', "918", 7},
        {"display 15, the limit", CMainDlg::IDC_RADIO_DISPLAY, "15", "", 'D', "015", 7},
        {"bright 10 (start)", CMainDlg::IDC_RADIO_BRIGHT, "", "10", 'B', "10", 6},
        {"bright 5", CMainDlg::IDC_RADIO_BRIGHT, "", "5", 'B', "05", 6},
        {"bright 0", CMainDlg::IDC_RADIO_BRIGHT, "", "0", 'B', "00", 6},
        {"bright 15", CMainDlg::IDC_RADIO_BRIGHT, "", "15", 'B', "15", 6},
        {"off", CMainDlg::IDC_RADIO_OFF, "", "", 'd', "0", 5},
        {"on", CMainDlg::IDC_RADIO_ON, "", "", 'd', "1", 5},
    };
    // Starts at 1 for the info frame of the connect. Each row adds exactly one frame.
    std::size_t nFrames = 1;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.pszName);
        Check(row.nRadio);
        Item<QLineEdit>(CMainDlg::IDC_IMAGE_ID)->setText(QString(row.pszImageID));
        if (*row.pszBright)
            Combo(CMainDlg::IDC_BRIGHTNESS)->setEditText(QString(row.pszBright));
        Click(CMainDlg::IDC_APPLY);
        ASSERT_TRUE(WaitForFrames(++nFrames));
        // The newest frame must be the one this row's APPLY sent, addressed to device 1 and
        // answered by the module.
        const SimRecord rec = Frames().back();
        EXPECT_EQ(rec.chOpcode, row.chOpcode);
        EXPECT_EQ(rec.strPayload, row.pszPayload);
        EXPECT_EQ(rec.nBytes, row.nBytes);
        EXPECT_EQ(rec.nId, 1);
        EXPECT_TRUE(rec.bAnswered);
        EXPECT_EQ(Status(), QStringLiteral("** Connected **"));
    }
    // The module's state after the last rows: ON was the last on/off, 15 the last brightness, and
    // "015" the last slot shown.
    EXPECT_TRUE(m_sim.PanelOn());
    EXPECT_EQ(m_sim.Brightness(), 15);
    EXPECT_EQ(m_sim.ShownSlot(), 15);
}

TEST_F(ControlPanel, CommandsThatSendNothing)
{
    StartModule("KD-7705");
    OpenPanel();
    Connect(m_sim.SlavePath());
    ASSERT_EQ(Status(), QStringLiteral("** Connected **"));
    CMessageBoxes& boxes = m_boxes;

    // No radio button checked.
    Click(CMainDlg::IDC_APPLY);
    // A number over the panel's limit: the refusal, nothing sent.
    Check(CMainDlg::IDC_RADIO_DISPLAY);
    Item<QLineEdit>(CMainDlg::IDC_IMAGE_ID)->setText(QStringLiteral("16"));
    Click(CMainDlg::IDC_APPLY);
    // A brightness that is not one of the entries.
    Check(CMainDlg::IDC_RADIO_BRIGHT);
    Combo(CMainDlg::IDC_BRIGHTNESS)->setEditText(QStringLiteral("16"));
    // "16" is not one of the 16 entries, 0 to 15. It is refused without a box: the only box is the
    // one for the number 16.
    Click(CMainDlg::IDC_APPLY);

    EXPECT_EQ(boxes.m_vecTexts, QStringList{QStringLiteral(
                                    "ImageID Supports for 128x128 OLED type should less than 15")});
    // The next frame the module sees is the one sent now.
    Check(CMainDlg::IDC_RADIO_ON);
    Click(CMainDlg::IDC_APPLY);
    ASSERT_TRUE(WaitForFrames(2));
    EXPECT_EQ(Frames().size(), 2u);
    EXPECT_EQ(Frames().back().chOpcode, 'd');
}

TEST_F(ControlPanel, GetInfoUpdatesTheModelOnly)
{
    StartModule("KD-7702");
    OpenPanel();
    Connect(m_sim.SlavePath());
    ASSERT_EQ(m_pDlg->DeviceType(), DEVICE_96X64);
    // The template creates Get Info hidden and disabled. It is enabled here so that the click
    // reaches its handler.
    Item(CMainDlg::IDC_GET_INFO)->setEnabled(true);
    Click(CMainDlg::IDC_GET_INFO);
    // The second frame is a new 'I' request. The model and firmware are read again and stay as
    // before.
    ASSERT_TRUE(WaitForFrames(2));
    EXPECT_EQ(Frames().back().chOpcode, 'I');
    EXPECT_EQ(m_pDlg->Protocol().GetModel(), "KD-7702");
    EXPECT_EQ(Firmware(), QStringLiteral("Firmware Ver: V1.00"));
}

// ---- the download ----

// RGB565, high byte first, written out by hand for the fixture's colours.
struct Colour
{
    // The colour as 0xRRGGBB and the two bytes of its RGB565 value. Red, for example, keeps its
    // top 5 bits: 0x1F shifted left by 11 is 0xF800, which gives hi 0xF8 and lo 0x00. Green's top
    // 6 bits, 0x3F shifted left by 5, give 0x07E0.
    std::uint32_t rgb;
    std::uint8_t hi, lo;
};
constexpr Colour RED{0xFF0000, 0xF8, 0x00};
constexpr Colour GREEN{0x00FF00, 0x07, 0xE0};
constexpr Colour BLUE{0x0000FF, 0x00, 0x1F};
constexpr Colour WHITE{0xFFFFFF, 0xFF, 0xFF};

// The quadrant a pixel lies in, counted from the picture's top row.
const Colour& Quadrant(int x, int yFromTop, int nWidth, int nHeight)
{
    // Halves by integer division. For 96 by 64, x below 48 is left and a row from the top below 32
    // is top.
    const bool bLeft = x < nWidth / 2;
    const bool bTop = yFromTop < nHeight / 2;
    return bTop ? (bLeft ? RED : GREEN) : (bLeft ? BLUE : WHITE);
}

// A 24-bit BMP of the panel's size (so no scaling is involved) in four colours.
std::vector<std::uint8_t> QuadrantPicture(int nWidth, int nHeight)
{
    // The lambda's row is turned into a row from the top with nHeight - 1 - row. For 64 rows, row
    // 0 becomes 63, the bottom quadrant.
    return BuildBmp(MakePicture(nWidth, nHeight, 24,
                                [=](int x, int row)
                                { return Quadrant(x, nHeight - 1 - row, nWidth, nHeight).rgb; }));
}

std::vector<std::uint8_t> ExpectedBlock(int nWidth, int nHeight)
{
    std::vector<std::uint8_t> vec;
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
        {
            const Colour& c = Quadrant(x, y, nWidth, nHeight);
            vec.push_back(c.hi);
            vec.push_back(c.lo);
        }
    return vec;
}

class Download : public ControlPanel
{
protected:
    // Fills the shared selection, then posts WM_IMAGE_SELECTED with SEL_IMAGE_APPLIED. The message
    // is posted, so the download only runs once events are pumped, as WaitForOutcomes does.
    void Apply(const std::string& strFolder, const std::string& strFile, const char* pszNumber)
    {
        g_ImageSelection.m_strFile = QString::fromStdString(strFile);
        g_ImageSelection.m_strFolder = QString::fromStdString(strFolder);
        g_ImageSelection.m_strImageID = QString(pszNumber);
        PostMessage(QPointer<QObject>(m_pDlg.get()), WM_IMAGE_SELECTED, SEL_IMAGE_APPLIED, 0);
    }
    // Every attempt ends with its outcome posted to the thumbnail dialog.
    bool WaitForOutcomes(std::size_t n = 1)
    {
        // n counts every outcome since the fixture began, so later calls in a test pass a running
        // total.
        return PumpUntil([&] { return m_thumbs.m_vecOutcomes.size() >= n; });
    }
    CTempDir m_dir;
};

// The options picked in the thumbnail list's context menu are remembered, the
// preview shows the panel's view of the selected picture with them, and after
// the control panel's download the simulated module's panel shows exactly the
// preview's pixels.
TEST_F(Download, ThePreviewIsWhatThePanelShowsAfterTheDownload)
{
    // The options are saved in a folder of this test's own, so no earlier run's saved options
    // decide what the dialog starts with.
    const CScopedUserDirs dirs; // the options are saved: in a folder of this test's own
    ASSERT_TRUE(dirs.IsValid());
    StartModule("KD-7703");
    OpenPanel();
    Connect(m_sim.SlavePath());
    ASSERT_EQ(Status(), QStringLiteral("** Connected **"));
    // A 4:3 gradient with a corner mark: fitting, turning and dithering all show.
    m_dir.Write("photo.bmp", BuildBmp(MakePicture(40, 30, 24,
                                                  [](int x, int row) -> std::uint32_t
                                                  {
                                                      if (x < 6 && row < 6)
                                                          return 0xFFFF00u;
                                                      return std::uint32_t(x * 6) << 16 |
                                                             std::uint32_t(row * 8) << 8 | 0x80u;
                                                  })));
    g_ImageSelection.m_strFolder = QString::fromStdString(m_dir.Path());

    CThumbnailDLG thumbs;
    // The dialog previews for a 96 by 96 panel, the type of the module started above.
    thumbs.m_nDeviceType = DEVICE_96X96;
    thumbs.show();
    ASSERT_EQ(thumbs.GetThumbs().GetSelectedName(), QStringLiteral("photo.bmp"));
    // The saved options are empty at first, so the dialog starts with the default options.
    EXPECT_EQ(thumbs.GetPanelOptions(), CPanelOptions{});
    thumbs.OpenPreview();
    ASSERT_NE(thumbs.GetPreview(), nullptr);
    const QImage stretched = thumbs.GetPreview()->Image();
    ASSERT_FALSE(stretched.isNull());

    // The menu's entries, as a user picks them; the colour through its setter
    // (the colour dialog is modal).
    for (const char* pszEntry : {"Fit inside the panel", "Rotate 90\u00B0 clockwise", "Dither"})
    {
        // A new menu on each pass, filled from the dialog's current options. Each pass triggers
        // one entry by its visible text.
        QMenu menu;
        thumbs.FillOptionsMenu(menu);
        const QList<QAction*> actions = menu.actions();
        const auto it = std::find_if(actions.begin(), actions.end(),
                                     [&](QAction* pAction)
                                     { return pAction->text() == QString::fromUtf8(pszEntry); });
        ASSERT_NE(it, actions.end()) << pszEntry;
        (*it)->trigger();
    }
    CPanelOptions options = thumbs.GetPanelOptions();
    // The background colour goes through the setter, because the colour dialog of the menu is
    // modal.
    options.dwBackground = 0x336699;
    thumbs.SetPanelOptions(options);
    const CPanelOptions expected{PanelFit::Fit, 90, 0x336699, true};
    EXPECT_EQ(thumbs.GetPanelOptions(), expected);
    // The options are saved as well: both the loader and a newly created dialog read them back.
    EXPECT_EQ(LoadPanelOptions(), expected) << "remembered for the next run";
    EXPECT_EQ(CThumbnailDLG().GetPanelOptions(), expected);

    // Updated with the options, before anything is sent.
    const QImage preview = thumbs.GetPreview()->Image();
    // ENLARGE screen pixels for each panel pixel in both directions, 96 panel pixels a side.
    ASSERT_EQ(preview.size(),
              QSize(96 * CPanelPreviewWnd::ENLARGE, 96 * CPanelPreviewWnd::ENLARGE));
    EXPECT_NE(preview, stretched);
    // Nothing has reached the module yet; the preview is built without any transfer.
    EXPECT_EQ(m_sim.State().mapSlots.size(), 0u);

    Apply(m_dir.Path(), "photo.bmp", "007");
    ASSERT_TRUE(WaitForOutcomes());
    // Full brightness and slot 7 on the panel, through the control panel.
    Check(CMainDlg::IDC_RADIO_BRIGHT);
    Combo(CMainDlg::IDC_BRIGHTNESS)->setEditText(QStringLiteral("15"));
    Click(CMainDlg::IDC_APPLY);
    ASSERT_TRUE(PumpUntil([&] { return m_sim.Brightness() == 15; }));
    Check(CMainDlg::IDC_RADIO_DISPLAY);
    Item<QLineEdit>(CMainDlg::IDC_IMAGE_ID)->setText(QStringLiteral("7"));
    Click(CMainDlg::IDC_APPLY);
    ASSERT_TRUE(PumpUntil([&] { return m_sim.ShownSlot() == 7; }));

    int nWidth = 0, nHeight = 0;
    const std::vector<std::uint8_t> panel = m_sim.PanelRgb(nWidth, nHeight);
    ASSERT_EQ(nWidth, 96);
    ASSERT_EQ(nHeight, 96);
    int nDiffering = 0;
    // Each panel pixel is compared with all ENLARGE by ENLARGE preview pixels of its square. Any
    // mismatch counts.
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
        {
            const std::uint8_t* p = &panel[3 * (std::size_t(y) * nWidth + x)];
            // Every screen pixel of the enlarged square is the panel pixel.
            for (int dy = 0; dy < CPanelPreviewWnd::ENLARGE; ++dy)
                for (int dx = 0; dx < CPanelPreviewWnd::ENLARGE; ++dx)
                    nDiffering +=
                        preview.pixel(x * CPanelPreviewWnd::ENLARGE + dx,
                                      y * CPanelPreviewWnd::ENLARGE + dy) != qRgb(p[0], p[1], p[2]);
        }
    EXPECT_EQ(nDiffering, 0);
    // The background around the fitted picture, as the panel shows it (0x33, 0x66, 0x99
    // in 5-6-5 widened back).
    EXPECT_EQ(preview.pixel(0, 0), qRgb(0x31, 0x65, 0x9C));
}

// The options row shows the saved options and sets them as the menu does;
// the block the module stores is the one those options give, and the slot
// map then holds it, which the dialog shows for the typed number.
TEST_F(Download, TheOptionsRowTheSettingsTheBytesAndTheSlotMapAgree)
{
    const CScopedUserDirs dirs;
    ASSERT_TRUE(dirs.IsValid());
    // Saved before the dialog exists, so the options row must show fill when it opens.
    SavePanelOptions({PanelFit::Fill, 0, 0, false});
    StartModule("KD-7703");
    OpenPanel();
    Connect(m_sim.SlavePath());
    ASSERT_EQ(Status(), QStringLiteral("** Connected **"));
    const std::string strPicture =
        m_dir.Write("photo.bmp", BuildBmp(MakePicture(40, 30, 24,
                                                      [](int x, int row) -> std::uint32_t {
                                                          return std::uint32_t(x * 6) << 16 |
                                                                 std::uint32_t(row * 8);
                                                      })));
    g_ImageSelection.m_strFolder = QString::fromStdString(m_dir.Path());

    CThumbnailDLG thumbs;
    thumbs.m_nDeviceType = DEVICE_96X96;
    // Ties the slot view to this module's port and ID, so it reads the map entries made for this
    // module.
    thumbs.SetModule(m_sim.SlavePath(), 1);
    thumbs.show();
    auto* pFit = thumbs.findChild<QComboBox*>(CPanelOptionsRow::FIT);
    auto* pRotate = thumbs.findChild<QComboBox*>(CPanelOptionsRow::ROTATE);
    auto* pDither = thumbs.findChild<QCheckBox*>(CPanelOptionsRow::DITHER);
    ASSERT_TRUE(pFit && pRotate && pDither);
    EXPECT_EQ(pFit->currentText(), QStringLiteral("Fill the panel")) << "the saved fill shows";
    EXPECT_FALSE(pDither->isChecked());

    pRotate->setCurrentIndex(pRotate->findText(QStringLiteral("Rotate 180\u00B0 clockwise")));
    // Clicking the box sets dither. Together with the rotation chosen above, this gives the
    // expected options, which are also saved at once.
    pDither->click();
    const CPanelOptions expected{PanelFit::Fill, 180, 0, true};
    EXPECT_EQ(thumbs.GetPanelOptions(), expected);
    EXPECT_EQ(LoadPanelOptions(), expected);
    // The menu shows what the row set, and the row what the menu sets.
    {
        QMenu menu;
        thumbs.FillOptionsMenu(menu);
        for (QAction* pAction : menu.actions())
            if (pAction->text() == QStringLiteral("Fit inside the panel"))
                pAction->trigger();
    }
    EXPECT_EQ(pFit->currentText(), QStringLiteral("Fit inside the panel"));
    // The options in force after the menu's fit entry, which the download encodes with.
    CPanelOptions options = expected;
    options.fit = PanelFit::Fit;

    // Nothing stored yet.
    thumbs.GetImageIDEdit().setText(QStringLiteral("7"));
    EXPECT_TRUE(thumbs.GetSlotView()->Text().startsWith(QStringLiteral("Slot 7: nothing stored")))
        << thumbs.GetSlotView()->Text().toStdString();

    Apply(m_dir.Path(), "photo.bmp", "007");
    ASSERT_TRUE(WaitForOutcomes());
    ASSERT_TRUE(PumpUntil([&] { return m_sim.Slot(7).has_value(); }));
    CPixelBitmap bitmap;
    std::vector<BYTE> vecBlock;
    // Encodes the same picture with the same options. The bytes the module stored must equal this
    // block exactly.
    ASSERT_EQ(EncodeImage(bitmap, strPicture.c_str(), 96, 96, vecBlock, options),
              ImageSource::File);
    EXPECT_EQ(*m_sim.Slot(7), vecBlock) << "the bytes the row's options give";

    std::string strNotice;
    // One entry after one store. The entry holds the module key, the slot, the file name, the
    // SHA-256 of the block and the options as text.
    const std::vector<SlotMapEntry> entries = CSlotMap().Read(strNotice);
    ASSERT_EQ(entries.size(), 1U) << strNotice;
    EXPECT_EQ(entries[0].strModule, "port:" + m_sim.SlavePath());
    EXPECT_EQ(entries[0].nSlot, 7);
    EXPECT_EQ(entries[0].strName, "photo.bmp");
    EXPECT_EQ(entries[0].strSha256, Sha256Hex(vecBlock));
    EXPECT_EQ(entries[0].strOptions, "fit rotate=180 dither");

    // The dialog reads the map again when the store is reported.
    QCoreApplication::postEvent(&thumbs, new CWindowMessage(WM_THUMB_NOTIFY, SEL_STORE_DONE, 1));
    ASSERT_TRUE(PumpUntil([&] { return thumbs.GetSlotView()->Slots().size() == 1; }));
    thumbs.GetImageIDEdit().setText(QStringLiteral("7"));
    EXPECT_TRUE(thumbs.GetSlotView()->Text().startsWith(QStringLiteral("Slot 7 holds photo.bmp")))
        << thumbs.GetSlotView()->Text().toStdString();
    ASSERT_EQ(thumbs.GetThumbs().count(), 1);
    // The list marks a picture with a stored entry in bold.
    EXPECT_TRUE(thumbs.GetThumbs().item(0)->font().bold()) << "a stored picture is marked";

    // Larger: the list takes the room, Apply keeps its place beside the number.
    const QRect list = thumbs.GetThumbs().geometry();
    const QRect apply = thumbs.GetDlgItem(CThumbnailDLG::IDC_APPLY)->geometry();
    thumbs.resize(thumbs.size() + QSize(100, 80));
    EXPECT_EQ(thumbs.GetThumbs().geometry(), list.adjusted(0, 0, 100, 80));
    EXPECT_EQ(thumbs.GetDlgItem(CThumbnailDLG::IDC_APPLY)->geometry(), apply.translated(0, 80));
}

TEST_F(Download, EachPanelTypeStoresTheFixtureInItsSlot)
{
    struct Row
    {
        const char* pszModel;
        int nWidth, nHeight;
        // With bOneWrite the header frame is not answered. The other types answer the header and
        // the block separately.
        bool bOneWrite;    // header and block in one write: the header gets no reply of its own
        std::uint8_t byId; // the module's, typed into the panel
    };
    const Row rows[] = {
        {"KD-7702", 96, 64, true, 7},
        {"KD-7703", 96, 96, false, 200},
        {"PW4030R", 128, 128, false, 1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.pszModel);
        m_thumbs.m_vecNotified.clear();
        m_thumbs.m_vecOutcomes.clear();
        StartModule(row.pszModel, row.byId);
        OpenPanel();
        // Connects with the module's own ID typed in, 7, 200 or 1, so every frame must carry that
        // ID.
        Connect(m_sim.SlavePath(), QString::number(row.byId));
        ASSERT_EQ(Status(), QStringLiteral("** Connected **"));
        m_dir.Write("quadrants.bmp", QuadrantPicture(row.nWidth, row.nHeight));

        Apply(m_dir.Path(), "quadrants.bmp", "007");
        ASSERT_TRUE(WaitForOutcomes());
        // Exactly one SEL_STORE_DONE notice and one outcome for the single download.
        EXPECT_EQ(m_thumbs.m_vecNotified, std::vector<WPARAM>{SEL_STORE_DONE});
        ASSERT_EQ(m_thumbs.m_vecOutcomes.size(), 1u);
        EXPECT_TRUE(m_thumbs.m_vecOutcomes[0].bStored);
        EXPECT_EQ(m_thumbs.m_vecOutcomes[0].strLine,
                  QStringLiteral("Stored quadrants.bmp in slot 7 (%1x%2, stretch)")
                      .arg(row.nWidth)
                      .arg(row.nHeight));

        const std::optional<std::vector<std::uint8_t>> slot = m_sim.Slot(7);
        ASSERT_TRUE(slot.has_value());
        EXPECT_TRUE(*slot == ExpectedBlock(row.nWidth, row.nHeight));

        // Info, header, block, store "007".
        const std::vector<SimRecord> frames = Frames();
        // Four frames: info, the 7-byte 'G' header, the block, and the store 'S' with "007". For
        // 96 by 64 the block is 96 * 64 * 2 = 12288 bytes.
        ASSERT_EQ(frames.size(), 4u);
        EXPECT_EQ(frames[1].chOpcode, 'G');
        EXPECT_EQ(frames[1].nBytes, 7u);
        EXPECT_EQ(frames[1].bAnswered, !row.bOneWrite);
        EXPECT_EQ(frames[2].nKind, SimRecord::KIND_BLOCK);
        EXPECT_EQ(frames[2].nBytes, std::size_t(row.nWidth * row.nHeight * 2));
        EXPECT_TRUE(frames[2].bAnswered);
        EXPECT_EQ(frames[3].chOpcode, 'S');
        EXPECT_EQ(frames[3].strPayload, "007");
        EXPECT_TRUE(frames[3].bAnswered);
        for (const SimRecord& rec : frames)
            EXPECT_EQ(rec.nId, row.byId) << "every frame and the block for the connected id";

        // The choice is emptied, its folder kept; the log has its line.
        EXPECT_TRUE(g_ImageSelection.m_strFile.isEmpty());
        EXPECT_TRUE(g_ImageSelection.m_strImageID.isEmpty());
        EXPECT_EQ(g_ImageSelection.m_strFolder, QString::fromStdString(m_dir.Path()));
        EXPECT_EQ(Item<QTextEdit>(CMainDlg::IDC_LOG)->toPlainText(),
                  QStringLiteral("<The Image Being Selected is : quadrants.bmp>\n"));
        EXPECT_EQ(Status(), QStringLiteral("** Connected **"));
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        m_sim.Stop();
    }
}

TEST_F(Download, APictureThatCannotBeUsedIsNotSent)
{
    StartModule("KD-7705");
    OpenPanel();
    Connect(m_sim.SlavePath());
    ASSERT_EQ(Status(), QStringLiteral("** Connected **"));
    m_dir.Write("good.bmp", QuadrantPicture(128, 128));
    // 7 bits a pixel: a depth no reader takes.
    BmpImage oddBits;
    oddBits.nWidth = 8;
    oddBits.nHeight = 8;
    oddBits.wBitCount = 7;
    oddBits.vecPixels.assign(64, 0);
    m_dir.Write("odd-bits.bmp", BuildBmp(oddBits));
    m_dir.Write("text.bmp", {'h', 'e', 'l', 'l', 'o'});

    struct Row
    {
        const char* pszFile;
        const char* pszWhy;
    };
    // An empty pszWhy accepts any reason, since every text contains the empty string. The empty
    // file name leaves only the folder.
    const Row rows[] = {
        {"missing.bmp", "No such file"},
        {"odd-bits.bmp", ""},
        {"text.bmp", ""},
        {"", "not a file"}, // no thumbnail selected: the folder alone
    };
    std::size_t nDone = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.pszFile);
        // Captures the boxes shown for this row only. It is created anew for each row.
        CMessageBoxes boxes;
        Apply(m_dir.Path(), row.pszFile, "003");
        ASSERT_TRUE(WaitForOutcomes(++nDone));
        ASSERT_EQ(boxes.m_vecTexts.size(), 1);
        const QString strPrefix =
            QStringLiteral("The picture %1 cannot be sent: ")
                .arg(QString::fromStdString(m_dir.Path() + "/" + row.pszFile));
        EXPECT_TRUE(boxes.m_vecTexts[0].startsWith(strPrefix)) << boxes.m_vecTexts[0].toStdString();
        EXPECT_GT(boxes.m_vecTexts[0].size(), strPrefix.size() + 1) << "with its reason";
        EXPECT_TRUE(boxes.m_vecTexts[0].contains(QString(row.pszWhy)));
        // The busy cursor was not set while the box was up.
        EXPECT_FALSE(boxes.m_bCursorWhileShown);
        // Still only the connect's info frame: the picture was refused before anything was sent.
        EXPECT_EQ(Frames().size(), 1u) << "only the info frame";
        EXPECT_TRUE(g_ImageSelection.m_strImageID.isEmpty());
        // Nothing went out: no store done, only the outcome with the reason.
        EXPECT_TRUE(m_thumbs.m_vecNotified.empty());
        EXPECT_FALSE(m_thumbs.m_vecOutcomes.back().bStored);
        EXPECT_TRUE(m_thumbs.m_vecOutcomes.back().strLine.startsWith(
            QStringLiteral("Slot 3 not stored: %1: ").arg(QString(row.pszFile))))
            << m_thumbs.m_vecOutcomes.back().strLine.toStdString();

        // After a good picture, a missing one does not send the good one again.
        if (nDone == 1)
        {
            Apply(m_dir.Path(), "good.bmp", "001");
            ASSERT_TRUE(WaitForOutcomes(++nDone));
            EXPECT_TRUE(m_thumbs.m_vecOutcomes.back().bStored);
            m_thumbs.m_vecNotified.clear();
            // Four frames for the good picture: info, header, block and store.
            ASSERT_TRUE(WaitForFrames(4));
            m_sim.Stop();
            StartModule("KD-7705");
            // The panel still shows connected to the stopped module, so this press disconnects.
            // The next press connects to the new module.
            Connect(m_sim.SlavePath()); // disconnect
            Connect(m_sim.SlavePath());
            ASSERT_EQ(Status(), QStringLiteral("** Connected **"));
            boxes.m_vecTexts.clear();
            Apply(m_dir.Path(), "missing.bmp", "002");
            ASSERT_TRUE(WaitForOutcomes(++nDone));
            EXPECT_EQ(boxes.m_vecTexts.size(), 1);
            // Only the new module's info frame: the good picture was not sent again.
            EXPECT_EQ(Frames().size(), 1u);
        }
    }
}

// No connect happens here, so the panel type stays unknown and the download is refused before
// anything is opened.
TEST_F(Download, AnUnknownPanelTypeSendsNothing)
{
    StartModule("KD-7705");
    OpenPanel();
    m_dir.Write("good.bmp", QuadrantPicture(128, 128));
    CTraceCapture traces;
    Apply(m_dir.Path(), "good.bmp", "001");
    // Delivers the posted WM_IMAGE_SELECTED now instead of waiting with PumpUntil.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(traces.Contains("un-known type"));
    EXPECT_TRUE(m_thumbs.m_vecNotified.empty()) << "no store, so no notice";
    ASSERT_EQ(m_thumbs.m_vecOutcomes.size(), 1u) << "but the dialog takes the next choice";
    EXPECT_FALSE(m_thumbs.m_vecOutcomes[0].bStored);
    EXPECT_EQ(m_thumbs.m_vecOutcomes[0].strLine,
              QStringLiteral("Slot 1 not stored: the panel type is not known; connect to the "
                             "module again"));
    // The module saw no frame at all, not even an info request.
    EXPECT_EQ(m_sim.FrameCount(), 0u);
    EXPECT_EQ(Item<QTextEdit>(CMainDlg::IDC_LOG)->toPlainText(),
              QStringLiteral("<The Image Being Selected is : good.bmp>\n"));
}

TEST_F(Download, AStoreWithNoThumbnailWindowStillGoesOut)
{
    StartModule("KD-7705");
    // The dialog is made and initialised directly, so no thumbnail window is attached to it.
    m_pDlg = std::make_unique<CMainDlg>();
    m_pDlg->EnsureInitDialog();
    Connect(m_sim.SlavePath());
    ASSERT_EQ(Status(), QStringLiteral("** Connected **"));
    m_dir.Write("good.bmp", QuadrantPicture(128, 128));
    Apply(m_dir.Path(), "good.bmp", "042");
    // The store reaches slot 42 with no window to tell.
    ASSERT_TRUE(PumpUntil([&] { return m_sim.Slot(42).has_value(); }));
    EXPECT_TRUE(m_pDlg->ThumbWindow().isNull());
}

TEST_F(Download, AModuleThatHangsUpMidwayLeavesTheWindowUsable)
{
    SimFaults faults;
    // The module hangs up after its second frame, so the block and the store never arrive.
    faults.nHangupAfter = 2; // the info frame, then the image header
    StartModule("KD-7703", 1, faults);
    // The info frame's reply is awaited; the hang-up ends the header's wait.
    OpenPanel(ProtocolTiming{10000, 3000});
    Connect(m_sim.SlavePath());
    ASSERT_EQ(Status(), QStringLiteral("** Connected **"));
    m_dir.Write("good.bmp", QuadrantPicture(96, 96));

    Apply(m_dir.Path(), "good.bmp", "005");
    // The hang-up turns into the lost-port status, and the attempt ends with an outcome.
    ASSERT_TRUE(PumpUntil([&] { return Status() == QStringLiteral("** COM Failed **"); }));
    ASSERT_TRUE(WaitForOutcomes());
    EXPECT_TRUE(m_thumbs.m_vecNotified.empty()) << "the store did not go out";
    EXPECT_FALSE(m_thumbs.m_vecOutcomes[0].bStored);
    // The reason names the module's port, which went away, and asks for Apply again.
    EXPECT_EQ(m_thumbs.m_vecOutcomes[0].strLine,
              QString::fromStdString("Slot 5 not stored: " + m_sim.SlavePath() +
                                     " went away; Apply again once it is back"));
    EXPECT_FALSE(m_sim.Slot(5).has_value());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Disconnect, then a connect that fails: the window still answers.
    Click(CMainDlg::IDC_CONNECT);
    EXPECT_EQ(Status(), QStringLiteral("** DIS-CONNECT **"));
    Click(CMainDlg::IDC_CONNECT);
    EXPECT_EQ(Status(), QStringLiteral("** FAILED **"));
    EXPECT_FALSE(StatusTip().isEmpty());
    EXPECT_TRUE(Item(CMainDlg::IDC_CONNECT)->isEnabled());
}
} // namespace
