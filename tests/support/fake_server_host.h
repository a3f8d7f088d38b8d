#pragma once

// The host a server connection talks to, faked for the tests that drive connections themselves:
// the network tests with a clock the test moves, the tests against the reference server process
// with the real clock.

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/network/server_handler.h"

namespace hush::testing {

// A stand-in for the rest of the program around one or two connections: records what the
// connection logs, shows and saves, and keeps a clock that only moves when the test (or a sleep)
// moves it.
class FakeHost : public ServerHandlerHost {
  public:
    void log(LogOpts opts, const std::string& text) override {
        ServerHandler* route = nullptr;
        {
            std::lock_guard g(lock);
            logs.push_back(text);
            logOpts.push_back(opts);
            route = routeLogsTo;
        }
        // As uLog does for the online server.
        if (route && opts.forServer) route->enqueueTcpMessage("log     " + text);
    }
    bool systemDone() override { return done.load(); }
    double now() override { return clock.load(); }
    void sleepSeconds(double seconds) override {
        ++sleeps;
        clock.store(clock.load() + seconds);
    }
    void showMessage(const std::string& text) override {
        std::lock_guard g(lock);
        messages.push_back(text);
    }
    std::string savedHash() override {
        std::lock_guard g(lock);
        return hash;
    }
    void saveLogin(const std::string& user, const std::string& h) override {
        std::lock_guard g(lock);
        saves.emplace_back(user, h);
    }
    void sendProbe(ServerHandler&, const std::string& message) override {
        std::lock_guard g(lock);
        probes.emplace_back(clock.load(), message);
    }
    std::vector<ServerHandler*> servers() override {
        std::lock_guard g(lock);
        return serverList;
    }
    bool playMyFeed() override { return myFeed.load(); }
    bool claimLoggingServer(ServerHandler& s) override {
        ServerHandler* current = nullptr;
        return loggingServer.compare_exchange_strong(current, &s) || current == &s;
    }
    bool isLoggingServer(ServerHandler& s) override { return loggingServer.load() == &s; }
    bool claimPasswordSave() override { return !passwordSaved.exchange(true); }
    void mapClientId(const std::string& id, ServerHandler& s) override {
        std::lock_guard g(lock);
        clientIds[id] = &s;
    }
    void setLastSelection(double when) override { lastSelection.store(when); }
    std::string bandpassChoice() override { return get(bandpass); }
    std::string streamIdEntry() override { return get(streamId); }
    std::string username() override { return get(user); }
    std::string password() override { return get(pass); }
    void setLoginMessage(const std::string& text) override {
        std::lock_guard g(lock);
        loginMessage = text;
    }
    void showPopup(const std::string& text) override {
        std::lock_guard g(lock);
        popups.push_back(text);
    }

    std::string get(const std::string& field) {
        std::lock_guard g(lock);
        return field;
    }
    int countLogs(const std::string& text) {
        std::lock_guard g(lock);
        int n = 0;
        for (const auto& l : logs) n += l == text;
        return n;
    }
    int countLogsContaining(const std::string& part) {
        std::lock_guard g(lock);
        int n = 0;
        for (const auto& l : logs) n += l.find(part) != std::string::npos;
        return n;
    }

    std::mutex lock;
    std::vector<std::string> logs;
    std::vector<LogOpts> logOpts;
    std::vector<std::string> messages, popups;
    std::vector<std::pair<std::string, std::string>> saves;
    std::vector<std::pair<double, std::string>> probes;
    std::vector<ServerHandler*> serverList;
    std::map<std::string, ServerHandler*> clientIds;
    std::string hash, bandpass = "0", streamId, user, pass, loginMessage;
    ServerHandler* routeLogsTo = nullptr;
    std::atomic<bool> done{false}, myFeed{true}, passwordSaved{false};
    std::atomic<ServerHandler*> loggingServer{nullptr};
    std::atomic<double> clock{1000.0}, lastSelection{0.0};
    std::atomic<int> sleeps{0};
};

// The fake host with the real clock, so a connection's waits and probe cadence are real when it
// talks to the reference server process.
class RealClockHost : public FakeHost {
  public:
    double now() override {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count();
    }
    void sleepSeconds(double seconds) override {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
};

}  // namespace hush::testing
