/*
 * Lists the slots that the slot map records for one port and device ID, and writes a newly stored
 * slot into that map. RunSlots takes the entries under the port's module key. When the adapter is
 * not present, it adds entries recorded under the same port name, keeping the newest one for each
 * slot. It prints them as JSON lines or as a table. Notices from the map are printed with exit
 * code OK and never end the run.
 */
#include "CliSlots.h"

#include "download/SlotMap.h"
#include "platform/trace.h"
#include "protocol/Protocol.h"
#include "serial/PortIdentity.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace
{
std::string LocalTime(std::int64_t nTime)
{
    const std::time_t t = static_cast<std::time_t>(nTime);
    std::tm tmLocal{};
#ifdef _WIN32
    // localtime_s and localtime_r fill the caller's tm, so no lock is needed here.
    localtime_s(&tmLocal, &t);
#else
    ::localtime_r(&t, &tmLocal);
#endif
    char sz[32];
    std::strftime(sz, sizeof sz, "%Y-%m-%d %H:%M:%S", &tmLocal);
    return sz;
}
} // namespace

int RunSlots(CCliRun& run)
{
    const CliRequest& request = run.Request();
    const CSlotMap map;
    std::string strNotice;
    const std::vector<SlotMapEntry> entries = map.Read(strNotice);
    if (!strNotice.empty())
        run.Fail(CLI_OK, PrintableText(strNotice));
    const PortIdentity identity = IdentifyPort(request.strPort);
    std::vector<SlotMapEntry> slots = ModuleSlots(entries, identity.strKey, request.byDeviceID);
    // An adapter that is not plugged in is found by the port name it was used
    // under, the latest entry of each slot.
    if (identity.strDevice.empty())
    {
        const std::string strName = PortNameKey(request.strPort);
        for (const SlotMapEntry& entry : entries)
        {
            // Skips other device IDs, entries already found by module key, and entries under
            // another port name.
            if (entry.nDeviceID != request.byDeviceID || entry.strModule == identity.strKey ||
                PortNameKey(entry.strPort) != strName)
                continue;
            const auto it =
                std::find_if(slots.begin(), slots.end(),
                             [&](const SlotMapEntry& e) { return e.nSlot == entry.nSlot; });
            // One entry for each slot: an entry with a later time replaces the one already found.
            if (it == slots.end())
                slots.push_back(entry);
            else if (entry.nTime > it->nTime)
                *it = entry;
        }
        // Sorts by slot, so that appended entries take their place in the listing.
        std::sort(slots.begin(), slots.end(),
                  [](const SlotMapEntry& a, const SlotMapEntry& b) { return a.nSlot < b.nSlot; });
    }
    for (const SlotMapEntry& entry : slots)
    {
        if (request.bJson)
        {
            run.Out() << FormatSlotMapLine(entry) << "\n";
            continue;
        }
        char sz[16];
        // %3d right-aligns slot numbers up to 999 in three columns.
        std::snprintf(sz, sizeof sz, "%3d  ", entry.nSlot);
        run.Out() << sz << PrintableText(entry.strName) << "  " << LocalTime(entry.nTime) << "\n";
    }
    if (slots.empty() && !request.bJson)
        run.Out() << "no slots recorded for " << PrintableText(identity.strKey) << " device "
                  << int(request.byDeviceID) << "\n";
    run.Out().flush();
    return CLI_OK;
}

void RememberSlot(const CCliRun& run, const std::string& strPort, int nDeviceID,
                  const std::string& strSlot, const std::string& strPicturePath,
                  const std::vector<BYTE>& vecBlock, const CPanelOptions& options,
                  const std::string& strPanel)
{
    std::string strNotice;
    CSlotMap().Record(StoredSlotEntry(strPort, nDeviceID, ReadTypedNumber(strSlot), strPicturePath,
                                      vecBlock, options, strPanel),
                      strNotice);
    if (strNotice.empty())
        return;
    // program's modules each send on a thread of their own.
    static std::mutex s_mutex;
    // Keeps notices from concurrent senders from interleaving on the error stream.
    const std::lock_guard<std::mutex> lock(s_mutex);
    run.Fail(CLI_OK, PrintableText(strNotice));
}
