// An event on Windows: the system's event object.
#pragma once

#include "platform/win/win32.h"

struct CEventState
{
    HANDLE hEvent = nullptr;
};
