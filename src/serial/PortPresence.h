// Whether the device a port name stands for is there, and which folders say so
// when it comes or goes: the control panel watches them to see a module's
// adapter unplugged and plugged again (a pseudo-terminal's node goes with its
// master, a USB adapter's with the adapter), without polling.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

// The character device a port name leads to (through the COM map and any
// symbolic links).
struct PortDevice
{
    std::uint64_t nNumber = 0; // st_rdev
    std::string strPath;       // the device node, links resolved
    bool bPseudoTerminal = false;
    // Where the way starts: a COM name's map entry, else the path the name
    // resolves to (for a COM name without an entry, /dev/ttyS<n-1>).
    std::string strVia;
    // The symbolic links on the way (device, inode and change time of each):
    // a link made again, as a port map entry or a by-id name is, is a new one,
    // even where the file system hands it the inode number of the old one.
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::int64_t>> vecLinks;
};

// The device the name leads to now, or nothing when it leads to nothing, to
// nothing that exists, or to something that is not a character device.
std::optional<PortDevice> FindPortDevice(const std::string& strPortName);

// Whether a port found again after it went away may be taken as the one that
// went away. It is reached the same way: a COM name that led through its map
// entry is not back when it falls back to /dev/ttyS<n-1>. A pseudo-terminal's number goes to
// whatever program opens the next one, so a pseudo-terminal counts only when the way to it was made
// again (a simulated module started again registers its name anew), not
// when it is the same node under the same links; an adapter's node, e.g.
// /dev/ttyUSB0, counts however it is reached.
bool IsPortBack(const PortDevice& lost, const PortDevice& found);

// The folders whose entries decide what the name resolves to: the COM map
// folders for a COM name, then the folder of every link on the way from the
// name to the device, and the device's own folder. A folder that does not exist
// stands as its nearest existing parent (its creation shows there). Sorted,
// each once.
std::vector<std::string> PortWatchFolders(const std::string& strPortName);
