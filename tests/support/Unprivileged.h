// Runs a check in a forked child that has given root up (for the given user
// id, 65534 unless said, with the group of the same number and no
// supplementary groups), so that permission checks that root would pass are
// tested where the suite runs as root too. Not run as root, the child keeps
// the caller's ids. The check's answer is the
// child's exit status; the parent waits with a generous bound and kills a
// child that does not end.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

struct UnprivilegedResult
{
    bool bRan = false;    // the child gave root up (or never had it) and ran the check
    bool bPassed = false; // the check returned true
    std::string strWhy;   // what went wrong, when either is false
};

UnprivilegedResult RunUnprivileged(const std::function<bool()>& fnCheck, uid_t uid = 65534,
                                   int nTimeoutSec = 120);
