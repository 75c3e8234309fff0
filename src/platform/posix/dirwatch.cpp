/*
 * Watches folders through inotify, with an eventfd as a stop signal that another thread can raise.
 * Add registers a folder and keeps one entry per inotify watch, so a folder added twice under
 * different names holds the later name. Wait sleeps on both descriptors, then reads every queued
 * inotify record and turns it into Added, Removed, Changed or Lost events. Stop writes the
 * eventfd, which is never read, so that Wait and every later Wait return false. A queue overflow
 * or a watched folder that is deleted or moved sets m_bLostTrack and reports Lost.
 */
#include "platform/dirwatch.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace
{
// IN_ONLYDIR makes Add fail on anything but a folder, and IN_DONT_FOLLOW keeps a link given as the
// folder from being followed.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ATTRIB |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
} // namespace

CDirWatch::CDirWatch()
    : m_fdNotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      m_fdStop(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

bool CDirWatch::Add(const std::string& strDir)
{
    // Either descriptor failing at construction leaves the watcher unusable rather than half
    // working.
    if (!m_fdNotify || !m_fdStop)
        return false;
    const int wd = ::inotify_add_watch(m_fdNotify.Get(), strDir.c_str(), kMask);
    if (wd < 0)
        return false;
    // The same folder again (by this name or another) keeps its watch.
    for (Watch& watch : m_vecWatches)
        if (watch.wd == wd)
        {
            watch.strDir = strDir;
            return true;
        }
    // inotify gives the same descriptor for the same folder, so a new number means a folder not
    // watched before.
    m_vecWatches.push_back({wd, strDir});
    return true;
}

void CDirWatch::Stop()
{
    const std::uint64_t nOne = 1;
    // An eventfd write: async-signal-safe, and it stays readable.
    [[maybe_unused]] const ssize_t n = ::write(m_fdStop.Get(), &nOne, sizeof nOne);
}

bool CDirWatch::IsStopped() const
{
    pollfd pfd{m_fdStop.Get(), POLLIN, 0};
    // A zero-time poll: the eventfd stays readable once Stop has written it, because nothing reads
    // it back.
    return ::poll(&pfd, 1, 0) > 0;
}

bool CDirWatch::Wait(std::vector<Event>& vecEvents, int nTimeoutMs)
{
    vecEvents.clear();
    if (!m_fdNotify || !m_fdStop)
        return false;
    pollfd pfds[2] = {{m_fdStop.Get(), POLLIN, 0}, {m_fdNotify.Get(), POLLIN, 0}};
    int nReady;
    // A signal restarts the wait with the full nTimeoutMs, unless Stop was called meanwhile.
    do
        nReady = ::poll(pfds, 2, nTimeoutMs);
    while (nReady < 0 && errno == EINTR && !IsStopped());
    // Stop wins over changes queued at the same time: the caller gets false and no events.
    if (nReady < 0 || (pfds[0].revents & POLLIN))
        return false;
    // A timeout returns true with the cleared, empty vector.
    if (nReady == 0)
        return true;

    // The descriptor is non-blocking, so the loop reads until read fails with EAGAIN and the queue
    // is empty.
    alignas(inotify_event) char buffer[8192];
    for (;;)
    {
        const ssize_t n = ::read(m_fdNotify.Get(), buffer, sizeof buffer);
        if (n <= 0)
            break;
        // Each record is a header followed by event.len bytes of NUL-padded name; for example, a
        // 16-byte header and len 16 put the next record at i + 32.
        for (ssize_t i = 0; i + static_cast<ssize_t>(sizeof(inotify_event)) <= n;)
        {
            inotify_event event;
            std::memcpy(&event, buffer + i, sizeof event);
            const char* pszName = buffer + i + sizeof event;
            i += static_cast<ssize_t>(sizeof event + event.len);
            // The overflow record carries no watch of ours, so it is handled before the lookup.
            if (event.mask & IN_Q_OVERFLOW)
            {
                m_bLostTrack = true;
                vecEvents.push_back({std::string(), {ChangeKind::Lost, std::string()}});
                continue;
            }
            const auto itWatch =
                std::find_if(m_vecWatches.begin(), m_vecWatches.end(),
                             [wd = event.wd](const Watch& watch) { return watch.wd == wd; });
            if (itWatch == m_vecWatches.end())
                continue;
            // IN_IGNORED follows the removal of a watch, so the entry goes and later records for
            // that descriptor are skipped.
            if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))
            {
                // A moved folder keeps its watch where it went: not ours to follow.
                if (event.mask & IN_MOVE_SELF)
                    ::inotify_rm_watch(m_fdNotify.Get(), event.wd);
                m_bLostTrack = true;
                vecEvents.push_back({itWatch->strDir, {ChangeKind::Lost, std::string()}});
                m_vecWatches.erase(itWatch);
                continue;
            }
            const std::string strDir = itWatch->strDir;
            // Records about the watched folder itself carry no name and are not reported.
            if (event.len == 0)
                continue;
            ChangeKind nKind = ChangeKind::Changed;
            if (event.mask & (IN_CREATE | IN_MOVED_TO))
                nKind = ChangeKind::Added;
            else if (event.mask & (IN_DELETE | IN_MOVED_FROM))
                nKind = ChangeKind::Removed;
            // strnlen drops the NUL padding that inotify adds after the name.
            vecEvents.push_back(
                {strDir, {nKind, std::string(pszName, ::strnlen(pszName, event.len))}});
        }
    }
    return true;
}
