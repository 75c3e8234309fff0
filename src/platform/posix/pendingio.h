// Overlapped operations without threads: an operation in flight is attached to
// the event its completion signals, and the waits of event.h complete it when
// its descriptor is ready.
#pragma once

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
