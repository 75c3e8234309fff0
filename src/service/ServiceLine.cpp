/*
 * Owns one serial port for the service, using up to two threads. Run takes the ServiceJobs that
 * Queue hands over under m_mutex, opens the port on demand through EnsureOpen, runs each job and
 * posts its answer and any events to the sink. A held line opens at once and re-identifies its
 * modules every poll interval. It also runs Watch, which flags folder changes so that CheckDevice
 * can mark modules lost when the device goes and re-identify them when it returns. A line that is
 * not held closes its port after the idle interval, is released, and then takes no more jobs.
 */
#include "service/ServiceLine.h"

#include "download/DeviceImage.h"
#include "download/Outcome.h"
#include "download/SlotDownload.h"
#include "download/SlotMap.h"
#include "platform/dirwatch.h"
#include "platform/trace.h"
#include "service/ServiceScan.h"

namespace
{
using Clock = std::chrono::steady_clock;

// Any value outside the four gives the empty string.
const char* VerdictName(SlotVerdict nVerdict)
{
    switch (nVerdict)
    {
    case SlotVerdict::Stored:
        return "stored";
    case SlotVerdict::PictureWriteFailed:
        return "picture write failed";
    case SlotVerdict::StoreWriteFailed:
        return "store write failed";
    case SlotVerdict::NoReply:
        return "no reply";
    }
    return "";
}
} // namespace

// The modules and the watch are set up before either thread starts, because both thread bodies
// reach them through this.
CServiceLine::CServiceLine(std::string strPort, bool bHeld, std::vector<BYTE> vecIds,
                           IServiceSink& sink, const ServiceTiming& timing)
    : m_strPort(std::move(strPort)), m_bHeld(bHeld), m_sink(sink), m_timing(timing)
{
    for (const BYTE byId : vecIds)
        m_modules[byId] = Module{};
    if (m_bHeld)
    {
        m_watch = std::make_unique<CDirWatch>();
        for (const std::string& strFolder : PortWatchFolders(m_strPort))
            m_watch->Add(strFolder);
        m_threadWatch = std::thread([this] { Watch(); });
    }
    m_thread = std::thread([this] { Run(); });
}

// m_bStop is set under the mutex so that Run's wait cannot miss it. The watch is stopped before
// the joins, since Watch's loop ends only when Wait returns false. Run answers its leftover jobs
// before returning, so the join also waits for those answers.
CServiceLine::~CServiceLine()
{
    {
        std::lock_guard lock(m_mutex);
        m_bStop = true;
    }
    m_cv.notify_all();
    if (m_watch)
        m_watch->Stop();
    if (m_threadWatch.joinable())
        m_threadWatch.join();
    if (m_thread.joinable())
        m_thread.join();
}

// The job is moved from only when it is accepted. On false the caller still holds it whole, and
// the line takes no more work, since Run has released the port.
bool CServiceLine::Queue(ServiceJob& job)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_bReleased)
            return false;
        m_queue.push_back(std::move(job));
    }
    m_cv.notify_all();
    return true;
}

bool CServiceLine::IsReleased() const
{
    std::lock_guard lock(m_mutex);
    return m_bReleased && m_queue.empty();
}

CServiceLine::State CServiceLine::GetState() const
{
    std::lock_guard lock(m_mutex);
    return State{m_bOpen, m_queue.size(), m_strModules};
}

void CServiceLine::Watch()
{
    std::vector<CDirWatch::Event> vecEvents;
    // A timeout of -1 waits with no limit, and a wake with no events changes nothing. Many events
    // between two looks by Run collapse into one m_bDeviceChanged, so CheckDevice runs once for
    // all of them.
    while (m_watch->Wait(vecEvents, -1))
    {
        if (vecEvents.empty())
            continue;
        // A folder made since (the port map's) is watched from now on.
        for (const std::string& strFolder : PortWatchFolders(m_strPort))
            m_watch->Add(strFolder);
        {
            std::lock_guard lock(m_mutex);
            m_bDeviceChanged = true;
        }
        m_cv.notify_all();
    }
}

