// One serial line of lumivod: its owner. A thread of its own takes the line's
// requests from a queue, one at a time, so that a slot download (image header,
// data block, store frame) is one unit that no other frame interrupts; other
// lines go on in parallel, each on its own thread.
//
// A line the service was given is held: opened at start, its modules
// identified, polled with an info frame at every poll interval, and at once
// when its device comes back after a replug (the folders that decide what the
// name leads to are watched). A line a client asked for is opened on demand
// and let go after the idle time, so it never locks other programs out of an
// adapter nobody gave the service.
#pragma once

#include "platform/win32.h"
#include "protocol/Protocol.h"
#include "serial/PortPresence.h"
#include "service/ServiceRequest.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class CDirWatch;

// Where a line's answers and events go: the service, from the line's thread.
class IServiceSink
{
public:
    virtual ~IServiceSink() = default;
    // One line of text (without its end) for the client, or for every
    // subscribed client when nClient is 0.
    virtual void Post(std::uint64_t nClient, std::string strLine) = 0;
    // Something changed that the service looks at (a line let go).
    virtual void Wake() = 0;
};

// The service's intervals. The program runs with the defaults; tests shorten them.
struct ServiceTiming
{
    std::chrono::milliseconds poll{30000}; // a held line's info frames
    std::chrono::milliseconds idle{10000}; // an on-demand line is let go after this
    ProtocolTiming protocol{};
};

struct ServiceJob
{
    std::uint64_t nClient = 0;
    ServiceRequest request;
};

class CServiceLine
{
public:
    // vecIds: the modules a held line identifies and polls (an on-demand line: none).
    CServiceLine(std::string strPort, bool bHeld, std::vector<BYTE> vecIds, IServiceSink& sink,
                 const ServiceTiming& timing);
    // Ends the thread: the unit under way completes first; queued requests
    // are answered as not done (the service is stopping).
    ~CServiceLine();
    CServiceLine(const CServiceLine&) = delete;
    CServiceLine& operator=(const CServiceLine&) = delete;

    const std::string& Port() const { return m_strPort; }
    bool IsHeld() const { return m_bHeld; }

    // Queues a request; its answers go to the client through the sink. False
    // (the job left as it is) when the line has let its port go for good: the
    // service takes a new line for the port.
    bool Queue(ServiceJob& job);
    // An on-demand line that has let its port go and has nothing queued: the
    // service may remove it. Called by the one thread that queues.
    bool IsReleased() const;
    // For "lines": whether the port is open, requests waiting, the modules
    // that answered when last asked.
    struct State
    {
        bool bOpen = false;
        std::size_t nQueued = 0;
        std::string strModules; // "1,2,3"
    };
    State GetState() const;

private:
    struct Module
    {
        bool bKnown = false; // identified once
        bool bLost = false;  // stopped answering (or the device went)
        std::string strModel;
        std::string strFirmware;
        DeviceType nType = DEVICE_UNKNOWN;
    };

    void Run();
    void Watch();
    void RunJob(const ServiceJob& job);
    int EnsureOpen(std::string& strWhy);
    void Close();
    // The info frame to one id; events when it is identified, lost or back.
    int Identify(BYTE byId, DeviceType& nType, std::string& strWhy);
    void PollModules();
    void CheckDevice();
    // Says a module is lost, once: a module lost already says nothing.
    void MarkLost(BYTE byId, Module& module, const std::string& strWhy);
    void MarkAllLost(const std::string& strWhy);
    void NoteState();
    void Event(CJsonLine line);
    CJsonLine Reply(const ServiceJob& job, const char* pszKind = "reply") const;
    void Answer(const ServiceJob& job, CJsonLine line, int nExit, const std::string& strWhy);
    void Download(const ServiceJob& job);
    void Command(const ServiceJob& job);
    void Scan(const ServiceJob& job);

    const std::string m_strPort;
    const bool m_bHeld;
    IServiceSink& m_sink;
    const ServiceTiming m_timing;

    // Shared with the service's thread.
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<ServiceJob> m_queue;
    bool m_bStop = false;
    bool m_bReleased = false;
    bool m_bDeviceChanged = false;
    bool m_bOpen = false;     // for GetState
    std::string m_strModules; // for GetState

    // The line's thread only.
    std::unique_ptr<CProtocol> m_protocol;
    std::map<BYTE, Module> m_modules;
    std::optional<PortDevice> m_device; // what the name led to when it was opened
    bool m_bGone = false;               // the device went away
    std::unique_ptr<CDirWatch> m_watch;
    std::thread m_threadWatch;
    std::thread m_thread;
};
