// lumivo: the Lumivo Image Utility's control panel.
#include "app/UtilityApp.h"

int main(int argc, char** argv)
{
    CUtilityApp theApp(argc, argv);
    theApp.InitInstance();
    return 0;
}
