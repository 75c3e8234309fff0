// The module's configuration: fault names as lumivo-sim takes them, and the
// panel each model code stands for.
#include "SimModule.h"

#include <algorithm>

// Parses one fault given as "name" or "name=value". Only delay, hangup and hangup-block take a
// number, and the two hang-up faults must be above zero. Every other name must come without a
// value. An unknown name or a bad value returns false. The field is set in place, so "hangup=0"
// stores 0 and still returns false.
bool SimFaults::Parse(const std::string& strSpec)
{
    const auto nEq = strSpec.find('=');
    const std::string strName = strSpec.substr(0, nEq);
    const std::string strValue = nEq == std::string::npos ? "" : strSpec.substr(nEq + 1);
    auto number = [&](int& nOut)
    {
        // At most seven digits and no sign keeps the value inside int, so stoi cannot throw or go
        // negative; "9999999" is the largest accepted.
        if (strValue.empty() || strValue.size() > 7 ||
            !std::all_of(strValue.begin(), strValue.end(),
                         [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        nOut = std::stoi(strValue);
        return true;
    };
    if (strName == "delay")
        return number(nDelayMs);
    if (strName == "hangup")
        return number(nHangupAfter) && nHangupAfter > 0;
    if (strName == "hangup-block")
        return number(nHangupInBlock) && nHangupInBlock > 0;
    if (!strValue.empty())
        return false;
    if (strName == "silent")
        bSilent = true;
    else if (strName == "no-esc")
        bNoEsc = true;
    else if (strName == "split")
        bSplit = true;
    else if (strName == "long")
        bLong = true;
    else if (strName == "garbage")
        bGarbage = true;
    else if (strName == "pace")
        bPace = true;
    else
        return false;
    return true;
}

// Two model codes give 96x64 and two give 96x96; any other string, the empty one included, falls
// to 128x128.
void CSimModule::PanelSize(const std::string& strModel, int& nWidth, int& nHeight)
{
    if (strModel == "KD-7702" || strModel == "PW4010R")
    {
        nWidth = 96;
        nHeight = 64;
    }
    else if (strModel == "KD-7703" || strModel == "PW4020R")
    {
        nWidth = 96;
        nHeight = 96;
    }
    else
    {
        nWidth = 128;
        nHeight = 128;
    }
}
