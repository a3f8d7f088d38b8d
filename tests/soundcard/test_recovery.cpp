// The pure parts of bringing a lost stream back: the retry schedule, the callback watch and
// finding the devices in use again in a rebuilt catalogue.
#include <vector>

#include <gtest/gtest.h>

#include "core/soundcard/stream_recovery.h"

namespace hush {
namespace {

// The argument is the number of failed tries so far, so 0 gives the first wait of 1 s. Each
// failure doubles the wait until the cap: after 4 failures doubling would give 16, but 10 is
// expected.
TEST(StreamRecovery, RetryDelayGrowsFromOneSecondToTen) {
    const double expected[] = {1, 2, 4, 8, 10, 10, 10};
    for (int failed = 0; failed < 7; ++failed)
        EXPECT_DOUBLE_EQ(retryDelaySeconds(failed), expected[failed]) << failed;
    // A long outage must stay at the cap too, although doubling 1000 times would overflow any
    // integer type.
    EXPECT_DOUBLE_EQ(retryDelaySeconds(1000), 10.0);
}

TEST(StreamRecovery, CallbackWatchGivesTheFirstCallbackLongerThanLaterOnes) {
    CallbackWatch w;
    // The watch starts from the callback count and the time in seconds, and a wait is measured
    // from there until the count changes.
    w.restart(5, 100.0);
    EXPECT_FALSE(w.stalledFor(5, 102.9)) << "a new stream's first callback may come late";
    // The assertion guards the dereference below. Asking again with the same count and time must
    // give the same answer, so a report does not reset the wait.
    ASSERT_TRUE(w.stalledFor(5, 103.2));
    EXPECT_NEAR(*w.stalledFor(5, 103.2), 3.2, 1e-9);

    w.restart(5, 200.0);
    EXPECT_FALSE(w.stalledFor(6, 200.5));  // the first callback came
    // This is the last change of the count, so later waits run from 201.4: 0.9 s at 202.3 is
    // accepted, 1.1 s at 202.5 is a stall.
    EXPECT_FALSE(w.stalledFor(26, 201.4));
    EXPECT_FALSE(w.stalledFor(26, 202.3));
    ASSERT_TRUE(w.stalledFor(26, 202.5)) << "running callbacks stopped for over a second";
    EXPECT_NEAR(*w.stalledFor(26, 202.5), 1.1, 1e-9);
}

// The callback thread's CPU time against the clock: the stream counts as busy-waiting only when
// two 5 s windows in a row are above the limit, and a new thread starts afresh.
TEST(StreamRecovery, BusyWatchNeedsTwoBusyWindowsInARow) {
    struct Step {
        double cpu, now;
        bool busy;
    };
    // Spinning uses 3.5 s of CPU in each 5 s window, a share of 0.7, and is reported at the
    // second. In the burst, the window with 0.1 s between two busy ones breaks the row. A reading
    // at 2.0 s closes no window. CPU time falling from 3.5 to 1.0 marks another thread, so its
    // windows run from 6 to 11 and 11 to 16.
    const struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"normal work", {{0.0, 0.0, false}, {0.05, 5.0, false}, {0.1, 10.0, false}}},
        {"spinning", {{0.0, 0.0, false}, {3.5, 5.0, false}, {7.0, 10.0, true}}},
        {"a burst", {{0.0, 0.0, false}, {3.5, 5.0, false}, {3.6, 10.0, false}, {7.1, 15, false}}},
        {"part windows", {{0.0, 0.0, false}, {0.1, 2.0, false}, {4.0, 5.0, false}, {8, 10, true}}},
        {"another thread",
         {{0.0, 0.0, false},
          {3.5, 5.0, false},
          {1.0, 6.0, false},
          {4.5, 11.0, false},
          {8.0, 16.0, true}}},
    };
    for (const Case& c : cases) {
        // A fresh watch for each case, because busy windows are remembered from call to call.
        BusyWatch w;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            EXPECT_EQ(w.busyShare(s.cpu, s.now).has_value(), s.busy) << c.name << " step " << i;
        }
    }
    BusyWatch w;
    w.restart(0.0, 0.0);
    w.busyShare(3.5, 5.0);
    ASSERT_TRUE(w.busyShare(7.0, 10.0));
    // This window is as busy as the two before it, but counts as the first of a new pair.
    EXPECT_FALSE(w.busyShare(10.5, 15.0)) << "after a report the count starts again";
}

