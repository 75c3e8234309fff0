// lumivod's service: the clients on its socket and the lines they share. One
// thread (Run) accepts clients, reads their requests, answers what needs no
// line and queues the rest on the line's owner (CServiceLine); answers and
// events come back from the lines' threads and go out to the clients without
// ever waiting on one: a client that does not read what is sent to it is
// dropped once its backlog passes the bound, and never holds up a line.
#pragma once

#include "platform/unique_fd.h"
#include "service/ServiceLine.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The most answers a client may leave unread before it is dropped.
inline constexpr std::size_t SERVICE_CLIENT_BACKLOG = 4u << 20;
// Clients at once; one more is told so and closed.
inline constexpr std::size_t SERVICE_CLIENTS_AT_ONCE = 512;

struct HeldPort
{
    std::string strPort;
    std::vector<BYTE> vecIds{1}; // the modules it identifies and polls
};

struct ServiceOptions
{
    std::vector<HeldPort> vecHeld;
    ServiceTiming timing;
    std::string strVersion; // the program's version, in the version object
};

class CService : public IServiceSink
{
public:
    explicit CService(ServiceOptions options);
    ~CService() override;
    CService(const CService&) = delete;
    CService& operator=(const CService&) = delete;

    // Serves the listening socket (a stream socket, listening) until Stop.
    // False, with the reason in strWhy, when it could not start.
    bool Run(int fdListen, std::string& strWhy);
    // Ends Run. Safe from any thread (not from a signal handler: use a thread
    // that waits for the signal).
    void Stop();

    // IServiceSink, from the lines' threads.
    void Post(std::uint64_t nClient, std::string strLine) override;
    void Wake() override;

private:
    struct Client
    {
        CUniqueFd fd;
        std::string strIn;
        std::string strOut;
        bool bSubscribed = false;
        bool bClosing = false;    // closed once what is queued for it has gone out
        bool bInputDone = false;  // it sends no more: closed once its requests are answered
        bool bDrop = false;       // closed now, whatever is queued
        std::size_t nPending = 0; // its requests queued on lines, not answered yet
    };

    void Accept(int fdListen);
    void ReadClient(std::uint64_t nId, Client& client);
    void WriteClient(Client& client);
    void HandleLine(std::uint64_t nId, Client& client, std::string_view line);
    void Send(Client& client, const std::string& strLine);
    void DrainOutbox();
    CServiceLine& LineFor(const std::string& strPort);
    std::string LineKey(const std::string& strPort) const;

    ServiceOptions m_options;
    CUniqueFd m_fdWake; // an eventfd
    std::map<std::uint64_t, Client> m_clients;
    std::uint64_t m_nNextClient = 1;
    std::map<std::string, std::unique_ptr<CServiceLine>> m_lines;

    std::mutex m_mutex;
    std::deque<std::pair<std::uint64_t, std::string>> m_outbox; // guarded by m_mutex
    bool m_bStop = false;                                       // guarded by m_mutex
};

// The listening socket at the path: a stale socket file (nobody answers on
// it) is replaced; a socket a running service answers on is left alone and
// refused (strWhy says so). The socket is the user's only (0600).
CUniqueFd ListenAt(const std::string& strPath, std::string& strWhy);
