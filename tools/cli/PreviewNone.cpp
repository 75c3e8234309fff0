// Builds without Qt have no PNG writer.
#include "Preview.h"

bool WritePreviewPng(const std::string&, const std::vector<std::uint8_t>&, int, int,
                     std::string* pstrWhy)
{
    if (pstrWhy)
        *pstrWhy = "this build has no PNG writer (built without Qt)";
    return false;
}
