/*
 * Serves same-user clients over a Unix socket that ListenAt prepares, in one poll loop that Run
 * keeps until Stop. Each client sends newline-ended JSON requests and gets answers the same way.
 * Subscribe, Lines and Slots are answered in the loop itself. Other requests go to the
 * CServiceLine of their port, which reports back through Post from any thread. Posted lines wait
 * in a mutex-guarded outbox until the eventfd wakes the loop and DrainOutbox delivers them, or
 * sends them to every subscribed client when addressed to client 0. A client leaves once its
 * requests are answered and its output sent, or at once when it cannot be reached.
 */
#include "service/Service.h"

#include "download/Outcome.h"
#include "download/SlotMap.h"
#include "platform/ports.h"
#include "protocol/CommandFrame.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// READ_CHUNK sizes the stack buffer of one read; a turn is four of them, 256 KiB.
constexpr std::size_t READ_CHUNK = 64 * 1024;
// Read from one client per turn at most this much, so that one fast writer
// does not starve the others.
constexpr std::size_t READ_TURN = 4 * READ_CHUNK;

// Each queued request counts in nPending until a line starting exactly with this prefix passes
// DrainOutbox for its client.
bool IsFinalAnswer(const std::string& strLine)
{
    return strLine.rfind("{\"kind\":\"reply\"", 0) == 0;
}
} // namespace

// A counter starting at 0, nonblocking so a read never stalls the loop. When it cannot be made the
// descriptor is empty and Run refuses to start.
CService::CService(ServiceOptions options)
    : m_options(std::move(options)), m_fdWake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

CService::~CService()
{
    // The lines first: a unit under way completes, and their last words find
    // the outbox still there.
    m_lines.clear();
}

// Run checks the flag after each wake-up, before handling any event, so lines still in the outbox
// are not delivered.
void CService::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_bStop = true;
    }
    Wake();
}

// Callable from any thread; lines keep their posting order. nClient 0 goes to every subscribed
// client.
void CService::Post(std::uint64_t nClient, std::string strLine)
{
    {
        std::lock_guard lock(m_mutex);
        m_outbox.emplace_back(nClient, std::move(strLine));
    }
    Wake();
}

// Each call adds 1 to the counter. Several wakes before the loop reads collapse into one read and
// one drain.
void CService::Wake()
{
    const std::uint64_t nOne = 1;
    // Fails only when the counter would overflow: it is woken already.
    if (write(m_fdWake.Get(), &nOne, sizeof nOne) < 0)
        return;
}

