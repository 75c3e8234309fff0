// Small texts of paths and names, the same on every layer that reads sysfs,
// device folders or file names.
#pragma once

#include <string>
#include <string_view>

// The last part of a path: what follows its last '/' (or '\' on Windows);
// the whole text when it has none.
inline std::string PathBaseName(std::string_view path)
{
#ifdef _WIN32
    const size_t nSlash = path.find_last_of("/\\");
#else
    const size_t nSlash = path.rfind('/');
#endif
    return std::string(nSlash == std::string_view::npos ? path : path.substr(nSlash + 1));
}

// ASCII letters in lower case; every other byte as it is (sysfs ids, udev
// patterns).
inline std::string AsciiLower(std::string str)
{
    for (char& c : str)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return str;
}
