// Any bytes as the text of a slot manifest (lumivo-cli program), read from a
// folder the first byte picks, with default options it picks too.
//
// Checked, beside what the sanitizers catch: each line gives at most one entry
// or one problem, in line order, within the text; an entry's slot is digits
// and no other entry has its value; its path is the file, under the folder
// when relative; its options are valid. An entry written back as a line (the
// file quoted, the options as PanelOptionsText writes them) reads back the
// same; the text with CRLF line ends, or behind a byte-order mark, reads the same.
#include "FuzzCheck.h"

#include "CliArgs.h"
#include "CliManifest.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace
{
const char* const s_folders[] = {"", "/srv/slots", "relative/dir", "."};

struct Parsed
{
    std::vector<ManifestEntry> vecEntries;
    std::vector<ManifestProblem> vecProblems;
};

Parsed Parse(const std::string& strText, const std::string& strFolder,
             const CPanelOptions& defaults)
{
    Parsed parsed;
    ParseManifest(strText, strFolder, parsed.vecEntries, parsed.vecProblems, defaults);
    return parsed;
}

bool SameEntry(const ManifestEntry& a, const ManifestEntry& b)
{
    return a.nLine == b.nLine && a.strSlot == b.strSlot && a.strFile == b.strFile &&
           a.options == b.options;
}

bool SameParse(const Parsed& a, const Parsed& b)
{
    if (a.vecEntries.size() != b.vecEntries.size() || a.vecProblems.size() != b.vecProblems.size())
        return false;
    for (size_t k = 0; k < a.vecEntries.size(); ++k)
        if (!SameEntry(a.vecEntries[k], b.vecEntries[k]))
            return false;
    for (size_t k = 0; k < a.vecProblems.size(); ++k)
        if (a.vecProblems[k].nLine != b.vecProblems[k].nLine ||
            a.vecProblems[k].strWhy != b.vecProblems[k].strWhy ||
            a.vecProblems[k].bSlot != b.vecProblems[k].bSlot)
            return false;
    return true;
}

std::string Quoted(const std::string& strFile)
{
    std::string str = "\"";
    for (char c : strFile)
    {
        if (c == '"' || c == '\\')
            str += '\\';
        str += c;
    }
    return str + "\"";
}

bool ValidOptions(const CPanelOptions& options)
{
    return (options.nRotate == 0 || options.nRotate == 90 || options.nRotate == 180 ||
            options.nRotate == 270) &&
           options.dwBackground <= 0xFFFFFF;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 1)
        return 0;
    const uint8_t byPick = pData[0];
    const std::string strFolder = s_folders[byPick & 3];
    CPanelOptions defaults;
    defaults.fit = static_cast<PanelFit>((byPick >> 2) % 3);
    defaults.nRotate = 90 * ((byPick >> 4) & 3);
    defaults.bDither = (byPick & 0x40) != 0;
    defaults.dwBackground = (byPick & 0x80) != 0 ? 0x102030 : 0;
    const std::string strText(reinterpret_cast<const char*>(pData) + 1, nSize - 1);

    const Parsed parsed = Parse(strText, strFolder, defaults);
    const Parsed bare = Parse(strText, "", defaults);
    Check(bare.vecEntries.size() == parsed.vecEntries.size(), "the folder changes the entries");

    int nLines = 1;
    for (char c : strText)
        nLines += c == '\n';
    std::set<int> lines;
    for (const ManifestProblem& problem : parsed.vecProblems)
    {
        Check(problem.nLine >= 1 && problem.nLine <= nLines, "a problem's line is in the text");
        Check(!problem.strWhy.empty(), "a problem says why");
        Check(lines.insert(problem.nLine).second, "one problem a line");
    }
    std::set<std::string> slots;
    for (size_t k = 0; k < parsed.vecEntries.size(); ++k)
    {
        const ManifestEntry& entry = parsed.vecEntries[k];
        const ManifestEntry& raw = bare.vecEntries[k];
        Check(entry.nLine >= 1 && entry.nLine <= nLines, "an entry's line is in the text");
        Check(k == 0 || entry.nLine > parsed.vecEntries[k - 1].nLine, "entries in line order");
        Check(lines.insert(entry.nLine).second, "a line gives an entry or a problem, not both");
        const std::optional<std::string> digits = NumberDigits(entry.strSlot);
        Check(digits.has_value(), "an entry's slot is digits");
        Check(slots.insert(*digits).second, "no slot twice");
        Check(!raw.strFile.empty(), "an entry names a file");
        Check(entry.strFile == raw.strFile || raw.strFile[0] == '/' || strFolder.empty() ||
                  entry.strFile == strFolder + "/" + raw.strFile,
              "a relative file is taken from the folder");
        Check(ValidOptions(entry.options), "valid options");

        // The entry written back as a line reads back the same.
        std::string strLine = entry.strSlot + " " + Quoted(raw.strFile);
        const std::string strOptions = PanelOptionsText(entry.options);
        if (!strOptions.empty())
            strLine += " " + strOptions;
        const Parsed again = Parse(strLine, "", {});
        Check(again.vecProblems.empty() && again.vecEntries.size() == 1,
              "an entry written back is one entry");
        Check(again.vecEntries[0].strSlot == entry.strSlot &&
                  again.vecEntries[0].strFile == raw.strFile &&
                  again.vecEntries[0].options == entry.options,
              "an entry written back reads the same");
    }

    // Windows line ends and a byte-order mark change nothing.
    if (strText.find('\r') == std::string::npos)
    {
        std::string strCrlf;
        for (char c : strText)
            strCrlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        Check(SameParse(Parse(strCrlf, strFolder, defaults), parsed), "CRLF reads the same");
    }
    if (strText.compare(0, 3, "\xEF\xBB\xBF") != 0)
        Check(SameParse(Parse("\xEF\xBB\xBF" + strText, strFolder, defaults), parsed),
              "a byte-order mark reads the same");
    return 0;
}
