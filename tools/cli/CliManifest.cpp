/*
 * Reads and parses the slot manifest. ReadManifestText loads the file under a size cap: on POSIX
 * it checks the open descriptor, on Windows the path. ParseManifest walks the text one line at a
 * time, splitting each into a slot, a file field (ReadFileField, which handles quoting) and option
 * words (ApplyOptionWord). It collects entries and numbered problems; a line with any fault
 * becomes one problem and no entry. Slots are checked for repeats through a map kept across lines,
 * and relative files are joined to the manifest's folder.
 */
#include "CliManifest.h"

#include "CliArgs.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#ifndef _WIN32
#include "platform/atomicfile.h"
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
bool IsSpace(char c)
{
    return c == ' ' || c == '\t';
}

// One word after a manifest line's file, applied to the options; false when it
// is not one.
bool ApplyOptionWord(const std::string& strWord, CPanelOptions& options)
{
    // Fit words are tried first, then dither, then the prefixed words. A later word overrides an
    // earlier one of its kind, so "rotate=90 rotate=180" ends at 180. A bad value after the prefix
    // returns false, which rejects the whole line.
    if (const std::optional<PanelFit> fit = ParsePanelFit(strWord))
        options.fit = *fit;
    else if (strWord == "dither")
        options.bDither = true;
    else if (strWord.starts_with("rotate="))
    {
        // 7 is the length of "rotate=", as 11 below is the length of "background=".
        const std::optional<int> degrees = ParseRotation(strWord.substr(7));
        if (!degrees)
            return false;
        options.nRotate = *degrees;
    }
    else if (strWord.starts_with("background="))
    {
        const std::optional<DWORD> colour = ParseBackground(strWord.substr(11));
        if (!colour)
            return false;
        options.dwBackground = *colour;
    }
    else
        return false;
    return true;
}

// Reads the FILE field from position i; false with the reason when it is malformed.
bool ReadFileField(const std::string& strLine, size_t& i, std::string& strFile, std::string& strWhy)
{
    // Expects i to point at a non-space inside the line, as the caller ensures. An unquoted name
    // runs to the next space, so "3 a#b" names the file "a#b".
    if (strLine[i] != '"')
    {
        const size_t nStart = i;
        while (i < strLine.size() && !IsSpace(strLine[i]))
            ++i;
        strFile = strLine.substr(nStart, i - nStart);
        return true;
    }
    // Inside quotes a backslash escapes only " and \. Any other backslash is kept, so "a\b" reads
    // as a\b. On success i ends just past the closing quote.
    for (++i; i < strLine.size(); ++i)
    {
        const char c = strLine[i];
        if (c == '"')
        {
            ++i;
            if (strFile.empty())
            {
                strWhy = "empty file name";
                return false;
            }
            return true;
        }
        if (c == '\\' && i + 1 < strLine.size() &&
            (strLine[i + 1] == '"' || strLine[i + 1] == '\\'))
            ++i;
        strFile += strLine[i];
    }
    strWhy = "the quoted file name has no closing quote";
    return false;
}
} // namespace

std::optional<std::string> ReadManifestText(const std::string& strPath, std::string& strText)
{
    const std::string strCannot = "cannot read manifest " + strPath + ": ";
    // Sizes at or under the limit pass. The message gives the limit in MiB; CLI_MANIFEST_MAX >> 20
    // is 1.
    const auto tooLarge = [&](std::uintmax_t nSize) -> std::optional<std::string>
    {
        if (nSize <= CLI_MANIFEST_MAX)
            return std::nullopt;
        return "manifest " + strPath + " is too large (" + std::to_string(nSize) +
               " bytes; at most " + std::to_string(CLI_MANIFEST_MAX >> 20) + " MiB is read)";
    };
#ifdef _WIN32
    std::error_code ec;
    // On Windows the type and size are checked by path before the file is opened and read.
    if (!std::filesystem::is_regular_file(strPath, ec))
        return strCannot + "not a regular file";
    const std::uintmax_t nSize = std::filesystem::file_size(strPath, ec);
    if (ec)
        return strCannot + ec.message();
    if (auto why = tooLarge(nSize))
        return why;
    std::ifstream file(strPath, std::ios::binary);
    strText.assign(std::istreambuf_iterator<char>(file), {});
    if (file.bad())
        return strCannot + std::strerror(errno);
#else
    std::string strWhy;
    // On POSIX the file is opened first, and its type and size are checked on that descriptor. The
    // file checked is therefore the file read.
    CUniqueFd fd = OpenRegularFile(strPath, true, strWhy);
    if (!fd)
        return strCannot + strWhy;
    struct stat st = {};
    if (::fstat(fd.Get(), &st) != 0)
        return strCannot + std::strerror(errno);
    if (auto why = tooLarge(static_cast<std::uintmax_t>(st.st_size)))
        return why;
    // Read to its end, but never past the limit, should the file grow meanwhile.
    switch (ReadToEnd(fd.Get(), CLI_MANIFEST_MAX, strText, strWhy))
    {
    case LimitedRead::Failed:
        return strCannot + strWhy;
    case LimitedRead::TooLarge:
        return tooLarge(strText.size());
    case LimitedRead::Read:
        break;
    }
#endif
    return std::nullopt;
}

