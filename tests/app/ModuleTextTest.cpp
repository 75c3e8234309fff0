// A module's text on the control panel: the firmware line and the tooltip of a
// failed connect show what is not printable as the terminal does, never as
// control bytes in a label.
#include "PanelTestKit.h"

#include "widgets/CxStatic.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
class ModuleText : public PanelOnSim
{
};

TEST_F(ModuleText, TheFirmwareLineShowsControlsAndStrayBytesAsDots)
{
    const struct
    {
        std::string strFirmware;
        QString strShown;
    } cases[] = {
        {"V1.00", QStringLiteral("Firmware Ver: V1.00")},
        {std::string("\x1b[2J\xff", 5), QStringLiteral("Firmware Ver: .[2J.")},
        {std::string("V\x7f\xc3\xa9X", 5), QStringLiteral("Firmware Ver: V.\u00e9X")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.strShown.toStdString());
        CSimModule sim;
        SimConfig config = ModuleConfig("KD-7703");
        config.strFirmware = c.strFirmware;
        ASSERT_TRUE(sim.Start(config));
        OpenPanel();
        Connect(sim.SlavePath());
        ASSERT_TRUE(m_pDlg->IsConnected());
        EXPECT_EQ(Item<CxStatic>(CMainDlg::IDC_FIRMWARE)->GetText(), c.strShown);
        m_pDlg.reset();
    }
}
TEST_F(ModuleText, AnUnknownModelCodeIsNamedInPrintableForm)
{
    CSimModule sim;
    ASSERT_TRUE(sim.Start(ModuleConfig(std::string("\x1b[2J\xff"
                                                   "AB",
                                                   7))));
    OpenPanel();
    Connect(sim.SlavePath());
    ASSERT_FALSE(m_pDlg->IsConnected());
    const QString strTip = Item<QLabel>(CMainDlg::IDC_STATUS)->toolTip();
    EXPECT_TRUE(strTip.contains(QStringLiteral("model code \".[2J.AB\""))) << strTip.toStdString();
    EXPECT_FALSE(strTip.contains(QChar(0x1b)));
}
} // namespace
