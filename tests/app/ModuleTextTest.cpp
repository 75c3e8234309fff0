// A module's text on the control panel: the firmware line shows what is not
// printable as the terminal does, never as control bytes in a label.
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
} // namespace