void CServiceLine::Run()
{
    // A held line identifies its modules at once.
    Clock::time_point tDue = m_bHeld ? Clock::now() : Clock::now() + m_timing.idle;
    // Each turn does one thing, in this order: stop, then a device change, then one job. Only when
    // none of these came and tDue has passed does a held line poll or an idle line close.
    for (;;)
    {
        std::optional<ServiceJob> job;
        bool bDevice = false;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait_until(lock, tDue,
                            [&] { return m_bStop || !m_queue.empty() || m_bDeviceChanged; });
            if (m_bStop)
                break;
            if (m_bDeviceChanged)
            {
                m_bDeviceChanged = false;
                bDevice = true;
            }
            else if (!m_queue.empty())
            {
                job = std::move(m_queue.front());
                m_queue.pop_front();
            }
        }
        if (bDevice)
        {
            CheckDevice();
            continue;
        }
        if (job)
        {
            RunJob(*job);
            // Only a line that is not held counts idle time, and each job starts the interval
            // over. With an idle interval of 30 s, jobs at 0 s and 20 s close the port at 50 s.
            if (!m_bHeld)
                tDue = Clock::now() + m_timing.idle;
            continue;
        }
        if (Clock::now() < tDue)
            continue;
        if (m_bHeld)
        {
            PollModules();
            // The poll interval counts from the end of a poll, so a slow poll pushes the next one
            // back.
            tDue = Clock::now() + m_timing.poll;
            continue;
        }
        // Idle: the port goes back to everyone.
        Close();
        bool bReleased = false;
        {
            std::lock_guard lock(m_mutex);
            // The release is decided under the same lock that Queue takes. A job queued before
            // this point keeps the line alive: bReleased is false and tDue has passed, so the next
            // wait returns at once with the job. Once m_bReleased is set, Queue refuses, so no
            // accepted job is left unrun.
            bReleased = m_queue.empty();
            m_bReleased = bReleased;
        }
        if (bReleased)
        {
            // Wake tells the sink to look again. Run's thread ends here, while the object stays
            // for its owner to destroy.
            m_sink.Wake();
            return;
        }
    }
    // Reached only on stop. Jobs still queued are answered with a failure, so no client waits for
    // a reply that never comes.
    std::deque<ServiceJob> left;
    {
        std::lock_guard lock(m_mutex);
        left.swap(m_queue);
    }
    for (const ServiceJob& job : left)
        Answer(job, Reply(job), CLI_WRITE_FAILED,
               "lumivod stopped before the request reached " + m_strPort);
    Close();
}

int CServiceLine::EnsureOpen(std::string& strWhy)
{
    // An open port that is not hung up is reused. Otherwise a new CProtocol replaces the old one,
    // so a hung-up port is reopened fresh.
    if (m_protocol && m_protocol->GetSerial().IsOpen() && !m_protocol->GetSerial().IsHungUp())
        return CLI_OK;
    m_protocol = std::make_unique<CProtocol>(nullptr, m_timing.protocol);
    if (int nExit = OpenModulePort(*m_protocol, m_strPort, strWhy))
    {
        // On failure m_protocol stays null, which the rest of the line reads as closed.
        m_protocol.reset();
        return nExit;
    }
    // The device found here at open is what CheckDevice later compares a returning device against.
    m_device = FindPortDevice(m_strPort);
    NoteState();
    return CLI_OK;
}

void CServiceLine::Close()
{
    if (!m_protocol)
        return;
    m_protocol->ClosePort();
    m_protocol.reset();
    NoteState();
}

// The id list is built outside the lock from the module map, which only Run's thread changes after
// construction. Only the two snapshot fields that GetState reads are published under the lock.
void CServiceLine::NoteState()
{
    std::string strModules;
    for (const auto& [byId, module] : m_modules)
        if (module.bKnown && !module.bLost)
            strModules += (strModules.empty() ? "" : ",") + std::to_string(byId);
    std::lock_guard lock(m_mutex);
    m_bOpen = m_protocol != nullptr;
    m_strModules = strModules;
}

