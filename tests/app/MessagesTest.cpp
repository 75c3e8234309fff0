/*
 * Checks the private window messages the dialogs exchange. It pins their fixed values, and it
 * checks that PostMessage and PostWindowMessage queue Qt events that arrive only when posted
 * events are dispatched, in posting order even across different receivers. Each CRecorder appends
 * the two messages it recognises to one log shared by all recorders. It keeps the window carried
 * by the last message in a QPointer, so tests can watch a destroyed receiver or carried window
 * turn into null. The last test runs the same delivery inside a modal dialog's own event loop.
 */
#include "app/Messages.h"

#include "widgets/Dialog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <memory>
#include <vector>

namespace
{
// One delivered message as a recorder saw it; the receiver is kept so that ordering across
// receivers can be checked.
struct Received
{
    QObject* pReceiver;
    UINT nMessage;
    WPARAM wParam;
    LPARAM lParam;
};

// Records every private message it is handed, in one list shared by all receivers.
class CRecorder : public QObject
{
public:
    explicit CRecorder(std::vector<Received>& log) : m_log(log) {}
    // Guarded copy of the message's Window(): it becomes null when that object is destroyed, which
    // the lParam test checks.
    QPointer<QObject> m_pLastWindow;

protected:
    void customEvent(QEvent* pEvent) override
    {
        // Only events that AsWindowMessage matches to one of these two messages are logged; any
        // other custom event is ignored.
        for (UINT nMessage : {WM_IMAGE_SELECTED, WM_THUMB_NOTIFY})
        {
            if (const CWindowMessage* pMsg = AsWindowMessage(pEvent, nMessage))
            {
                m_log.push_back({this, pMsg->Message(), pMsg->WParam(), pMsg->LParam()});
                m_pLastWindow = pMsg->Window();
            }
        }
    }

private:
    std::vector<Received>& m_log;
};

// The numbers are pinned so that the dialog that posts and the dialog that handles a message keep
// agreeing on it.
TEST(Messages, ValuesAreThoseTheDialogsAgreeOn)
{
    EXPECT_EQ(WM_IMAGE_SELECTED, 0x8D2u);
    EXPECT_EQ(WM_THUMB_NOTIFY, 0x8D3u);
    EXPECT_EQ(SEL_IMAGE_APPLIED, 101u);
    EXPECT_EQ(SEL_STORE_IMAGE, 102u);
    EXPECT_EQ(SEL_STORE_DONE, 103u);
    EXPECT_EQ(SEL_THUMB_WINDOW, 104u);
}

TEST(Messages, PostedMessagesArriveLaterInPostingOrderAcrossReceivers)
{
    std::vector<Received> log;
    CRecorder panel(log), thumbs(log);
    PostMessage(QPointer<QObject>(&panel), WM_IMAGE_SELECTED, SEL_IMAGE_APPLIED, 0);
    PostMessage(QPointer<QObject>(&thumbs), WM_THUMB_NOTIFY, SEL_STORE_DONE, 1);
    PostMessage(QPointer<QObject>(&panel), WM_IMAGE_SELECTED, SEL_STORE_IMAGE, 1);
    EXPECT_TRUE(log.empty()) << "posted, never sent";

    // One dispatch delivers all three posts; the log shows panel, thumbs, panel, so posting order
    // holds even though the receivers alternate.
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].pReceiver, &panel);
    EXPECT_EQ(log[0].wParam, SEL_IMAGE_APPLIED);
    EXPECT_EQ(log[0].lParam, 0);
    EXPECT_EQ(log[1].pReceiver, &thumbs);
    EXPECT_EQ(log[1].nMessage, WM_THUMB_NOTIFY);
    EXPECT_EQ(log[1].wParam, SEL_STORE_DONE);
    EXPECT_EQ(log[2].wParam, SEL_STORE_IMAGE);
    EXPECT_EQ(log[2].lParam, 1);
}

TEST(Messages, AClosedWindowIsNullAndPostingToItDoesNothing)
{
    std::vector<Received> log;
    QPointer<QObject> pGone;
    {
        auto pRecorder = std::make_unique<CRecorder>(log);
        pGone = pRecorder.get();
        // Posted while alive, destroyed before dispatch: Qt drops its pending events.
        PostMessage(pGone, WM_THUMB_NOTIFY, SEL_STORE_DONE, 1);
    }
    // The QPointer turned null when the recorder was destroyed, so every post below targets no
    // object.
    EXPECT_TRUE(pGone.isNull());
    PostMessage(pGone, WM_THUMB_NOTIFY, SEL_STORE_DONE, 1);
    PostWindowMessage(pGone, WM_IMAGE_SELECTED, SEL_THUMB_WINDOW, nullptr);
    // A default-constructed QPointer is null as well; none of these three posts may reach a
    // receiver.
    PostMessage(QPointer<QObject>(), WM_IMAGE_SELECTED, SEL_STORE_IMAGE, 1);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(log.empty());
}

TEST(Messages, AWindowInTheLParamArrivesGuarded)
{
    std::vector<Received> log;
    CRecorder panel(log);
    auto pThumbs = std::make_unique<QObject>();
    PostWindowMessage(QPointer<QObject>(&panel), WM_IMAGE_SELECTED, SEL_THUMB_WINDOW,
                      pThumbs.get());
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(log.size(), 1u);
    // lParam carries the raw pointer value, while the recorder's guarded copy follows the object's
    // lifetime and is nulled by the reset below.
    EXPECT_EQ(log[0].lParam, reinterpret_cast<LPARAM>(pThumbs.get()));
    EXPECT_EQ(panel.m_pLastWindow.data(), pThumbs.get());
    pThumbs.reset();
    EXPECT_TRUE(panel.m_pLastWindow.isNull());

    // A window that closed between posting and dispatch arrives as null.
    auto pShortLived = std::make_unique<QObject>();
    PostWindowMessage(QPointer<QObject>(&panel), WM_IMAGE_SELECTED, SEL_THUMB_WINDOW,
                      pShortLived.get());
    pShortLived.reset();
    QCoreApplication::sendPostedEvents();
    // The message itself is still delivered; only the window it carries comes out null.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(panel.m_pLastWindow.isNull());
}

class CPlainDialog : public CDialog
{
public:
    CPlainDialog() { SetTemplate(QStringLiteral("Modal"), 100, 50, QStringLiteral("System"), 10); }
};

TEST(Messages, AModalDialogsLoopDispatchesThem)
{
    std::vector<Received> log;
    CRecorder panel(log);
    CPlainDialog dlg;
    // The timer fires inside DoModal's loop, so only that loop can dispatch the posted message.
    // Ending the dialog from a second zero-delay timer queues the end after the message, so the
    // message is handled first.
    QTimer::singleShot(0, &dlg,
                       [&]
                       {
                           PostMessage(QPointer<QObject>(&panel), WM_IMAGE_SELECTED,
                                       SEL_IMAGE_APPLIED, 0);
                           // Ends the dialog once the message has been handled.
                           QTimer::singleShot(0, &dlg, [&dlg] { dlg.EndDialog(IDOK); });
                       });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].wParam, SEL_IMAGE_APPLIED);
}
} // namespace
