// CSerial: one serial port, opened, configured, waited on, read and written.
//
// Every operation records a result code as the object's last error and returns
// it (or a value, for the queries); every failure writes one line to the debug
// trace. Nothing here shows anything to the user.
#pragma once

#include "platform/comm.h"
#include "platform/event.h"
#include "platform/win32.h"

#include <functional>
#include <memory>

class CSerial
{
public:
    enum EHandshake
    {
        HandshakeUnknown = -1,
        HandshakeOff = 0,
        HandshakeHardware = 1,
        HandshakeSoftware = 2,
    };

    enum EReadTimeout
    {
        ReadNonblocking = 0,
        ReadBlocking = 1,
    };

    enum EPort
    {
        PortError = -1,
        PortFree = 0,
        PortAbsent = 1,
        PortBusy = 2,
    };

    CSerial();
    virtual ~CSerial();
    CSerial(const CSerial&) = delete;
    CSerial& operator=(const CSerial&) = delete;

    // Device name: "COM1" to "COM256" or a device path (see platform/ports.h).
    // Queue sizes are accepted; Linux has no per-port queue sizes.
    virtual LONG Open(const char* lpszDevice, DWORD dwInQueue = 0, DWORD dwOutQueue = 0,
                      bool fOverlapped = false);
    virtual LONG Close();
    virtual LONG Setup(DWORD dwBaudrate = 9600, BYTE byDataBits = 8, BYTE byParity = NOPARITY,
                       BYTE byStopBits = ONESTOPBIT);
    virtual LONG SetEventChar(BYTE bEventChar, bool fAdjustMask = true);
    virtual LONG SetMask(DWORD dwMask = EV_BREAK | EV_ERR | EV_RXCHAR);
    virtual LONG WaitEvent(OVERLAPPED* lpOverlapped = nullptr, DWORD dwTimeout = INFINITE);
    virtual LONG SetupHandshaking(int eHandshake);
    virtual LONG SetupReadTimeouts(int eReadTimeout);
    virtual int GetBaudrate();
    virtual int GetDataBits();
    virtual int GetParity();
    virtual int GetStopBits();
    virtual int GetHandshaking();
    virtual DWORD GetEventMask();
    virtual BYTE GetEventChar();
    virtual LONG Write(const char* pString, DWORD* pdwWritten = nullptr,
                       OVERLAPPED* lpOverlapped = nullptr, DWORD dwTimeout = INFINITE);
    virtual LONG Write(const void* pData, size_t iLen, DWORD* pdwWritten = nullptr,
                       OVERLAPPED* lpOverlapped = nullptr, DWORD dwTimeout = INFINITE);
    virtual LONG Read(void* pData, size_t iLen, DWORD* pdwRead = nullptr,
                      OVERLAPPED* lpOverlapped = nullptr, DWORD dwTimeout = INFINITE);

    DWORD GetEventType();
    LONG Purge();
    // Discards the received bytes not read yet; output still queued stays.
    LONG PurgeInput();
    LONG Break();
    DWORD GetError();
    bool GetCTS();
    bool GetDSR();
    bool GetRing();
    bool GetRLSD();
    static EPort ProbePort(const char* lpszDevice);

    LONG GetLastError() const { return m_lError; }
    bool IsOpen() const { return m_hPort != nullptr; }
#ifndef _WIN32
    // The line was hung up under the open port (its device unplugged, a
    // pseudo-terminal's master closed): nothing more will pass. Asks without
    // waiting and without reading.
    bool IsHungUp() const;
#endif

protected:
    // The port is not open: records ERROR_INVALID_HANDLE, traces the text, returns the code.
    LONG NotOpen(const char* pszTrace);
    // A system call failed: records its last error, traces the text, returns the code.
    LONG Failed(const char* pszTrace);
    LONG CancelCommIo();
    // The pattern shared by WaitEvent, Write and Read: a call that completes at
    // once, fails, or stays pending on the caller's record or on our own.
    LONG RunIo(const struct IoTexts& texts, OVERLAPPED* lpOverlapped, DWORD dwTimeout,
               DWORD* pdwCount, const std::function<BOOL(OVERLAPPED*)>& issue);
    bool QueryState(DCB& dcb, const char* pszNotOpen, const char* pszNoState);
    bool ModemLine(DWORD dwBit, const char* pszTrace);

    LONG m_lError;
    std::unique_ptr<CCommPort> m_hPort;
    DWORD m_dwEvents;
    DWORD m_dwMask;
    std::unique_ptr<CEvent> m_hevtOverlapped;
};
