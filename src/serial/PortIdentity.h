// Which module a port leads to, as far as the machine can tell: the USB
// adapter's serial number when it has one, else its /dev/serial/by-id name,
// else the port name itself. A module's slot map is kept under this key, so an
// adapter keeps its pictures whichever ttyUSB number or COM name it gets.
#pragma once

#include <optional>
#include <string>

// The USB device behind a tty, from sysfs: ids and bus place checked to be
// what the kernel writes; the serial is the device's own string, unchecked.
struct UsbAdapter
{
    std::string strVendor;  // 1a86
    std::string strProduct; // 7523
    std::string strSerial;  // empty when it has none; as the device gave it: any bytes
    std::string strUsbPath; // the device's place on the bus (1-1.2), its KERNELS name
};

// The USB adapter of the tty named strKernel (ttyUSB0), read under strRoot
// (empty: the system's own sysfs; tests give a made-up machine). Nothing for
// a tty without a USB device behind it. Linux only.
std::optional<UsbAdapter> FindUsbAdapter(const std::string& strRoot, const std::string& strKernel);

struct PortIdentity
{
    // "usb:1a86:7523:A50285BI", "by-id:usb-1a86_USB_Serial-if00-port0" or
    // "port:COM3": what the module is known by.
    std::string strKey;
    // The device node the name led to (links resolved), or empty.
    std::string strDevice;
};

// The identity of the module behind a port name, as it is now (the
// device's sysfs and by-id names are read under strRoot, for tests). A name
// that leads to no device is known by its name.
PortIdentity IdentifyPort(const std::string& strPortName, const std::string& strRoot = "");

// The key for a port name alone: COM names in upper case ("com3" and "COM3"
// are one port), other names as they are.
std::string PortNameKey(const std::string& strPortName);
