/*
 * Implements events on Linux: an anonymous one is an eventfd and a named one a FIFO under the
 * runtime folder, both signalled while readable. CPendingIo links one in-flight operation to the
 * event that its completion sets; an event holds at most one such operation, and each side clears
 * the other's pointer when it goes. WaitForMultipleObjects polls every event's descriptor together
 * with the descriptors that pending operations ask for. Those that stirred, or whose time slice is
 * up, get to try to complete, and each that finishes sets its event so that the next round reports
 * it.
 */
#include "platform/event.h"

#include "platform/posix/eventstate.h"

#include "platform/ports.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <vector>

CPendingIo::~CPendingIo()
{
    // Without this the event would keep pointing at a destroyed operation.
    Detach();
}

void CPendingIo::Attach(CEvent& event)
{
    // An operation signals one event, and the operation the event held before loses its link.
    Detach();
    CEventState& state = event.State();
    if (state.pPending)
        state.pPending->m_pEvent = nullptr;
    state.pPending = this;
    m_pEvent = &event;
}

void CPendingIo::Detach()
{
    if (m_pEvent)
    {
        // Another operation may have been attached to the event since; its link stays.
        if (m_pEvent->State().pPending == this)
            m_pEvent->State().pPending = nullptr;
        m_pEvent = nullptr;
    }
}

void CPendingIo::Finish()
{
    // The link is cleared before signalling, so a second Finish finds no event and sets nothing.
    CEvent* event = m_pEvent;
    Detach();
    if (event)
        event->Set();
}

CEvent::CEvent() : m_pState(std::make_unique<CEventState>()) {}

CEvent::~CEvent()
{
    // The operation may outlive the event; clearing its pointer keeps Finish and Detach off freed
    // memory.
    if (m_pState->pPending)
        m_pState->pPending->m_pEvent = nullptr;
}

std::unique_ptr<CEvent> CEvent::Create(bool bInitialState)
{
    // The counter starting at 1 makes the event set at birth; non-blocking so that Set and Reset
    // never wait.
    int fd = ::eventfd(bInitialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
    {
        SetLastErrorFromErrno();
        return nullptr;
    }
    auto event = std::make_unique<CEvent>();
    event->m_pState->fd.Reset(fd);
    return event;
}

namespace
{
// The FIFO that stands for a named event, or empty when the name is unusable.
std::string NamedEventPath(const std::string& strName)
{
    // Names with a slash, or "." and "..", would leave the events folder or name it.
    if (strName.empty() || strName.find('/') != std::string::npos || strName == "." ||
        strName == "..")
        return {};
    std::string dir = RuntimeDir();
    if (dir.empty())
        return {};
    dir += "/events";
    // The folder is made for the owner only; one already there is used as it is.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return dir + "/" + strName;
}
} // namespace

std::unique_ptr<CEvent> CEvent::CreateNamed(const std::string& strName)
{
    std::string path = NamedEventPath(strName);
    if (path.empty())
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // An existing FIFO is taken over, so processes using the same name share one FIFO.
    if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST)
    {
        SetLastErrorFromErrno();
        return nullptr;
    }
    // Read and write, so the FIFO never reports end-of-file while we hold it.
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
    {
        SetLastErrorFromErrno();
        return nullptr;
    }
    struct stat st = {};
    // Anything but a FIFO owned by this user under that name is refused.
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid())
    {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    auto event = std::make_unique<CEvent>();
    event->m_pState->bNamed = true;
    event->m_pState->fd.Reset(fd);
    return event;
}

