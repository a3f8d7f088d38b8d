// The configuration file as the logging service saves it and the program loads it again.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/config.h"
#include "core/shared/shared_functions.h"
#include "tests/support/save_config_fixture.h"

namespace hush {
namespace {

namespace fs = std::filesystem;

using SaveConfigTest = testing::SaveConfigFixture;

// A process killed at any moment of a save leaves either the old or the new file, whole: a child
// saves two dictionaries of different lengths in a tight loop and is killed at random points.
TEST_F(SaveConfigTest, KillDuringSaveNeverLeavesATruncatedFile) {
    const ConfigDict shortDict{{"username", "W1AW"}, {"hash", "$2b$12$short"}};
    ConfigDict longDict{{"username", "K1ABC"}};
    for (int i = 0; i < 200; ++i) longDict["key" + std::to_string(i)] = std::string(40, 'x');
    shared.save_config(shortDict);
    std::mt19937 rng(7);
    for (int round = 0; round < 25; ++round) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (bool flip = false;; flip = !flip) shared.save_config(flip ? longDict : shortDict);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 20000));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ran its loop until killed";
        const ConfigLoad loaded = parseConfigText(fileText());
        ASSERT_TRUE(loaded.ok) << "round " << round << ": " << loaded.error;
        const ConfigDict raw = ConfigDict::parse(fileText());
        EXPECT_TRUE(raw == shortDict || raw == longDict) << "round " << round;
    }
}

}  // namespace
}  // namespace hush
