#pragma once

// A scratch folder of the test's own, empty at the start and removed with everything in it at the
// end. Named after the running test, so a folder left by a crash says whose it was.

#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace hush::testing {

class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "hush") : path(make(prefix)) {}
    ~TempDir() {
        std::error_code ignored;  // a test that failed half-way may have left it half-removed
        std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path path;

  private:
    static std::filesystem::path make(const std::string& prefix) {
        std::string name = prefix + "_";
        if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
            // a parameterised test's name holds a '/'
            for (char c : std::string(test->name()))
                name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
            name += "_";
        }
        std::string templ = (std::filesystem::temp_directory_path() / (name + "XXXXXX")).string();
        if (!::mkdtemp(templ.data())) throw std::runtime_error("no scratch folder " + templ);
        return templ;
    }
};

}  // namespace hush::testing
