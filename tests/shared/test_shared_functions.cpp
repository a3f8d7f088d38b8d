#include "core/shared/shared_functions.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/shared/repeated_lines.h"
#include "core/shared/shared_sink.h"
#include "tests/support/save_config_fixture.h"

namespace hush {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> drain(FifoQueue<std::string>& q) {
    std::vector<std::string> out;
    std::string s;
    while (q.try_dequeue(s)) out.push_back(s);
    return out;
}

std::string valueText(auto value) {
    std::string s;
    appendLogValue(s, value);
    return s;
}

TEST(LogValueText, RealsReadBackInTheirShortestForm) {
    const std::pair<double, const char*> cases[] = {
        {2.5, "2.5"},
        {1.0, "1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1.5e-05, "1.5e-05"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {1e20, "1e+20"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {123456.789, "123456.789"},
        {-42.0, "-42.0"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
        {2.5e-100, "2.5e-100"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "nan"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(valueText(value), text) << text;
    EXPECT_EQ(valueText(0.5f), "0.5");
    EXPECT_EQ(valueText(0.1f), "0.1");  // the float's own shortest form, not the widened double's
}

TEST(LogValueText, WholeNumbersFlagsAndBytes) {
    EXPECT_EQ(valueText(0), "0");
    EXPECT_EQ(valueText(-17), "-17");
    EXPECT_EQ(valueText(std::numeric_limits<long long>::min()), "-9223372036854775808");
    EXPECT_EQ(valueText(std::numeric_limits<unsigned long long>::max()), "18446744073709551615");
    EXPECT_EQ(valueText(std::size_t{7}), "7");
    EXPECT_EQ(valueText(true), "True");
    EXPECT_EQ(valueText(false), "False");
    EXPECT_EQ(valueText(std::string("plain text: ok")), "plain text: ok");
    // Control and stray bytes are escaped so a log line stays one readable line; valid UTF-8
    // stays as it is.
    EXPECT_EQ(valueText(std::string("a\x01z\n\t\r\x7f", 7)), "a\\x01z\\n\\t\\r\\x7f");
    EXPECT_EQ(valueText(std::string("\0x", 2)), "\\x00x");
    EXPECT_EQ(valueText(std::string("caf\xc3\xa9")), "caf\xc3\xa9");
    EXPECT_EQ(valueText(std::string("\xff\xc3")), "\\xff\\xc3");
    EXPECT_EQ(valueText(std::string("\xed\xa0\x80")), "\\xed\\xa0\\x80");  // a surrogate
    EXPECT_EQ(valueText(static_cast<const char*>(nullptr)), "None");
}

TEST(LogValueText, OutsideInputIsCutToAShortEscapedPrefixWithItsLength) {
    const std::string junk(60000, '\x01');
    const std::pair<std::string, std::string> cases[] = {
        {"short text", "short text"},
        {std::string(64, 'a'), std::string(64, 'a')},  // exactly the prefix: not cut
        {std::string(65, 'a'), std::string(64, 'a') + "… (65 bytes)"},
        {junk,
         [] {
             std::string s;
             for (int i = 0; i < 64; ++i) s += "\\x01";
             return s + "… (60000 bytes)";
         }()},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(valueText(OutsideInput{bytes}), text) << bytes.size();
    }
}

TEST(RepeatedLinesTest, AFloodIsCountedAndSummarisedOnceASecond) {
    RepeatedLines r;
    const LogOpts opts;
    std::size_t passed = 0;
    std::vector<std::string> summaries;
    auto feed = [&](std::string_view key, const std::string& text, double t) {
        auto a = r.admit(opts, key, text, t);
        for (auto& l : a.summaries) summaries.push_back(l.text);
        if (a.pass) ++passed;
    };

    // 1000 lines of one kind within the first second: a burst passes, the rest is counted
    for (int i = 0; i < 1000; ++i) feed("junk: …", "junk: " + std::to_string(i), i * 0.0009);
    EXPECT_EQ(passed, RepeatedLines::kBurst);
    EXPECT_TRUE(summaries.empty());

    // the flood goes on: its next second gives the first one's summary and nothing else
    for (int i = 0; i < 1000; ++i) feed("junk: …", "junk: x", 1.0 + i * 0.0009);
    EXPECT_EQ(passed, RepeatedLines::kBurst);
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0], "junk: 999 … repeated 990 times");

    // it stops: the first flush after its second has ended says how many that second held
    EXPECT_TRUE(r.flush(1.95).empty());
    auto last = r.flush(2.0);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].text, "junk: x … repeated 1000 times");
    // a quiet second later the kind is forgotten: a new line passes at once
    EXPECT_TRUE(r.flush(3.1).empty());
    EXPECT_TRUE(r.admit(opts, "junk: …", "junk: again", 3.2).pass);

    // kinds count apart, and numbers do not make a new kind
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(r.admit(opts, "lost frame " + std::to_string(i), "x", 10.0).pass,
                  i < static_cast<int>(RepeatedLines::kBurst));
    }
    EXPECT_TRUE(r.admit(opts, "another line", "another line", 10.0).pass);
}

