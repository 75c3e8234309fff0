// Manual-reset events and the wait on several of them.
//
// An event is a pollable descriptor: unnamed ones are an eventfd; a named one is
// a FIFO in the user's private runtime folder, so another process of the same
// user can signal it (and nobody else can). A pending overlapped operation can
// be attached to an event: the waits below complete it when its descriptor is
// ready, so single-threaded callers see the event fire as the system's would.
#pragma once

#ifdef _WIN32
// On Windows the events are the system's own (platform/win/event.h).
#include "platform/win/event.h"
#else

#include "platform/unique_fd.h"
#include "platform/win32.h"

#include <memory>
#include <span>
#include <string>

class CEvent;

// An operation in flight whose completion signals an event. The owner keeps it
// alive until it completes or is cancelled; either side may go first, and the
// other is told.
class CPendingIo
{
public:
    virtual ~CPendingIo();
    CPendingIo() = default;
    CPendingIo(const CPendingIo&) = delete;
    CPendingIo& operator=(const CPendingIo&) = delete;

    // The descriptor and poll(2) events to watch; -1 when there is none.
    virtual int PollFd() const = 0;
    virtual short PollEvents() const = 0;
    // The longest the wait may sleep before asking again (for sources poll
    // cannot report, such as modem-line counters), or -1 for no limit.
    virtual int PollSliceMs() const { return -1; }
    // Tries to finish; on success it must call Finish(). Called from the waits.
    virtual void TryComplete() = 0;

    bool IsPending() const { return m_pEvent != nullptr; }
    // Starts: binds to the event that completion will signal.
    void Attach(CEvent& event);
    // Cancels without signalling.
    void Detach();

protected:
    // Completes: detaches and signals the event.
    void Finish();

private:
    friend class CEvent;
    CEvent* m_pEvent = nullptr;
};

class CEvent
{
public:
    CEvent() = default;
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    // An unnamed manual-reset event, not signalled. Null on failure (GetLastError says why).
    static std::unique_ptr<CEvent> Create(bool bInitialState = false);
    // A named manual-reset event, shared with other processes of the same user.
    // The name may not contain '/'. Null on failure.
    static std::unique_ptr<CEvent> CreateNamed(const std::string& strName);
    // Signals a named event from outside: FALSE when nobody has it open (nobody waits).
    static BOOL SignalNamed(const std::string& strName);

    BOOL Set();
    BOOL Reset();
    bool IsSet() const;
    int Fd() const { return m_fd.Get(); }

private:
    friend class CPendingIo;
    friend DWORD WaitForMultipleObjects(std::span<CEvent* const>, DWORD);
    bool m_bNamed = false;
    CUniqueFd m_fd;
    CPendingIo* m_pPending = nullptr;
};

// Waits until one of the events is signalled (WAIT_OBJECT_0 + its index, the
// lowest index when several are), the time-out passes (WAIT_TIMEOUT) or the
// wait fails (WAIT_FAILED, GetLastError says why). INFINITE waits for ever.
DWORD WaitForMultipleObjects(std::span<CEvent* const> events, DWORD dwMilliseconds);
DWORD WaitForSingleObject(CEvent& event, DWORD dwMilliseconds);

#endif // _WIN32
