// lumivo: the Lumivo Image Utility's control panel.
#include "app/UtilityApp.h"
#include "platform/version.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // Answered before Qt starts, so that it works without a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
    {
        std::fputs("lumivo " LUMIVO_VERSION "\n", stdout);
        return 0;
    }
    CUtilityApp theApp(argc, argv);
    theApp.InitInstance();
    return 0;
}
