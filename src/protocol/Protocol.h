// The request/reply transaction with the module and what the control panel
// does with each outcome: the protocol state of the control panel, without Qt.
//
// Every transaction writes its bytes, switches the port to hardware
// handshaking and non-blocking reads, waits for a reply chunk holding 0x1B
// (or for 3000 ms of line silence), then closes the port and opens it again
// with the connect settings. Another process of the same user can end a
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
    DWORD dwWriteTimeoutMs = 10000;
    DWORD dwReplySilenceMs = 3000;
};

inline constexpr const char* STOP_EVENT_NAME = "Overlapped_Stop_Event";
inline constexpr int REPLY_CHUNK = 100;

// Signals the stop event, ending a reply wait pending in any process of this
// user. FALSE when no process is waiting.
BOOL SignalStopEvent();

class CProtocol
{
public:
    explicit CProtocol(IProtocolSink* pSink = nullptr, ProtocolTiming timing = {});
    CProtocol(const CProtocol&) = delete;
    CProtocol& operator=(const CProtocol&) = delete;

    // Opens the port with the connect settings (115200 8N1, overlapped).
    // Always TRUE: a port that did not open shows up as failing transactions.
    BOOL OpenPort(const std::string& strPort);
    // Writes the bytes and waits for the reply: 0 when done (reply, reply
    // time-out, or none awaited), 1460 when the write did not complete in
    // time, 5 when the reply wait could not be set up or started.
    int Transact(int nLength, const BYTE* pData);
    // Builds the frame of a kind, runs the transaction and acts on the outcome.
    // Returns the transaction's result.
    int SendCommand(int nKind, const char* pszPayload = nullptr);
    // The panel type of the model last identified.
    DeviceType UpdateDeviceType() const { return DeviceTypeFromModel(m_strModel); }

    CSerial m_serial;
    std::string m_strPort;
    BYTE m_byDeviceID = 0;
    char m_szReply[REPLY_CHUNK + 1] = {};
    int m_bTimeOut = 0;
    std::string m_strModel;
    std::string m_strFirmware;

private:
    IProtocolSink* m_pSink;
    ProtocolTiming m_timing;
    // Bytes the last read put into m_szReply: its NUL bytes cannot tell a
    // reply shorter than the frame bytes from device 0's id byte.
    DWORD m_dwReplyLength = 0;
};
