// A pseudo-terminal pair for tests: the test plays the device on the master
// side while the code under test opens the slave path as its serial port.
#pragma once

#include "platform/unique_fd.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class CPtyPair
{
public:
    CPtyPair();
    bool IsValid() const { return m_master.IsValid() && m_slaveKeep.IsValid(); }
    const std::string& SlavePath() const { return m_strSlave; }
    int MasterFd() const { return m_master.Get(); }

    // Writes all bytes on the device side.
    bool Send(const std::vector<std::uint8_t>& bytes);
    // Reads on the device side until n bytes came or the bound passed.
    std::vector<std::uint8_t> Receive(size_t n,
                                      std::chrono::milliseconds bound = std::chrono::seconds(10));
    // Waits until n bytes wait on the port's side, unread; false if they never do.
    bool AwaitQueued(size_t n, std::chrono::milliseconds bound = std::chrono::seconds(10));
    // Holds back (or lets go) what the port writes, as a device that does not read.
    bool HoldOutput(bool bHold);
    // The device goes away: its side of the line closes (the port sees a hang-up).
    void CloseMaster() { m_master.Reset(); }
    // Whatever the device side can read now, waiting at most the bound for the first byte.
    std::vector<std::uint8_t> ReceiveAvailable(std::chrono::milliseconds bound);

private:
    CUniqueFd m_master;
    // Keeps the slave open so the master never sees a hang-up between opens.
    CUniqueFd m_slaveKeep;
    std::string m_strSlave;
};
