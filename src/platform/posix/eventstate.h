// An event on Linux: an eventfd, or for a named event a FIFO (see event.h).
#pragma once

#include "platform/unique_fd.h"

class CPendingIo;

struct CEventState
{
    bool bNamed = false;
    CUniqueFd fd;
    // The operation whose completion signals the event, if any.
    CPendingIo* pPending = nullptr;
};