// Returns true only after Stop. It returns false with strWhy when the wake event, the socket's
// flags or the wait fail. The socket is made nonblocking so that Accept ends on an empty queue.
// Held lines exist before any client, and a port held twice is made once.
bool CService::Run(int fdListen, std::string& strWhy)
{
    if (!m_fdWake)
    {
        strWhy = std::string("no wake-up event: ") + std::strerror(errno);
        return false;
    }
    const int nFlags = fcntl(fdListen, F_GETFL);
    if (nFlags < 0 || fcntl(fdListen, F_SETFL, nFlags | O_NONBLOCK) != 0)
    {
        strWhy = std::string("the socket cannot be used: ") + std::strerror(errno);
        return false;
    }
    for (const HeldPort& held : m_options.vecHeld)
        if (!m_lines.count(held.strPort))
            m_lines[held.strPort] = std::make_unique<CServiceLine>(held.strPort, true, held.vecIds,
                                                                   *this, m_options.timing);

    // Rebuilt each turn: vecIds[i] is the client polled at vecPoll[i + 2], after the wake event
    // and the socket.
    std::vector<pollfd> vecPoll;
    std::vector<std::uint64_t> vecIds;
    for (;;)
    {
        vecPoll.clear();
        vecIds.clear();
        vecPoll.push_back({m_fdWake.Get(), POLLIN, 0});
        vecPoll.push_back({fdListen, POLLIN, 0});
        for (auto& [nId, client] : m_clients)
        {
            // A client that is done sending or being closed is no longer asked for input, though
            // hang-up and error are still reported for it.
            short nEvents = client.bInputDone || client.bClosing ? 0 : POLLIN;
            if (!client.strOut.empty())
                nEvents |= POLLOUT;
            vecPoll.push_back({client.fd.Get(), nEvents, 0});
            vecIds.push_back(nId);
        }
        if (poll(vecPoll.data(), vecPoll.size(), -1) < 0 && errno != EINTR)
        {
            strWhy = std::string("waiting failed: ") + std::strerror(errno);
            return false;
        }
        {
            std::lock_guard lock(m_mutex);
            if (m_bStop)
                break;
        }
        // Reading resets the counter. The drain then delivers everything posted so far.
        if (vecPoll[0].revents & POLLIN)
        {
            // A failed read leaves the count for the next turn: nothing is lost.
            std::uint64_t nCount = 0;
            const ssize_t nRead = read(m_fdWake.Get(), &nCount, sizeof nCount);
            (void)nRead;
            DrainOutbox();
            // On-demand lines that let their port go are gone.
            for (auto it = m_lines.begin(); it != m_lines.end();)
                it = !it->second->IsHeld() && it->second->IsReleased() ? m_lines.erase(it)
                                                                       : std::next(it);
        }
        if (vecPoll[1].revents & POLLIN)
            Accept(fdListen);
        for (std::size_t i = 0; i < vecIds.size(); ++i)
        {
            // Clients accepted this turn are not in the list; they are looked up by id.
            const auto it = m_clients.find(vecIds[i]);
            const short nRevents = vecPoll[i + 2].revents;
            if (it == m_clients.end() || nRevents == 0)
                continue;
            Client& client = it->second;
            if (nRevents & POLLOUT)
                WriteClient(client);
            // Otherwise a hang-up goes to ReadClient, whose end-of-file read marks the input done.
            if (client.bInputDone && (nRevents & (POLLHUP | POLLERR)))
                client.bDrop = true; // gone both ways (killed): nothing more can reach it
            else if (nRevents & (POLLIN | POLLHUP | POLLERR))
                ReadClient(it->first, client);
        }
        // A client goes when dropped, when closing with nothing left to send, or when done sending
        // with every request answered and sent. A client that stopped sending mid-download stays
        // until its reply.
        for (auto it = m_clients.begin(); it != m_clients.end();)
        {
            const Client& client = it->second;
            const bool bDone = client.bDrop || (client.bClosing && client.strOut.empty()) ||
                               (client.bInputDone && client.nPending == 0 && client.strOut.empty());
            it = bDone ? m_clients.erase(it) : std::next(it);
        }
    }
    // Clients first, then the lines, whose last Post calls still find the service.
    m_clients.clear();
    m_lines.clear();
    return true;
}

// Takes every waiting connection; accept4 failing, as it does on an empty queue, ends the loop.
void CService::Accept(int fdListen)
{
    for (;;)
    {
        CUniqueFd fd(accept4(fdListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd)
            return;
        // The socket's folder and mode keep other users out; should one come
        // through all the same, it gets nothing.
        ucred cred{};
        socklen_t nLength = sizeof cred;
        // A peer of another user is closed when its descriptor goes out of scope at continue.
        if (getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &cred, &nLength) != 0 ||
            cred.uid != geteuid())
            continue;
        Client client;
        client.fd = std::move(fd);
        // The busy answer is best effort. The connection is closed right after, whether or not it
        // was sent.
        if (m_clients.size() >= SERVICE_CLIENTS_AT_ONCE)
        {
            const std::string strLine =
                ServiceAnswer("error", "", std::nullopt)
                    .Number("exit", CLI_PORT_BUSY)
                    .String("error", "lumivod serves " + std::to_string(SERVICE_CLIENTS_AT_ONCE) +
                                         " clients at once; try again")
                    .Text() +
                "\n";
            // A word on the way out, if it fits the socket's buffer; never waited for.
            const ssize_t nSent =
                send(client.fd.Get(), strLine.data(), strLine.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)nSent;
            continue;
        }
        // Every admitted client gets the version line first, before any answer.
        Send(client, CJsonLine()
                         .String("kind", "version")
                         .String("service", "lumivod")
                         .String("version", m_options.strVersion)
                         .Number("protocol", SERVICE_PROTOCOL_VERSION)
                         .Number("line_limit", static_cast<std::int64_t>(SERVICE_LINE_LIMIT))
                         .Text());
        m_clients.emplace(m_nNextClient++, std::move(client));
    }
}

