#include "Progress.h"

#include "download/ImageTransfer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::string FormatProgressBar(size_t nSent, size_t nTotal, double dSeconds, int nBarWidth)
{
    const double dFraction =
        nTotal ? std::min(1.0, static_cast<double>(nSent) / static_cast<double>(nTotal)) : 1.0;
    const int nFilled = static_cast<int>(std::lround(dFraction * nBarWidth));
    std::string str = "[" + std::string(static_cast<size_t>(nFilled), '#') +
                      std::string(static_cast<size_t>(nBarWidth - nFilled), '-') + "]";
    char sz[128];
    std::snprintf(sz, sizeof sz, "  %zu/%zu bytes", nSent, nTotal);
    str += sz;
    // The first bytes (a header, then its reply wait) say little about the rate.
    if (nSent >= 512 && dSeconds > 0.05)
    {
        const double dRate = static_cast<double>(nSent) / dSeconds;
        const double dLeft = static_cast<double>(nTotal - std::min(nSent, nTotal)) / dRate;
        std::snprintf(sz, sizeof sz, "  %.1f kB/s  %.1f s left", dRate / 1000.0, dLeft);
    }
    else
        std::snprintf(sz, sizeof sz, "  -- kB/s  -- s left");
    return str + sz;
}

CDownloadProgress::CDownloadProgress(std::ostream& out, bool bTerminal)
    : m_out(out), m_bTerminal(bTerminal)
{
}

CDownloadProgress::~CDownloadProgress()
{
    EndPicture();
}

void CDownloadProgress::BeginPicture(const Writes& writes)
{
    EndPicture();
    std::lock_guard lock(m_mutex);
    m_writes = writes;
    m_nTotal = 0;
    for (const auto& write : writes)
        m_nTotal += write.second;
    m_nSent = 0;
    m_nCurrent = 0;
    m_bInWrite = false;
    m_bStop = false;
    m_tStart = std::chrono::steady_clock::now();
    if (m_bTerminal)
    {
        Draw();
        m_ticker = std::thread([this] { Tick(); });
    }
}

void CDownloadProgress::OnWrite(size_t nWrite, size_t nSent)
{
    std::lock_guard lock(m_mutex);
    m_nSent = nSent;
    m_nCurrent = nWrite;
    m_bInWrite = nWrite < m_writes.size();
    m_tWrite = std::chrono::steady_clock::now();
    if (m_bTerminal)
        Draw();
    else if (m_bInWrite)
        m_out << "  write " << nWrite + 1 << "/" << m_writes.size() << ": "
              << m_writes[nWrite].first << ", " << m_writes[nWrite].second << " bytes" << std::endl;
}

void CDownloadProgress::Line(const std::string& strLine)
{
    std::lock_guard lock(m_mutex);
    if (m_bBarShown)
        m_out << "\n";
    m_out << strLine << std::endl;
    if (m_bBarShown)
        Draw();
}

void CDownloadProgress::EndPicture()
{
    {
        std::lock_guard lock(m_mutex);
        m_bStop = true;
    }
    m_cv.notify_all();
    if (m_ticker.joinable())
        m_ticker.join();
    std::lock_guard lock(m_mutex);
    if (m_bBarShown)
    {
        m_out << std::endl;
        m_bBarShown = false;
    }
}

void CDownloadProgress::Draw()
{
    const auto tNow = std::chrono::steady_clock::now();
    size_t nShown = m_nSent;
    // A write is one call that blocks until the line took it all: while it
    // runs, count what the line can have carried since it began.
    if (m_bInWrite)
    {
        const double dIn = std::chrono::duration<double>(tNow - m_tWrite).count();
        nShown +=
            std::min(m_writes[m_nCurrent].second, static_cast<size_t>(dIn * LINE_BYTES_PER_SECOND));
    }
    const double dSeconds = std::chrono::duration<double>(tNow - m_tStart).count();
    m_out << "\r" << FormatProgressBar(nShown, m_nTotal, dSeconds) << "   " << std::flush;
    m_bBarShown = true;
}

void CDownloadProgress::Tick()
{
    std::unique_lock lock(m_mutex);
    while (!m_cv.wait_for(lock, std::chrono::milliseconds(200), [this] { return m_bStop; }))
        Draw();
}
