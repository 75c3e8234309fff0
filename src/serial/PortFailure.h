// Why a port could not be opened, in words a user can act on. Shared by the
// control panel (its status tooltip and trace) and lumivo-cli (its message and
// exit code), so both say the same.
#pragma once

#include <string>

#ifndef _WIN32
#include <sys/types.h>
#endif

enum class PortFailureKind
{
    NotFound, // no such name, no such device, or not a serial device
    Denied,   // this user may not use the device
    Busy,     // another program has it open
    Other,    // the open failed with some other result code
};

struct PortFailure
{
    PortFailureKind nKind;
    std::string strWhy;
};

// Looks at the name, where it leads, the device's permissions (on Linux) and
// then the port itself. Safe to call from several threads at once.
PortFailure DescribePortFailure(const std::string& strPort);

#ifndef _WIN32
// A device group's name (its number when it has none), as the texts name it.
// Not safe to call from several threads at once.
std::string GroupName(gid_t gid);
#endif
