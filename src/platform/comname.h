// The COM name rules, the same for the Linux and the Windows port names. Built
// on every platform, so the Linux tests check what the Windows listing relies on.
#pragma once

#include <optional>
#include <string>

// The number n of "COMn" (1 to 256, any case), or nothing.
std::optional<int> ParseComName(const std::string& strName);

// The order of a port list: COM names first, by number (COM2 before COM10),
// then any other names, by name.
bool ComNameBefore(const std::string& strA, const std::string& strB);