BOOL CEvent::SignalNamed(const std::string& strName)
{
    std::string path = NamedEventPath(strName);
    if (path.empty())
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Fails with ENXIO when no process holds the event: nobody is waiting.
    CUniqueFd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
    {
        SetLastErrorFromErrno();
        return FALSE;
    }
    const char byte = 1;
    // EAGAIN means the FIFO is full, which already counts as signalled.
    if (::write(fd.Get(), &byte, 1) != 1 && errno != EAGAIN)
    {
        SetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

BOOL CEvent::Set()
{
    if (m_pState->bNamed)
    {
        const char byte = 1;
        // A full FIFO is signalled already.
        if (::write(m_pState->fd.Get(), &byte, 1) != 1 && errno != EAGAIN)
            return SetLastErrorFromErrno(), FALSE;
        return TRUE;
    }
    // eventfd_write adds 1 to the counter; EAGAIN only comes when the counter is at its limit.
    if (::eventfd_write(m_pState->fd.Get(), 1) != 0 && errno != EAGAIN)
        return SetLastErrorFromErrno(), FALSE;
    return TRUE;
}

BOOL CEvent::Reset()
{
    // Reads until EAGAIN: the FIFO in 64-byte chunks, the eventfd with one 8-byte read that zeroes
    // its counter.
    char buffer[64];
    for (;;)
    {
        ssize_t n = ::read(m_pState->fd.Get(), buffer,
                           m_pState->bNamed ? sizeof buffer : sizeof(eventfd_t));
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return SetLastErrorFromErrno(), FALSE;
        return TRUE;
    }
}

bool CEvent::IsSet() const
{
    pollfd pfd{m_pState->fd.Get(), POLLIN, 0};
    // Only looks: nothing is read, so the event stays set until Reset.
    return ::poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLIN);
}

DWORD WaitForMultipleObjects(std::span<CEvent* const> events, DWORD dwMilliseconds)
{
    using Clock = std::chrono::steady_clock;
    if (events.empty())
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    const auto start = Clock::now();
    std::vector<pollfd> fds;
    // Each pending operation with the index of its descriptor in fds (or -1).
    std::vector<std::pair<CPendingIo*, int>> pending;
    // Pending operations get at least one look, even with no time left.
    bool bLooked = false;
    for (;;)
    {
        // Events are checked in order, so the lowest index set wins; a null entry fails the whole
        // wait.
        for (size_t i = 0; i < events.size(); ++i)
        {
            if (!events[i])
            {
                SetLastError(ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
            }
            if (events[i]->IsSet())
                return WAIT_OBJECT_0 + static_cast<DWORD>(i);
        }

        // For example, 100 ms with 30 gone polls for 70; once time is up after at least one poll,
        // the wait returns WAIT_TIMEOUT, and a 0 ms wait polls once before that.
        int timeout = -1;
        if (dwMilliseconds != INFINITE)
        {
            auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            if (elapsed.count() < static_cast<long long>(dwMilliseconds))
                timeout = static_cast<int>(dwMilliseconds - elapsed.count());
            else if (bLooked)
                return WAIT_TIMEOUT;
            else
                timeout = 0;
        }

        fds.clear();
        pending.clear();
        for (CEvent* event : events)
        {
            fds.push_back({event->State().fd.Get(), POLLIN, 0});
            if (CPendingIo* io = event->State().pPending)
            {
                // A slice of zero or more caps the poll, so an operation that must be checked on a
                // clock gets looked at even if its descriptor stays quiet.
                int slice = io->PollSliceMs();
                if (slice >= 0)
                    timeout = timeout < 0 ? slice : std::min(timeout, slice);
                int index = -1;
                if (io->PollFd() >= 0)
                {
                    index = static_cast<int>(fds.size());
                    fds.push_back({io->PollFd(), io->PollEvents(), 0});
                }
                pending.emplace_back(io, index);
            }
        }

        // An interrupted poll counts as an ordinary wake and goes round again.
        int rc = ::poll(fds.data(), fds.size(), timeout);
        bLooked = true;
        if (rc < 0 && errno != EINTR)
        {
            SetLastErrorFromErrno();
            return WAIT_FAILED;
        }
        // Let each pending operation whose source stirred (or whose slice is
        // up) look at it; the ones that are done signal their events, which
        // the next round reports.
        for (auto [io, index] : pending)
        {
            bool stirred = index >= 0 && fds[static_cast<size_t>(index)].revents != 0;
            if (io->IsPending() && (stirred || io->PollSliceMs() >= 0))
                io->TryComplete();
        }
    }
}

DWORD WaitForSingleObject(CEvent& event, DWORD dwMilliseconds)
{
    CEvent* one[] = {&event};
    return WaitForMultipleObjects(one, dwMilliseconds);
}
