#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/soundcard/device_catalogue.h"

namespace hush {

// A stream whose callbacks stop for this long is lost: twenty chunks, far beyond any scheduling
// hiccup of a running stream.
inline constexpr double kCallbackGapLimitS = 1.0;
// A new stream's first callback may come up to about 2 s late on a sound server that was idle.
inline constexpr double kFirstCallbackLimitS = 3.0;
// The bring-up is retried after 1, 2, 4, 8, then every 10 s.
inline constexpr double kFirstRetryDelayS = 1.0;
inline constexpr double kLongestRetryDelayS = 10.0;

// Seconds to wait before the next retry, after `failedRetries` retries failed in a row.
double retryDelaySeconds(int failedRetries);

// Notices callbacks that stopped. The callback only counts; a non-real-time thread calls
// `stalledFor` with the count now and then.
class CallbackWatch {
  public:
    // A new stream starts: its first callback gets the longer limit.
    void restart(std::uint64_t count, double now);
    // Seconds since the last callback, once that exceeds the limit; else nothing.
    std::optional<double> stalledFor(std::uint64_t count, double now);

  private:
    std::uint64_t count_ = 0;
    double since_ = 0.0;
    bool waitingForFirst_ = true;
};

// The audio library's callback thread normally takes about 1 % of a core (the callback and the
// library's own work, twenty chunks a second). The ALSA plugin of the sound server can leave that
// thread polling without end after an overrun under load: 50-100 % of a core until the stream is
// opened again. A share above this limit, window after window, is that fault.
inline constexpr double kBusyShareLimit = 0.3;
inline constexpr double kBusyWindowS = 5.0;
inline constexpr int kBusyWindows = 2;  // 10 s: a passing burst of work never reopens the stream

// Notices the callback thread busy-waiting. A non-real-time thread calls `busyShare` now and
// then with the thread's CPU time; a new stream (or thread) starts it afresh.
class BusyWatch {
  public:
    explicit BusyWatch(double limit = kBusyShareLimit) : limit_(limit) {}
    void restart(double cpuSeconds, double now);
    // The thread's share of a core over the last window, once it stayed above the limit for
    // kBusyWindows windows in a row; else nothing.
    std::optional<double> busyShare(double cpuSeconds, double now);
    double limit() const { return limit_; }
    void setLimit(double limit) { limit_ = limit; }

  private:
    double limit_;
    double windowStart_ = 0.0;
    double cpuAtStart_ = 0.0;
    int busyWindows_ = 0;
    bool started_ = false;
};

// The devices a stream was opened on, with their names, so they are found again when the
// library's indices change after a restart of the sound server.
struct DevicesInUse {
    int type = -1;
    int input = -1;
    int output = -1;  // -1: none chosen, the bring-up takes the first one
    std::string typeName;
    std::string inputLabel;
    std::string outputLabel;
};

// The indices and the names the catalogue has for them (names left empty where it has none).
DevicesInUse describeDevices(const DeviceCatalogue& catalogue, int type, int input, int output);

struct ResolvedDevices {
    int type = -1;
    int input = -1;
    int output = -1;
    bool listed = false;  // the catalogue holds all of them
};

// The devices in use as they are in a rebuilt catalogue: the same indices while they carry the
// same names, else the indices now under those names; unknown names keep the old indices.
ResolvedDevices resolveDevices(const DeviceCatalogue& catalogue, const DevicesInUse& inUse);

}  // namespace hush
