// Private runtime and configuration folders for a whole test program: named
// events and port maps then never touch the user's own, nor another program's.
// Register it once per program:
//   const auto* g_userDirs = ::testing::AddGlobalTestEnvironment(new CUserDirsEnvironment);
#pragma once

#include "ScopedUserDirs.h"

#include <gtest/gtest.h>

#include <memory>

class CUserDirsEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { m_pDirs = std::make_unique<CScopedUserDirs>(); }
    void TearDown() override { m_pDirs.reset(); }

private:
    std::unique_ptr<CScopedUserDirs> m_pDirs;
};
