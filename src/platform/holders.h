// Who holds a device open: the processes of this machine, read from /proc.
// POSIX only; Windows does not say who holds a port.
#pragma once

#ifndef _WIN32

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

struct DeviceHolder
{
    pid_t pid;
    std::string strName; // its command name (/proc/<pid>/comm) as printable text
};

struct DeviceHolders
{
    std::vector<DeviceHolder> vecSeen; // in pid order
    // Some process's descriptors could not be read (another user's): it may
    // be the holder.
    bool bUnseen = false;
};

// Every process, this one included, that has the character device open, read
// under strProcRoot (another folder in tests). A holder of a pseudo-terminal's
// master is the far end of that line (a simulated module), not a holder.
DeviceHolders FindDeviceHolders(dev_t device, const std::string& strProcRoot = "/proc");

// How many holders HoldersText names; the rest are counted.
inline constexpr size_t kHoldersNamed = 5;

// The holders in words: "minicom (pid 4242)", several joined by ", ", the
// first kHoldersNamed of them with " and 12 more" after, or "a process we
// cannot see" when none was seen but some could not be looked at; empty when
// nothing holds the device as far as we can tell.
std::string HoldersText(const DeviceHolders& holders);

// Whether the device is the slave of a Unix 98 pseudo-terminal (/dev/pts/N).
bool IsPseudoTerminal(dev_t device);

#endif // _WIN32
