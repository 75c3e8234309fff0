// The fuzz targets' own checks, beside what the sanitizers catch: a broken one
// names itself and aborts, so libFuzzer keeps the input as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>

inline void Check(bool bOk, const char* pszWhat)
{
    if (!bOk)
    {
        std::fprintf(stderr, "mismatch: %s\n", pszWhat);
        std::abort();
    }
}