class SharedFunctionsTest : public ::testing::Test {
  protected:
    RunContext args;
    shared_functions shared{args};
};

TEST_F(SharedFunctionsTest, LineIsLocalTimeWithMicrosecondsThenTheValues) {
    shared.uLog("a", 1, 2.5);
    shared.uLog();
    shared.uLog("", "x");
    shared.uLog("x", "");
    const auto lines = drain(shared.logMessageQ);
    ASSERT_EQ(lines.size(), 4u);
    const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} )");
    for (const auto& line : lines) EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    EXPECT_EQ(lines[0].substr(27), "a 1 2.5");
    EXPECT_EQ(lines[1].size(), 27u);  // the time stamp and one space
    EXPECT_EQ(lines[2].substr(27), "x");
    EXPECT_EQ(lines[3].substr(27), "x ");

    // The stamp is the local time now.
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char day[16];
    std::strftime(day, sizeof(day), "%Y-%m-%d", &tm);
    EXPECT_EQ(lines[0].substr(0, 10), day);
}

// A text of any length (a server's 200 kB description) makes a line of bounded length, cut at a
// character boundary and marked with the whole length.
TEST_F(SharedFunctionsTest, ALongTextIsCutToTheLineMaximumAndMarked) {
    const std::string fits = std::string(kMaxLogTextBytes - 2, 'a') + "é";  // "é" is two bytes
    EXPECT_EQ(cutLogText(fits), fits);
    const std::string kept(kMaxLogTextBytes - 1, 'a');
    std::string text = kept + "é";
    text.resize(200'000, 'b');  // the cut falls inside the "é"
    EXPECT_EQ(cutLogText(text), kept + "… (200000 bytes)");
    shared.uLog(LogOpts{.forUser = true}, text);
    const auto lines = drain(shared.logMessageQ);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(27), kept + "… (200000 bytes)");
    EXPECT_EQ(drain(shared.displayMessageQ), lines);
}

TEST_F(SharedFunctionsTest, FlagsChooseTheQueues) {
    shared.uLog("default");
    shared.uLog(LogOpts{.forUser = true}, "both");
    shared.uLog(LogOpts{.forUser = true, .forConsole = false}, "user only");
    shared.uLog(LogOpts{.forConsole = false}, "nowhere");
    auto log = drain(shared.logMessageQ);
    auto display = drain(shared.displayMessageQ);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].substr(27), "default");
    EXPECT_EQ(log[1].substr(27), "both");
    ASSERT_EQ(display.size(), 2u);
    EXPECT_EQ(display[0].substr(27), "both");
    EXPECT_EQ(display[1].substr(27), "user only");
}

// Lines logged one after another from different threads come out in the order they were logged,
// in both queues: the log window and the message area show them in time order. (The numbers are
// spelt in letters: lines that differ only in their digits would count as one repeated line.)
TEST_F(SharedFunctionsTest, QueuesKeepTheOrderOfLinesFromManyThreads) {
    constexpr int kThreads = 3;
    constexpr int kLinesEach = 2000;
    auto spelt = [](int n) {
        std::string s = std::to_string(n);
        for (char& c : s) c = static_cast<char>('a' + (c - '0'));
        return s;
    };
    std::atomic<int> turn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int n = t; n < kThreads * kLinesEach; n += kThreads) {
                while (turn.load(std::memory_order_acquire) != n) std::this_thread::yield();
                shared.uLog(LogOpts{.forUser = true}, "line", spelt(n));
                turn.store(n + 1, std::memory_order_release);
            }
        });
    }
    // and a free-running producer at the same time, whose lines keep their own order
    std::thread free([&] {
        for (int n = 0; n < kLinesEach; ++n)
            shared.uLog(LogOpts{.forUser = true}, "free", spelt(n));
    });
    for (auto& t : threads) t.join();
    free.join();

    for (auto* q : {&shared.logMessageQ, &shared.displayMessageQ}) {
        int nextLine = 0;
        int nextFree = 0;
        int outOfOrder = 0;
        for (const std::string& l : drain(*q)) {
            const std::string text = l.substr(27);
            int& next = text.starts_with("free") ? nextFree : nextLine;
            if (text.substr(text.find(' ') + 1) != spelt(next)) ++outOfOrder;
            ++next;
        }
        EXPECT_EQ(outOfOrder, 0);
        EXPECT_EQ(nextLine, kThreads * kLinesEach);
        EXPECT_EQ(nextFree, kLinesEach);
    }
}

