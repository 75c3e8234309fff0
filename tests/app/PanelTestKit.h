// What the control panel tests answer and watch in place of the user and the
// thumbnail dialog (the message boxes, the store notices, a wait that keeps the
// event loop running), and the fixture of a control panel against an
// in-process simulated module. Port maps and named events live in the private
// user folders that the app_test program sets up once for all its tests
// (MainDlgTest.cpp).
#pragma once

#include "app/MainDlg.h"
#include "widgets/MessageBox.h"

#include "SimModule.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QTest>
#include <QTextDocument>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Stands in for the thumbnail dialog: what the control panel posts to it.
class CThumbStandIn : public QObject
{
public:
    std::vector<WPARAM> m_vecNotified;

protected:
    void customEvent(QEvent* pEvent) override
    {
        if (const CWindowMessage* pMsg = AsWindowMessage(pEvent, WM_THUMB_NOTIFY))
        {
            EXPECT_EQ(pMsg->LParam(), 1);
            m_vecNotified.push_back(pMsg->WParam());
        }
    }
};

// The test's answer to every message box: OK, with the text kept.
class CMessageBoxes
{
public:
    CMessageBoxes()
    {
        m_previous = SetMessageBoxHandler(
            [this](QWidget*, const QString& strText, UINT)
            {
                m_vecTexts.push_back(strText);
                // The busy cursor is gone before a box asks the user anything.
                m_bCursorWhileShown |= QApplication::overrideCursor() != nullptr;
                return IDOK;
            });
    }
    ~CMessageBoxes() { SetMessageBoxHandler(std::move(m_previous)); }
    QStringList m_vecTexts;
    bool m_bCursorWhileShown = false;

private:
    MessageBoxHandler m_previous;
};

inline bool PumpUntil(const std::function<bool()>& pred, int nMs = 60000)
{
    return QTest::qWaitFor(pred, nMs);
}

// A control panel and a simulated module, driven as a user would.
class PanelOnSim : public ::testing::Test
{
protected:
    // A module with generous windows: a loaded machine may stall the test
    // between writes.
    static SimConfig ModuleConfig(const std::string& strModel, std::uint8_t byId = 1,
                                  const SimFaults& faults = {})
    {
        SimConfig config;
        config.strModel = strModel;
        config.byId = byId;
        config.faults = faults;
        config.fnLog = [](const std::string&) {};
        config.timing.nFrameLimitMs = 20000;
        config.timing.nBlockSilenceMs = 20000;
        return config;
    }
    static bool StartModule(CSimModule& sim, const std::string& strModel, std::uint8_t byId = 1,
                            const SimFaults& faults = {})
    {
        return sim.Start(ModuleConfig(strModel, byId, faults));
    }

    // A fresh control panel, told the stand-in is its thumbnail window.
    void OpenPanel(ProtocolTiming timing = {})
    {
        m_pDlg = std::make_unique<CMainDlg>(nullptr, timing);
        m_pDlg->EnsureInitDialog();
        PostWindowMessage(QPointer<QObject>(m_pDlg.get()), WM_IMAGE_SELECTED, SEL_THUMB_WINDOW,
                          &m_thumbs);
        QCoreApplication::sendPostedEvents();
    }

    template <typename T = QWidget> T* Item(int nID) const
    {
        return qobject_cast<T*>(m_pDlg->GetDlgItem(nID));
    }
    QString Status() const { return Item<QLabel>(CMainDlg::IDC_STATUS)->text(); }
    // The status tooltip as the user reads it: Qt renders a tooltip that looks
    // like rich text (Qt::mightBeRichText) as HTML.
    QString StatusTipShown() const
    {
        const QString strTip = Item<QLabel>(CMainDlg::IDC_STATUS)->toolTip();
        QTextDocument document;
        if (Qt::mightBeRichText(strTip))
            document.setHtml(strTip);
        else
            document.setPlainText(strTip);
        return document.toPlainText();
    }
    // A button of the template, clicked (hidden ones too: only their message counts).
    void Click(int nID) { Item<QAbstractButton>(nID)->click(); }

    // Connects through the port combo's text, as a user would.
    void Connect(const std::string& strPort, const QString& strDeviceID = QStringLiteral("1"))
    {
        Item<QComboBox>(CMainDlg::IDC_COM_PORT)->setEditText(QString::fromStdString(strPort));
        Item<QLineEdit>(CMainDlg::IDC_DEVICE_ID)->setText(strDeviceID);
        Click(CMainDlg::IDC_CONNECT);
    }

    // Waits until the module has taken n frames and blocks in all.
    static bool WaitForFrames(const CSimModule& sim, std::size_t n)
    {
        return sim.WaitFor([n](const SimState& s) { return s.nFrames + s.nBlocks >= n; },
                           std::chrono::seconds(30));
    }

    CSimModule m_sim;
    CThumbStandIn m_thumbs;
    CMessageBoxes m_boxes; // a box the test did not expect cannot hang it
    std::unique_ptr<CMainDlg> m_pDlg;
};
