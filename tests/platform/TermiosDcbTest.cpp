// The line settings in both directions, on termios records only: no device.
#include "platform/comm.h"
#include "platform/posix/termios_dcb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/ioctl.h>
#include <tuple>

namespace
{
// A record as a device might hand it out: raw, with flags the translation must keep.
termios StartingTermios()
{
    // MakeDefaultTermios gives a raw record. HUPCL and IGNBRK are then added as flags the DCB
    // translation does not manage, so later checks can show that they survive.
    termios tio{};
    MakeDefaultTermios(tio);
    tio.c_cflag |= HUPCL;
    tio.c_iflag |= IGNBRK;
    return tio;
}

// fParity follows the parity: NOPARITY gives 0 and any other choice gives 1.
DCB Settings(DWORD dwBaud, BYTE byBits, BYTE byParity, BYTE byStop)
{
    DCB dcb;
    dcb.BaudRate = dwBaud;
    dcb.ByteSize = byBits;
    dcb.fParity = byParity != NOPARITY;
    dcb.Parity = byParity;
    dcb.StopBits = byStop;
    return dcb;
}

// There and back: what the port hands out after it was given dcb.
DCB RoundTrip(const DCB& dcb, LineExtras& extras)
{
    // extras belongs to the caller. Whatever DcbToTermios keeps aside is what DcbFromTermios reads
    // back, and a second call starts from what the first one left.
    termios tio = StartingTermios();
    EXPECT_TRUE(DcbToTermios(dcb, tio, extras));
    DCB back;
    // 99 marks the field: DcbFromTermios must fill the line settings but leave DCBlength as the
    // caller set it.
    back.DCBlength = 99;
    DcbFromTermios(tio, extras, back);
    EXPECT_EQ(back.DCBlength, 99u) << "DCBlength is the caller's";
    return back;
}
} // namespace

TEST(TermiosDcb, EveryTermiosRateMapsBothWays)
{
    const DWORD rates[] = {50,     75,      110,     134,     150,     200,     300,
                           600,    1200,    1800,    2400,    4800,    9600,    19200,
                           38400,  57600,   115200,  230400,  460800,  500000,  576000,
                           921600, 1000000, 1152000, 1500000, 2000000, 3000000, 4000000};
    // Each rate must map to a speed_t and back again. DcbToTermios must then set both the input
    // and the output speed to that value.
    for (DWORD dwBaud : rates)
    {
        speed_t speed{};
        ASSERT_TRUE(SpeedFromBaud(dwBaud, speed)) << dwBaud;
        EXPECT_EQ(BaudFromSpeed(speed), dwBaud);
        termios tio = StartingTermios();
        LineExtras extras;
        ASSERT_TRUE(DcbToTermios(Settings(dwBaud, 8, NOPARITY, ONESTOPBIT), tio, extras));
        EXPECT_EQ(::cfgetispeed(&tio), speed) << dwBaud;
        EXPECT_EQ(::cfgetospeed(&tio), speed) << dwBaud;
    }
    // B9600 is set in advance so the checks can show that a failing SpeedFromBaud, for 14400 or
    // for 0, leaves its output alone. B0 reads back as rate 0.
    speed_t speed = B9600;
    EXPECT_FALSE(SpeedFromBaud(14400, speed)) << "no termios constant";
    EXPECT_FALSE(SpeedFromBaud(0, speed));
    EXPECT_EQ(speed, speed_t{B9600}) << "left alone on failure";
    EXPECT_EQ(BaudFromSpeed(B0), 0u);
}

