// A module's text and the names others chose on the control panel: the
// firmware line and the tooltip of a failed connect show what is not printable
// as the terminal does, never as control bytes in a label, and never as HTML.
#include "PanelTestKit.h"

#include "widgets/CxStatic.h"

#include "HolderProcess.h"
#include "PtyPair.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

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
    const QString strTip = StatusTipShown();
    EXPECT_TRUE(strTip.contains(QStringLiteral("model code \".[2J.AB\""))) << strTip.toStdString();
    EXPECT_FALSE(strTip.contains(QChar(0x1b)));
}

// A program that holds the port names itself: the tooltip shows that name as
// it stands, neither rendered as HTML nor with its control bytes.
TEST_F(ModuleText, AHoldersChosenNameShowsAsPlainText)
{
    const struct
    {
        const char* pszName;
        const char* pszShown;
    } cases[] = {
        {"<h1>x</h1>", "<h1>x</h1>"},
        {"<img src=a>\x1b[2K", "<img src=a>.[2K"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszShown);
        CPtyPair pty;
        ASSERT_TRUE(pty.IsValid());
        ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0666), 0);
        CHolderProcess holder(pty.SlavePath(), c.pszName);
        ASSERT_TRUE(holder.IsReady());
        OpenPanel(ProtocolTiming{10000, 300});
        Connect(pty.SlavePath());
        EXPECT_FALSE(m_pDlg->IsConnected());
        EXPECT_EQ(StatusTipShown(),
                  QString::fromStdString(pty.SlavePath() + " is in use by " + c.pszShown +
                                         " (pid " + std::to_string(holder.Pid()) + ")"));
        m_pDlg.reset();
    }
}
} // namespace