void ParseManifest(const std::string& strText, const std::string& strFolder,
                   std::vector<ManifestEntry>& vecEntries,
                   std::vector<ManifestProblem>& vecProblems, const CPanelOptions& defaults)
{
    std::map<std::string, int> mapSlotLines; // slot value -> the line that gave it first
    size_t nPos = 0;
    // A byte-order mark some editors write first.
    if (strText.compare(0, 3, "\xEF\xBB\xBF") == 0)
        nPos = 3;
    // The nPos == 0 clause gives empty text one pass, which ends at once as a blank line. A final
    // line with no newline sets nPos to size + 1, which ends the loop. Text ending in '\n' yields
    // no trailing empty line.
    for (int nLine = 1; nPos < strText.size() || nPos == 0; ++nLine)
    {
        const size_t nEnd = strText.find('\n', nPos);
        std::string strLine =
            strText.substr(nPos, nEnd == std::string::npos ? std::string::npos : nEnd - nPos);
        nPos = nEnd == std::string::npos ? strText.size() + 1 : nEnd + 1;
        // Accepts CRLF line endings.
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        // Each problem records the current nLine. bSlot marks faults of the slot value rather than
        // of the line's shape.
        auto problem = [&](const std::string& strWhy, bool bSlot = false) {
            vecProblems.push_back({nLine, strWhy, bSlot});
        };

        size_t i = 0;
        while (i < strLine.size() && IsSpace(strLine[i]))
            ++i;
        if (i == strLine.size() || strLine[i] == '#')
            continue;
        const size_t nSlotStart = i;
        while (i < strLine.size() && !IsSpace(strLine[i]))
            ++i;
        const std::string strSlot = strLine.substr(nSlotStart, i - nSlotStart);
        while (i < strLine.size() && IsSpace(strLine[i]))
            ++i;
        // A slot standing alone, or followed only by a comment, is a problem.
        if (i == strLine.size() || strLine[i] == '#')
        {
            problem("no file after slot " + strSlot + " (a line is SLOT FILE)");
            continue;
        }
        std::string strFile, strWhy;
        if (!ReadFileField(strLine, i, strFile, strWhy))
        {
            problem(strWhy);
            continue;
        }
        // Catches `3 "a b"c`. An unquoted name ends at a space, so only a closing quote can leave
        // i on a non-space here.
        if (i < strLine.size() && !IsSpace(strLine[i]))
        {
            problem("text right after the closing quote");
            continue;
        }
        // Each line starts from the command line's defaults, and its own words override them.
        CPanelOptions options = defaults;
        std::optional<std::string> badWord;
        for (;;)
        {
            while (i < strLine.size() && IsSpace(strLine[i]))
                ++i;
            // '#' ends the line only at the start of a word. "fit#x" is read as one word and
            // rejected as no option.
            if (i == strLine.size() || strLine[i] == '#')
                break;
            const size_t nWordStart = i;
            while (i < strLine.size() && !IsSpace(strLine[i]))
                ++i;
            const std::string strWord = strLine.substr(nWordStart, i - nWordStart);
            if (!ApplyOptionWord(strWord, options))
            {
                badWord = strWord;
                break;
            }
        }
        if (badWord)
        {
            problem("more than SLOT FILE on the line: \"" + *badWord +
                    "\" is not fit, fill, stretch, rotate=0|90|180|270, background=RRGGBB or "
                    "dither (quote a file name with spaces)");
            continue;
        }

        // The slot is checked only after the file and the words parse, so a line with both a bad
        // slot and a bad word reports the word.
        const std::optional<std::string> digits = NumberDigits(strSlot);
        if (!digits)
        {
            problem("slot \"" + strSlot + "\" is not a number", true);
            continue;
        }
        // Keyed by NumberDigits' result rather than the text as written. The first line keeps the
        // slot; a later one is reported with the first line's number and left out. Lines refused
        // earlier never enter the map.
        const auto [it, bNew] = mapSlotLines.emplace(*digits, nLine);
        if (!bNew)
        {
            problem("slot " + strSlot + " given twice (first on line " +
                        std::to_string(it->second) + ")",
                    true);
            continue;
        }
        const std::filesystem::path file(strFile);
        // An absolute path, or any path when there is no folder, is kept as written. Otherwise
        // folder "/m" and "logo.png" give "/m/logo.png".
        const std::string strPath = file.is_absolute() || strFolder.empty()
                                        ? strFile
                                        : (std::filesystem::path(strFolder) / file).string();
        vecEntries.push_back({nLine, strSlot, strPath, options});
    }
}
