// `program MANIFEST`: the manifest's pictures into their slots on every port
// given, all ports at once (one thread and one protocol object a port), with a
// table of what each module got and, with --record, one JSON line per stored
// slot.
#pragma once

#include "CliRun.h"

int RunProgram(CCliRun& run);

// The record's line for a stored slot (no line end). dTime is seconds since
// 1970 (UTC).
struct RecordEntry
{
    double dTime = 0;
    std::string strPort;
    BYTE byDeviceID = 0;
    std::string strModel; // empty: not identified (--panel)
    std::string strFirmware;
    std::string strPanel;
    int nSlot = 0;
    std::string strFile;
    size_t nBytes = 0;
    std::string strSha256;
};
std::string FormatRecordLine(const RecordEntry& entry);
