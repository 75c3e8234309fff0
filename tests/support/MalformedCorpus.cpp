/*
 * Reads the corpus's outcome table line by line into cases, splitting each line on its first two "
 * | " separators.
 */
#include "MalformedCorpus.h"

#include <fstream>

std::string MalformedCorpusDir()
{
    return LUMIVO_MALFORMED_DIR;
}

std::vector<MalformedCase> ReadMalformedCorpus()
{
    std::vector<MalformedCase> cases;
    // A table that cannot be opened makes the first getline fail, so the result is empty.
    std::ifstream table(MalformedCorpusDir() + "/outcomes.txt");
    std::string strLine;
    while (std::getline(table, strLine))
    {
        // name | reader | thumbnail
        const std::size_t nFirst = strLine.find(" | ");
        // A missing first separator carries npos through, so the line is skipped; the third field
        // takes all the rest, separators included.
        const std::size_t nSecond =
            nFirst == std::string::npos ? nFirst : strLine.find(" | ", nFirst + 3);
        if (nSecond == std::string::npos)
            continue;
        cases.push_back({strLine.substr(0, nFirst),
                         strLine.substr(nFirst + 3, nSecond - nFirst - 3),
                         strLine.substr(nSecond + 3)});
    }
    return cases;
}