// Host interface 0 "ALSA" with input 3 "pulse" and outputs 3 "pulse", 4 "default"; host
// interface 1 "JACK" with input and output 7 "system".
DeviceCatalogue catalogue(int shift = 0, bool jackFirst = false) {
    DeviceCatalogue c;
    const std::string alsa = "ALSA", jack = "JACK";
    // These positions must match the order of the names in inputTypes, since the maps below are
    // keyed by them.
    const int a = jackFirst ? 1 : 0, j = jackFirst ? 0 : 1;
    c.inputTypes =
        jackFirst ? std::vector<std::string>{jack, alsa} : std::vector<std::string>{alsa, jack};
    // Enters a device in both directions, index to label and label to index, so that the two
    // lookups agree.
    auto add = [&](int t, const std::string& host, int index, const std::string& name, bool in) {
        const std::string label = deviceLabel(host, name);
        auto& byIndex = in ? c.inputDevicesByTypeNumIndex : c.outputDevicesByTypeNumIndex;
        auto& byName = in ? c.inputDevicesByTypeNameInputName : c.outputDevicesByTypeNameOutputName;
        byIndex[t][index] = label;
        byName[host][label] = index;
    };
    add(a, alsa, 3 + shift, "pulse", true);
    add(a, alsa, 3 + shift, "pulse", false);
    add(a, alsa, 4 + shift, "default", false);
    add(j, jack, 7 + shift, "system", true);
    add(j, jack, 7 + shift, "system", false);
    return c;
}

TEST(StreamRecovery, DevicesAreFoundAgainByNameWhenTheirIndicesMoved) {
    const DevicesInUse inUse = describeDevices(catalogue(), 0, 3, 4);
    EXPECT_EQ(inUse.typeName, "ALSA");
    EXPECT_EQ(inUse.inputLabel, "ALSA:  pulse");
    EXPECT_EQ(inUse.outputLabel, "ALSA:  default");

    struct Case {
        const char* what;
        DeviceCatalogue now;
        DevicesInUse inUse;
        ResolvedDevices expected;
    };
    DevicesInUse unnamed;  // a start-up without devices: indices only
    unnamed.type = 0;
    unnamed.input = 3;
    unnamed.output = -1;
    // A shift of 10 turns 3 and 4 into 13 and 14, while reordering changes only the type, from 0
    // to 1. When nothing matches, the old numbers come back with listed false. An output of -1
    // stays -1 and does not prevent listed from being true.
    const Case cases[] = {
        {"same list", catalogue(), inUse, {0, 3, 4, true}},
        {"indices moved", catalogue(10), inUse, {0, 13, 14, true}},
        {"host interfaces reordered", catalogue(0, true), inUse, {1, 3, 4, true}},
        {"devices gone", DeviceCatalogue{}, inUse, {0, 3, 4, false}},
        {"no names, output not chosen", catalogue(), unnamed, {0, 3, -1, true}},
        {"no names, nothing listed yet", DeviceCatalogue{}, unnamed, {0, 3, -1, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ResolvedDevices r = resolveDevices(c.now, c.inUse);
        EXPECT_EQ(r.type, c.expected.type);
        EXPECT_EQ(r.input, c.expected.input);
        EXPECT_EQ(r.output, c.expected.output);
        EXPECT_EQ(r.listed, c.expected.listed);
    }
}

}  // namespace
}  // namespace hush