TEST(TermiosDcb, CharacterFramesMapBothWays)
{
    struct Case
    {
        BYTE byBits, byParity, byStop;
        tcflag_t size, parity, stop; // the c_cflag bits expected
    };
    const Case cases[] = {
        {8, NOPARITY, ONESTOPBIT, CS8, 0, 0},
        {7, EVENPARITY, ONESTOPBIT, CS7, PARENB, 0},
        {7, ODDPARITY, TWOSTOPBITS, CS7, PARENB | PARODD, CSTOPB},
        {6, MARKPARITY, ONESTOPBIT, CS6, PARENB | PARODD | CMSPAR, 0},
        {8, SPACEPARITY, TWOSTOPBITS, CS8, PARENB | CMSPAR, CSTOPB},
        {5, NOPARITY, ONE5STOPBITS, CS5, 0, CSTOPB},
        {5, EVENPARITY, ONESTOPBIT, CS5, PARENB, 0},
    };
    // Even parity is PARENB, and odd parity adds PARODD. Mark and space both add CMSPAR, with and
    // without PARODD. termios has only CSTOPB, so CSTOPB reads back as ONE5STOPBITS at CS5 and as
    // TWOSTOPBITS at larger sizes.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << int(c.byBits) << " bits, parity " << int(c.byParity)
                                        << ", stop " << int(c.byStop));
        const DCB dcb = Settings(115200, c.byBits, c.byParity, c.byStop);
        termios tio = StartingTermios();
        LineExtras extras;
        ASSERT_TRUE(DcbToTermios(dcb, tio, extras));
        EXPECT_EQ(tio.c_cflag & CSIZE, c.size);
        EXPECT_EQ(tio.c_cflag & (PARENB | PARODD | CMSPAR), c.parity);
        EXPECT_EQ(tio.c_cflag & CSTOPB, c.stop);
        EXPECT_TRUE(tio.c_cflag & HUPCL) << "other flags stay";
        EXPECT_TRUE(tio.c_iflag & IGNBRK) << "other flags stay";

        DCB back;
        DcbFromTermios(tio, extras, back);
        EXPECT_EQ(back.BaudRate, 115200u);
        EXPECT_EQ(back.ByteSize, c.byBits);
        EXPECT_EQ(back.Parity, c.byParity);
        EXPECT_EQ(back.fParity, c.byParity != NOPARITY ? 1u : 0u);
        EXPECT_EQ(back.StopBits, c.byStop);
    }
}

TEST(TermiosDcb, ParityNeedsItsFlag)
{
    // A parity without fParity checks nothing: the line sends none.
    DCB dcb = Settings(9600, 8, EVENPARITY, ONESTOPBIT);
    dcb.fParity = 0;
    termios tio = StartingTermios();
    // All three parity bits are set first, so the check shows that fParity 0 clears them and does
    // not just leave them out.
    tio.c_cflag |= PARENB | PARODD | CMSPAR;
    LineExtras extras;
    ASSERT_TRUE(DcbToTermios(dcb, tio, extras));
    EXPECT_EQ(tio.c_cflag & (PARENB | PARODD | CMSPAR), 0u);
}

TEST(TermiosDcb, SettingsTermiosCannotCarryAreRefusedUntouched)
{
    auto with = [](auto change)
    {
        DCB dcb = Settings(115200, 8, NOPARITY, ONESTOPBIT);
        change(dcb);
        return dcb;
    };
    // Each entry turns one field of a valid 115200 8N1 setting into something termios cannot
    // express: a rate with no constant, 4 or 9 data bits, a parity past SPACEPARITY, a stop-bit
    // count that is unknown or does not fit the byte size, or an out-of-range DTR or RTS mode.
    const DCB bad[] = {
        with([](DCB& d) { d.BaudRate = 12345; }),
        with([](DCB& d) { d.ByteSize = 4; }),
        with([](DCB& d) { d.ByteSize = 9; }),
        with([](DCB& d) { d.Parity = SPACEPARITY + 1; }),
        with([](DCB& d) { d.StopBits = ONE5STOPBITS; }), // 1.5 only with 5 bits
        with(
            [](DCB& d)
            {
                d.ByteSize = 5;
                d.StopBits = TWOSTOPBITS; // 2 only with 6 to 8
            }),
        with([](DCB& d) { d.StopBits = 3; }),
        with([](DCB& d) { d.fDtrControl = 3; }),
        with([](DCB& d) { d.fRtsControl = 4; }),
    };
    for (const DCB& dcb : bad)
    {
        EXPECT_FALSE(DcbFits(dcb));
        termios tio = StartingTermios();
        // A refused DCB must leave two things exactly as they were: the termios copy, compared
        // byte for byte, and the extras, marked with chEvent 'x'.
        const termios before = tio;
        LineExtras extras;
        extras.chEvent = 'x';
        EXPECT_FALSE(DcbToTermios(dcb, tio, extras));
        EXPECT_EQ(std::memcmp(&tio, &before, sizeof tio), 0);
        EXPECT_EQ(extras.chEvent, 'x');
    }
    EXPECT_TRUE(DcbFits(with([](DCB& d) { d.fRtsControl = 3; }))) << "toggle exists";
}

