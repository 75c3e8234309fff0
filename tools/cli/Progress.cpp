/*
 * Turns byte counts into text progress lines and keeps them redrawn while the sending runs.
 * FormatProgressBar builds one bar. CDownloadProgress and CPortsProgress keep their counts under
 * their own mutex and lend that mutex to a CRedrawTicker, whose thread redraws every 200 ms
 * between the caller's updates. While a blocking write runs, both estimate its progress from the
 * time since it began at LINE_BYTES_PER_SECOND, capped at the write's size. The ticker is always
 * stopped before the mutex is taken to finish the output, because its thread waits on that mutex.
 */
#include "Progress.h"

#include "download/ImageTransfer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

std::string FormatProgressBar(size_t nSent, size_t nTotal, double dSeconds, int nBarWidth)
{
    // A total of 0 counts as complete, so an empty transfer shows a full bar and nothing is
    // divided by zero. Overshoot is clipped to 1.
    const double dFraction =
        nTotal ? std::min(1.0, static_cast<double>(nSent) / static_cast<double>(nTotal)) : 1.0;
    // For example, 16384 of 32775 bytes at width 24 gives 0.4999*24 = 11.998, which rounds to 12
    // '#' and 12 '-'.
    const int nFilled = static_cast<int>(std::lround(dFraction * nBarWidth));
    // Appended, not "[" + ...: GCC 12 at -O3 takes that insert for an overlapping copy
    // (-Wrestrict).
    std::string str = "[";
    str.append(static_cast<size_t>(nFilled), '#');
    str.append(static_cast<size_t>(nBarWidth - nFilled), '-');
    str += ']';
    char sz[128];
    std::snprintf(sz, sizeof sz, "  %zu/%zu bytes", nSent, nTotal);
    str += sz;
    // The first bytes (a header, then its reply wait) say little about the rate.
    if (nSent >= 512 && dSeconds > 0.05)
    {
        const double dRate = static_cast<double>(nSent) / dSeconds;
        // When nSent passes nTotal this gives 0 s left, rather than a wrapped unsigned difference.
        const double dLeft = static_cast<double>(nTotal - std::min(nSent, nTotal)) / dRate;
        // For example, 16384 bytes in 1.42 s is 11538 B/s, shown as 11.5 kB/s, and the 16391 bytes
        // left take 1.4 s.
        std::snprintf(sz, sizeof sz, "  %.1f kB/s  %.1f s left", dRate / 1000.0, dLeft);
    }
    else
        std::snprintf(sz, sizeof sz, "  -- kB/s  -- s left");
    return str + sz;
}

void CRedrawTicker::Start(std::mutex& mutex, std::function<void()> fnDraw)
{
    m_pMutex = &mutex;
    // m_bStop is cleared here, so a ticker can be started again after Stop.
    m_bStop = false;
    // Without a thread (the system's limit on threads) the lines are drawn
    // only as the steps come.
    try
    {
        m_thread = std::thread(
            [this, fnDraw = std::move(fnDraw)]
            {
                std::unique_lock lock(*m_pMutex);
                // wait_for releases the mutex while it waits. It returns false at each 200 ms
                // timeout, so fnDraw runs with the mutex held; it returns true once Stop has set
                // m_bStop, which ends the thread.
                while (!m_cv.wait_for(lock, std::chrono::milliseconds(200),
                                      [this] { return m_bStop; }))
                    fnDraw();
            });
    }
    catch (const std::system_error&)
    {
    }
}

void CRedrawTicker::Stop()
{
    // A ticker whose thread never started, including one never given a mutex, has nothing to stop.
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(*m_pMutex);
        // m_bStop is set under the mutex, so the waiting thread cannot miss it between its check
        // and its wait.
        m_bStop = true;
    }
    m_cv.notify_all();
    // Stop joins before returning, so the owner may then lock the mutex or destroy what fnDraw
    // uses.
    m_thread.join();
}

