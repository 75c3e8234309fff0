// The line settings of a port in both forms: the device control block the
// serial code is written against, and termios. Plain functions on records: no
// device is touched, so each direction can be checked on its own.
#pragma once

#include "platform/posix/commtypes.h"

#include <termios.h>

// What the device control block holds and termios has no place for: the port
// keeps it between calls.
struct LineExtras
{
    DWORD fOutxDsrFlow = 0;
    DWORD fDtrControl = DTR_CONTROL_ENABLE;
    // The RTS line while it does no handshaking (termios holds the handshake).
    DWORD fRtsControl = RTS_CONTROL_ENABLE;
    char chEvent = 0;
};

// The termios speed of a baud rate; false for a rate termios has no constant for.
bool SpeedFromBaud(DWORD dwBaud, speed_t& speed);
// The baud rate of a termios speed; 0 for one that is no rate (B0, unknown).
DWORD BaudFromSpeed(speed_t speed);

// Whether termios can carry the settings: a known rate, 5 to 8 data bits, a
// parity that exists, stop bits the character size allows (1.5 only with 5
// data bits, 2 only with 6 to 8), DTR and RTS modes that exist.
bool DcbFits(const DCB& dcb);

// Writes the settings into tio (speed, size, parity, stop bits, RTS/CTS and
// XON/XOFF flow; every other flag stays) and into extras what tio cannot hold.
// False, and neither changed, when the settings do not fit.
bool DcbToTermios(const DCB& dcb, termios& tio, LineExtras& extras);

// Fills every field of dcb but DCBlength from tio and the kept extras.
void DcbFromTermios(const termios& tio, const LineExtras& extras, DCB& dcb);

// Makes tio the port's default configuration, keeping its speed: raw (no echo,
// no line editing, no CR/LF translation), 8 data bits, one stop bit, no parity,
// no flow control, receiver on, modem lines ignored. Reads return at once
// (VMIN = VTIME = 0): read time-outs are the port's own, not the driver's.
void MakeDefaultTermios(termios& tio);

// The modem status bits (MS_..._ON) of the TIOCM_ line bits.
DWORD ModemStatusFromLines(int nLines);
