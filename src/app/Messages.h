// The private messages between the control panel and the thumbnail dialog, and
// the selection record that carries the thumbnail dialog's choice.
//
// A message is a Qt event of type WM_USER + n carrying wParam and lParam,
// posted (never sent) with QCoreApplication::postEvent, so it is handled after
// the poster's handler has returned, in posting order, by whichever event loop
// runs: a modal dialog's exec() loop dispatches it like the main loop. The
// target is a guarded pointer: a window that has closed is null, and posting
// to it does nothing.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>

using UINT = unsigned int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

inline constexpr UINT WM_USER = 0x0400;
// Thumbnail dialog -> control panel (and control panel -> itself).
inline constexpr UINT WM_IMAGE_SELECTED = WM_USER + 1234;
// Control panel -> thumbnail dialog.
inline constexpr UINT WM_THUMB_NOTIFY = WM_USER + 1235;

// The wParam codes.
enum SelectionCode : WPARAM
{
    SEL_IMAGE_APPLIED = 101, // g_ImageSelection holds a new choice: download it (lParam 0)
    SEL_STORE_IMAGE = 102,   // send the store frame for the last applied number (lParam 1)
    SEL_STORE_DONE = 103,    // the store frame has gone out (lParam 1)
    SEL_THUMB_WINDOW = 104,  // the thumbnail dialog's window, to be notified (lParam: it)
    // Ours, control panel -> thumbnail dialog after every download attempt,
    // stored or not (after SEL_STORE_DONE when the store frame went out):
    // lParam 1 stored, 0 not; the outcome line in CWindowMessage::Text().
    SEL_SLOT_OUTCOME = 105,
};

// The thumbnail dialog's choice, handed to the control panel.
struct ImageSelection
{
    QString m_strFile;          // file name without folder
    QString m_strFolder;        // its folder; never emptied
    QString m_strImageID;       // three decimal digits, zero-padded ("007")
    bool m_bShowStored = false; // ours: show the picture (DISPLAY n) once it is stored
};

// The one selection record of the program.
extern ImageSelection g_ImageSelection;

// A posted private message.
class CWindowMessage : public QEvent
{
public:
    CWindowMessage(UINT nMessage, WPARAM wParam, LPARAM lParam, QObject* pWindow = nullptr,
                   QString strText = {});

    UINT Message() const { return static_cast<UINT>(type()); }
    WPARAM WParam() const { return m_wParam; }
    LPARAM LParam() const { return m_lParam; }
    // The window an lParam names (SEL_THUMB_WINDOW), guarded: null once it has
    // closed. Use this rather than turning lParam back into a pointer.
    QPointer<QObject> Window() const { return m_pWindow; }
    // The text a message carries (SEL_SLOT_OUTCOME's line); empty for the others.
    const QString& Text() const { return m_strText; }

private:
    WPARAM m_wParam;
    LPARAM m_lParam;
    QPointer<QObject> m_pWindow;
    QString m_strText;
};

// The event type of a private message.
inline QEvent::Type MessageEventType(UINT nMessage)
{
    return static_cast<QEvent::Type>(nMessage);
}

// Posts the message to the target; does nothing when the target is null.
void PostMessageTo(QObject* pTarget, UINT nMessage, WPARAM wParam, LPARAM lParam);
// Posts a message whose lParam names a window (SEL_THUMB_WINDOW): the receiver
// gets it as a guarded pointer through CWindowMessage::Window().
void PostWindowMessageTo(QObject* pTarget, UINT nMessage, WPARAM wParam, QObject* pWindow);
// Posts a message that carries a text (SEL_SLOT_OUTCOME).
void PostTextMessageTo(QObject* pTarget, UINT nMessage, WPARAM wParam, LPARAM lParam,
                       const QString& strText);

// The forms to call: a target held for later is a guarded pointer, never a raw one.
template <typename T>
void PostMessage(const QPointer<T>& pTarget, UINT nMessage, WPARAM wParam, LPARAM lParam)
{
    PostMessageTo(pTarget.data(), nMessage, wParam, lParam);
}
template <typename T>
void PostWindowMessage(const QPointer<T>& pTarget, UINT nMessage, WPARAM wParam, QObject* pWindow)
{
    PostWindowMessageTo(pTarget.data(), nMessage, wParam, pWindow);
}

template <typename T>
void PostTextMessage(const QPointer<T>& pTarget, UINT nMessage, WPARAM wParam, LPARAM lParam,
                     const QString& strText)
{
    PostTextMessageTo(pTarget.data(), nMessage, wParam, lParam, strText);
}

// The private message an event is, or null for any other event.
const CWindowMessage* AsWindowMessage(const QEvent* pEvent, UINT nMessage);
