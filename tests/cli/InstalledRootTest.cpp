// What an installed lumivo-cli reads of the machine: CliMachine built as
// scripts/install and scripts/package build it (LUMIVO_TEST_ROOT off), where
// LUMIVO_ROOT in the environment changes nothing.
#include "CliMachine.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
TEST(InstalledRoot, TheEnvironmentDoesNotMoveTheMachine)
{
    ASSERT_EQ(::setenv("LUMIVO_ROOT", "/tmp/someone-elses-machine", 1), 0);
    const doctor::CMachine machine;
    EXPECT_EQ(doctor::Root(), "");
    EXPECT_EQ(machine.At("/etc/udev/rules.d"), "/etc/udev/rules.d");
    ::unsetenv("LUMIVO_ROOT");
}
} // namespace
