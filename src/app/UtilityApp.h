// The application object: prepares the platform and runs the control panel
// modally; when the control panel closes, the application ends.
#pragma once

#include "platform/win32.h"

#include <QApplication>

class CUtilityApp : public QApplication
{
    Q_OBJECT
public:
    CUtilityApp(int& argc, char** argv);

    // Runs the control panel and returns FALSE: the program ends with it.
    BOOL InitInstance();
};
