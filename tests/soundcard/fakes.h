#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/shared/run_context.h"
#include "core/soundcard/soundcard.h"

namespace hush::test {

// The other components as the callback sees them, with a clock the test moves.
struct FakePeers : CallbackPeers {
    bool online = true;
    bool timeShift = false;
    std::vector<StreamCode> known;  // keys of the client-ID map: this client's own streams
    int wakes = 0;
    std::vector<StatsSample> stats;
    double clock = 1024.0;

    bool networkOnline() override { return online; }
    bool isKnownStream(StreamCode c) override {
        for (StreamCode k : known)
            if (k == c) return true;
        return false;
    }
    bool isOwnStream(StreamCode c) override { return isKnownStream(c); }
    bool timeShiftActive() override { return timeShift; }
    void wakeSendLoop() override { ++wakes; }
    void putStat(const StatsSample& s) override { stats.push_back(s); }
    double now() override { return clock; }

    // Sum of the values of the samples with this name (and type).
    double total(std::string_view type, std::string_view name) const {
        double sum = 0;
        for (const auto& s : stats)
            if (s.typeText() == type && s.nameText() == name) sum += s.value;
        return sum;
    }
    int count(std::string_view type, std::string_view name) const {
        int n = 0;
        for (const auto& s : stats)
            if (s.typeText() == type && s.nameText() == name) ++n;
        return n;
    }
};

// An audio engine without its send loop, stored in args.client (engine_for_tests.cpp).
std::shared_ptr<void> idleAudioEngine(RunContext& args);
bool clockEventSet(RunContext& args);

inline Frame constantFrame(double v) {
    Frame f;
    f.fill(v);
    return f;
}

// The 16-bit sample a constant real sample plays as (gain 1).
inline std::int16_t pcm(double v) {
    return static_cast<std::int16_t>(std::trunc(v * 32768.0));
}

}  // namespace hush::test
