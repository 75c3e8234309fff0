// Two local users for the tests of shared folders. The suite runs as root,
// which no permission stops: each step that a user takes runs in a child
// process that has given root up for that user's id, as the CLI's permission
// test does.
#pragma once

#include "Unprivileged.h"

#include <functional>
#include <sys/types.h>
#include <unistd.h>

// Two ids no account on a test machine uses for its files.
inline constexpr uid_t VICTIM_UID = 65534;
inline constexpr uid_t OTHER_UID = 65533;

// True when the tests can take on other users' ids.
inline bool CanSwitchUsers()
{
    return ::geteuid() == 0;
}

// Runs fn as the user (group of the same number, no supplementary groups, the
// umask as it is) in a child process; true when fn returned true there.
inline bool RunAsUser(uid_t uid, const std::function<bool()>& fn)
{
    const UnprivilegedResult result = RunUnprivileged(fn, uid);
    return result.bRan && result.bPassed;
}