// Worked case: a read of "a\nb" handles "a" and keeps "b" until its newline comes. CRLF ends are
// accepted. A turn stops after READ_TURN bytes; poll reports the rest next turn.
void CService::ReadClient(std::uint64_t nId, Client& client)
{
    std::size_t nRead = 0;
    char buf[READ_CHUNK];
    while (!client.bDrop && !client.bClosing && !client.bInputDone && nRead < READ_TURN)
    {
        const ssize_t n = read(client.fd.Get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        // 0 is end of input: requests already queued are still answered. A read error also drops
        // the client.
        if (n <= 0)
        {
            // The client is done sending; what it asked for is still answered
            // (a client killed mid-download: the unit completes all the same).
            client.bInputDone = true;
            if (n < 0)
                client.bDrop = true;
            break;
        }
        nRead += static_cast<std::size_t>(n);
        client.strIn.append(buf, static_cast<std::size_t>(n));
        std::size_t nStart = 0;
        for (;;)
        {
            const std::size_t nEnd = client.strIn.find('\n', nStart);
            if (nEnd == std::string::npos)
                break;
            std::string_view line(client.strIn.data() + nStart, nEnd - nStart);
            nStart = nEnd + 1;
            // A complete line over the limit closes the client like an unfinished one; the text
            // after it is dropped.
            if (line.size() > SERVICE_LINE_LIMIT)
            {
                client.strIn.clear();
                nStart = 0;
                client.bClosing = true;
                break;
            }
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            HandleLine(nId, client, line);
            // An answer can drop the client when its backlog overflows; nothing more is read then.
            if (client.bDrop)
                return;
        }
        client.strIn.erase(0, nStart);
        // An unfinished line past the limit would grow without end while waiting for its newline.
        if (client.bClosing || client.strIn.size() > SERVICE_LINE_LIMIT)
        {
            // Nothing after a line this long can be read as a request again.
            client.strIn.clear();
            client.bClosing = true;
            Send(client, ServiceAnswer("error", "", std::nullopt)
                             .Number("exit", CLI_USAGE)
                             .String("error", "a request line is longer than " +
                                                  std::to_string(SERVICE_LINE_LIMIT) +
                                                  " bytes; the connection is closed")
                             .Text());
            return;
        }
    }
}

// Unsent text stays in strOut, and Run asks for POLLOUT while any remains. With MSG_NOSIGNAL a
// closed peer gives an error rather than a signal. Any failure other than EINTR or EAGAIN, and a
// send of 0, drops the client.
void CService::WriteClient(Client& client)
{
    while (!client.strOut.empty() && !client.bDrop)
    {
        const ssize_t n =
            send(client.fd.Get(), client.strOut.data(), client.strOut.size(), MSG_NOSIGNAL);
        if (n > 0)
        {
            client.strOut.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        client.bDrop = true; // gone: what it asked for still completes
    }
}

// Lines to a dropped client are discarded. The backlog is judged after a write attempt. Example: a
// client that stops reading is dropped once more than SERVICE_CLIENT_BACKLOG bytes wait for it.
void CService::Send(Client& client, const std::string& strLine)
{
    if (client.bDrop)
        return;
    client.strOut += strLine;
    client.strOut += '\n';
    WriteClient(client);
    if (client.strOut.size() > SERVICE_CLIENT_BACKLOG)
        client.bDrop = true; // it does not read: it may not hold up anyone
}

// The outbox is swapped out under the lock, so posting threads never wait while sockets are
// written. Lines for clients already gone are discarded.
void CService::DrainOutbox()
{
    std::deque<std::pair<std::uint64_t, std::string>> outbox;
    {
        std::lock_guard lock(m_mutex);
        outbox.swap(m_outbox);
    }
    for (const auto& [nClient, strLine] : outbox)
    {
        if (nClient == 0)
        {
            for (auto& entry : m_clients)
                if (entry.second.bSubscribed)
                    Send(entry.second, strLine);
            continue;
        }
        const auto it = m_clients.find(nClient);
        if (it == m_clients.end())
            continue;
        // The count never goes below 0.
        if (IsFinalAnswer(strLine) && it->second.nPending > 0)
            --it->second.nPending;
        Send(it->second, strLine);
    }
}

// Tries the exact name, then any open line whose name resolves to the same path. Otherwise it
// makes an on-demand line with no held ids, which Run removes once it releases its port. Example:
// a request for the device "COM3" resolves to reaches the line opened as "COM3".
CServiceLine& CService::LineFor(const std::string& strPort)
{
    if (const auto it = m_lines.find(strPort); it != m_lines.end())
        return *it->second;
    // Another name for a line already open ("COM3" and its device) is the same line.
    if (const std::optional<std::string> path = ResolvePortName(strPort))
        for (auto& [strKey, line] : m_lines)
            if (ResolvePortName(strKey) == path)
                return *line;
    auto& line = m_lines[strPort];
    line = std::make_unique<CServiceLine>(strPort, false, std::vector<BYTE>{}, *this,
                                          m_options.timing);
    return *line;
}

// Blank lines get no answer. A request that cannot be read gets an "error" answer. A refusal of a
// known kind gets a "reply", which closes the request for the client.
void CService::HandleLine(std::uint64_t nId, Client& client, std::string_view line)
{
    if (line.find_first_not_of(" \t") == std::string_view::npos)
        return;
    std::optional<JsonValue> tag;
    ServiceRefusal refusal;
    const std::optional<ServiceRequest> request = ReadServiceRequest(line, tag, refusal);
    auto refuse = [&](const std::string& strKind, int nExit, const std::string& strWhy)
    {
        Send(client, ServiceAnswer(strKind.empty() ? "error" : "reply", strKind, tag)
                         .Number("exit", nExit)
                         .String("error", strWhy)
                         .Text());
    };
    // Refusals are sent before nPending is raised, so they owe no further reply.
    if (!request)
        return refuse("", refusal.nExit, refusal.strWhy);
    auto done = [&](CJsonLine answer) { Send(client, answer.Number("exit", CLI_OK).Text()); };

    switch (request->nKind)
    {
    case ServiceKind::Subscribe:
        client.bSubscribed = true;
        return done(ServiceAnswer("reply", request->strKind, tag));
    case ServiceKind::Lines:
    {
        std::int64_t nCount = 0;
        for (const auto& [strKey, pLine] : m_lines)
        {
            const CServiceLine::State state = pLine->GetState();
            Send(client, ServiceAnswer("line", request->strKind, tag)
                             .String("port", pLine->Port())
                             .Bool("held", pLine->IsHeld())
                             .Bool("open", state.bOpen)
                             .Number("queued", static_cast<std::int64_t>(state.nQueued))
                             .String("modules", state.strModules)
                             .Text());
            ++nCount;
        }
        return done(ServiceAnswer("reply", request->strKind, tag).Number("count", nCount));
    }
    case ServiceKind::Slots:
    {
        std::string strNotice;
        const std::vector<SlotMapEntry> entries = CSlotMap().Read(strNotice);
        std::int64_t nCount = 0;
        for (const SlotMapEntry& entry : entries)
        {
            // With a filter, only the entries of that device id are sent, and the count covers
            // only those.
            if (request->filterId && entry.nDeviceID != *request->filterId)
                continue;
            // The entry as the slot map's own line, behind the answer's kind.
            const std::string strEntry = FormatSlotMapLine(entry);
            // The head's closing brace and the entry's opening brace are cut, making one object.
            // Example: {"kind":"slot",...} and {"id":...} give {"kind":"slot",...,"id":...}. Both
            // must be objects with members.
            const std::string strHead = ServiceAnswer("slot", request->strKind, tag).Text();
            Send(client, strHead.substr(0, strHead.size() - 1) + "," + strEntry.substr(1));
            ++nCount;
        }
        CJsonLine answer = ServiceAnswer("reply", request->strKind, tag).Number("count", nCount);
        if (!strNotice.empty())
            answer.String("notice", strNotice);
        return done(std::move(answer));
    }
    case ServiceKind::Show:
    {
        // The picture number's check needs no line: refused as the direct path refuses it.
        std::string strRefusal;
        // Numbers over 999 get the too-many-digits text before the general check.
        if (request->nNumber > 999)
            return refuse(request->strKind, CLI_NUMBER_REFUSED,
                          TooManyDigitsText(std::to_string(request->nNumber)));
        if (!CheckImageNumber(request->nNumber, DEVICE_UNKNOWN, &strRefusal))
            return refuse(request->strKind, CLI_NUMBER_REFUSED,
                          "image number " + std::to_string(request->nNumber) +
                              " refused: " + strRefusal);
        break;
    }
    default:
        break;
    }
    // Raised before queueing; it falls again when the line's reply passes DrainOutbox.
    ++client.nPending;
    ServiceJob job{nId, *request};
    CServiceLine* pLine = &LineFor(request->strPort);
    // false means the line released its port just now. Its entry is erased and a fresh line takes
    // the request.
    if (!pLine->Queue(job))
    {
        // It let its port go just now: a new owner for the port.
        for (auto it = m_lines.begin(); it != m_lines.end(); ++it)
            if (it->second.get() == pLine)
            {
                m_lines.erase(it);
                break;
            }
        LineFor(request->strPort).Queue(job);
    }
}

// The path plus its terminating zero must fit sun_path. An existing socket that answers a connect
// means another instance. One that does not is stale and is removed. Any other file there is
// refused.
CUniqueFd ListenAt(const std::string& strPath, std::string& strWhy)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (strPath.empty() || strPath.size() >= sizeof address.sun_path)
    {
        strWhy = "the socket path " + strPath + " is too long for a socket";
        return CUniqueFd();
    }
    std::memcpy(address.sun_path, strPath.c_str(), strPath.size() + 1);
    CUniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
    {
        strWhy = std::string("no socket: ") + std::strerror(errno);
        return CUniqueFd();
    }
    struct stat st
    {
    };
    if (lstat(strPath.c_str(), &st) == 0)
    {
        if (!S_ISSOCK(st.st_mode))
        {
            strWhy = strPath + " is there and is not a socket; remove it";
            return CUniqueFd();
        }
        CUniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (probe &&
            connect(probe.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        {
            strWhy = "lumivod is running already (it answers on " + strPath + ")";
            return CUniqueFd();
        }
        unlink(strPath.c_str()); // a socket nobody serves any more
    }
    // Owner only from the first moment: the mode comes from the umask at bind.
    const mode_t nOldMask = umask(0177);
    const int nBound = bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int nError = errno;
    umask(nOldMask);
    // 128 is the queue of connections not yet accepted.
    if (nBound != 0 || chmod(strPath.c_str(), 0600) != 0 || listen(fd.Get(), 128) != 0)
    {
        strWhy = "cannot listen on " + strPath + ": " + std::strerror(nBound != 0 ? nError : errno);
        return CUniqueFd();
    }
    return fd;
}