TEST(TermiosDcb, HandshakingAndXonXoff)
{
    struct Case
    {
        DWORD fOutxCtsFlow, fRtsControl, fOutX, fInX;
        bool bRtsCts;
        tcflag_t iflags;
    };
    const Case cases[] = {
        {0, RTS_CONTROL_ENABLE, 0, 0, false, 0},
        {1, RTS_CONTROL_ENABLE, 0, 0, true, 0},
        {0, RTS_CONTROL_HANDSHAKE, 0, 0, true, 0},
        {1, RTS_CONTROL_HANDSHAKE, 1, 0, true, IXON},
        {0, RTS_CONTROL_DISABLE, 0, 1, false, IXOFF},
        {0, RTS_CONTROL_ENABLE, 1, 1, false, IXON | IXOFF},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "cts " << c.fOutxCtsFlow << ", rts " << c.fRtsControl
                                        << ", out " << c.fOutX << ", in " << c.fInX);
        DCB dcb = Settings(9600, 8, NOPARITY, ONESTOPBIT);
        dcb.fOutxCtsFlow = c.fOutxCtsFlow;
        dcb.fRtsControl = c.fRtsControl;
        dcb.fOutX = c.fOutX;
        dcb.fInX = c.fInX;
        termios tio = StartingTermios();
        tio.c_iflag |= IXON | IXOFF; // cleared again when not asked for
        LineExtras extras;
        ASSERT_TRUE(DcbToTermios(dcb, tio, extras));
        // CRTSCTS is set when either CTS output flow or RTS handshaking is asked for. IXON follows
        // fOutX and IXOFF follows fInX.
        EXPECT_EQ((tio.c_cflag & CRTSCTS) != 0, c.bRtsCts);
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), c.iflags);

        DCB back;
        DcbFromTermios(tio, extras, back);
        // termios has one flag for both directions: either one reads back as both.
        EXPECT_EQ(back.fOutxCtsFlow, c.bRtsCts ? 1u : 0u);
        // When CRTSCTS is off, the RTS mode comes back as it was given, so DISABLE and ENABLE both
        // survive by way of extras.
        EXPECT_EQ(back.fRtsControl, c.bRtsCts ? RTS_CONTROL_HANDSHAKE : c.fRtsControl);
        EXPECT_EQ(back.fOutX, c.fOutX);
        EXPECT_EQ(back.fInX, c.fInX);
    }
}

