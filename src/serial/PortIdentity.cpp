/*
 * Derives a key that identifies a serial port, together with the device path it leads to. On
 * Windows the key is always the name key. Elsewhere a USB adapter's vendor, product and serial
 * number are preferred, then a by-id name from EnumerateSerialDevices, then the name key. strRoot
 * prefixes the sys and dev paths so that a made-up tree can be used; an empty root reads the
 * running system.
 */
#include "serial/PortIdentity.h"

#include "platform/comname.h"
#include "platform/pathtext.h"

#ifndef _WIN32
#include "platform/ports.h"
#include "serial/PortPresence.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#endif

#include <cctype>

namespace
{
#ifndef _WIN32
// A sysfs attribute: its first line, or empty.
std::string ReadAttribute(const std::string& strPath)
{
    // A missing or unreadable attribute leaves the string empty.
    std::ifstream file(strPath);
    std::string str;
    std::getline(file, str);
    return str;
}

#endif
} // namespace

std::string PortNameKey(const std::string& strPortName)
{
    // Any name ParseComName reads as a number gets the key "port:COM" plus that number, so
    // spellings that parse alike share one key; any other name is kept as it is.
    if (const std::optional<int> nCom = ParseComName(strPortName))
        return "port:COM" + std::to_string(*nCom);
    return "port:" + strPortName;
}

#ifdef _WIN32

// Windows looks up no USB adapter; IdentifyPort there returns the name key and an empty device.
std::optional<UsbAdapter> FindUsbAdapter(const std::string&, const std::string&)
{
    return std::nullopt;
}

PortIdentity IdentifyPort(const std::string& strPortName, const std::string&)
{
    return {PortNameKey(strPortName), {}};
}

#else

std::optional<UsbAdapter> FindUsbAdapter(const std::string& strRoot, const std::string& strKernel)
{
    // A kernel name holding '/' is refused, so the lookup stays a single entry under
    // sys/class/tty. realpath follows its device link to the real directory.
    char szReal[PATH_MAX];
    if (strKernel.empty() || strKernel.find('/') != std::string::npos ||
        !::realpath((strRoot + "/sys/class/tty/" + strKernel + "/device").c_str(), szReal))
        return std::nullopt;
    // Up from the interface to the device that has the ids.
    std::string strDir = szReal;
    const std::string strSys = strRoot + "/sys";
    // Walks up one directory at a time, never above strRoot/sys. The first directory with an
    // idVendor attribute decides, e.g. an interface directory without one, then its parent
    // "1-4.2", which has one.
    while (strDir.size() > strSys.size() && strDir.find('/') != std::string::npos)
    {
        const std::string strVendor = AsciiLower(ReadAttribute(strDir + "/idVendor"));
        if (!strVendor.empty())
        {
            // What the kernel writes: four hex digits each, and a bus place of
            // digits, dots and dashes (1-4.2). Anything else is no USB device
            // a rule can name.
            UsbAdapter usb{strVendor, AsciiLower(ReadAttribute(strDir + "/idProduct")),
                           ReadAttribute(strDir + "/serial"), PathBaseName(strDir)};
            auto isId = [](const std::string& str)
            { return str.size() == 4 && str.find_first_not_of("0123456789abcdef") == str.npos; };
            // A malformed id or bus place ends the search with no adapter; the walk does not go on
            // upward.
            if (!isId(usb.strVendor) || !isId(usb.strProduct) || usb.strUsbPath.empty() ||
                usb.strUsbPath.find_first_not_of("0123456789.-") != std::string::npos)
                return std::nullopt;
            return usb;
        }
        // The loop condition guarantees a '/' exists, so this drops the last path component.
        strDir.resize(strDir.rfind('/'));
    }
    return std::nullopt;
}

PortIdentity IdentifyPort(const std::string& strPortName, const std::string& strRoot)
{
    PortIdentity identity{PortNameKey(strPortName), {}};
    std::string strDevice;
    // With an empty root the live device lookup is used. Otherwise the resolved name is made real
    // under the root, because its nodes are plain files.
    if (strRoot.empty())
    {
        const std::optional<PortDevice> device = FindPortDevice(strPortName);
        if (!device)
            return identity;
        strDevice = device->strPath;
    }
    else
    {
        // A made-up machine's nodes are plain files: the path under the root.
        char szReal[PATH_MAX];
        const std::optional<std::string> strPath = ResolvePortName(strPortName);
        if (!strPath || !::realpath(strPath->c_str(), szReal))
            return identity;
        strDevice = szReal;
    }
    // The device path is kept even when the key stays the name key.
    identity.strDevice = strDevice;
    // A USB key needs a non-empty serial. Example: vendor "abcd", product "1234", serial "X9" give
    // "usb:abcd:1234:X9". An adapter without a serial falls through to the by-id search.
    if (const std::optional<UsbAdapter> usb = FindUsbAdapter(strRoot, PathBaseName(strDevice)))
        if (!usb->strSerial.empty())
        {
            identity.strKey =
                "usb:" + usb->strVendor + ":" + usb->strProduct + ":" + usb->strSerial;
            return identity;
        }
    // Takes the first listed device with the same path and a non-empty by-id name; if none
    // matches, the name key from the start remains.
    for (const SerialDeviceInfo& info : EnumerateSerialDevices(strRoot + "/dev"))
        if (info.strPath == strDevice && !info.strById.empty())
        {
            identity.strKey = "by-id:" + info.strById;
            break;
        }
    return identity;
}

#endif
