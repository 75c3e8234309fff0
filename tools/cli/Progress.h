// What a download shows while it runs: on a terminal a progress bar with bytes,
// rate and time left; elsewhere (pipes, logs, scripts) one line per step.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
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

class CDownloadProgress
{
public:
    // The name and byte count of each write of a picture.
    using Writes = std::vector<std::pair<std::string, size_t>>;

    CDownloadProgress(std::ostream& out, bool bTerminal);
    ~CDownloadProgress();
    CDownloadProgress(const CDownloadProgress&) = delete;
    CDownloadProgress& operator=(const CDownloadProgress&) = delete;

    // A picture's writes begin.
    void BeginPicture(const Writes& writes);
    // Before write nWrite (nWrite == the count once all are done), with the
    // bytes already written.
    void OnWrite(size_t nWrite, size_t nSent);
    // A line of its own; on a terminal the bar line is ended first.
    void Line(const std::string& strLine);
    // The picture's writes are over.
    void EndPicture();

private:
    void Draw(); // under m_mutex
    void Tick();

    std::ostream& m_out;
    bool m_bTerminal;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    Writes m_writes;
    size_t m_nTotal = 0;
    size_t m_nSent = 0;    // bytes of the writes that are over
    size_t m_nCurrent = 0; // the write under way
    bool m_bInWrite = false;
    bool m_bBarShown = false;
    bool m_bStop = false;
    std::chrono::steady_clock::time_point m_tStart;
    std::chrono::steady_clock::time_point m_tWrite;
    std::thread m_ticker;
};