TEST(TermiosDcb, WhatTermiosCannotHoldIsKeptAside)
{
    LineExtras extras;
    DCB dcb = Settings(19200, 8, NOPARITY, ONESTOPBIT);
    dcb.fOutxDsrFlow = 1;
    dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.EvtChar = '\n';
    // DSR output flow, DTR handshaking, disabled RTS and the event character have no termios flag,
    // yet all four read back unchanged through extras.
    DCB back = RoundTrip(dcb, extras);
    EXPECT_EQ(back.fOutxDsrFlow, 1u);
    EXPECT_EQ(back.fDtrControl, DTR_CONTROL_HANDSHAKE);
    EXPECT_EQ(back.fRtsControl, RTS_CONTROL_DISABLE);
    EXPECT_EQ(back.EvtChar, '\n');

    // Handshaking does not forget the RTS mode it replaced: dropping it brings that back.
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    EXPECT_EQ(RoundTrip(dcb, extras).fRtsControl, RTS_CONTROL_HANDSHAKE);
    // The same extras object is reused. It still holds RTS_CONTROL_DISABLE from the first round
    // trip, while the DCB reads back as handshaking.
    EXPECT_EQ(extras.fRtsControl, RTS_CONTROL_DISABLE);
}

TEST(TermiosDcb, DefaultConfigIsRawWithReadsReturningAtOnce)
{
    termios tio{};
    tio.c_lflag = ICANON | ECHO | ISIG;
    tio.c_iflag = ICRNL | IXON | IXOFF | IXANY;
    tio.c_oflag = OPOST | ONLCR;
    tio.c_cflag = CS7 | PARENB | CSTOPB | CRTSCTS;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 5;
    ::cfsetospeed(&tio, B57600);
    ::cfsetispeed(&tio, B57600);
    // The record starts cooked, with flow control, 7E2 framing and a blocking VMIN/VTIME. That way
    // every bit MakeDefaultTermios must clear is really set beforehand.
    MakeDefaultTermios(tio);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | IXON | IXOFF | IXANY), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t{CS8});
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
    // Read time-outs are the port's own (COMMTIMEOUTS), never the driver's.
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
    EXPECT_EQ(::cfgetospeed(&tio), speed_t{B57600}) << "the speed stays";

    DCB dcb;
    // Read back with empty extras, a raw record gives 57600 8N1 with RTS and DTR both enabled.
    DcbFromTermios(tio, LineExtras{}, dcb);
    EXPECT_EQ(dcb.BaudRate, 57600u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_ENABLE);
    EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_ENABLE);
}

TEST(TermiosDcb, OnlyTheNonblockingTimeoutsReturnAtOnce)
{
    using T = std::tuple<DWORD, DWORD, DWORD, bool>;
    // Reads return at once only when the interval is MAXDWORD and both the multiplier and the
    // constant are zero. A non-zero constant or multiplier does not return at once, and neither
    // does any other interval.
    for (auto [dwInterval, dwMultiplier, dwConstant, bAtOnce] :
         {T{MAXDWORD, 0, 0, true}, T{MAXDWORD, 0, 100, false}, T{MAXDWORD, 1, 0, false},
          T{0, 0, 0, false}, T{10, 0, 0, false}})
    {
        COMMTIMEOUTS timeouts;
        timeouts.ReadIntervalTimeout = dwInterval;
        timeouts.ReadTotalTimeoutMultiplier = dwMultiplier;
        timeouts.ReadTotalTimeoutConstant = dwConstant;
        timeouts.WriteTotalTimeoutConstant = 500; // writes do not matter
        EXPECT_EQ(NonblockingReads(timeouts), bAtOnce)
            << dwInterval << " " << dwMultiplier << " " << dwConstant;
    }
}

TEST(TermiosDcb, ModemLines)
{
    // Only the input lines CTS, DSR, RI and CD map to status bits, with CD reported as MS_RLSD_ON.
    EXPECT_EQ(ModemStatusFromLines(0), 0u);
    EXPECT_EQ(ModemStatusFromLines(TIOCM_CTS), MS_CTS_ON);
    EXPECT_EQ(ModemStatusFromLines(TIOCM_DSR | TIOCM_RI), MS_DSR_ON | MS_RING_ON);
    EXPECT_EQ(ModemStatusFromLines(TIOCM_CD | TIOCM_DTR | TIOCM_RTS), MS_RLSD_ON)
        << "our own outputs are no status";
}