TEST_F(SharedFunctionsTest, ShutdownTestWaitsForReady) {
    // A component's stop flag, as the wiring's sink reports it.
    struct Sink : SharedSink {
        void sendToServers(const std::string&, bool) override {}
        bool componentDone() override { return done; }
        bool done = false;
    } sink;
    shared.sink = &sink;
    EXPECT_FALSE(shared.system_done());
    sink.done = true;
    EXPECT_FALSE(shared.system_done()) << "no loop may end while the system is being built";
    args.STATUS = RunStatus::ready;
    EXPECT_TRUE(shared.system_done());
    sink.done = false;
    EXPECT_FALSE(shared.system_done());
    shared.sink = nullptr;
}

// --- configuration file ---------------------------------------------------------------------

using SaveConfigTest = testing::SaveConfigFixture;

TEST_F(SaveConfigTest, WritesKeyOrderWithTheFileSeparators) {
    args.confDict = ConfigDict::parse(
        R"({"zeta": 1, "username": "W1AW", "hash": "$2b$12$abc", "nested": {"b": [1, 2.5, true, null], "a": {}},
            "note": "a, b: c", "name": "Ren\u00e9e \ud83d\udcfb", "empty": []})");
    shared.save_config(args.confDict);
    EXPECT_EQ(
        fileText(),
        R"({"zeta": 1, "username": "W1AW", "hash": "$2b$12$abc", "nested": {"b": [1, 2.5, true, null], "a": {}}, )"
        R"("note": "a, b: c", "name": "Ren\u00e9e \ud83d\udcfb", "empty": []})");
    EXPECT_EQ(ConfigDict::parse(fileText()), args.confDict);
}

TEST_F(SaveConfigTest, ReplacesTheFileOwnerOnlyAndLeavesNoTemporaryFile) {
    {
        std::ofstream old(shared.configFileName);
        old << R"({"username": "old", "a much longer old content that must not survive": 1})";
    }
    ::chmod(shared.configFileName.c_str(), 0644);
    args.confDict = ConfigDict{{"username", "new"}};
    shared.save_config(args.confDict);
    EXPECT_EQ(fileText(), R"({"username": "new"})");
    struct stat st {};
    ASSERT_EQ(::stat(shared.configFileName.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    EXPECT_TRUE(drain(shared.logMessageQ).empty());
}

TEST_F(SaveConfigTest, FailureIsLoggedAndTheCallerGoesOn) {
    args.confDict = ConfigDict{{"username", "x"}};
    // A folder that does not exist, and a name taken by a folder: neither can take the file.
    for (const fs::path& target : {dir / "missing" / "hushline.cfg", dir / "taken"}) {
        fs::create_directories(dir / "taken");
        shared.configFileName = target.string();
        shared.save_config(args.confDict);
        const auto lines = drain(shared.logMessageQ);
        ASSERT_EQ(lines.size(), 1u) << target;
        EXPECT_TRUE(lines[0].substr(27).starts_with("error: could not save config file"))
            << lines[0];
        EXPECT_EQ(args.confDict, (ConfigDict{{"username", "x"}}));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
}

// A save that cannot be written is shown in the user's message area with the file's path and the
// reason, once for a run of failures and again after a save has worked in between.
TEST_F(SaveConfigTest, FailureIsShownToTheUserOncePerRunOfFailures) {
    args.confDict = ConfigDict{{"username", "x"}};
    const fs::path folder = dir / "gone";
    shared.configFileName = (folder / "hushline.cfg").string();
    const std::string shown = "error: could not save config file " + shared.configFileName +
                              ": No such file or directory";
    struct Step {
        bool folderThere;
        bool toldUser;
    };
    const Step steps[] = {{false, true}, {false, false}, {false, false},
                          {true, false}, {false, true},  {false, false}};
    int i = 0;
    for (const Step& step : steps) {
        if (step.folderThere)
            fs::create_directories(folder);
        else
            fs::remove_all(folder);
        shared.save_config(args.confDict);
        const auto user = drain(shared.displayMessageQ);
        const auto log = drain(shared.logMessageQ);
        ASSERT_EQ(user.size(), step.toldUser ? 1u : 0u) << "step " << i;
        if (step.toldUser) {
            EXPECT_EQ(user[0].substr(27), shown);
            EXPECT_EQ(log, user) << "the user's line is in the log too";
        } else {
            EXPECT_EQ(log.size(), step.folderThere ? 0u : 1u) << "step " << i;
        }
        ++i;
    }
}

// A full disk: the write itself fails (a file size limit stands in for the full disk, in a child
// so the limit stays there) and the reason says so.
TEST_F(SaveConfigTest, AWriteThatFailsNamesTheReason) {
    std::string reason;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {
            .rlim_cur = 4, .rlim_max = 4
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const bool ok = writeFileReplacing(shared.configFileName, "{\"username\": \"x\"}", &reason);
        ::_exit(!ok && reason == "File too large" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(shared.configFileName));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0)
        << "no temporary file is left behind";
}

}  // namespace
}  // namespace hush
