// A program in a process of its own that holds a terminal open in exclusive
// mode, under a name of its choosing (as any program may rename itself),
// until the object goes.
#pragma once

#include "platform/unique_fd.h"

#include <string>
#include <sys/types.h>

class CHolderProcess
{
public:
    // strName: the bytes the process writes to its /proc/self/comm (at most
    // 15 are kept; any but NUL).
    CHolderProcess(const std::string& strPath, const std::string& strName);
    ~CHolderProcess();
    CHolderProcess(const CHolderProcess&) = delete;
    CHolderProcess& operator=(const CHolderProcess&) = delete;

    bool IsReady() const { return m_bReady; }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    bool m_bReady = false;
    CUniqueFd m_fdHold;
};
