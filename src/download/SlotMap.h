// The slot map: what each module's numbered slots hold, as far as this user's
// programs stored it. A module cannot be asked what it holds, so every sender
// (the control panel, lumivo-cli download and program) writes a slot here once
// the module has answered its store, and the thumbnail dialog and
// `lumivo-cli slots` read it.
//
// The file is $XDG_STATE_HOME/lumivo/slots.jsonl (default
// ~/.local/state/lumivo/slots.jsonl): JSON lines, one object a slot, with the
// fields "module", "id", "slot", "name", "path", "sha256", "options", "panel",
// "port" and "time" (see FormatSlotMapLine). Writers take an exclusive lock
// (flock on slots.jsonl.lock beside it) around read, change and write, and the
// file is replaced whole (written aside, then renamed), so readers never see
// half a file and concurrent writers lose no update. A file that does not
// parse is set aside (renamed slots.jsonl.damaged-<time>) with a notice, and a
// new map begins.
#pragma once

#include "download/PanelFit.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SlotMapEntry
{
    std::string strModule;  // what the module is known by (PortIdentity's key)
    int nDeviceID = 0;      // 0 to 255
    int nSlot = 0;          // 0 to 999
    std::string strName;    // the picture's file name, without folder
    std::string strPath;    // the picture's absolute path when it was sent
    std::string strSha256;  // of the data block sent (64 hex digits)
    std::string strOptions; // how it was laid on the panel (PanelOptionsText; empty: defaults)
    std::string strPanel;   // "128x128"
    std::string strPort;    // the port name it went through
    std::int64_t nTime = 0; // when it was stored, seconds since 1970 (UTC)

    bool operator==(const SlotMapEntry&) const = default;
    // The same module, id and slot: one entry replaces the other.
    bool SameSlot(const SlotMapEntry& other) const
    {
        return strModule == other.strModule && nDeviceID == other.nDeviceID && nSlot == other.nSlot;
    }
};

// Reads a slot map's text. The entries in file order, a later entry for the
// same slot replacing an earlier one; nothing, with the line and the reason in
// strWhy, when any line is not an entry. Never trusts the bytes: any input
// gives a result without reading outside them.
std::optional<std::vector<SlotMapEntry>> ParseSlotMap(std::string_view bytes, std::string& strWhy);

// One entry as its line (without the line end): also what `slots --json` prints.
std::string FormatSlotMapLine(const SlotMapEntry& entry);

// The map's file: $XDG_STATE_HOME/lumivo/slots.jsonl, or
// ~/.local/state/lumivo/slots.jsonl. Empty when there is no home.
std::string SlotMapPath();

// The entries of one module and device id, by slot number.
std::vector<SlotMapEntry> ModuleSlots(const std::vector<SlotMapEntry>& entries,
                                      const std::string& strModule, int nDeviceID);

class CSlotMap
{
public:
    explicit CSlotMap(std::string strPath = SlotMapPath()) : m_strPath(std::move(strPath)) {}

    const std::string& Path() const { return m_strPath; }

    // Every entry. A map that is missing reads as empty; a damaged one is set
    // aside and reads as empty, with strNotice saying so; one that cannot be
    // read at all reads as empty, with strNotice saying why.
    std::vector<SlotMapEntry> Read(std::string& strNotice) const;

    // Adds the entry, replacing the one of the same module, id and slot,
    // under the lock. False, with the reason in strNotice, when the map could
    // not be written; strNotice also tells of a damaged map set aside.
    bool Record(const SlotMapEntry& entry, std::string& strNotice) const;

    // The longest map read: a larger file counts as damaged.
    static constexpr std::size_t MAX_BYTES = 16u << 20;

private:
    std::string m_strPath;
};

// The entry for a slot the module has just stored: the module known by what
// its port leads to now (IdentifyPort), the picture by its file's absolute
// path and its data block's SHA-256, the time now.
SlotMapEntry StoredSlotEntry(const std::string& strPort, int nDeviceID, int nSlot,
                             const std::string& strPicturePath, const std::vector<BYTE>& vecBlock,
                             const CPanelOptions& options, const std::string& strPanel);
