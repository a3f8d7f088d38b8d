/*
 * Joins the history's save and its squelch recorder to one set of settings. The setters go through
 * change(), which edits and clamps the settings under settingsLock_, then passes them on to the
 * recorder and the configuration file. The graph handler's frame hook drives the recorder, while
 * saveHistory() takes a snapshot of the settings for its save. finish() takes the hook away first,
 * then ends the recorder and waits for the saver.
 */
#include "app/graphs/history_files.h"

#include <algorithm>
#include <cmath>

#include "app/config.h"
#include "app/graphs/graph_handler.h"
#include "core/shared/configuration.h"
#include "core/shared/shared_functions.h"

namespace hush {

namespace {

// One frame: the shortest quiet time that can end a recording.
constexpr double kMinHangSeconds = kFrameTime;

}  // namespace

HistoryFileSettings clampedSettings(HistoryFileSettings s) {
    // std::clamp would let a NaN through, so a value that is not finite takes the default instead;
    // an infinite one does too, rather than the nearest limit. A finite threshold of 3 dB becomes
    // 0.
    auto clamp = [](double v, double lo, double hi, double fallback) {
        return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
    };
    const HistoryFileSettings defaults;
    s.prerollSeconds = clamp(s.prerollSeconds, 0.0, kMaxPrerollSeconds, defaults.prerollSeconds);
    s.hangSeconds = clamp(s.hangSeconds, kMinHangSeconds, kMaxHangSeconds, defaults.hangSeconds);
    s.thresholdDb = clamp(s.thresholdDb, kMinThresholdDb, 0.0, defaults.thresholdDb);
    return s;
}

HistoryFiles::HistoryFiles(RunContext& args, graph_handler& graph, HistoryLog log,
                           std::function<double()> blend)
    : args_(args),
      graph_(graph),
      blend_(std::move(blend)),
      settings_(clampedSettings(args.historyFileSettings)),
      saver_(graph, log),
      recorder_(
          graph, log, [this] { return settings(); }, blend_) {
    // The recorder has its settings before the hook below can deliver a frame.
    recorder_.configure(settings_.autoRecord, settings_.thresholdDb, settings_.hangSeconds,
                        settings_.prerollSeconds);
    std::lock_guard<std::mutex> g(graph_.lock);
    graph_.onFrameAdded = [this] { recorder_.frameAdded(); };
}

HistoryFiles::~HistoryFiles() {
    finish();
}

void HistoryFiles::finish() {
    {
        // The hook is called under this lock, so once it is cleared here no frameAdded() call from
        // it is still running or can follow.
        std::lock_guard<std::mutex> g(graph_.lock);
        graph_.onFrameAdded = nullptr;
    }
    recorder_.finish();
    saver_.wait();
}

bool HistoryFiles::saveHistory() {
    const HistoryFileSettings s = settings();
    return saver_.save(SaveRequest{s.folder, s.bothChannels, blend_()});
}

HistoryFileSettings HistoryFiles::settings() const {
    std::lock_guard<std::mutex> g(settingsLock_);
    return settings_;
}

void HistoryFiles::change(const std::function<void(HistoryFileSettings&)>& edit) {
    HistoryFileSettings s;
    {
        std::lock_guard<std::mutex> g(settingsLock_);
        edit(settings_);
        settings_ = clampedSettings(settings_);
        s = settings_;
    }
    // Done outside the lock: the recorder's settings callback takes settingsLock_ as well, and a
    // thread must not lock it twice.
    recorder_.configure(s.autoRecord, s.thresholdDb, s.hangSeconds, s.prerollSeconds);
    configSaveWith(args_, [&s](ConfigDict& dict) { storeHistoryFileSettings(dict, s); });
}

void HistoryFiles::setFolder(const std::string& folder) {
    change([&](HistoryFileSettings& s) { s.folder = folder; });
}
void HistoryFiles::setBothChannels(bool both) {
    change([&](HistoryFileSettings& s) { s.bothChannels = both; });
}
void HistoryFiles::setAutoRecord(bool on) {
    change([&](HistoryFileSettings& s) { s.autoRecord = on; });
}
void HistoryFiles::setThresholdDb(double db) {
    change([&](HistoryFileSettings& s) { s.thresholdDb = db; });
}
void HistoryFiles::setHangSeconds(double seconds) {
    change([&](HistoryFileSettings& s) { s.hangSeconds = seconds; });
}
void HistoryFiles::setPrerollSeconds(double seconds) {
    change([&](HistoryFileSettings& s) { s.prerollSeconds = seconds; });
}

}  // namespace hush
