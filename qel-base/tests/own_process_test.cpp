#include "qel_base_testing/own_process.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

int s_changed = 0;

// A phase runs in a process of its own, which names the same test process: what it changes in memory stays there,
// what it writes to a file named after the test's process is read here, and a phase whose process ends badly fails
// the test.
TEST(OwnProcess, APhaseRunsApartAndItsFailureFailsTheTest)
{
    std::filesystem::path handed = std::filesystem::temp_directory_path()
        / ("qel-own-process-" + std::to_string(qel::testing::test_process_id()));
    qel::testing::run_in_own_process("writes", [&] {
        EXPECT_TRUE(qel::testing::in_own_process());
        EXPECT_NE(qel::testing::test_process_id(), ::getpid());
        EXPECT_EQ(qel::testing::test_process_id(), ::getppid());
        s_changed = 1;
        std::ofstream(handed) << ::getpid();
    });
    EXPECT_EQ(s_changed, 0);
    int writer = 0;
    EXPECT_TRUE(std::ifstream(handed) >> writer);
    EXPECT_GT(writer, 0);
    EXPECT_NE(writer, ::getpid());

    EXPECT_NONFATAL_FAILURE(qel::testing::run_in_own_process("ends badly", [] { std::_Exit(3); }),
        "the phase \"ends badly\" of OwnProcess.APhaseRunsApartAndItsFailureFailsTheTest failed in its own process "
        "(exit status 3)");
    if (!qel::testing::in_own_process())
        std::filesystem::remove(handed);
}

} // namespace
