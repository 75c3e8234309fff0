// Windows: manual-reset events are the system's event objects, and the waits
// are WaitForMultipleObjects. A named event lives in the session's namespace,
// so every process of the session can signal it.
#pragma once

#include "platform/win/win32.h"

#include <memory>
#include <span>
#include <string>

class CEvent
{
public:
    CEvent() = default;
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    // An unnamed manual-reset event. Null on failure (GetLastError says why).
    static std::unique_ptr<CEvent> Create(bool bInitialState = false);
    // A named manual-reset event, shared with the other processes of the session.
    // The name may not contain '\'. Null on failure.
    static std::unique_ptr<CEvent> CreateNamed(const std::string& strName);
    // Signals a named event from outside: FALSE when nobody has it open (nobody waits).
    static BOOL SignalNamed(const std::string& strName);

    BOOL Set();
    BOOL Reset();
    bool IsSet() const;
    HANDLE Handle() const { return m_hEvent; }

private:
    HANDLE m_hEvent = nullptr;
};

// As on Linux: WAIT_OBJECT_0 + the index of the lowest signalled event,
// WAIT_TIMEOUT or WAIT_FAILED (GetLastError says why).
DWORD WaitForMultipleObjects(std::span<CEvent* const> events, DWORD dwMilliseconds);
DWORD WaitForSingleObject(CEvent& event, DWORD dwMilliseconds);
