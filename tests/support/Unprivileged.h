// Runs a check in a forked child that has given root up (uid and gid 65534,
// no supplementary groups), so that permission checks that root would pass
// are tested where the suite runs as root too. The check's answer is the
// child's exit status; the parent waits with a generous bound and kills a
// child that does not end.
#pragma once

#include <functional>
#include <string>

struct UnprivilegedResult
{
    bool bRan = false;    // the child gave root up (or never had it) and ran the check
    bool bPassed = false; // the check returned true
    std::string strWhy;   // what went wrong, when either is false
};

UnprivilegedResult RunUnprivileged(const std::function<bool()>& fnCheck, int nTimeoutSec = 120);
