/*
 * Stands in for the history's file handling in interface tests. Commands are appended to one list
 * as text, in call order, and the setters also store their value, so a later settings() returns
 * what the interface chose.
 */
#pragma once

#include <string>
#include <vector>

#include "core/shared/history_files.h"

namespace hush::test {

// The history's files as the interface sees them, recording each call it gets; the states the
// interface polls are set by the test.
struct FakeHistoryFiles : HistoryFilesApi {
    bool saveHistory() override {
        calls.push_back("saveHistory");
        return acceptSave;
    }
    // The const getters leave no entry in calls, so polling does not disturb a test that compares
    // the list.
    bool saveRunning() const override { return running; }
    bool autoRecording() const override { return recording; }
    HistoryFileSettings settings() const override { return current; }
    void setFolder(const std::string& folder) override {
        calls.push_back("setFolder " + folder);
        current.folder = folder;
    }
    void setBothChannels(bool both) override {
        calls.push_back(std::string("setBothChannels ") + (both ? "1" : "0"));
        current.bothChannels = both;
    }
    void setAutoRecord(bool on) override {
        calls.push_back(std::string("setAutoRecord ") + (on ? "1" : "0"));
        current.autoRecord = on;
    }
    void setThresholdDb(double db) override {
        calls.push_back("setThresholdDb " + number(db));
        current.thresholdDb = db;
    }
    void setHangSeconds(double seconds) override {
        calls.push_back("setHangSeconds " + number(seconds));
        current.hangSeconds = seconds;
    }
    void setPrerollSeconds(double seconds) override {
        calls.push_back("setPrerollSeconds " + number(seconds));
        current.prerollSeconds = seconds;
    }

    // std::to_string writes six decimals: 1.5 gives "1.500000" and ends as "1.5", while 10 gives
    // "10.000000", then "10.", then "10". The decimal point stops the erase before a whole
    // number's own zeros.
    static std::string number(double v) {
        std::string s = std::to_string(v);
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') s.pop_back();
        return s;
    }

    std::vector<std::string> calls;
    HistoryFileSettings current;
    bool acceptSave = true;
    bool running = false;
    bool recording = false;
};

}  // namespace hush::test
