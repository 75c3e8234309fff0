/*
 * Translates line settings between a DCB and termios without touching a device. A table pairs each
 * accepted baud rate with its termios constant, and both lookups scan it. DcbFits gates
 * DcbToTermios, which edits only the size, parity, stop-bit and flow bits and puts DSR flow, DTR
 * mode, the non-handshake RTS mode and the event character into LineExtras. DcbFromTermios
 * rebuilds the DCB from the same bits plus those extras.
 */
#include "platform/posix/termios_dcb.h"

#include <sys/ioctl.h>

namespace
{
struct BaudEntry
{
    DWORD dwBaud;
    speed_t speed;
};

// A rate missing here, such as 14400, makes SpeedFromBaud false and so fails DcbFits.
constexpr BaudEntry kBauds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {3000000, B3000000}, {4000000, B4000000},
};

// The stop bits a character of that size can have, as the system's port
// settings allow them: 1.5 only with 5 data bits, 2 only with 6 to 8. (A UART
// told to send two stop bits sends 1.5 after a 5-bit character.)
bool StopBitsFit(BYTE byByteSize, BYTE byStopBits)
{
    // Any value other than the three stop-bit constants fits no size.
    switch (byStopBits)
    {
    case ONESTOPBIT:
        return true;
    case ONE5STOPBITS:
        return byByteSize == 5;
    case TWOSTOPBITS:
        return byByteSize != 5;
    default:
        return false;
    }
}
} // namespace

bool SpeedFromBaud(DWORD dwBaud, speed_t& speed)
{
    for (const auto& e : kBauds)
        if (e.dwBaud == dwBaud)
        {
            speed = e.speed;
            return true;
        }
    return false;
}

DWORD BaudFromSpeed(speed_t speed)
{
    for (const auto& e : kBauds)
        if (e.speed == speed)
            return e.dwBaud;
    // 0 for B0 and for any constant missing from the table.
    return 0;
}

bool DcbFits(const DCB& dcb)
{
    speed_t speed{};
    // The bounds are the highest DTR and RTS modes, DTR_CONTROL_HANDSHAKE and RTS_CONTROL_TOGGLE.
    return SpeedFromBaud(dcb.BaudRate, speed) && dcb.ByteSize >= 5 && dcb.ByteSize <= 8 &&
           dcb.Parity <= SPACEPARITY && StopBitsFit(dcb.ByteSize, dcb.StopBits) &&
           dcb.fDtrControl <= 2 && dcb.fRtsControl <= 3;
}

bool DcbToTermios(const DCB& dcb, termios& tio, LineExtras& extras)
{
    speed_t speed{};
    // DcbFits runs before any write, so a false return leaves tio and extras untouched; the second
    // lookup only fetches the speed.
    if (!DcbFits(dcb) || !SpeedFromBaud(dcb.BaudRate, speed))
        return false;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    // ByteSize is already 5 to 8, so the index is 0 to 3: 7 picks CS7.
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | kSizes[dcb.ByteSize - 5];
    tio.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    // fParity off means no parity whatever Parity says. Mark sets PARENB, PARODD and CMSPAR; space
    // sets PARENB and CMSPAR.
    if (dcb.fParity && dcb.Parity != NOPARITY)
    {
        tio.c_cflag |= PARENB;
        if (dcb.Parity == ODDPARITY || dcb.Parity == MARKPARITY)
            tio.c_cflag |= PARODD;
        if (dcb.Parity == MARKPARITY || dcb.Parity == SPACEPARITY)
            tio.c_cflag |= CMSPAR;
    }
    // Both 1.5 and 2 set CSTOPB; the data size tells them apart on reading back.
    if (dcb.StopBits == ONESTOPBIT)
        tio.c_cflag &= ~CSTOPB;
    else
        tio.c_cflag |= CSTOPB;
    // CRTSCTS covers both directions, so either CTS output flow or RTS handshake turns it on.
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE)
        tio.c_cflag |= CRTSCTS;
    else
        tio.c_cflag &= ~CRTSCTS;
    tio.c_iflag = dcb.fOutX ? (tio.c_iflag | IXON) : (tio.c_iflag & ~IXON);
    tio.c_iflag = dcb.fInX ? (tio.c_iflag | IXOFF) : (tio.c_iflag & ~IXOFF);

    extras.fOutxDsrFlow = dcb.fOutxDsrFlow;
    extras.fDtrControl = dcb.fDtrControl;
    // The handshake lives in CRTSCTS, so extras keep the last other RTS mode for when handshaking
    // stops.
    if (dcb.fRtsControl != RTS_CONTROL_HANDSHAKE)
        extras.fRtsControl = dcb.fRtsControl;
    extras.chEvent = dcb.EvtChar;
    return true;
}

void DcbFromTermios(const termios& tio, const LineExtras& extras, DCB& dcb)
{
    // BaudRate comes back 0 for a speed outside the table.
    dcb.BaudRate = BaudFromSpeed(::cfgetospeed(&tio));
    switch (tio.c_cflag & CSIZE)
    {
    case CS5:
        dcb.ByteSize = 5;
        break;
    case CS6:
        dcb.ByteSize = 6;
        break;
    case CS7:
        dcb.ByteSize = 7;
        break;
    // CS8 lands here.
    default:
        dcb.ByteSize = 8;
        break;
    }
    dcb.fParity = (tio.c_cflag & PARENB) ? 1 : 0;
    if (!(tio.c_cflag & PARENB))
        dcb.Parity = NOPARITY;
    else if (tio.c_cflag & CMSPAR)
        dcb.Parity = (tio.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    else
        dcb.Parity = (tio.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    if (!(tio.c_cflag & CSTOPB))
        dcb.StopBits = ONESTOPBIT;
    else
        dcb.StopBits = dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
    const bool rtscts = (tio.c_cflag & CRTSCTS) != 0;
    dcb.fOutxCtsFlow = rtscts ? 1 : 0;
    // CRTSCTS reads back as both CTS flow and RTS handshake, even if only one was asked for.
    dcb.fRtsControl = rtscts ? RTS_CONTROL_HANDSHAKE : extras.fRtsControl;
    dcb.fOutX = (tio.c_iflag & IXON) ? 1 : 0;
    dcb.fInX = (tio.c_iflag & IXOFF) ? 1 : 0;
    dcb.fOutxDsrFlow = extras.fOutxDsrFlow;
    dcb.fDtrControl = extras.fDtrControl;
    dcb.EvtChar = extras.chEvent;
}

void MakeDefaultTermios(termios& tio)
{
    ::cfmakeraw(&tio);
    // The speed fields are not touched, so the current speed stays. CLOCAL ignores the modem
    // lines; CREAD turns the receiver on.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CRTSCTS | CSTOPB | PARENB);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
}

DWORD ModemStatusFromLines(int nLines)
{
    DWORD status = 0;
    if (nLines & TIOCM_CTS)
        status |= MS_CTS_ON;
    if (nLines & TIOCM_DSR)
        status |= MS_DSR_ON;
    if (nLines & TIOCM_RI)
        status |= MS_RING_ON;
    if (nLines & TIOCM_CD)
        status |= MS_RLSD_ON;
    return status;
}
