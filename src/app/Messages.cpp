/*
 * Holds the program's one selection record and the helpers that post private messages. Each helper
 * packs the code, wParam, lParam and an optional window or text into a CWindowMessage and queues
 * it on the target with QCoreApplication::postEvent, which takes ownership of the event.
 * AsWindowMessage checks the event type before casting back.
 */
#include "app/Messages.h"

#include <QCoreApplication>

ImageSelection g_ImageSelection;

// The message codes are used directly as event types, so they must fall in Qt's user range to stay
// clear of built-in events: WM_USER + 1234 = 2258 lies above QEvent::User (1000).
static_assert(WM_IMAGE_SELECTED > QEvent::User && WM_THUMB_NOTIFY < QEvent::MaxUser,
              "private messages lie in Qt's user event range");

CWindowMessage::CWindowMessage(UINT nMessage, WPARAM wParam, LPARAM lParam, QObject* pWindow,
                               QString strText)
    : QEvent(MessageEventType(nMessage)), m_wParam(wParam), m_lParam(lParam), m_pWindow(pWindow),
      m_strText(std::move(strText))
{
}

void PostMessageTo(QObject* pTarget, UINT nMessage, WPARAM wParam, LPARAM lParam)
{
    if (!pTarget)
        return;
    QCoreApplication::postEvent(pTarget, new CWindowMessage(nMessage, wParam, lParam));
}

void PostWindowMessageTo(QObject* pTarget, UINT nMessage, WPARAM wParam, QObject* pWindow)
{
    if (!pTarget)
        return;
    // The window travels twice: as a bare lParam number, and as the guarded pointer that Window()
    // hands back.
    QCoreApplication::postEvent(
        pTarget, new CWindowMessage(nMessage, wParam, reinterpret_cast<LPARAM>(pWindow), pWindow));
}

void PostTextMessageTo(QObject* pTarget, UINT nMessage, WPARAM wParam, LPARAM lParam,
                       const QString& strText)
{
    if (!pTarget)
        return;
    QCoreApplication::postEvent(pTarget,
                                new CWindowMessage(nMessage, wParam, lParam, nullptr, strText));
}

const CWindowMessage* AsWindowMessage(const QEvent* pEvent, UINT nMessage)
{
    // The event type is checked before the downcast, so a null event or any other event gives
    // null.
    if (!pEvent || pEvent->type() != MessageEventType(nMessage))
        return nullptr;
    return static_cast<const CWindowMessage*>(pEvent);
}
