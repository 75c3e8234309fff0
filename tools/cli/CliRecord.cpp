/*
 * Builds the JSON line that records one stored slot, and the time stamp it carries. RecordNow
 * gives wall-clock seconds as a double. FormatRecordLine turns those seconds into a UTC time with
 * milliseconds and lists the slot's fields in a fixed order.
 */
#include "CliRecord.h"

#include "platform/jsonlines.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace
{
std::string UtcTime(double dTime)
{
    // floor keeps the millisecond part between 0 and 999 even before 1970: -0.5 s gives second -1
    // and 500 ms.
    const auto nSeconds = static_cast<std::time_t>(std::floor(dTime));
    // The fraction is cut, not rounded: 12.3456 s gives 345 ms.
    const int nMillis = static_cast<int>((dTime - static_cast<double>(nSeconds)) * 1000.0);
    // gmtime's result is shared: one caller at a time.
    static std::mutex s_mutex;
    std::lock_guard lock(s_mutex);
    const std::tm* pTm = std::gmtime(&nSeconds);
    char sz[96];
    // When gmtime cannot convert the seconds, the time is an empty string.
    if (!pTm)
        return "";
    std::snprintf(sz, sizeof sz, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", pTm->tm_year + 1900,
                  pTm->tm_mon + 1, pTm->tm_mday, pTm->tm_hour, pTm->tm_min, pTm->tm_sec, nMillis);
    return sz;
}
} // namespace

std::string FormatRecordLine(const RecordEntry& entry)
{
    return CJsonLine(CJsonLine::STYLE_SPACED)
        .String("time", UtcTime(entry.dTime))
        .String("port", entry.strPort)
        .Number("id", entry.byDeviceID)
        .StringOrNull("model", entry.strModel)
        .StringOrNull("firmware", entry.strFirmware)
        .String("panel", entry.strPanel)
        .Number("slot", entry.nSlot)
        .String("file", entry.strFile)
        .Number("bytes", static_cast<std::int64_t>(entry.nBytes))
        .String("sha256", entry.strSha256)
        .String("fit", PanelFitName(entry.options.fit))
        .Number("rotate", entry.options.nRotate)
        .String("background", BackgroundText(entry.options.dwBackground))
        .Bool("dither", entry.options.bDither)
        .Text();
}

double RecordNow()
{
    // Counted from the system clock's epoch, with the sub-second part kept as a fraction.
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
