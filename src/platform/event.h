// Manual-reset events and the wait on several of them.
//
// On Windows the events are the system's event objects and the waits its
// WaitForMultipleObjects; a named event lives in the session's namespace, so
// every process of the session can signal it.
//
// On Linux an event is a pollable descriptor: unnamed ones are an eventfd; a
// named one is a FIFO in the user's private runtime folder, so another process
// of the same user can signal it (and nobody else can). A pending overlapped
// operation can be attached to an event (posix/pendingio.h): the waits below
// complete it when its descriptor is ready, so single-threaded callers see the
// event fire as the system's would.
#pragma once

#include "platform/win32.h"

#include <memory>
#include <span>
#include <string>

// What the system holds for one event; each backend defines it
// (posix/eventstate.h, win/eventstate.h).
struct CEventState;

class CEvent
{
public:
    CEvent();
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    // An unnamed manual-reset event, not signalled. Null on failure (GetLastError says why).
    static std::unique_ptr<CEvent> Create(bool bInitialState = false);
    // A named manual-reset event, shared with other processes of the same user
    // (on Windows: of the session). The name may not contain '/' or '\'. Null
    // on failure.
    static std::unique_ptr<CEvent> CreateNamed(const std::string& strName);
    // Signals a named event from outside: FALSE when nobody has it open (nobody waits).
    static BOOL SignalNamed(const std::string& strName);

    BOOL Set();
    BOOL Reset();
    bool IsSet() const;

    // The system's side, for the platform's own code (the waits, the serial port).
    CEventState& State() const { return *m_pState; }

private:
    std::unique_ptr<CEventState> m_pState;
};

// Waits until one of the events is signalled (WAIT_OBJECT_0 + its index, the
// lowest index when several are), the time-out passes (WAIT_TIMEOUT) or the
// wait fails (WAIT_FAILED, GetLastError says why). INFINITE waits for ever.
DWORD WaitForMultipleObjects(std::span<CEvent* const> events, DWORD dwMilliseconds);
DWORD WaitForSingleObject(CEvent& event, DWORD dwMilliseconds);

#ifndef _WIN32
#include "platform/posix/pendingio.h"
#endif
