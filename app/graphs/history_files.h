#pragma once

#include <functional>
#include <mutex>

#include "app/graphs/history_saver.h"
#include "app/graphs/squelch_recorder.h"
#include "core/shared/history_files.h"
#include "core/shared/run_context.h"

namespace hush {

class graph_handler;

// Clamps every setting to its range (pre-roll 0 to 10 s, hang 0.05 to 60 s, threshold -120 to
// 0 dBFS).
HistoryFileSettings clampedSettings(HistoryFileSettings s);

// The history's files for the interface: the save, the squelch recorder and their settings, kept
// in the configuration file. Built by the program after the graph handler, stored in
// args.historyFiles; it installs the recorder on the history and, when destroyed (at quit, after
// the network has stopped adding frames), ends a running recording and lets a save finish.
class HistoryFiles final : public HistoryFilesApi {
  public:
    HistoryFiles(RunContext& args, graph_handler& graph, HistoryLog log,
                 std::function<double()> blend);
    ~HistoryFiles() override;
    HistoryFiles(const HistoryFiles&) = delete;
    HistoryFiles& operator=(const HistoryFiles&) = delete;

    bool saveHistory() override;
    bool saveRunning() const override { return saver_.running(); }
    bool autoRecording() const override { return recorder_.recording(); }

    HistoryFileSettings settings() const override;
    void setFolder(const std::string& folder) override;
    void setBothChannels(bool both) override;
    void setAutoRecord(bool on) override;
    void setThresholdDb(double db) override;
    void setHangSeconds(double seconds) override;
    void setPrerollSeconds(double seconds) override;

    // Ends a running recording and waits for a save (the program's quit; the destructor too).
    void finish();

    HistorySaver& saver() { return saver_; }
    SquelchRecorder& recorder() { return recorder_; }

  private:
    void change(const std::function<void(HistoryFileSettings&)>& edit);

    RunContext& args_;
    graph_handler& graph_;
    std::function<double()> blend_;
    mutable std::mutex settingsLock_;
    HistoryFileSettings settings_;
    HistorySaver saver_;
    SquelchRecorder recorder_;
};

}  // namespace hush
