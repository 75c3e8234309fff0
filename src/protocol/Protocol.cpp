#include "protocol/Protocol.h"

#include "platform/event.h"
#include "platform/ports.h"
#include "platform/trace.h"

#include <cstring>
#include <memory>
#include <span>

namespace
{
// The longest the end of a cut-off reply wait is awaited: about 1 ms under
// Wine, at once on Windows and Linux.
constexpr DWORD kWaitEndMs = 2000;
} // namespace

BOOL SignalStopEvent()
{
    return CEvent::SignalNamed(STOP_EVENT_NAME);
}

CProtocol::CProtocol(IProtocolSink* pSink, ProtocolTiming timing) : m_pSink(pSink), m_timing(timing)
{
}

BOOL CProtocol::OpenPort(const std::string& strPort)
{
    m_strPort = strPort;
    if (m_serial.Open(m_strPort.c_str(), 0, 0, true) != ERROR_SUCCESS)
        Trace("Unable to open COM-port");
    if (m_serial.Setup(LINE_BAUD, 8, NOPARITY, ONESTOPBIT) != ERROR_SUCCESS)
        Trace("Unable to set COM-port setting");
    return TRUE;
}

void CProtocol::ClosePort()
{
    m_serial.Close();
}

TransactResult CProtocol::Transact(int nLength, const BYTE* pData)
{
    TransactResult result;
    // Bytes waiting before the frame goes out answer no frame of this one: a
    // reply that came after its own wait ended would otherwise end this wait
    // (and be read as this reply), and every later reply would answer the
    // frame before its own.
    if (m_serial.IsOpen())
        m_serial.PurgeInput();
    if (m_serial.Write(pData, static_cast<size_t>(nLength), &result.dwWritten, nullptr,
                       m_timing.dwWriteTimeoutMs) == ERROR_TIMEOUT)
    {
        result.nResult = ERROR_TIMEOUT;
        return result;
    }

    if (m_byDeviceID == BROADCAST_DEVICE_ID)
    {
        m_serial.Close();
        OpenPort(m_strPort);
        return result;
    }

    AwaitReply(result);
    return result;
}

