// The slot manifest of `program`: a text file of "SLOT FILE" lines. Blank lines
// and lines starting with '#' are skipped; a '#' after white space ends a line;
// a FILE with spaces is written in double quotes (\" and \\ inside them stand
// for " and \); a relative FILE is taken from the manifest's folder. Words
// after the FILE set how that picture is laid on the panel, over the command
// line's options: fit, fill or stretch, rotate=0|90|180|270,
// background=RRGGBB, dither ("3 logo.png fit rotate=90").
#pragma once

#include "download/PanelFit.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// A manifest is a short text: a larger file is refused before it is read.
inline constexpr std::size_t CLI_MANIFEST_MAX = std::size_t{1} << 20;

// The manifest's text: a regular file (checked on the open file) of at most
// CLI_MANIFEST_MAX bytes. Nothing, or the whole line that says why not.
std::optional<std::string> ReadManifestText(const std::string& strPath, std::string& strText);

struct ManifestEntry
{
    int nLine = 0;
    std::string strSlot; // as written: digits, checked by the caller
    std::string strFile; // the path the picture is read from
    CPanelOptions options;
};

struct ManifestProblem
{
    int nLine = 0;
    std::string strWhy;
    bool bSlot = false; // the slot is at fault (not a number, given twice), not the line
};

// Splits the manifest's text into entries; the lines that cannot be read are
// problems, each with its line number. strFolder is the folder relative paths
// are taken from. A slot given twice (by value: 7 and 007 are one slot) is a
// problem on its second line. defaults are the options of a line without words.
void ParseManifest(const std::string& strText, const std::string& strFolder,
                   std::vector<ManifestEntry>& vecEntries,
                   std::vector<ManifestProblem>& vecProblems, const CPanelOptions& defaults = {});
