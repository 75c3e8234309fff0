// The 16- and 32-bit fields of a BMP file, least significant byte first, read
// from bytes of any alignment.
#pragma once

#include "platform/win32.h"

inline WORD GetWord(const BYTE* p)
{
    return static_cast<WORD>(p[0] | p[1] << 8);
}

inline DWORD GetDword(const BYTE* p)
{
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 |
           static_cast<DWORD>(p[2]) << 16 | static_cast<DWORD>(p[3]) << 24;
}
