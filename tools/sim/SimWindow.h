// The optional window of lumivo-sim (Qt Widgets; part of the program only).
#pragma once

#include "SimModule.h"

#include <memory>
#include <string>

class CSimWindow
{
public:
    // Creates the application object. Construct it on the main thread before
    // the module starts: the module's thread writes pictures with Qt, and the
    // first thread to use Qt would otherwise be taken for the main one.
    CSimWindow();
    ~CSimWindow();
    CSimWindow(const CSimWindow&) = delete;
    CSimWindow& operator=(const CSimWindow&) = delete;

    // Shows the module's panel until the window closes or a signal arrives on
    // fdSignal (a signalfd); returns the event loop's result.
    int Run(CSimModule& module, int fdSignal, const std::string& strTitle);

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};
