#pragma once

// The network tests' fake host with the real clock, so a connection's waits and probe cadence are
// real when it talks to the reference server process.

#include <chrono>
#include <thread>

#include "tests/network/test_server_fixture.h"

namespace hush::refserver {

class RealClockHost : public hush::testing::FakeHost {
  public:
    double now() override {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count();
    }
    void sleepSeconds(double seconds) override {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
};

}  // namespace hush::refserver
