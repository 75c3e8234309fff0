// What a download shows while it runs: on a terminal a progress bar with bytes,
// rate and time left; elsewhere (pipes, logs, scripts) one line per step.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// One bar line: "[#####-----]  16384/32775 bytes  11.5 kB/s  1.4 s left".
// dSeconds is the time since the download began; the rate and the time left
// show as "--" until 512 bytes are out.
std::string FormatProgressBar(size_t nSent, size_t nTotal, double dSeconds, int nBarWidth = 24);

// Redraws every 200 ms on a thread of its own, under its owner's mutex, from
// Start until Stop.
class CRedrawTicker
{
public:
    CRedrawTicker() = default;
    ~CRedrawTicker() { Stop(); }
    CRedrawTicker(const CRedrawTicker&) = delete;
    CRedrawTicker& operator=(const CRedrawTicker&) = delete;

    // Called with mutex held; fnDraw runs with it held too.
    void Start(std::mutex& mutex, std::function<void()> fnDraw);
    // Called without the mutex; returns once the thread has ended.
    void Stop();

private:
    std::mutex* m_pMutex = nullptr;
    std::condition_variable m_cv;
    bool m_bStop = false; // under *m_pMutex
    std::thread m_thread;
};

class CDownloadProgress
{
public:
    // The name and byte count of each write of a picture.
    using Writes = std::vector<std::pair<std::string, size_t>>;

    CDownloadProgress(std::ostream& out, bool bTerminal);
    ~CDownloadProgress();
    CDownloadProgress(const CDownloadProgress&) = delete;
    CDownloadProgress& operator=(const CDownloadProgress&) = delete;

    // A picture's writes begin; nClosingBytes follow them (the store frame):
    // the total counts them, so the bar ends at the bytes the summary names.
    void BeginPicture(const Writes& writes, size_t nClosingBytes = 0);
    // Before write nWrite (nWrite == the count once all are done), with the
    // bytes already written.
    void OnWrite(size_t nWrite, size_t nSent);
    // A line of its own; on a terminal the bar line is ended first.
    void Line(const std::string& strLine);
    // The picture's writes are over.
    void EndPicture();

private:
    void Draw(); // under m_mutex

    std::ostream& m_out;
    bool m_bTerminal;
    std::mutex m_mutex;
    Writes m_writes;
    size_t m_nTotal = 0;
    size_t m_nSent = 0;    // bytes of the writes that are over
    size_t m_nCurrent = 0; // the write under way
    bool m_bInWrite = false;
    bool m_bBarShown = false;
    std::chrono::steady_clock::time_point m_tStart;
    std::chrono::steady_clock::time_point m_tWrite;
    CRedrawTicker m_ticker; // last: stopped before the members it draws go
};

// What `program` shows while several ports work at once: on a terminal one line
// per port, redrawn in place (slot, bytes, rate, time left); elsewhere one line
// per finished step, "PORT: what". Every call may come from any thread.
class CPortsProgress
{
public:
    CPortsProgress(std::ostream& out, bool bTerminal, const std::vector<std::string>& vecPorts);
    ~CPortsProgress();
    CPortsProgress(const CPortsProgress&) = delete;
    CPortsProgress& operator=(const CPortsProgress&) = delete;

    // The sending begins: on a terminal the port lines are drawn and kept up to date.
    void Begin();
    // The sending is over: the port lines are drawn a last time.
    void End();

    // The bytes port nPort has to write in all.
    void SetTotal(size_t nPort, size_t nBytes);
    // What the port does now ("slot 003 (2/5)", "done", "failed").
    void SetState(size_t nPort, const std::string& strState);
    // The port's work is over: its state, and its rate and time no longer move.
    void Finish(size_t nPort, const std::string& strState);
    // A write of nBytes begins; the bytes of the writes before it are done.
    void BeginWrite(size_t nPort, size_t nBytes);
    // The write under way is over.
    void EndWrite(size_t nPort);
    // A finished step: a line of its own where there is no terminal.
    void Step(size_t nPort, const std::string& strLine);
    // A line of its own in any case (outside Begin and End).
    void Line(const std::string& strLine);

    // One port's line as drawn: name, state, bar, bytes, rate, time left.
    static std::string FormatPortLine(const std::string& strPort, size_t nPortWidth,
                                      const std::string& strState, size_t nSent, size_t nTotal,
                                      double dSeconds);

private:
    struct Port
    {
        std::string strName;
        std::string strState;
        size_t nTotal = 0;
        size_t nDone = 0;    // bytes of the writes that are over
        size_t nWriting = 0; // bytes of the write under way (0: none)
        bool bStarted = false;
        bool bFinished = false;
        std::chrono::steady_clock::time_point tStart;
        std::chrono::steady_clock::time_point tFinish;
        std::chrono::steady_clock::time_point tWrite;
    };
    void Draw(bool bFirst); // under m_mutex

    std::ostream& m_out;
    bool m_bTerminal;
    size_t m_nNameWidth = 0;
    std::mutex m_mutex;
    std::vector<Port> m_ports;
    bool m_bDrawing = false;
    CRedrawTicker m_ticker; // last: stopped before the members it draws go
};
