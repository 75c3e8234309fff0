/*
 * Maps port names to device paths and to COM names. It also finds the per-user runtime folder and
 * lists serial ports from the registry's SERIALCOMM map. Names that start with the device prefix
 * are kept as they are, and any other name must parse as a COM name. The list of ports is sorted
 * by ComNameBefore, not kept in registry order.
 */
#include "platform/ports.h"

#include "platform/win/win32.h"

#include <algorithm>

namespace
{
constexpr const char* kDevicePrefix = "\\\\.\\";
constexpr const char* kSerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

bool IsDevicePath(const std::string& strName)
{
    // The size test keeps the bare four-character prefix from counting as a device path.
    return strName.size() > 4 && strName.starts_with(kDevicePrefix);
}
} // namespace

std::string RuntimeDir()
{
    char szBase[MAX_PATH];
    DWORD dwLength = ::GetEnvironmentVariableA("LOCALAPPDATA", szBase, sizeof szBase);
    // Zero means the variable is missing. A value of the buffer size or more is the size needed
    // when it does not fit. GetTempPathA reports in the same way, so one test covers both calls.
    if (dwLength == 0 || dwLength >= sizeof szBase)
        dwLength = ::GetTempPathA(sizeof szBase, szBase);
    if (dwLength == 0 || dwLength >= sizeof szBase)
        return {};
    std::string strDir(szBase, dwLength);
    // The temporary path already ends in a backslash. dwLength is above zero here, so back() is
    // valid.
    if (strDir.back() != '\\')
        strDir += '\\';
    strDir += "lumivo";
    // A folder that already exists is accepted. Any other failure gives the empty result.
    if (!::CreateDirectoryA(strDir.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return {};
    return strDir;
}

std::optional<std::string> ResolvePortName(const std::string& strName)
{
    if (IsDevicePath(strName))
        return strName;
    std::optional<int> nCom = ParseComName(strName);
    if (!nCom)
        return std::nullopt;
    // For example, "com7" parses as 7 and becomes "\\\\.\\COM7".
    return kDevicePrefix + std::string("COM") + std::to_string(*nCom);
}

std::string CommConfigName(const std::string& strName)
{
    // substr(4) drops the device prefix. "\\\\.\\COM3" gives "COM3", while "\\\\.\\Foo" gives
    // "Foo" unchanged.
    const std::string strTail = IsDevicePath(strName) ? strName.substr(4) : strName;
    if (std::optional<int> nCom = ParseComName(strTail))
        return "COM" + std::to_string(*nCom);
    return strTail;
}

std::vector<CommPortInfo> EnumerateCommPorts()
{
    std::vector<CommPortInfo> ports;
    HKEY hKey = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_QUERY_VALUE, &hKey) !=
        ERROR_SUCCESS)
        return ports;
    for (DWORD dwIndex = 0;; ++dwIndex)
    {
        // Value names are driver device names, the data the COM names.
        char szDevice[256];
        DWORD dwDeviceSize = sizeof szDevice;
        BYTE data[256];
        DWORD dwDataSize = sizeof data - 1;
        DWORD dwType = 0;
        const LONG lResult = ::RegEnumValueA(hKey, dwIndex, szDevice, &dwDeviceSize, nullptr,
                                             &dwType, data, &dwDataSize);
        if (lResult == ERROR_NO_MORE_ITEMS)
            break;
        // Values that fail, such as a device name longer than the buffer, and values that are not
        // strings are skipped without ending the loop.
        if (lResult != ERROR_SUCCESS || dwType != REG_SZ)
            continue;
        data[dwDataSize] = 0;
        std::string strName(reinterpret_cast<const char*>(data));
        while (!strName.empty() && strName.back() == '\0')
            strName.pop_back();
        if (!strName.empty())
            ports.push_back({strName, std::string(szDevice, dwDeviceSize)});
    }
    ::RegCloseKey(hKey);
    std::sort(ports.begin(), ports.end(),
              [](const CommPortInfo& a, const CommPortInfo& b)
              { return ComNameBefore(a.strName, b.strName); });
    return ports;
}
