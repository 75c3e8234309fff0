/*
 * Maps numeric resource IDs to fixed Latin-1 texts by a linear search of a constant table, and
 * gives an empty QString for any ID not listed.
 */
#include "StringTable.h"

#include "resource.h"

#include <array>
#include <utility>

namespace
{
// Adding an entry needs the 15 raised too, because more initialisers than the array's size do not
// compile.
constexpr std::array<std::pair<unsigned, const char*>, 15> kStrings{{
    {IDS_ABOUTBOX, "&About Lumivo..."},
    {102, "COM1"},
    {103, "COM2"},
    {104, "COM3"},
    {105, "COM4"},
    {106, "COM5"},
    {107, "COM6"},
    {108, "COM7"},
    {109, "COM8"},
    {110, "COM9"},
    {111, "COM10"},
    {IDS_DEVICE_96X64, "96x64"},
    {IDS_DEVICE_96X96, "96x96"},
    {IDS_DEVICE_128X128, "128x128"},
    {IDS_DEVICE_UNKNOWN, "un-known type"},
}};
} // namespace

QString LoadString(unsigned nID)
{
    for (const auto& [nKey, pszText] : kStrings)
    {
        if (nKey == nID)
            return QString::fromLatin1(pszText);
    }
    return QString();
}
