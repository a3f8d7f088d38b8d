/*
 * Stands in for the parts around the audio engine, so a test can script what the engine meets and
 * check what it did. Input comes from the test: frames through capture() and replay, and plain
 * fields such as clock and isOnline. The engine's calls are kept as records in vectors, in call
 * order. One mutex in the links fake guards clock reads, logs, captured, played and udp; its other
 * fields and the whole graph fake go without it.
 */
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/audio/audio_links.h"
#include "core/shared/graph_api.h"

namespace hush::testing {

// The other components as the engine sees them, recorded for the test to inspect.
class FakeLinks : public AudioLinks {
  public:
    struct Udp {
        ServerHandler* server;
        std::string message;
        bool alreadyEncoded;
    };
    struct Played {
        std::string sourceCode;
        long long frameNo;
        double timeCreated;
        double latency;
        Frame data;
    };
    struct Line {
        LogOpts opts;
        std::string text;
    };

    bool systemDone() override { return done; }
    double now() override {
        std::lock_guard g(m);
        return clock;
    }
    // The text is copied because a string_view may not outlive the call; the third argument is
    // dropped.
    void log(LogOpts opts, std::string_view text, std::string_view) override {
        std::lock_guard g(m);
        logs.push_back({opts, std::string(text)});
    }
    std::size_t capturedChunks() override {
        std::lock_guard g(m);
        return captured.size();
    }
    // Needs a queued chunk, since front() on an empty deque is undefined: capturedChunks() must be
    // above 0 first. Chunks leave in the order capture() added them.
    Frame getFrameFromSoundcard() override {
        std::lock_guard g(m);
        Frame f = captured.front();
        captured.pop_front();
        return f;
    }
    void sendFrameToSoundcard(std::string_view sourceCode, long long frameNo, double timeCreated,
                              double latency, const Frame& data) override {
        std::lock_guard g(m);
        played.push_back({std::string(sourceCode), frameNo, timeCreated, latency, data});
    }
    SoundcardControls soundcardControls() override { return controls; }
    bool online() override { return isOnline; }
    ServerHandler* onlineServer() override { return theOnlineServer; }
    void sendUdpMessage(ServerHandler* server, std::string_view message,
                        bool alreadyEncoded) override {
        std::lock_guard g(m);
        udp.push_back({server, std::string(message), alreadyEncoded});
    }
    // A server not yet in the map counts as down, and asking about it adds a false entry.
    bool tcpOnline(ServerHandler* server) override { return tcpUp[server]; }
    void enqueueTcpMessage(ServerHandler* server, std::string_view message,
                           bool alreadyEncoded) override {
        tcp.push_back({server, std::string(message), alreadyEncoded});
    }
    bool settingsWindowOpen() override { return settingsOpen; }
    void setFileOffset(double position) override { fileOffsets.push_back(position); }
    void popup(const std::string& text) override { popups.push_back(text); }
    void saveStop() override { ++saveStops; }

    void capture(const Frame& f) {
        std::lock_guard g(m);
        captured.push_back(f);
    }
    // Returns copies made under the lock, so a test can walk them while another thread logs.
    std::vector<std::string> logTexts() {
        std::lock_guard g(m);
        std::vector<std::string> out;
        for (const auto& l : logs) out.push_back(l.text);
        return out;
    }
    std::size_t udpCount() {
        std::lock_guard g(m);
        return udp.size();
    }

    // Not recursive: a test holding it to read played must not call logTexts() or udpCount().
    std::mutex m;
    std::atomic<bool> done{false};
    // Stands still until the test assigns a new value.
    double clock = 1'765'000'000.0;
    std::deque<Frame> captured;
    SoundcardControls controls;
    bool isOnline = true;
    ServerHandler* theOnlineServer = nullptr;
    std::map<ServerHandler*, bool> tcpUp;
    bool settingsOpen = false;

    std::vector<Line> logs;
    std::vector<Played> played;
    std::vector<Udp> udp;
    std::vector<Udp> tcp;
    std::vector<double> fileOffsets;
    std::vector<std::string> popups;
    int saveStops = 0;
};

// The time-shift history and worker channels, recorded.
class FakeGraph : public GraphHandlerApi {
  public:
    bool time_shift_active() override { return replaying; }
    void add_audio_frame(FramePtr filtered, FramePtr original) override {
        history.push_back({std::move(filtered), std::move(original)});
    }
    void set_time_shift(double) override {}
    void set_time_shift_relative(double) override {}
    NextFrame get_next_audio_frame() override {
        // An empty queue gives a default NextFrame at once instead of waiting.
        if (replay.empty()) return NextFrame{};
        NextFrame n = replay.front();
        replay.pop_front();
        return n;
    }
    void clear_time_shift() override {}
    double get_red_line_position() override { return 0.0; }
    void shutdown_graph() override {}

    // Takes every statistics sample put so far.
    std::vector<StatsSample> takeStats() {
        // Draining empties the inherited queue, so a second call returns just the samples put
        // since the first.
        std::vector<StatsSample> out;
        StatsSample s;
        while (toStatsQ.take(s)) out.push_back(s);
        return out;
    }
    static int count(const std::vector<StatsSample>& stats, std::string_view name) {
        int n = 0;
        for (const auto& s : stats) n += s.nameText() == name ? 1 : 0;
        return n;
    }

    bool replaying = false;
    std::vector<FramePair> history;
    std::deque<NextFrame> replay;
};

inline Frame constantFrame(double v) {
    Frame f;
    f.fill(v);
    return f;
}

inline Frame rampFrame(double start, double step) {
    Frame f;
    // Computed from the index, so rounding errors do not add up: rampFrame(1.0, 0.5) begins 1.0,
    // 1.5, 2.0.
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = start + step * static_cast<double>(i);
    return f;
}

}  // namespace hush::testing
