// The COM name rules, shared by the Linux and the Windows port names.
#include "platform/comname.h"

#include <utility>

std::optional<int> ParseComName(const std::string& strName)
{
    if (strName.size() < 4 || strName.size() > 6)
        return std::nullopt;
    auto upper = [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); };
    if (upper(strName[0]) != 'C' || upper(strName[1]) != 'O' || upper(strName[2]) != 'M')
        return std::nullopt;
    if (strName[3] == '0')
        return std::nullopt;
    int n = 0;
    for (size_t i = 3; i < strName.size(); ++i)
    {
        if (strName[i] < '0' || strName[i] > '9')
            return std::nullopt;
        n = n * 10 + (strName[i] - '0');
    }
    if (n < 1 || n > 256)
        return std::nullopt;
    return n;
}

bool ComNameBefore(const std::string& strA, const std::string& strB)
{
    // Any name that is not a COM name sorts after COM256.
    auto key = [](const std::string& str)
    { return std::pair(ParseComName(str).value_or(1000), str); };
    return key(strA) < key(strB);
}