// Needs an open port, so callers run EnsureOpen first. operator[] adds a Module for any id asked
// about, so an info or download request for an id outside the configured list adds it, and a held
// line polls it from then on. A lost module that answers posts "back" and then "identified". A
// known module posts "identified" only when its model or firmware text changed.
int CServiceLine::Identify(BYTE byId, DeviceType& nType, std::string& strWhy)
{
    m_protocol->SetDeviceID(byId);
    const int nExit = IdentifyModule(*m_protocol, m_timing.protocol, nType, strWhy);
    Module& module = m_modules[byId];
    if (nExit == CLI_OK)
    {
        const bool bBack = module.bLost;
        const bool bNew = !module.bKnown || module.strModel != m_protocol->GetModel() ||
                          module.strFirmware != m_protocol->GetFirmware();
        module.bKnown = true;
        module.bLost = false;
        module.strModel = m_protocol->GetModel();
        module.strFirmware = m_protocol->GetFirmware();
        module.nType = nType;
        if (bBack)
            Event(CJsonLine()
                      .String("kind", "event")
                      .String("event", "back")
                      .String("port", m_strPort)
                      .Number("id", byId));
        if (bBack || bNew)
            Event(CJsonLine()
                      .String("kind", "event")
                      .String("event", "identified")
                      .String("port", m_strPort)
                      .Number("id", byId)
                      .String("model", module.strModel)
                      .String("firmware", module.strFirmware)
                      .String("panel", GetPanelInfo(nType).pszName));
    }
    else
        MarkLost(byId, module, strWhy);
    NoteState();
    return nExit;
}

// A gone device is not opened; CheckDevice waits for it to come back. The loop stops at the first
// hang-up and leaves the remaining ids unasked, and CheckDevice then marks them all lost.
void CServiceLine::PollModules()
{
    if (m_bGone)
    {
        CheckDevice();
        return;
    }
    std::string strWhy;
    if (EnsureOpen(strWhy) != CLI_OK)
    {
        MarkAllLost(strWhy);
        return;
    }
    for (auto& entry : m_modules)
    {
        DeviceType nType = DEVICE_UNKNOWN;
        Identify(entry.first, nType, strWhy);
        if (!m_protocol || m_protocol->GetSerial().IsHungUp())
            break;
    }
    if (m_protocol && m_protocol->GetSerial().IsHungUp())
        CheckDevice();
}

void CServiceLine::MarkLost(BYTE byId, Module& module, const std::string& strWhy)
{
    // A lost module posts "lost" once. Repeats stay quiet until Identify finds the module again.
    if (module.bLost)
        return;
    module.bLost = true;
    Event(CJsonLine()
              .String("kind", "event")
              .String("event", "lost")
              .String("port", m_strPort)
              .Number("id", byId)
              .String("why", strWhy));
}

void CServiceLine::MarkAllLost(const std::string& strWhy)
{
    for (auto& [byId, module] : m_modules)
        MarkLost(byId, module, strWhy);
    NoteState();
}

void CServiceLine::CheckDevice()
{
    const std::optional<PortDevice> found = FindPortDevice(m_strPort);
    const bool bHungUp = m_protocol && m_protocol->GetSerial().IsHungUp();
    // The device is missing or the open port was hung up. Either way the loss is reported once, on
    // the change to gone.
    if (!found || bHungUp)
    {
        if (m_bGone)
            return;
        m_bGone = true;
        Close();
        const std::string strWhy =
            found ? "the line was hung up under the open port" : "the port's device went away";
        MarkAllLost(strWhy);
        return;
    }
    // There is nothing to do while the device is present and was not gone. A gone line comes back
    // when IsPortBack accepts the found device against the one seen at the last open, or at once
    // when no device was recorded.
    if (!m_bGone || (m_device && !IsPortBack(*m_device, *found)))
        return;
    // Back after a replug: identified at once, not at the next poll.
    m_bGone = false;
    Close();
    PollModules();
}

