// The 16- and 32-bit fields of a BMP file, least significant byte first, read
// from bytes of any alignment and appended to bytes being written.
#pragma once

#include "platform/win32.h"

#include <vector>

inline WORD GetWord(const BYTE* p)
{
    return static_cast<WORD>(p[0] | p[1] << 8);
}

inline DWORD GetDword(const BYTE* p)
{
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 |
           static_cast<DWORD>(p[2]) << 16 | static_cast<DWORD>(p[3]) << 24;
}

inline void PutWord(std::vector<BYTE>& out, WORD v)
{
    out.push_back(static_cast<BYTE>(v));
    out.push_back(static_cast<BYTE>(v >> 8));
}

inline void PutDword(std::vector<BYTE>& out, DWORD v)
{
    PutWord(out, static_cast<WORD>(v));
    PutWord(out, static_cast<WORD>(v >> 16));
}
