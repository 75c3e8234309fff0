// The request/reply transaction with the module and what the control panel
// does with each outcome: the protocol state of the control panel, without Qt.
//
// Every transaction discards input nobody read (it answers none of its
// frames), writes its bytes, switches the port to hardware handshaking and
// non-blocking reads, waits for a reply chunk holding 0x1B (or for 3000 ms of
// line silence), then closes the port and opens it again with the connect
// settings. Another process of the same user can end a
// pending wait by signalling the named stop event.
#pragma once

#include "protocol/CommandFrame.h"
#include "serial/serial.h"

#include <string>

// What a finished command means for the window: the control panel implements
// it; tools that have no window may leave the defaults.
class IProtocolSink
{
public:
    virtual ~IProtocolSink() = default;
    // A write did not complete, or the reply wait could not start.
    virtual void OnComFailed() {}
    // The store frame went out and its wait ended: the selection is done.
    virtual void OnStoreDone() {}
};

// The limits of a transaction. The program always runs with the defaults;
// tests may pass shorter ones.
struct ProtocolTiming
{
    DWORD dwWriteTimeoutMs = WRITE_TIMEOUT_MS;
    DWORD dwReplySilenceMs = REPLY_SILENCE_MS;
};

// Signals the stop event, ending a reply wait pending in any process of this
// user. FALSE when no process is waiting.
BOOL SignalStopEvent();

// What one transaction did, for callers that report it.
struct TransactResult
{
    int nResult = 0;       // 0 done; 1460 write not completed in time; 5 reply wait could not start
    DWORD dwWritten = 0;   // bytes the write put out
    bool bAwaited = false; // a reply was waited for (never for device 255)
    bool bReplied = false; // a reply chunk holding 0x1B came before the silence bound
    std::string strReply;  // the bytes of the last reply chunk read (may be empty)
};

class CProtocol
{
public:
    explicit CProtocol(IProtocolSink* pSink = nullptr, ProtocolTiming timing = {});
    CProtocol(const CProtocol&) = delete;
    CProtocol& operator=(const CProtocol&) = delete;

    // Opens the port with the connect settings (115200 8N1, overlapped) and
    // keeps its name for the re-opens. Always TRUE: a port that did not open
    // shows up as failing transactions.
    BOOL OpenPort(const std::string& strPort);
    // Closes the port (disconnect, failed identification).
    void ClosePort();
    // Writes the bytes and waits for the reply. nResult is 0 when done (reply,
    // reply time-out, stop event, or none awaited), 1460 when the write did
    // not complete in time, 5 when the reply wait could not be set up or started.
    TransactResult Transact(int nLength, const BYTE* pData);
    // Builds the frame of a kind, runs the transaction and acts on the outcome
    // (the model and firmware of an info reply, the sink's calls). Returns the
    // transaction's result.
    TransactResult SendCommand(int nKind, const char* pszPayload = nullptr);

    // The device id the frames and the image header carry; 0 at construction.
    void SetDeviceID(BYTE byDeviceID) { m_byDeviceID = byDeviceID; }
    BYTE GetDeviceID() const { return m_byDeviceID; }
    // The name the next re-open uses; an open port keeps its handle.
    void SetPortName(const std::string& strPort) { m_strPort = strPort; }
    const std::string& GetPort() const { return m_strPort; }

    // The model code and firmware version of the last info reply (empty when
    // none came).
    const std::string& GetModel() const { return m_strModel; }
    const std::string& GetFirmware() const { return m_strFirmware; }
    // The panel type of the model last identified.
    DeviceType DeviceTypeOfModel() const { return DeviceTypeFromModel(m_strModel); }

    // The last reply chunk read, NUL-terminated, and the bytes the read put
    // there (its NUL bytes cannot tell a reply shorter than the frame bytes
    // from device 0's id byte).
    const char* GetReply() const { return m_szReply; }
    DWORD GetReplyLength() const { return m_dwReplyLength; }

    // TRUE when the last reply wait ended in silence and no SendCommand has
    // acted on it yet (the image senders clear it themselves).
    BOOL IsTimedOut() const { return m_bTimeOut ? TRUE : FALSE; }
    void ClearTimeOut() { m_bTimeOut = 0; }

    // The frame the last SendCommand built and wrote (length 0 before the first).
    const CommandFrame& GetLastFrame() const { return m_lastFrame; }

    // The port object, for the setup dialog and the developer senders.
    CSerial& GetSerial() { return m_serial; }

private:
    // The reply wait of Transact, on a port already written to.
    void AwaitReply(TransactResult& result);

    CSerial m_serial;
    std::string m_strPort;
    BYTE m_byDeviceID = 0;
    char m_szReply[REPLY_CHUNK + 1] = {};
    int m_bTimeOut = 0;
    std::string m_strModel;
    std::string m_strFirmware;

    CommandFrame m_lastFrame;
    IProtocolSink* m_pSink;
    ProtocolTiming m_timing;
    DWORD m_dwReplyLength = 0;
    // The unusable runtime folder has been named on the trace.
    bool m_bStopEventNoted = false;
};