// Client ids start at 1, so client 0 marks an event rather than the answer to one request.
void CServiceLine::Event(CJsonLine line)
{
    m_sink.Post(0, line.Text());
}

CJsonLine CServiceLine::Reply(const ServiceJob& job, const char* pszKind) const
{
    CJsonLine line = ServiceAnswer(pszKind, job.request.strKind, job.request.tag);
    line.String("port", job.request.strPort);
    // Scan requests carry no single device id, so their replies have none.
    if (job.request.nKind != ServiceKind::Scan)
        line.Number("id", job.request.byDeviceID);
    return line;
}

void CServiceLine::Answer(const ServiceJob& job, CJsonLine line, int nExit,
                          const std::string& strWhy)
{
    line.Number("exit", nExit);
    if (nExit != CLI_OK)
        line.String("error", strWhy);
    m_sink.Post(job.nClient, line.Text());
}

void CServiceLine::RunJob(const ServiceJob& job)
{
    switch (job.request.nKind)
    {
    case ServiceKind::Info:
    {
        std::string strWhy;
        int nExit = EnsureOpen(strWhy);
        DeviceType nType = DEVICE_UNKNOWN;
        if (nExit == CLI_OK)
            nExit = Identify(job.request.byDeviceID, nType, strWhy);
        CJsonLine line = Reply(job);
        if (nExit == CLI_OK)
            line.String("model", m_protocol->GetModel())
                .String("firmware", m_protocol->GetFirmware())
                .String("panel", GetPanelInfo(nType).pszName);
        Answer(job, std::move(line), nExit, strWhy);
        break;
    }
    case ServiceKind::Show:
    case ServiceKind::Bright:
    case ServiceKind::On:
    case ServiceKind::Off:
        Command(job);
        break;
    case ServiceKind::Download:
        Download(job);
        break;
    case ServiceKind::Scan:
        Scan(job);
        break;
    default:
        break;
    }
    // A port whose line went away is not kept: the next request opens it anew.
    if (m_protocol && (!m_protocol->GetSerial().IsOpen() || m_protocol->GetSerial().IsHungUp()))
    {
        // A held line checks the device before closing, so a vanished device marks its modules
        // lost and sets m_bGone.
        if (m_bHeld)
            CheckDevice();
        Close();
    }
}

void CServiceLine::Command(const ServiceJob& job)
{
    const ServiceRequest& request = job.request;
    // Off is the default case, so any kind routed here other than Show, Bright and On sends the
    // panel-off frame.
    int nFrame = FRAME_INFO;
    std::string strPayload;
    std::string strWhat;
    switch (request.nKind)
    {
    case ServiceKind::Show:
        nFrame = FRAME_SHOW_IMAGE;
        strPayload = PadImageNumber(std::to_string(request.nNumber));
        strWhat = "show " + strPayload;
        break;
    case ServiceKind::Bright:
        nFrame = FRAME_BRIGHTNESS;
        strPayload = BrightnessText(request.nNumber);
        strWhat = "brightness " + strPayload;
        break;
    case ServiceKind::On:
        nFrame = FRAME_PANEL_ON;
        strWhat = "panel on";
        break;
    default:
        nFrame = FRAME_PANEL_OFF;
        strWhat = "panel off";
        break;
    }
    std::string strWhy;
    CJsonLine line = Reply(job);
    if (int nExit = EnsureOpen(strWhy))
        return Answer(job, std::move(line), nExit, strWhy);
    m_protocol->SetDeviceID(request.byDeviceID);
    const TransactResult result = m_protocol->SendCommand(nFrame, strPayload.c_str());
    // Any result other than ERROR_SUCCESS gives CLI_WRITE_FAILED; the result code only shapes the
    // text.
    if (result.nResult != ERROR_SUCCESS)
        return Answer(
            job, std::move(line), CLI_WRITE_FAILED,
            WriteFailedText(result.nResult, strWhat + " frame", m_strPort, m_timing.protocol));
    line.Bool("replied", result.bReplied)
        .String("text", FrameSentText(strWhat, m_protocol->GetLastFrame(), result));
    Answer(job, std::move(line), CLI_OK, "");
}

