/*
 * Makes the decisions behind reopening a lost audio stream: how long to wait between retries,
 * whether callbacks have stopped, whether the callback thread is spinning, and which devices to
 * open again. Times, counts and CPU seconds are passed in, so nothing here reads a clock or
 * blocks. describeDevices notes names beside the indices while the catalogue still matches them;
 * resolveDevices later looks those names up in a rebuilt catalogue.
 */
#include "core/soundcard/stream_recovery.h"

#include <algorithm>
#include <cmath>

namespace hush {

double retryDelaySeconds(int failedRetries) {
    if (failedRetries <= 0) return kFirstRetryDelayS;
    // Doubles per failure: 3 failures give 8 s, 4 give 16 s, which the next line cuts to 10.
    // Capping the exponent changes no result, as the longest delay is passed long before 16.
    const double grown = kFirstRetryDelayS * std::ldexp(1.0, std::min(failedRetries, 16));
    return std::min(grown, kLongestRetryDelayS);
}

void CallbackWatch::restart(std::uint64_t count, double now) {
    // The current count becomes the baseline, so callbacks counted for the previous stream do not
    // pass for the new one's first.
    count_ = count;
    since_ = now;
    waitingForFirst_ = true;
}

std::optional<double> CallbackWatch::stalledFor(std::uint64_t count, double now) {
    // Any difference counts as life, even a lower count. since_ takes the time of this poll, not
    // of the callback itself.
    if (count != count_) {
        count_ = count;
        since_ = now;
        waitingForFirst_ = false;
        return std::nullopt;
    }
    const double gap = now - since_;
    // Nothing is reset here: later calls report a growing gap until the count moves or restart is
    // called.
    if (gap > (waitingForFirst_ ? kFirstCallbackLimitS : kCallbackGapLimitS)) return gap;
    return std::nullopt;
}

void BusyWatch::restart(double cpuSeconds, double now) {
    windowStart_ = now;
    cpuAtStart_ = cpuSeconds;
    busyWindows_ = 0;
    started_ = true;
}

std::optional<double> BusyWatch::busyShare(double cpuSeconds, double now) {
    // A thread's CPU time never goes back: a smaller figure is another thread.
    if (!started_ || cpuSeconds < cpuAtStart_ || now < windowStart_) {
        restart(cpuSeconds, now);
        return std::nullopt;
    }
    const double span = now - windowStart_;
    // A window closes at the first call at least kBusyWindowS after its start, so it can run
    // longer. Dividing by the real span allows for that: 3 CPU seconds over 6 s give 0.5.
    if (span < kBusyWindowS) return std::nullopt;
    const double share = (cpuSeconds - cpuAtStart_) / span;
    busyWindows_ = share > limit_ ? busyWindows_ + 1 : 0;
    windowStart_ = now;
    cpuAtStart_ = cpuSeconds;
    if (busyWindows_ < kBusyWindows) return std::nullopt;
    // Another full run of busy windows is needed before the next report.
    busyWindows_ = 0;
    return share;
}

namespace {

// The label of index i in a table of one host interface, or "".
std::string labelOf(const std::map<int, DeviceIndexMap>& byType, int type, int index) {
    auto t = byType.find(type);
    if (t == byType.end()) return {};
    auto d = t->second.find(index);
    return d == t->second.end() ? std::string() : d->second;
}

// The index now listed under `label` for the host interface, or `index` when the label is
// unknown or already names that index.
int findAgain(const std::map<int, DeviceIndexMap>& byType,
              const std::map<std::string, DeviceLabelMap>& byName, int type,
              const std::string& typeName, int index, const std::string& label) {
    if (label.empty() || labelOf(byType, type, index) == label) return index;
    auto t = byName.find(typeName);
    if (t == byName.end()) return index;
    auto d = t->second.find(label);
    return d == t->second.end() ? index : d->second;
}

// -1 (no output chosen) counts as listed when the host interface has any device.
bool listedIn(const std::map<int, DeviceIndexMap>& byType, int type, int index, bool noneMeansAny) {
    auto t = byType.find(type);
    if (t == byType.end()) return false;
    return index == -1 && noneMeansAny ? !t->second.empty() : t->second.contains(index);
}

}  // namespace

DevicesInUse describeDevices(const DeviceCatalogue& c, int type, int input, int output) {
    DevicesInUse d;
    d.type = type;
    d.input = input;
    d.output = output;
    if (type >= 0 && type < static_cast<int>(c.inputTypes.size())) d.typeName = c.inputTypes[type];
    d.inputLabel = labelOf(c.inputDevicesByTypeNumIndex, type, input);
    d.outputLabel = labelOf(c.outputDevicesByTypeNumIndex, type, output);
    return d;
}

ResolvedDevices resolveDevices(const DeviceCatalogue& c, const DevicesInUse& in) {
    ResolvedDevices r;
    r.type = in.type;
    // The interface comes first because the device lookups below use its new index: a name that
    // moved from place 2 to 0 makes them search table 0.
    if (!in.typeName.empty()) {
        auto it = std::find(c.inputTypes.begin(), c.inputTypes.end(), in.typeName);
        if (it != c.inputTypes.end()) r.type = static_cast<int>(it - c.inputTypes.begin());
    }
    const std::string typeName =
        r.type >= 0 && r.type < static_cast<int>(c.inputTypes.size()) ? c.inputTypes[r.type] : "";
    r.input = findAgain(c.inputDevicesByTypeNumIndex, c.inputDevicesByTypeNameInputName, r.type,
                        typeName, in.input, in.inputLabel);
    r.output = in.output == -1
                   ? -1
                   : findAgain(c.outputDevicesByTypeNumIndex, c.outputDevicesByTypeNameOutputName,
                               r.type, typeName, in.output, in.outputLabel);
    r.listed = !typeName.empty() &&
               listedIn(c.inputDevicesByTypeNumIndex, r.type, r.input, false) &&
               listedIn(c.outputDevicesByTypeNumIndex, r.type, r.output, true);
    return r;
}

}  // namespace hush
