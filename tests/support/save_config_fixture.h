#pragma once

// The logging service with its configuration file in a scratch folder of the test's own: the
// shared functions' tests and the program's configuration tests save through it alike.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/shared/run_context.h"
#include "core/shared/shared_functions.h"
#include "tests/support/temp_dir.h"

namespace hush::testing {

class SaveConfigFixture : public ::testing::Test {
  protected:
    SaveConfigFixture() { shared.configFileName = (dir / "hushline.cfg").string(); }

    // The configuration file's bytes as they are now.
    std::string fileText() {
        std::ifstream in(shared.configFileName, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    RunContext args;
    shared_functions shared{args};
    TempDir scratch{"hush_cfg"};
    const std::filesystem::path dir = scratch.path;
};

}  // namespace hush::testing