void CServiceLine::Download(const ServiceJob& job)
{
    const ServiceRequest& request = job.request;
    CJsonLine line = Reply(job);
    line.Number("slot", request.nNumber);
    std::string strWhy;
    if (int nExit = EnsureOpen(strWhy))
        return Answer(job, std::move(line), nExit, strWhy);
    DeviceType nType = DEVICE_UNKNOWN;
    // Identify runs before each download, so the panel type, and with it the block length and the
    // numbers it accepts, come from the module as it is now.
    if (int nExit = Identify(request.byDeviceID, nType, strWhy))
        return Answer(job, std::move(line), nExit, strWhy);
    const PanelInfo panel = GetPanelInfo(nType);
    if (request.vecBlock.size() != static_cast<size_t>(panel.nDataLength))
        return Answer(job, std::move(line), CLI_PICTURE_REFUSED,
                      "a data block of " + std::to_string(request.vecBlock.size()) +
                          " bytes does not fit the " + panel.pszName + " panel (" +
                          std::to_string(panel.nDataLength) + " bytes)");
    std::string strRefusal;
    // More than three digits is refused here, before CheckImageNumber checks the number against
    // the panel type.
    if (request.nNumber > 999)
        return Answer(job, std::move(line), CLI_NUMBER_REFUSED,
                      TooManyDigitsText(std::to_string(request.nNumber)));
    if (!CheckImageNumber(request.nNumber, nType, &strRefusal))
        return Answer(job, std::move(line), CLI_NUMBER_REFUSED,
                      "image number " + std::to_string(request.nNumber) +
                          " refused: " + strRefusal);
    const std::string strSlot = PadImageNumber(std::to_string(request.nNumber));
    const std::vector<std::vector<BYTE>> buffers =
        BuildImageBuffers(request.byDeviceID, panel.nWidth, panel.nHeight, request.vecBlock);

    // Each step goes out twice: as a "progress" reply to the requesting client, and as an event
    // tagged with the port and id.
    auto progress = [&](const char* pszStep, size_t nWrite, size_t nSent, size_t nTotal)
    {
        CJsonLine own = Reply(job, "progress");
        CJsonLine event = CJsonLine().String("kind", "event").String("event", "progress");
        event.String("port", m_strPort).Number("id", request.byDeviceID);
        for (CJsonLine* p : {&own, &event})
            p->Number("slot", request.nNumber)
                .String("step", pszStep)
                .Number("write", static_cast<std::int64_t>(nWrite))
                .Number("writes", static_cast<std::int64_t>(buffers.size()))
                .Number("sent", static_cast<std::int64_t>(nSent))
                .Number("total", static_cast<std::int64_t>(nTotal));
        m_sink.Post(job.nClient, own.Text());
        Event(std::move(event));
    };
    size_t nTotal = 0;
    for (const auto& buffer : buffers)
        nTotal += buffer.size();
    SlotProgress steps;
    // The step reads "write" while nWrite is below the number of buffers, and "written" once it
    // reaches that number.
    steps.onPictureWrite =
        [&](size_t nWrite, size_t nSent, size_t nAll, const std::vector<TransactResult>&)
    { progress(nWrite < buffers.size() ? "write" : "written", nWrite, nSent, nAll); };
    steps.onStore = [&] { progress("store", buffers.size(), nTotal, nTotal); };
    const auto tStart = Clock::now();
    const SlotOutcome outcome = DownloadSlot(*m_protocol, buffers, strSlot, steps);
    // Whole numbers only: the project's reader (and so lumivo-cli) takes no fractions.
    const auto msTaken =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tStart);

    const SlotVerdict nVerdict = outcome.Verdict();
    const std::string strNotStored = "the picture was sent (" +
                                     std::to_string(outcome.PictureBytes()) + " bytes) but slot " +
                                     strSlot + " not stored";
    int nExit = CLI_OK;
    switch (nVerdict)
    {
    case SlotVerdict::PictureWriteFailed:
    {
        // FailedWrite is an index into outcome.writes and is shown 1-based, so index 0 of 3 writes
        // reads "write 1/3".
        const size_t nFailed = *outcome.FailedWrite();
        const SlotWrite& failed = outcome.writes[nFailed];
        nExit = CLI_WRITE_FAILED;
        strWhy =
            WriteFailedText(failed.result.nResult,
                            failed.pszName + std::string(" (write ") + std::to_string(nFailed + 1) +
                                "/" + std::to_string(outcome.writes.size()) + ", " +
                                std::to_string(failed.nBytes) + " bytes)",
                            m_strPort, m_timing.protocol) +
            "; slot " + strSlot + " not stored";
        break;
    }
    case SlotVerdict::StoreWriteFailed:
        nExit = CLI_WRITE_FAILED;
        strWhy = WriteFailedText(outcome.store->result.nResult, WRITE_STORE, m_strPort,
                                 m_timing.protocol) +
                 "; " + strNotStored;
        break;
    case SlotVerdict::NoReply:
        nExit = CLI_WRITE_FAILED;
        strWhy = "no reply to the " + std::string(outcome.Write(*outcome.MissingReply()).pszName) +
                 " from " + m_strPort + " within " +
                 std::to_string(m_timing.protocol.dwReplySilenceMs) + " ms; " + strNotStored;
        break;
    case SlotVerdict::Stored:
        break;
    }
    line.String("verdict", VerdictName(nVerdict))
        .Number("bytes", static_cast<std::int64_t>(outcome.PictureBytes()))
        .Number("ms", msTaken.count())
        .String("panel", panel.pszName);
    // The slot map keeps only what the module answered.
    if (outcome.Confirmed())
    {
        SlotMapEntry entry =
            StoredSlotEntry(m_strPort, request.byDeviceID, request.nNumber, request.strPath,
                            request.vecBlock, CPanelOptions{}, panel.pszName);
        entry.strOptions = request.strOptions;
        std::string strNotice;
        // A failed record, or a notice from the record, reaches the client as "notice". The exit
        // code stays as the verdict set it.
        if (!CSlotMap().Record(entry, strNotice) || !strNotice.empty())
            line.String("notice", strNotice);
    }
    // The verdict also goes out as an event, besides the requester's own answer.
    Event(CJsonLine()
              .String("kind", "event")
              .String("event", "verdict")
              .String("port", m_strPort)
              .Number("id", request.byDeviceID)
              .Number("slot", request.nNumber)
              .String("verdict", VerdictName(nVerdict))
              .Number("exit", nExit));
    Answer(job, std::move(line), nExit, strWhy);
}

