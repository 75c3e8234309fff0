// lumivo-cli-completion TEMPLATE SCRIPT WORDS: the build's step that writes the
// bash completion from lumivo-cli's command and option tables, and the words
// file its test compares the completion against.
#include "CliTable.h"

#include <fstream>
#include <iostream>
#include <sstream>

namespace
{
bool WriteFile(const std::string& strPath, const std::string& strText)
{
    std::ofstream file(strPath, std::ios::binary | std::ios::trunc);
    file << strText;
    file.close();
    return static_cast<bool>(file);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::cerr << "usage: lumivo-cli-completion TEMPLATE SCRIPT WORDS\n";
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in)
    {
        std::cerr << "lumivo-cli-completion: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::string strWhy;
    const std::optional<std::string> script = CliCompletionScript(text.str(), strWhy);
    if (!script)
    {
        std::cerr << "lumivo-cli-completion: " << strWhy << "\n";
        return 1;
    }
    if (!WriteFile(argv[2], *script) || !WriteFile(argv[3], CliCompletionWords()))
    {
        std::cerr << "lumivo-cli-completion: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
