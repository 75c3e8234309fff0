// Simulated modules for the CLI tests that talk to several at once: each
// started with generous windows (a loaded machine may stall its thread) and
// stopped with the test.
#pragma once

#include "SimModule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CCliSims
{
public:
    CSimModule& Add(const std::string& strModel = "KD-7705", std::uint8_t byId = 1,
                    SimFaults faults = {})
    {
        SimConfig config;
        config.strModel = strModel;
        config.byId = byId;
        config.faults = faults;
        config.fnLog = [](const std::string&) {};
        config.timing.nFrameLimitMs = 30000;
        config.timing.nBlockSilenceMs = 30000;
        m_sims.push_back(std::make_unique<CSimModule>());
        EXPECT_TRUE(m_sims.back()->Start(config));
        return *m_sims.back();
    }

private:
    std::vector<std::unique_ptr<CSimModule>> m_sims;
};