void CServiceLine::Scan(const ServiceJob& job)
{
    // The scan's short reply window is a port of its own: the line's is let go first.
    Close();
    std::vector<ScanFound> vecFound;
    std::string strWhy;
    const int nExit = ScanPort(
        m_strPort, job.request.vecScanIds, vecFound, strWhy,
        [&](const ScanFound& found)
        {
            // Each module found goes to the requester at once as a "found" reply, before the final
            // answer lists them all.
            m_sink.Post(job.nClient, Reply(job, "found")
                                         .Number("id", found.byDeviceID)
                                         .String("model", found.strModel)
                                         .String("firmware", found.strFirmware)
                                         .String("panel", GetPanelInfo(found.nType).pszName)
                                         .Text());
        });
    // A held line is held again at once.
    if (m_bHeld)
    {
        std::string strOpenWhy;
        // A failed reopen is not reported here; the next poll or job calls EnsureOpen again.
        EnsureOpen(strOpenWhy);
    }
    // With ids 1 and 3 found, "ids" reads "1,3"; when none are found it is the empty string.
    std::string strIds;
    for (const ScanFound& found : vecFound)
        strIds += (strIds.empty() ? "" : ",") + std::to_string(found.byDeviceID);
    CJsonLine line = Reply(job);
    line.String("ids", strIds).Number("window_ms", SCAN_REPLY_WINDOW_MS);
    Answer(job, std::move(line), nExit, strWhy);
}
