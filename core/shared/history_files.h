#pragma once

#include <string>

namespace hush {

// How the history is kept in files: where, in which form, and when the squelch recorder runs.
// Filled from the configuration and the command line at start-up; changed by the settings
// window through HistoryFilesApi.
struct HistoryFileSettings {
    std::string folder;          // empty: the working folder, where the configuration lives
    bool bothChannels = false;   // false: one channel as heard; true: left original, right filtered
    bool autoRecord = false;     // record by itself while a signal is present
    double thresholdDb = -35.0;  // RMS level of the original audio, dBFS, that counts as a signal
    double hangSeconds = 2.0;    // quiet time that ends a recording
    double prerollSeconds = 1.0;  // audio kept from before the signal began
};

// Limits of the settings; values outside are clamped.
inline constexpr double kMaxPrerollSeconds = 10.0;
inline constexpr double kMaxHangSeconds = 60.0;
inline constexpr double kMinThresholdDb = -120.0;

// The history's files as the interface sees them (the history itself lives with the program).
// Every call returns at once and is safe from the interface thread; results reach the listener
// as log lines and messages in the message area.
class HistoryFilesApi {
  public:
    virtual ~HistoryFilesApi() = default;

    // The "s" key and the "save" button: saves the received history (during a replay, from the
    // replay point) to a new WAV file on a worker thread. False when refused at once (a save
    // runs, or nothing has been received); the reason is already shown.
    virtual bool saveHistory() = 0;
    virtual bool saveRunning() const = 0;
    // True while the squelch recorder writes a file (the main window's "rec" indicator).
    virtual bool autoRecording() const = 0;

    virtual HistoryFileSettings settings() const = 0;
    // Each applies at once and is kept in the configuration file.
    virtual void setFolder(const std::string& folder) = 0;
    virtual void setBothChannels(bool both) = 0;
    virtual void setAutoRecord(bool on) = 0;
    virtual void setThresholdDb(double db) = 0;
    virtual void setHangSeconds(double seconds) = 0;
    virtual void setPrerollSeconds(double seconds) = 0;
};

}  // namespace hush
