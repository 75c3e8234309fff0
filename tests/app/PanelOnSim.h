// A control panel connected to an in-process simulated module, for the tests
// of the setup command and the developer senders. Port maps and named events
// live in the private user folders that the app_test program sets up once
// for all its tests (MainDlgTest.cpp).
#pragma once

#include "app/MainDlg.h"

#include "SimModule.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

class PanelOnSim : public ::testing::Test
{
protected:
    static bool StartModule(CSimModule& sim, const std::string& strModel, std::uint8_t byId = 1)
    {
        SimConfig config;
        config.strModel = strModel;
        config.byId = byId;
        config.fnLog = [](const std::string&) {};
        // Generous windows: a loaded machine may stall the test between writes.
        config.timing.nFrameLimitMs = 20000;
        config.timing.nBlockSilenceMs = 20000;
        return sim.Start(config);
    }

    void OpenPanel()
    {
        m_pDlg = std::make_unique<CMainDlg>();
        m_pDlg->EnsureInitDialog();
    }

    // Connects through the port combo's text, as a user would.
    void Connect(const std::string& strPort, const QString& strDeviceID = QStringLiteral("1"))
    {
        qobject_cast<QComboBox*>(m_pDlg->GetDlgItem(CMainDlg::IDC_COM_PORT))
            ->setEditText(QString::fromStdString(strPort));
        qobject_cast<QLineEdit*>(m_pDlg->GetDlgItem(CMainDlg::IDC_DEVICE_ID))->setText(strDeviceID);
        Click(CMainDlg::IDC_CONNECT);
    }

    // A button of the template, clicked (hidden ones too: only their message counts).
    void Click(int nID) { qobject_cast<QAbstractButton*>(m_pDlg->GetDlgItem(nID))->click(); }

    // Waits until the module has taken n frames and blocks in all.
    static bool WaitForFrames(const CSimModule& sim, std::size_t n)
    {
        return sim.WaitFor([n](const SimState& s) { return s.nFrames + s.nBlocks >= n; },
                           std::chrono::seconds(30));
    }

    std::unique_ptr<CMainDlg> m_pDlg;
};
