// What the control panel tests answer and watch in place of the user and the
// thumbnail dialog: the message boxes, the store notices, and a wait that keeps
// the event loop running.
#pragma once

#include "app/MainDlg.h"
#include "widgets/MessageBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QStringList>
#include <QTest>

#include <functional>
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
