// Entries that come and go in a folder, as the system reports them (inotify):
// a blocking wait that costs nothing while nothing happens, and that another
// thread or a signal handler can end. For device folders (/dev,
// /dev/serial/by-id) and folders of links to devices. POSIX only.
#pragma once

#ifndef _WIN32

#include "platform/unique_fd.h"

#include <string>
#include <vector>

class CDirWatch
{
public:
    enum class ChangeKind
    {
        Added,   // created or moved in
        Removed, // deleted or moved out
        Changed, // its owner or permissions changed (udev finishing a device node)
        // The watched folder itself went away (removed, or moved elsewhere): its
        // watch is gone, and Add takes the folder up again once it is back.
        // The name is empty. With an empty folder too: the queue overflowed,
        // and entries of every folder may have changed unseen.
        Lost,
    };
    struct Change
    {
        ChangeKind nKind;
        std::string strName; // the entry's name in the folder
    };

    CDirWatch();
    CDirWatch(const CDirWatch&) = delete;
    CDirWatch& operator=(const CDirWatch&) = delete;

    // Starts watching a folder (more than one may be watched; one watched
    // already is left as it is); false when it cannot be (errno says why). A
    // symbolic link in the folder's place is not followed: refused.
    bool Add(const std::string& strDir);

    // Waits until entries change, the time-out passes (nTimeoutMs < 0: no
    // bound) or Stop is called. Returns the changes in order, each with its
    // folder; empty on a time-out. False once stopped (or when the wait
    // failed), for ever after.
    struct Event
    {
        std::string strDir;
        Change change;
    };
    bool Wait(std::vector<Event>& vecEvents, int nTimeoutMs = -1);

    // Ends a Wait, now or the next one. Safe from any thread and from a
    // signal handler.
    void Stop();
    bool IsStopped() const;

    // The folder's watch was lost (the folder went away or the queue
    // overflowed): entries may have changed unseen; look at the folder again.
    bool LostTrack() const { return m_bLostTrack; }

private:
    CUniqueFd m_fdNotify;
    CUniqueFd m_fdStop; // an eventfd
    struct Watch
    {
        int wd;
        std::string strDir;
    };
    std::vector<Watch> m_vecWatches;
    bool m_bLostTrack = false;
};

#endif // _WIN32
