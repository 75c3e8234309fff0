// Line errors (CE_ bits) the driver reported to a look the caller did not ask
// for: on Windows the port asks the driver how much input waits before a
// non-blocking read, and ClearCommError, asked there, also takes the line
// errors. They are held here until the caller's own ClearCommError reports
// them. Built on every platform, so the Linux tests check it too.
#pragma once

#include "platform/win32.h"

class CHeldLineErrors
{
public:
    // Keeps errors taken from the driver outside the caller's ClearCommError.
    void Hold(DWORD dwErrors) { m_dwHeld |= dwErrors; }
    // What the caller's ClearCommError reports: the errors the driver gives now
    // and every one held since the last report, which are then let go.
    DWORD Report(DWORD dwNow)
    {
        const DWORD dwErrors = dwNow | m_dwHeld;
        m_dwHeld = 0;
        return dwErrors;
    }

private:
    DWORD m_dwHeld = 0;
};