void CProtocol::AwaitReply(TransactResult& result)
{
    if (m_serial.SetupHandshaking(CSerial::HandshakeHardware) != ERROR_SUCCESS)
    {
        Trace("Unable to set COM-port handshaking");
        result.nResult = ERROR_ACCESS_DENIED;
        return;
    }
    if (m_serial.SetMask(EV_RXCHAR | EV_CTS | EV_DSR | EV_RLSD | EV_BREAK | EV_ERR | EV_RING) !=
        ERROR_SUCCESS)
        Trace("Unable to set COM-port event mask");
    if (m_serial.SetupReadTimeouts(CSerial::ReadNonblocking) != ERROR_SUCCESS)
        Trace("Unable to set COM-port read timeout.");

    std::unique_ptr<CEvent> hevtOverlapped = CEvent::Create();
    if (!hevtOverlapped)
        Trace("Unable to create manual-reset event for overlapped I/O.");
    std::unique_ptr<CEvent> hevtStop = CEvent::CreateNamed(STOP_EVENT_NAME);
    if (!hevtStop)
    {
        Trace("Unable to create manual-reset event for stop event.");
        // A runtime folder that is not the user's own (another user made it
        // first, possible under /tmp) fails every transaction's stop event: its
        // reason is worth one line, not one a command.
        if (!m_bStopEventNoted && RuntimeDir().empty())
        {
            m_bStopEventNoted = true;
            Trace("Unable to use the runtime folder (another user's, or open to others): "
                  "reply waits go on without the stop event");
        }
    }
    // Without the port's event the wait could never end. Without the stop
    // event it only cannot be ended from outside: wait on the port alone.
    if (!hevtOverlapped)
    {
        result.nResult = ERROR_ACCESS_DENIED;
        return;
    }

    OVERLAPPED ov{};
    BindOverlappedEvent(ov, *hevtOverlapped);
    CEvent* handles[] = {hevtOverlapped.get(), hevtStop.get()};
    const std::span<CEvent* const> waitOn(handles, hevtStop ? 2 : 1);

    std::memset(m_szReply, 0, sizeof m_szReply);
    m_dwReplyLength = 0;
    bool bContinue = true;
    while (bContinue)
    {
        if (m_serial.WaitEvent(&ov, INFINITE) != ERROR_SUCCESS)
        {
            Trace("Unable to wait for a COM-port event.");
            result.nResult = ERROR_ACCESS_DENIED;
            return;
        }

        switch (WaitForMultipleObjects(waitOn, m_timing.dwReplySilenceMs))
        {
        case WAIT_OBJECT_0:
            if (m_serial.GetEventType() & EV_RXCHAR)
            {
                // Each read goes through a chunk of its own: an empty read after a
                // full chunk would otherwise leave only its filler bytes in the reply.
                char szChunk[REPLY_CHUNK];
                DWORD dwRead = 0;
                do
                {
                    dwRead = 0;
                    if (m_serial.Read(szChunk, REPLY_CHUNK, &dwRead, nullptr, INFINITE) !=
                        ERROR_SUCCESS)
                        Trace("Unable to read from COM-port.");
                    if (dwRead > 0)
                    {
                        std::memcpy(m_szReply, szChunk, REPLY_CHUNK);
                        m_szReply[dwRead] = '\0';
                        m_dwReplyLength = dwRead;
                        result.strReply.assign(szChunk, dwRead);
                        if (std::strchr(m_szReply, FRAME_ESC))
                        {
                            bContinue = false;
                            result.bReplied = true;
                        }
                    }
                } while (dwRead == REPLY_CHUNK);
            }
            break;
        case WAIT_OBJECT_0 + 1:
            bContinue = false;
            break;
        case WAIT_TIMEOUT:
            bContinue = false;
            m_bTimeOut = 1;
            break;
        default:
            // A wait that cannot be made would otherwise spin.
            Trace("Unable to wait for a COM-port event.");
            result.nResult = ERROR_ACCESS_DENIED;
            return;
        }
    }

    // A wait still pending (time-out or stop) is ended, and its end awaited,
    // before its events, its record and the port go: a system that completed
    // it later would write into a record or signal an event that is gone.
    if (!HasOverlappedIoCompleted(&ov))
    {
        m_serial.SetMask(0);
        WaitForSingleObject(*hevtOverlapped, kWaitEndMs);
    }
    hevtOverlapped.reset();
    hevtStop.reset();
    m_serial.Close();
    OpenPort(m_strPort);
    result.bAwaited = true;
}

TransactResult CProtocol::SendCommand(int nKind, const char* pszPayload)
{
    m_lastFrame = BuildCommandFrame(nKind, m_byDeviceID, pszPayload);

    // A module that never answered must not count as identified by an older reply.
    if (nKind == FRAME_INFO)
    {
        m_strModel.clear();
        m_strFirmware.clear();
    }

    TransactResult result = Transact(m_lastFrame.nLength, m_lastFrame.bytes.data());
    if (result.nResult != ERROR_SUCCESS)
    {
        if (m_pSink)
            m_pSink->OnComFailed();
        return result;
    }

    if (nKind == FRAME_STORE_IMAGE)
    {
        if (m_pSink)
            m_pSink->OnStoreDone();
    }
    else if (nKind == FRAME_INFO && !m_bTimeOut)
    {
        // The text starts after the three frame bytes; a shorter reply has none
        // (reading past its end would pick up the read's filler bytes).
        std::string strText(m_dwReplyLength > FRAME_START_SIZE ? m_szReply + FRAME_START_SIZE : "");
        m_strModel = strText.substr(0, MODEL_CODE_LENGTH);
        m_strFirmware = strText.size() > FIRMWARE_LENGTH
                            ? strText.substr(strText.size() - FIRMWARE_LENGTH)
                            : strText;
    }
    m_bTimeOut = 0;
    return result;
}