CDownloadProgress::CDownloadProgress(std::ostream& out, bool bTerminal)
    : m_out(out), m_bTerminal(bTerminal)
{
}

CDownloadProgress::~CDownloadProgress()
{
    EndPicture();
}

void CDownloadProgress::BeginPicture(const Writes& writes, size_t nClosingBytes)
{
    // EndPicture stops any previous picture's ticker and ends its bar line. It takes the mutex
    // itself, so it must run before the lock below.
    EndPicture();
    std::lock_guard lock(m_mutex);
    m_writes = writes;
    // For example, writes of 100 and 200 bytes with 12 closing bytes give a total of 312.
    m_nTotal = nClosingBytes;
    for (const auto& write : writes)
        m_nTotal += write.second;
    m_nSent = 0;
    m_nCurrent = 0;
    m_bInWrite = false;
    m_tStart = std::chrono::steady_clock::now();
    if (m_bTerminal)
    {
        Draw();
        // Start is called with m_mutex held, as CRedrawTicker requires.
        m_ticker.Start(m_mutex, [this] { Draw(); });
    }
}

void CDownloadProgress::OnWrite(size_t nWrite, size_t nSent)
{
    std::lock_guard lock(m_mutex);
    m_nSent = nSent;
    m_nCurrent = nWrite;
    // nWrite equal to the count of writes means all writes are done, so Draw estimates nothing
    // more.
    m_bInWrite = nWrite < m_writes.size();
    m_tWrite = std::chrono::steady_clock::now();
    // Off a terminal, only the start of a real write prints a line; the final call, with nWrite
    // equal to the count, prints nothing.
    if (m_bTerminal)
        Draw();
    else if (m_bInWrite)
        m_out << "  write " << nWrite + 1 << "/" << m_writes.size() << ": "
              << m_writes[nWrite].first << ", " << m_writes[nWrite].second << " bytes" << std::endl;
}

void CDownloadProgress::Line(const std::string& strLine)
{
    std::lock_guard lock(m_mutex);
    // An open bar line is ended first so the text does not overwrite it, and the bar is drawn
    // again below the text.
    if (m_bBarShown)
        m_out << "\n";
    m_out << strLine << std::endl;
    if (m_bBarShown)
        Draw();
}

void CDownloadProgress::EndPicture()
{
    // The ticker is stopped before the lock is taken, because Stop joins a thread that may be
    // waiting for this mutex.
    m_ticker.Stop();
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
    // The carriage return makes the bar overwrite itself, and the trailing spaces cover the tail
    // of a longer earlier line.
    m_out << "\r" << FormatProgressBar(nShown, m_nTotal, dSeconds) << "   " << std::flush;
    m_bBarShown = true;
}

CPortsProgress::CPortsProgress(std::ostream& out, bool bTerminal,
                               const std::vector<std::string>& vecPorts)
    : m_out(out), m_bTerminal(bTerminal)
{
    for (const std::string& strName : vecPorts)
    {
        m_ports.push_back(Port{strName, "waiting", 0, 0, 0, false, false, {}, {}, {}});
        // The widest name sets the column where states begin, so all port lines line up.
        m_nNameWidth = std::max(m_nNameWidth, strName.size());
    }
}

CPortsProgress::~CPortsProgress()
{
    End();
}

std::string CPortsProgress::FormatPortLine(const std::string& strPort, size_t nPortWidth,
                                           const std::string& strState, size_t nSent, size_t nTotal,
                                           double dSeconds)
{
    // The name is padded to nPortWidth plus two spaces; a longer name gets exactly two. For
    // example, width 12 and a 10-character name give 4 spaces.
    std::string str =
        strPort + std::string(nPortWidth + 2 - std::min(nPortWidth, strPort.size()), ' ');
    str += strState;
    // The state column is 16 characters wide. A longer state pushes the bar to the right instead
    // of being cut.
    if (str.size() < nPortWidth + 18)
        str.resize(nPortWidth + 18, ' ');
    return str + FormatProgressBar(nSent, nTotal, dSeconds, 16);
}

