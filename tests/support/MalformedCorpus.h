// The malformed-picture corpus (tests/data/malformed) and its table of outcomes,
// for every test that runs the corpus through a part of the system.
#pragma once

#include <string>
#include <vector>

struct MalformedCase
{
    std::string strName;
    std::string strReader;    // "loads WxH" or "refused: <reason>"
    std::string strThumbnail; // "picture" or "placeholder"
};

// The corpus folder.
std::string MalformedCorpusDir();
// The table's rows, in its order; empty when it cannot be read.
std::vector<MalformedCase> ReadMalformedCorpus();
