/*
 * Wraps the system's event objects: each CEvent keeps its handle in a CEventState, which Create or
 * CreateNamed fills with a manual-reset event and the destructor closes. Named events are checked
 * before the system sees the name. SignalNamed opens a named event only long enough to set it,
 * then restores the last error after closing the handle. The two wait functions collect the
 * handles from the CEvent objects and pass them straight to the system wait.
 */
#include "platform/event.h"

#include "platform/win/eventstate.h"

#include <vector>

namespace
{
bool ValidEventName(const std::string& strName)
{
    // A backslash would be read by the system as a namespace prefix, and an empty name would
    // create an unnamed, unshared event.
    return !strName.empty() && strName.find('\\') == std::string::npos;
}
} // namespace

CEvent::CEvent() : m_pState(std::make_unique<CEventState>()) {}

CEvent::~CEvent()
{
    // The handle is null when a CEvent was built but never given one, so only a real handle is
    // closed.
    if (m_pState->hEvent)
        ::CloseHandle(m_pState->hEvent);
}

std::unique_ptr<CEvent> CEvent::Create(bool bInitialState)
{
    // The second argument, TRUE, makes the event manual-reset: it stays signalled until Reset, so
    // every waiter sees it.
    HANDLE hEvent = ::CreateEventA(nullptr, TRUE, bInitialState ? TRUE : FALSE, nullptr);
    if (!hEvent)
        return nullptr;
    auto event = std::make_unique<CEvent>();
    event->m_pState->hEvent = hEvent;
    return event;
}

std::unique_ptr<CEvent> CEvent::CreateNamed(const std::string& strName)
{
    if (!ValidEventName(strName))
    {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // When the name already exists, the system returns the existing event and ignores the initial
    // state, so processes using one name share one event.
    HANDLE hEvent = ::CreateEventA(nullptr, TRUE, FALSE, strName.c_str());
    if (!hEvent)
        return nullptr;
    auto event = std::make_unique<CEvent>();
    event->m_pState->hEvent = hEvent;
    return event;
}

BOOL CEvent::SignalNamed(const std::string& strName)
{
    if (!ValidEventName(strName))
    {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Fails with ERROR_FILE_NOT_FOUND when no process holds the event.
    HANDLE hEvent = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, strName.c_str());
    if (!hEvent)
        return FALSE;
    const BOOL bOk = ::SetEvent(hEvent);
    // CloseHandle may overwrite the last error, so the error from SetEvent is saved here and put
    // back afterwards.
    const DWORD dwError = ::GetLastError();
    ::CloseHandle(hEvent);
    ::SetLastError(dwError);
    return bOk;
}

BOOL CEvent::Set()
{
    return ::SetEvent(m_pState->hEvent);
}

BOOL CEvent::Reset()
{
    return ::ResetEvent(m_pState->hEvent);
}

bool CEvent::IsSet() const
{
    return ::WaitForSingleObject(m_pState->hEvent, 0) == WAIT_OBJECT_0;
}

DWORD WaitForMultipleObjects(std::span<CEvent* const> events, DWORD dwMilliseconds)
{
    if (events.empty() || events.size() > MAXIMUM_WAIT_OBJECTS)
    {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<HANDLE> handles;
    for (CEvent* event : events)
    {
        if (!event)
        {
            ::SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        handles.push_back(event->State().hEvent);
    }
    // FALSE means any one signalled event ends the wait; the result then gives the lowest
    // signalled index.
    return ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                    dwMilliseconds);
}

DWORD WaitForSingleObject(CEvent& event, DWORD dwMilliseconds)
{
    return ::WaitForSingleObject(event.State().hEvent, dwMilliseconds);
}