void CPortsProgress::Begin()
{
    std::lock_guard lock(m_mutex);
    // Begin called again while drawing changes nothing, so no second ticker is started.
    if (!m_bTerminal || m_bDrawing)
        return;
    m_bDrawing = true;
    Draw(true);
    m_ticker.Start(m_mutex, [this] { Draw(false); });
}

void CPortsProgress::End()
{
    m_ticker.Stop();
    std::lock_guard lock(m_mutex);
    // The last draw shows the final states. End before Begin, or a second End, draws nothing.
    if (m_bDrawing)
        Draw(false);
    m_bDrawing = false;
}

void CPortsProgress::SetTotal(size_t nPort, size_t nBytes)
{
    std::lock_guard lock(m_mutex);
    // nPort must be below the number of ports given to the constructor; it is used as an unchecked
    // index.
    m_ports[nPort].nTotal = nBytes;
}

void CPortsProgress::SetState(size_t nPort, const std::string& strState)
{
    std::lock_guard lock(m_mutex);
    m_ports[nPort].strState = strState;
}

void CPortsProgress::Finish(size_t nPort, const std::string& strState)
{
    std::lock_guard lock(m_mutex);
    Port& port = m_ports[nPort];
    port.strState = strState;
    port.bFinished = true;
    port.tFinish = std::chrono::steady_clock::now();
}

void CPortsProgress::BeginWrite(size_t nPort, size_t nBytes)
{
    std::lock_guard lock(m_mutex);
    Port& port = m_ports[nPort];
    port.tWrite = std::chrono::steady_clock::now();
    // The port's clock starts at its first write, so time spent before it is not counted in the
    // rate.
    if (!port.bStarted)
    {
        port.bStarted = true;
        port.tStart = port.tWrite;
    }
    port.nWriting = nBytes;
}

void CPortsProgress::EndWrite(size_t nPort)
{
    std::lock_guard lock(m_mutex);
    Port& port = m_ports[nPort];
    // Bytes count as done only when their write ends; until then, Draw estimates them.
    port.nDone += port.nWriting;
    port.nWriting = 0;
}

void CPortsProgress::Step(size_t nPort, const std::string& strLine)
{
    std::lock_guard lock(m_mutex);
    // On a terminal, steps show only through the redrawn state.
    if (!m_bTerminal)
        m_out << m_ports[nPort].strName << ": " << strLine << std::endl;
}

void CPortsProgress::Line(const std::string& strLine)
{
    std::lock_guard lock(m_mutex);
    m_out << strLine << std::endl;
}

void CPortsProgress::Draw(bool bFirst)
{
    const auto tNow = std::chrono::steady_clock::now();
    std::string str;
    // Back to the first port line, then each line anew.
    if (!bFirst)
        str += "\x1b[" + std::to_string(m_ports.size()) + "A";
    for (const Port& port : m_ports)
    {
        size_t nShown = port.nDone;
        // A write is one blocking call: count what the line can have carried.
        if (port.nWriting)
            nShown += std::min(
                port.nWriting,
                static_cast<size_t>(std::chrono::duration<double>(tNow - port.tWrite).count() *
                                    LINE_BYTES_PER_SECOND));
        // Before the first write the time is 0, so the rate shows "--". After Finish, the time
        // stops at tFinish.
        const double dSeconds = port.bStarted
                                    ? std::chrono::duration<double>(
                                          (port.bFinished ? port.tFinish : tNow) - port.tStart)
                                          .count()
                                    : 0.0;
        // ESC[2K clears the whole line before it is rewritten, so a shorter line leaves nothing of
        // the previous one.
        str += "\r\x1b[2K" +
               FormatPortLine(port.strName, m_nNameWidth, port.strState, nShown, port.nTotal,
                              dSeconds) +
               "\n";
    }
    m_out << str << std::flush;
}
