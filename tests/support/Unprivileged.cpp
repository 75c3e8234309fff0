/*
 * Forks a child that gives root up for the given id before running the check, then turns the
 * child's exit status into an UnprivilegedResult while the parent polls against a deadline.
 */
#include "Unprivileged.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <grp.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr int kNotDropped = 100;
} // namespace

UnprivilegedResult RunUnprivileged(const std::function<bool()>& fnCheck, uid_t uid, int nTimeoutSec)
{
    UnprivilegedResult result;
    const pid_t child = ::fork();
    if (child < 0)
    {
        result.strWhy = "fork failed";
        return result;
    }
    if (child == 0)
    {
        // Groups and gid go first because changing them needs root, which setuid gives up;
        // kNotDropped marks that failure apart from the check's 0 or 1.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
            ::_exit(kNotDropped);
        ::_exit(fnCheck() ? 0 : 1);
    }
    // Polled with a bound: a child stuck on a lock that a thread of the parent
    // held at the fork must not hang the suite.
    int nStatus = 0;
    const std::time_t tEnd = std::time(nullptr) + nTimeoutSec;
    pid_t done = 0;
    // Polls every 20 ms; time moves in whole seconds, so the bound can end up to a second short.
    while ((done = ::waitpid(child, &nStatus, WNOHANG)) == 0 && std::time(nullptr) < tEnd)
    {
        const timespec pause{0, 20 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    // A killed child is still reaped so that it leaves no zombie.
    if (done == 0)
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, &nStatus, 0);
        result.strWhy = "the child did not end in time";
        return result;
    }
    if (!WIFEXITED(nStatus))
    {
        result.strWhy = "the child ended by signal " + std::to_string(WTERMSIG(nStatus));
        return result;
    }
    if (WEXITSTATUS(nStatus) == kNotDropped)
    {
        result.strWhy = "the child could not give root up";
        return result;
    }
    result.bRan = true;
    result.bPassed = WEXITSTATUS(nStatus) == 0;
    if (!result.bPassed)
        result.strWhy = "the check failed in the child";
    return result;
}
