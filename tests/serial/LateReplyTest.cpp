// A reply that comes after its request gave up waiting, against the simulated
// module: it must not pass for the reply to the next request.
#include "protocol/Protocol.h"

#include "SimModule.h"
#include "UserDirsEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace
{
using namespace std::chrono_literals;

const auto* g_userDirs = ::testing::AddGlobalTestEnvironment(new CUserDirsEnvironment);

TEST(LateReplyTest, AReplyThatCameLateToOneRequestDoesNotAnswerTheNext)
{
    SimConfig config;
    config.faults.nDelayMs = 3500; // past the 3000 ms of silence a reply wait allows
    CSimModule sim;
    ASSERT_TRUE(sim.Start(config));
    CProtocol protocol;
    protocol.SetDeviceID(config.byId);
    protocol.OpenPort(sim.SlavePath());
    ASSERT_TRUE(protocol.GetSerial().IsOpen());

    const TransactResult first = protocol.SendCommand(FRAME_INFO);
    ASSERT_EQ(first.nResult, ERROR_SUCCESS);
    EXPECT_FALSE(first.bReplied);

    // The info reply comes half a second later and waits at the re-opened port.
    ASSERT_EQ(protocol.GetSerial().WaitEvent(nullptr, 10000), ERROR_SUCCESS);
    ASSERT_TRUE(protocol.GetSerial().GetEventType() & EV_RXCHAR);

    // The next request waits for its own reply (which comes too late as well)
    // instead of ending at once with the one that was waiting.
    const auto start = std::chrono::steady_clock::now();
    const TransactResult second = protocol.SendCommand(FRAME_SHOW_IMAGE, "001");
    EXPECT_EQ(second.nResult, ERROR_SUCCESS);
    EXPECT_FALSE(second.bReplied);
    EXPECT_EQ(second.strReply.find(config.strModel), std::string::npos);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);
    EXPECT_TRUE(protocol.GetModel().empty());

    protocol.ClosePort();
    sim.Stop();
}
} // namespace
