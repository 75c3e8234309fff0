// `program --record FILE`: one JSON line per stored slot, appended to the
// file (never truncating it) and flushed at once, from any port's thread.
#pragma once

#include "download/PanelFit.h"
#include "platform/win32.h"

#include <cstddef>
#include <fstream>
#include <mutex>
#include <string>

// Now, as a record's time: seconds since 1970 (UTC).
double RecordNow();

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
    CPanelOptions options; // how the picture was laid on the panel
};
std::string FormatRecordLine(const RecordEntry& entry);

// The record file: each line written whole and flushed at once.
class CRecord
{
public:
    bool Open(const std::string& strPath)
    {
        m_file.open(strPath, std::ios::app | std::ios::binary);
        return m_file.is_open();
    }
    bool IsOpen() const { return m_file.is_open(); }
    bool Append(const std::string& strLine)
    {
        std::lock_guard lock(m_mutex);
        m_file << strLine << '\n';
        m_file.flush();
        return static_cast<bool>(m_file);
    }

private:
    std::mutex m_mutex;
    std::ofstream m_file;
};
