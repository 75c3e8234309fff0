// The control panel and the COM setup dialog as a screen reader gets them
// through Qt's accessibility interface: every control that takes the focus
// named (after the text beside it where one stands), the painted labels read
// by their text, and the status text announced when the connection changes.
#include "app/MainDlg.h"
#include "app/SetupCOMDLG.h"

#include "../widgets/AccessibleWalk.h"
#include "PanelTestKit.h"
#include "widgets/CxStatic.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

namespace
{
void ExpectEveryFocusableControlNamed(QWidget* pWindow)
{
    const std::vector<QWidget*> vecControls = FocusableControls(pWindow);
    EXPECT_FALSE(vecControls.empty());
    for (QWidget* pControl : vecControls)
        EXPECT_FALSE(AccessibleName(pControl).isEmpty()) << DescribeControl(pControl);
}

struct NameRow
{
    int nID;
    const char* pszName;
    const char* pszLabel; // the label tied to it; empty: a caption stands beside it
};

void ExpectNames(CDialog& dlg, std::initializer_list<NameRow> rows)
{
    for (const NameRow& row : rows)
    {
        SCOPED_TRACE(row.nID);
        QWidget* pControl = dlg.GetDlgItem(row.nID);
        ASSERT_NE(pControl, nullptr);
        // On Linux Qt names a combo box by its text and tells its label by
        // relation; its edit field, which a screen reader reads as the
        // focused part, carries the name.
        auto* pCombo = qobject_cast<QComboBox*>(pControl);
        QWidget* pNamed = pCombo ? pCombo->lineEdit() : pControl;
        EXPECT_EQ(AccessibleName(pNamed).toStdString(), row.pszName);
        EXPECT_EQ(LabelledBy(pControl).toStdString(), row.pszLabel);
    }
}

using Accessibility = PanelOnSim;

TEST_F(Accessibility, EveryControlOfTheControlPanelHasANameFromTheTextBesideIt)
{
    CAccessibilityEvents on;
    OpenPanel();
    ExpectEveryFocusableControlNamed(m_pDlg.get());
    ExpectNames(*m_pDlg, {
                             {CMainDlg::IDC_COM_PORT, "COM Port", "COM Port:"},
                             {CMainDlg::IDC_BAUD_RATE, "Baud Rate", "Baud Rate:"},
                             {CMainDlg::IDC_DEVICE_ID, "Device ID", "Device ID:"},
                             {CMainDlg::IDC_DEVICE_TYPE, "Device TP", "Device TP:"},
                             {CMainDlg::IDC_IMAGE_ID, "DISPLAY", ""},
                             {CMainDlg::IDC_BRIGHTNESS, "BRIGHT", ""},
                             {CMainDlg::IDC_CONNECT, "Connect", ""},
                             {CMainDlg::IDC_RADIO_DISPLAY, "DISPLAY", ""},
                         });
    // The painted labels read as the text they draw.
    QAccessibleInterface* pVersion =
        QAccessible::queryAccessibleInterface(Item(CMainDlg::IDC_VERSION));
    EXPECT_EQ(pVersion->role(), QAccessible::StaticText);
    EXPECT_EQ(pVersion->text(QAccessible::Name), QStringLiteral("Ver: 1.11"));
}

TEST_F(Accessibility, TheConnectionIsReadAndEachChangeOfItAnnounced)
{
    ASSERT_TRUE(StartModule(m_sim, "KD-7705"));
    CAccessibilityEvents on;
    OpenPanel(ProtocolTiming{10000, 2000});
    ASSERT_TRUE(QAccessible::isActive());
    QWidget* pStatus = Item(CMainDlg::IDC_STATUS);
    QWidget* pFirmware = Item(CMainDlg::IDC_FIRMWARE);
    const auto announced = [&](QWidget* pLabel)
    { return CAccessibilityEvents::Count(pLabel, QAccessible::NameChanged); };

    CAccessibilityEvents::Clear();
    Connect(m_sim.SlavePath());
    ASSERT_EQ(Status(), QStringLiteral("** Connected **"));
    EXPECT_EQ(AccessibleName(pStatus), QStringLiteral("** Connected **"));
    EXPECT_EQ(AccessibleName(pFirmware), QStringLiteral("Firmware Ver: V1.00"));
    EXPECT_GE(announced(pStatus), 1);
    EXPECT_GE(announced(pFirmware), 1);

    // The module unplugged: the panel says so by itself, and so is heard.
    CAccessibilityEvents::Clear();
    m_sim.Stop();
    ASSERT_TRUE(PumpUntil([&] { return Status() == QStringLiteral("** COM Failed **"); }));
    EXPECT_EQ(AccessibleName(pStatus), QStringLiteral("** COM Failed **"));
    EXPECT_GE(announced(pStatus), 1);
    EXPECT_EQ(AccessibleName(pFirmware), QString());
    EXPECT_GE(announced(pFirmware), 1);

    CAccessibilityEvents::Clear();
    Click(CMainDlg::IDC_CONNECT);
    EXPECT_EQ(AccessibleName(pStatus), QStringLiteral("** DIS-CONNECT **"));
    EXPECT_GE(announced(pStatus), 1);

    CAccessibilityEvents::Clear();
    Connect("/dev/lumivo-no-such-port");
    EXPECT_EQ(AccessibleName(pStatus), QStringLiteral("** FAILED **"));
    EXPECT_GE(announced(pStatus), 1);
    // Why, as the tooltip shows it.
    const QString strWhy =
        QAccessible::queryAccessibleInterface(pStatus)->text(QAccessible::Description);
    EXPECT_TRUE(strWhy.contains(QStringLiteral("not found"))) << strWhy.toStdString();
}

TEST(SetupCOMDLGAccessibility, EveryControlHasANameFromItsLabel)
{
    CAccessibilityEvents on;
    CSetupCOMDLG dlg;
    dlg.EnsureInitDialog();
    ExpectEveryFocusableControlNamed(&dlg);
    ExpectNames(dlg, {
                         {CSetupCOMDLG::IDC_PORT, "COM Port", "COM Port:"},
                         {CSetupCOMDLG::IDC_BAUD_RATE, "BaudRate", "BaudRate:"},
                     });
}
} // namespace
