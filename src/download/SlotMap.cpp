/*
 * Keeps a per-user record of what each module slot holds, as a JSON-lines file. ParseSlotMap turns
 * the text into entries, and Merge makes a later line for the same module, id and slot replace an
 * earlier one. On POSIX, CSlotMap::Read parses the file and, only when it is damaged, takes the
 * writers' lock to set it aside. CSlotMap::Record makes the folder, takes the lock, reads the
 * file, merges in the new entry and replaces the whole file through CAtomicFile. On Windows the
 * path is empty, Read gives nothing and Record refuses with a notice.
 */
#include "download/SlotMap.h"

#include "download/Sha256.h"
#include "platform/jsonlines.h"
#include "platform/trace.h"
#include "serial/PortIdentity.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#ifndef _WIN32
#include "platform/atomicfile.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
// An empty string passes because an entry may carry no hash; otherwise only 64 lowercase hex
// digits pass, so an uppercase digest is refused.
bool IsSha256Text(const std::string& str)
{
    return str.empty() ||
           (str.size() == 64 &&
            std::all_of(str.begin(), str.end(),
                        [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
}

// One line's entry; false with strWhy when it is not one.
bool ReadEntry(std::string_view line, SlotMapEntry& entry, std::string& strWhy)
{
    std::vector<std::pair<std::string, JsonValue>> fields;
    if (!ReadJsonObject(line, fields, strWhy))
        return false;
    // Only these three fields are required; any other field that is absent keeps the SlotMapEntry
    // default. A key given twice is read twice, and the last value wins.
    bool bModule = false, bId = false, bSlot = false;
    for (const auto& field : fields)
    {
        const std::string& strKey = field.first;
        const JsonValue& value = field.second;
        const bool bString = value.nKind == JsonValue::STRING;
        const bool bNumber = value.nKind == JsonValue::NUMBER;
        // A field of the wrong kind fails the whole line, and the reason names the key.
        auto text = [&](std::string& str) -> bool
        {
            if (!bString)
            {
                strWhy = "field \"" + strKey + "\" is not a string";
                return false;
            }
            str = value.str;
            return true;
        };
        // Both bounds are inclusive: an id of 255 passes, while 256 gives "field "id" is not a
        // number from 0 to 255".
        auto number = [&](std::int64_t nLow, std::int64_t nHigh) -> std::optional<std::int64_t>
        {
            if (!bNumber || value.n < nLow || value.n > nHigh)
            {
                strWhy = "field \"" + strKey + "\" is not a number from " + std::to_string(nLow) +
                         " to " + std::to_string(nHigh);
                return std::nullopt;
            }
            return value.n;
        };
        if (strKey == "module")
        {
            if (!text(entry.strModule))
                return false;
            bModule = true;
        }
        else if (strKey == "id")
        {
            const auto n = number(0, 255);
            if (!n)
                return false;
            entry.nDeviceID = int(*n);
            bId = true;
        }
        else if (strKey == "slot")
        {
            const auto n = number(0, 999);
            if (!n)
                return false;
            entry.nSlot = int(*n);
            bSlot = true;
        }
        else if (strKey == "time")
        {
            // The time is capped at 2^40 seconds.
            const auto n = number(0, std::int64_t(1) << 40);
            if (!n)
                return false;
            entry.nTime = *n;
        }
        else if ((strKey == "name" && !text(entry.strName)) ||
                 (strKey == "path" && !text(entry.strPath)) ||
                 (strKey == "sha256" && !text(entry.strSha256)) ||
                 (strKey == "options" && !text(entry.strOptions)) ||
                 (strKey == "panel" && !text(entry.strPanel)) ||
                 (strKey == "port" && !text(entry.strPort)))
            return false;
        // Fields of later versions are passed over.
    }
    if (!bModule || !bId || !bSlot)
    {
        strWhy = "an entry needs \"module\", \"id\" and \"slot\"";
        return false;
    }
    // The hash is checked after the loop, so the order of the fields in the line does not matter.
    if (!IsSha256Text(entry.strSha256))
    {
        strWhy = "field \"sha256\" is not 64 hexadecimal digits";
        return false;
    }
    return true;
}

// Puts the entry in, in place of the one for the same slot.
void Merge(std::vector<SlotMapEntry>& entries, const SlotMapEntry& entry)
{
    // The search is linear. A replaced entry keeps the position where its slot first appeared, so
    // slot 3, slot 5, then slot 3 again gives [3 (second), 5].
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const SlotMapEntry& e) { return e.SameSlot(entry); });
    if (it != entries.end())
        *it = entry;
    else
        entries.push_back(entry);
}

#ifndef _WIN32
std::string HomeFolder()
{
    // HOME is used only when it is an absolute path; otherwise the password entry's home is tried,
    // and if that fails too the result is empty.
    if (const char* psz = std::getenv("HOME"); psz && psz[0] == '/')
        return psz;
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return pw->pw_dir;
    return {};
}

std::string FolderOf(const std::string& strPath)
{
    // For example, "/a/b/slots.jsonl" gives "/a/b", while "/x" or a path with no slash gives "/".
    const std::size_t nSlash = strPath.rfind('/');
    return nSlash == std::string::npos || nSlash == 0 ? std::string("/")
                                                      : strPath.substr(0, nSlash);
}

// The map's folder: its parents made as needed (0700, as the base directory
// rules ask), the folder itself private.
bool MakeFolder(const std::string& strFolder, std::string& strWhy)
{
    // Each parent prefix is created in turn; for "/h/u/s" the loop makes "/h" and "/h/u". Errors
    // are ignored here, such as a folder that already exists. The last component is left to
    // EnsurePrivateFolder, whose verdict decides.
    for (std::size_t n = strFolder.find('/', 1); n != std::string::npos;
         n = strFolder.find('/', n + 1))
        ::mkdir(strFolder.substr(0, n).c_str(), 0700);
    if (EnsurePrivateFolder(strFolder, strWhy))
        return true;
    strWhy = "the folder " + strFolder + " " + strWhy;
    return false;
}

enum class ReadState
{
    Missing,
    Read,
    Damaged,
    Unreadable,
};

// The file's entries; the reason in strWhy when it is damaged or unreadable.
ReadState ReadMap(const std::string& strPath, std::vector<SlotMapEntry>& entries,
                  std::string& strWhy)
{
    entries.clear();
    std::string strOpen;
    const CUniqueFd fd = OpenRegularFile(strPath, false, strOpen);
    if (!fd)
    {
        // A missing file is told apart by ENOENT, so a first run reads as empty rather than as
        // unreadable.
        if (errno == ENOENT)
            return ReadState::Missing;
        strWhy = strOpen;
        return ReadState::Unreadable;
    }
    std::string strText;
    switch (ReadToEnd(fd.Get(), CSlotMap::MAX_BYTES, strText, strWhy))
    {
    case LimitedRead::Failed:
        return ReadState::Unreadable;
    case LimitedRead::TooLarge:
        // With MAX_BYTES at 16 << 20, this reads "larger than 16 MiB". An oversized file counts as
        // damaged, so it gets set aside instead of blocking every later write.
        strWhy = "larger than " + std::to_string(CSlotMap::MAX_BYTES >> 20) + " MiB";
        return ReadState::Damaged;
    case LimitedRead::Read:
        break;
    }
    // ReadMap cleared entries on entry, so a parse failure returns Damaged with entries empty.
    std::optional<std::vector<SlotMapEntry>> parsed = ParseSlotMap(strText, strWhy);
    if (!parsed)
        return ReadState::Damaged;
    entries = std::move(*parsed);
    return ReadState::Read;
}

// Under the lock: the damaged file renamed out of the way.
std::string SetAside(const std::string& strPath, const std::string& strWhy)
{
    char szTime[32] = "";
    const std::time_t t = std::time(nullptr);
    std::tm tmNow{};
    ::localtime_r(&t, &tmNow);
    // The stamp uses local time, giving a name like slots.jsonl.damaged-<stamp>. If that name is
    // taken, -2, -3 and so on up to -99 are tried.
    std::strftime(szTime, sizeof szTime, "%Y%m%d-%H%M%S", &tmNow);
    std::string strAside = strPath + ".damaged-" + szTime;
    for (int n = 2; ::access(strAside.c_str(), F_OK) == 0 && n < 100; ++n)
        strAside = strPath + ".damaged-" + szTime + "-" + std::to_string(n);
    // If the rename fails, the notice says the file stays damaged in place.
    if (::rename(strPath.c_str(), strAside.c_str()) != 0)
        return "the slot map " + strPath + " is damaged (" + strWhy +
               ") and could not be set aside: " + std::strerror(errno);
    return "the slot map " + strPath + " was damaged (" + strWhy + "); set aside as " + strAside +
           ", a new one begins";
}

// The writers' lock, held while the object lives.
class CMapLock
{
public:
    CMapLock(const std::string& strPath, std::string& strWhy)
    {
        // The lock sits on a separate file because the map itself is replaced by rename. A lock
        // held on the old map's inode would not cover the new one.
        m_fd.Reset(::open((strPath + ".lock").c_str(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
        if (!m_fd)
        {
            strWhy = "its lock " + strPath + ".lock cannot be opened: " + std::strerror(errno);
            return;
        }
        // The lock is retried after a signal interrupts it, and otherwise blocks until the other
        // writer closes its descriptor.
        while (::flock(m_fd.Get(), LOCK_EX) != 0)
            if (errno != EINTR)
            {
                strWhy = "its lock cannot be taken: " + std::string(std::strerror(errno));
                m_fd.Reset();
                return;
            }
    }
    // Closing the descriptor lets the lock go.
    bool Held() const { return bool(m_fd); }

private:
    CUniqueFd m_fd;
};
#endif
} // namespace

// The text is split on '\n', and a final line without one is still read. Lines holding only
// spaces, tabs or CR are skipped but still counted, so the reported line numbers match the file.
// One bad line rejects the whole text.
std::optional<std::vector<SlotMapEntry>> ParseSlotMap(std::string_view bytes, std::string& strWhy)
{
    std::vector<SlotMapEntry> entries;
    std::size_t nLine = 0;
    for (std::size_t nStart = 0; nStart < bytes.size();)
    {
        std::size_t nEnd = bytes.find('\n', nStart);
        if (nEnd == std::string_view::npos)
            nEnd = bytes.size();
        const std::string_view line = bytes.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        ++nLine;
        if (line.find_first_not_of(" \t\r") == std::string_view::npos)
            continue;
        SlotMapEntry entry;
        std::string strLineWhy;
        if (!ReadEntry(line, entry, strLineWhy))
        {
            strWhy = "line " + std::to_string(nLine) + ": " + strLineWhy;
            return std::nullopt;
        }
        Merge(entries, entry);
    }
    return entries;
}

std::string FormatSlotMapLine(const SlotMapEntry& entry)
{
    // Every field is written in this fixed order, even when empty, so each line carries the full
    // set that ReadEntry accepts.
    return CJsonLine()
        .String("module", entry.strModule)
        .Number("id", entry.nDeviceID)
        .Number("slot", entry.nSlot)
        .String("name", entry.strName)
        .String("path", entry.strPath)
        .String("sha256", entry.strSha256)
        .String("options", entry.strOptions)
        .String("panel", entry.strPanel)
        .String("port", entry.strPort)
        .Number("time", entry.nTime)
        .Text();
}

std::vector<SlotMapEntry> ModuleSlots(const std::vector<SlotMapEntry>& entries,
                                      const std::string& strModule, int nDeviceID)
{
    std::vector<SlotMapEntry> slots;
    for (const SlotMapEntry& entry : entries)
        if (entry.strModule == strModule && entry.nDeviceID == nDeviceID)
            slots.push_back(entry);
    // Entries merged through Merge are unique per module, id and slot, so the slot numbers here
    // are distinct and the sort order is fully determined.
    std::sort(slots.begin(), slots.end(),
              [](const SlotMapEntry& a, const SlotMapEntry& b) { return a.nSlot < b.nSlot; });
    return slots;
}

SlotMapEntry StoredSlotEntry(const std::string& strPort, int nDeviceID, int nSlot,
                             const std::string& strPicturePath, const std::vector<BYTE>& vecBlock,
                             const CPanelOptions& options, const std::string& strPanel)
{
    SlotMapEntry entry;
    // The module key comes from what the port leads to at the moment of storing, not from the port
    // name.
    entry.strModule = IdentifyPort(strPort).strKey;
    entry.nDeviceID = nDeviceID;
    entry.nSlot = nSlot;
    const std::filesystem::path path(strPicturePath);
    entry.strName = path.filename().string();
    std::error_code ec;
    // If the absolute path cannot be formed, the path is kept exactly as given.
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    entry.strPath = ec ? strPicturePath : absolute.lexically_normal().string();
    entry.strSha256 = Sha256Hex(vecBlock);
    entry.strOptions = PanelOptionsText(options);
    entry.strPanel = strPanel;
    entry.strPort = strPort;
    entry.nTime = static_cast<std::int64_t>(std::time(nullptr));
    return entry;
}

#ifdef _WIN32

// Not kept on Windows yet: the map's lock and replacement are POSIX calls.
std::string SlotMapPath()
{
    // An empty path means CSlotMap has no file to use.
    return {};
}

std::vector<SlotMapEntry> CSlotMap::Read(std::string&) const
{
    return {};
}

bool CSlotMap::Record(const SlotMapEntry&, std::string& strNotice) const
{
    strNotice = "no slot map on this system";
    return false;
}

#else

std::string SlotMapPath()
{
    std::string strBase;
    // XDG_STATE_HOME is honoured only when absolute, as the base directory rules require;
    // otherwise the path falls back to HOME's .local/state.
    if (const char* psz = std::getenv("XDG_STATE_HOME"); psz && psz[0] == '/')
        strBase = psz;
    else if (const std::string strHome = HomeFolder(); !strHome.empty())
        strBase = strHome + "/.local/state";
    else
        return {};
    return strBase + "/lumivo/slots.jsonl";
}

std::vector<SlotMapEntry> CSlotMap::Read(std::string& strNotice) const
{
    strNotice.clear();
    std::vector<SlotMapEntry> entries;
    // With no path there is no map, so the result is empty and no notice is given.
    if (m_strPath.empty())
        return entries;
    std::string strWhy;
    switch (ReadMap(m_strPath, entries, strWhy))
    {
    case ReadState::Missing:
    case ReadState::Read:
        return entries;
    case ReadState::Unreadable:
        strNotice = "the slot map " + m_strPath + " cannot be read: " + strWhy;
        return {};
    case ReadState::Damaged:
        break;
    }
    // Set aside under the lock, so a writer's new map is never the one moved.
    CMapLock lock(m_strPath, strWhy);
    // If the lock cannot be taken, the damaged file is left untouched and the map reads as empty.
    if (!lock.Held())
    {
        strNotice = "the slot map " + m_strPath + " is damaged; " + strWhy;
        return {};
    }
    // The file is read again under the lock because a writer may have replaced the damaged file
    // meanwhile. The file is moved only if it is still damaged. Otherwise the entries are those of
    // the new map.
    if (ReadMap(m_strPath, entries, strWhy) == ReadState::Damaged)
        strNotice = SetAside(m_strPath, strWhy);
    return entries;
}

bool CSlotMap::Record(const SlotMapEntry& entry, std::string& strNotice) const
{
    strNotice.clear();
    std::string strWhy;
    if (m_strPath.empty())
    {
        strNotice = "no slot map: there is no home folder";
        return false;
    }
    // The folder must exist before the lock, because the lock file lives beside the map.
    if (!MakeFolder(FolderOf(m_strPath), strWhy))
    {
        strNotice = "the slot map cannot be written: " + strWhy;
        return false;
    }
    CMapLock lock(m_strPath, strWhy);
    if (!lock.Held())
    {
        strNotice = "the slot map " + m_strPath + " cannot be written: " + strWhy;
        return false;
    }
    std::vector<SlotMapEntry> entries;
    // Reading under the lock means a concurrent Record's entry is merged in rather than
    // overwritten.
    switch (ReadMap(m_strPath, entries, strWhy))
    {
    case ReadState::Missing:
    case ReadState::Read:
        break;
    case ReadState::Damaged:
        // A damaged map is set aside and the new map begins with just this entry. Record can then
        // still return true, with a notice telling of the set-aside file.
        strNotice = SetAside(m_strPath, strWhy);
        entries.clear();
        break;
    // An unreadable map is not overwritten, since its entries could not be kept.
    case ReadState::Unreadable:
        strNotice = "the slot map " + m_strPath + " cannot be read: " + strWhy;
        return false;
    }
    Merge(entries, entry);
    std::string strText;
    // Each Record rewrites the whole file. Readers see either the old file or the new one, once
    // Commit renames it into place.
    for (const SlotMapEntry& e : entries)
        strText += FormatSlotMapLine(e) + "\n";
    CAtomicFile file;
    if (!file.Create(m_strPath, 0600) || !file.Write(strText.data(), strText.size()) ||
        !file.Commit())
    {
        const std::string strError = file.ErrorText();
        // A write error is appended after any earlier set-aside notice, joined by "; ".
        strNotice += (strNotice.empty() ? "" : "; ") +
                     ("the slot map " + m_strPath + " cannot be written: " + strError);
        return false;
    }
    return true;
}

#endif
