#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/config.h"
#include "app/graphs/graph_handler.h"
#include "app/graphs/history_files.h"
#include "app/graphs/history_saver.h"
#include "app/graphs/history_wav.h"
#include "app/graphs/squelch_recorder.h"
#include "tests/support/temp_dir.h"

namespace hush {
namespace {

namespace fs = std::filesystem;

constexpr double kToneAmplitude = 0.5;  // about -9 dBFS RMS
constexpr double kFilteredShare = 0.5;  // the stand-in filter halves the tone

// A 1 kHz tone, continuous across frames; the filtered frame is the tone at half level, so the
// blend and the two channels are told apart.
FramePair toneFrame(long frameIndex, double amplitude = kToneAmplitude) {
    auto original = std::make_shared<SharedFrame>();
    auto filtered = std::make_shared<SharedFrame>();
    for (std::size_t i = 0; i < kFrameSize; ++i) {
        const double n = static_cast<double>(frameIndex) * kFrameSize + static_cast<double>(i);
        (*original)[i] = amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * n / kSampleRate);
        (*filtered)[i] = kFilteredShare * (*original)[i];
    }
    return {filtered, original};
}

FramePair silentFrame() {
    return {std::make_shared<const SharedFrame>(), std::make_shared<const SharedFrame>()};
}

struct WavData {
    int rate = 0;
    int channels = 0;
    std::vector<short> samples;  // interleaved
    std::size_t frames() const { return channels ? samples.size() / channels : 0; }
};

WavData readWav(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    WavData out;
    if (f == nullptr) return out;
    out.rate = info.samplerate;
    out.channels = info.channels;
    out.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_read_short(f, out.samples.data(), static_cast<sf_count_t>(out.samples.size()));
    sf_close(f);
    return out;
}

std::vector<fs::path> filesIn(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

using testing::TempDir;

// The log lines the components give, collected for the test; waits for one that contains a text.
class LogLines {
  public:
    HistoryLog sink() {
        return [this](const std::string& text, bool forUser) {
            std::lock_guard<std::mutex> g(lock_);
            lines_.push_back({text, forUser});
            changed_.notify_all();
        };
    }
    bool waitFor(const std::string& part, double seconds = 10.0) {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, std::chrono::duration<double>(seconds),
                                 [&] { return findLocked(part) >= 0; });
    }
    std::string all() {
        std::lock_guard<std::mutex> g(lock_);
        std::string s;
        for (const auto& l : lines_) s += l.first + (l.second ? " [user]\n" : "\n");
        return s;
    }
    int count(const std::string& part) {
        std::lock_guard<std::mutex> g(lock_);
        int n = 0;
        for (const auto& l : lines_) n += l.first.find(part) != std::string::npos;
        return n;
    }

  private:
    int findLocked(const std::string& part) const {
        for (std::size_t i = 0; i < lines_.size(); ++i)
            if (lines_[i].first.find(part) != std::string::npos) return static_cast<int>(i);
        return -1;
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, bool>> lines_;
};

// --- saving -----------------------------------------------------------------------------------------

TEST(SaveRange, TakesTheReceivedPartOrTheReplayPoint) {
    struct Case {
        const char* what;
        std::uint64_t added;
        int playing;
        int first;
    } cases[] = {
        {"nothing received", 0, 5500, 5500},
        {"live, 10 s received", 200, 5500, 5300},
        {"live, history full", 9000, 5500, 0},
        {"replay 5 s back", 9000, 5400, 5400},
        {"replay reaching into the start's silence", 200, 100, 5300},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(saveStartIndex(5500, c.added, c.playing), c.first) << c.what;
    }
}

class HistoryFilesTest : public ::testing::Test {
  protected:
    void feed(long frames, bool tone) {
        for (long i = 0; i < frames; ++i, ++frameNo) {
            const FramePair p = tone ? toneFrame(frameNo) : silentFrame();
            graph.add_audio_frame(p.filtered, p.original);
        }
    }
    RunContext args;
    graph_handler graph{args};
    TempDir dir;
    LogLines log;
    long frameNo = 0;
};

// Live, the file holds every received frame (not the silence the history starts with) as heard:
// the blend at the given setting, sample for sample.
TEST_F(HistoryFilesTest, SaveLiveWritesTheReceivedAudioAsHeard) {
    feed(200, true);  // 10 s
    HistorySaver saver(graph, log.sink());
    const double blend = 0.3;
    ASSERT_TRUE(saver.save({dir.path.string(), false, blend}));
    ASSERT_TRUE(log.waitFor("saved ")) << log.all();
    saver.wait();
    const auto files = filesIn(dir.path);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename().string().rfind("hushline-", 0), 0u);
    EXPECT_NE(log.all().find("saved 10.0 s to " + files[0].string()), std::string::npos)
        << log.all();
    const WavData w = readWav(files[0]);
    EXPECT_EQ(w.rate, 8000);
    ASSERT_EQ(w.channels, 1);
    ASSERT_EQ(w.frames(), 200 * kFrameSize);
    for (long f : {0L, 57L, 199L}) {
        const FramePair p = toneFrame(f);
        for (std::size_t i = 0; i < kFrameSize; i += 37) {
            const double heard = blend * (*p.filtered)[i] + (1 - blend) * (*p.original)[i];
            ASSERT_EQ(w.samples[f * kFrameSize + i], toInt16(heard, kSampleScale)) << f << " " << i;
        }
    }
}

// During a replay started 5 s back the file holds the 5 s from the replay point; with both
// channels the left is the original and the right the filtered audio.
TEST_F(HistoryFilesTest, SaveDuringReplayTakesFromTheReplayPointInBothChannels) {
    feed(400, true);
    graph.set_time_shift_relative(-5.0);
    HistorySaver saver(graph, log.sink());
    ASSERT_TRUE(saver.save({dir.path.string(), true, 0.5}));
    ASSERT_TRUE(log.waitFor("saved 5.0 s")) << log.all();
    saver.wait();
    const auto files = filesIn(dir.path);
    ASSERT_EQ(files.size(), 1u);
    const WavData w = readWav(files[0]);
    ASSERT_EQ(w.channels, 2);
    ASSERT_EQ(w.frames(), 100 * kFrameSize);
    const FramePair first = toneFrame(300);  // 5 s before the newest of 400 frames
    for (std::size_t i = 0; i < kFrameSize; i += 13) {
        ASSERT_EQ(w.samples[2 * i], toInt16((*first.original)[i], kSampleScale));
        ASSERT_EQ(w.samples[2 * i + 1], toInt16((*first.filtered)[i], kSampleScale));
    }
}

// Nothing received: refused with a message, no file. A second save while one runs: refused, not
// queued. Two saves in the same second: two files, none replaced.
TEST_F(HistoryFilesTest, SaveRefusalsAndNoFileIsReplaced) {
    HistorySaver saver(graph, log.sink());
    EXPECT_FALSE(saver.save({dir.path.string(), false, 0.5}));
    EXPECT_EQ(log.count("nothing received"), 1) << log.all();

    feed(40, true);
    // The writer reports its result before it counts as finished; holding it there keeps the
    // save running for as long as the test likes.
    std::mutex hold;
    std::unique_lock<std::mutex> held(hold);
    HistorySaver slow(graph, [&](const std::string& text, bool user) {
        log.sink()(text, user);
        if (text.rfind("saved", 0) == 0) std::lock_guard<std::mutex> g(hold);
    });
    ASSERT_TRUE(slow.save({dir.path.string(), false, 0.5}));
    ASSERT_TRUE(log.waitFor("saved 2.0 s"));
    EXPECT_TRUE(slow.running());
    EXPECT_FALSE(slow.save({dir.path.string(), false, 0.5}));
    EXPECT_EQ(log.count("a save is already running"), 1) << log.all();
    held.unlock();
    slow.wait();
    ASSERT_TRUE(slow.save({dir.path.string(), false, 0.5}));
    slow.wait();
    const auto files = filesIn(dir.path);
    ASSERT_EQ(files.size(), 2u) << log.all();
    EXPECT_EQ(log.count("saved 2.0 s"), 2);
}

// A missing folder or one that is a file: a clear message, no file anywhere, the history as it
// was.
TEST_F(HistoryFilesTest, SaveIntoAnUnusableFolderFailsClearly) {
    feed(40, true);
    const FramePtr newestFiltered = graph.filteredSignalHistoryList[5499];
    const FramePtr newestOriginal = graph.originalSignalHistoryList[5499];
    const fs::path notAFolder = dir.path / "plain";
    std::ofstream(notAFolder) << "x";
    HistorySaver saver(graph, log.sink());
    for (const fs::path& folder : {dir.path / "missing", notAFolder}) {
        ASSERT_TRUE(saver.save({folder.string(), false, 0.5}));
        saver.wait();
    }
    EXPECT_EQ(log.count("save failed: cannot create a file in " + (dir.path / "missing").string() +
                        ": No such file or directory"),
              1)
        << log.all();
    EXPECT_EQ(log.count("save failed: cannot create a file in " + notAFolder.string() +
                        ": Not a directory"),
              1)
        << log.all();
    EXPECT_EQ(filesIn(dir.path).size(), 1u);  // only the plain file
    EXPECT_EQ(graph.framesAdded, 40u);
    EXPECT_EQ(graph.filteredSignalHistoryList[5499], newestFiltered);
    EXPECT_EQ(graph.originalSignalHistoryList[5499], newestOriginal);
    EXPECT_NE(newestOriginal, graph.zeroFrame);
}

// Runs `body` in a child process whose files may not grow beyond `limitBytes` (the disk is "full"
// there); returns the child's exit status.
int withFileSizeLimit(rlim_t limitBytes, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);  // as the program does: the write fails with EFBIG
        rlimit lim{limitBytes, limitBytes};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// The disk fills during a save: a clear message, no partial file under any name.
TEST_F(HistoryFilesTest, SaveOnAFullDiskLeavesNoFile) {
    feed(200, true);  // 10 s: 160 kB, beyond the limit
    const fs::path report = dir.path / "report.txt";
    const fs::path out = dir.path / "out";
    fs::create_directory(out);
    const int status = withFileSizeLimit(50'000, [&] {
        std::vector<FramePair> frames;
        for (int i = 5300; i < 5500; ++i)
            frames.push_back(
                {graph.filteredSignalHistoryList[i], graph.originalSignalHistoryList[i]});
        const SaveOutcome r = writeHistoryFile(frames, {out.string(), false, 0.5}, 0);
        std::ofstream(report) << r.error;
        return r.ok ? 1 : 0;
    });
    EXPECT_EQ(status, 0);
    std::ifstream in(report);
    const std::string error((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(error.find("could not write"), std::string::npos) << error;
    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
    EXPECT_TRUE(filesIn(out).empty());
}

// Quitting while a save runs: the save completes; nothing half-written stays.
TEST_F(HistoryFilesTest, QuitDuringASaveFinishesTheFile) {
    feed(5500, true);
    {
        HistorySaver saver(graph, log.sink());
        ASSERT_TRUE(saver.save({dir.path.string(), true, 0.5}));
    }  // destroyed at once, as at quit
    const auto files = filesIn(dir.path);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(readWav(files[0]).frames(), 5500 * kFrameSize);
    EXPECT_EQ(log.count("saved 275.0 s"), 1) << log.all();
}

// --- the squelch recorder ---------------------------------------------------------------------------

TEST(SquelchDetector, StartsOnTwoLoudFramesAndStopsAfterTheHang) {
    using S = SquelchDetector::Step;
    const double loud = 1e-3;   // -30 dB
    const double quiet = 1e-4;  // -40 dB
    const double edge = std::pow(10.0, -35.0 / 10.0);
    struct Case {
        const char* what;
        std::vector<double> levels;
        std::vector<S> steps;
    } cases[] = {
        {"one loud frame is not a signal",
         {loud, quiet, loud, quiet},
         {S::quiet, S::quiet, S::quiet, S::quiet}},
        {"at the threshold counts", {edge, edge}, {S::quiet, S::start}},
        {"hang of 3 ends on the third quiet frame",
         {loud, loud, quiet, quiet, quiet, quiet},
         {S::quiet, S::start, S::record, S::record, S::stop, S::quiet}},
        {"a loud frame in the hang starts it again",
         {loud, loud, quiet, quiet, loud, quiet, quiet, quiet},
         {S::quiet, S::start, S::record, S::record, S::record, S::record, S::record, S::stop}},
    };
    for (const auto& c : cases) {
        SquelchDetector d;
        d.configure(-35.0, 3);
        std::vector<S> got;
        for (double l : c.levels) got.push_back(d.feed(l));
        EXPECT_EQ(got, c.steps) << c.what;
    }
}

class SquelchTest : public HistoryFilesTest {
  protected:
    std::unique_ptr<SquelchRecorder> makeRecorder(HistoryLog sink = nullptr) {
        auto r = std::make_unique<SquelchRecorder>(
            graph, sink ? sink : log.sink(),
            [this] {
                HistoryFileSettings s;
                s.folder = dir.path.string();
                s.bothChannels = both;
                return s;
            },
            [] { return 0.5; });
        r->configure(true, -35.0, 2.0, 1.0);
        graph.onFrameAdded = [rec = r.get()] { rec->frameAdded(); };
        return r;
    }
    // Frames in the file before the tone begins, and the tone's frames.
    static std::pair<std::size_t, std::size_t> leadingSilence(const WavData& w) {
        std::size_t i = 0;
        while (i < w.samples.size() && w.samples[i] == 0) ++i;
        return {i / kFrameSize, w.frames()};
    }
    bool both = false;
};

// 5 s silence, 3 s tone, 6 s silence, 3 s tone, 6 s silence at -35 dB, hang 2 s, pre-roll 1 s:
// two files, each 1 + 3 + 2 s, beginning 1 s before the tone.
TEST_F(SquelchTest, TwoSignalsGiveTwoFilesWithPrerollAndHang) {
    auto recorder = makeRecorder();
    feed(100, false);
    feed(60, true);
    feed(120, false);
    feed(60, true);
    feed(120, false);
    recorder->finish();
    graph.onFrameAdded = nullptr;
    const auto files = filesIn(dir.path);
    ASSERT_EQ(files.size(), 2u) << log.all();
    for (const auto& f : files) {
        EXPECT_EQ(f.filename().string().rfind("hushline-auto-", 0), 0u) << f;
        const WavData w = readWav(f);
        EXPECT_NEAR(static_cast<double>(w.frames()) / kSampleRate, 6.0, 0.3) << f;
        const std::size_t lead = leadingSilence(w).first;
        EXPECT_NEAR(static_cast<double>(lead) * kFrameTime, 1.0, 0.1) << f;
    }
    EXPECT_EQ(log.count("auto record: started "), 2) << log.all();
    EXPECT_EQ(log.count("saved 6.0 s to "), 2) << log.all();
}

// Quitting in the middle of a recording ends the file with a header that holds its length.
TEST_F(SquelchTest, QuitDuringARecordingLeavesAValidFile) {
    both = true;
    auto recorder = makeRecorder();
    feed(100, false);
    feed(50, true);
    EXPECT_TRUE(log.waitFor("auto record: started"));
    recorder->finish();
    graph.onFrameAdded = nullptr;
    EXPECT_FALSE(recorder->recording());
    const auto files = filesIn(dir.path);
    ASSERT_EQ(files.size(), 1u);
    const WavData w = readWav(files[0]);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.frames(), (20 + 50) * kFrameSize);
    EXPECT_EQ(log.count("saved 3.5 s to " + files[0].string()), 1) << log.all();
}

// While the writer cannot keep up the queue stops at its bound: the recording ends there with
// what was written, the network side never waits, and the next signal is recorded again.
TEST_F(SquelchTest, AFullQueueEndsTheRecordingAndTheNextSignalRecords) {
    std::mutex hold;
    std::unique_lock<std::mutex> held(hold);
    auto recorder = makeRecorder([&](const std::string& text, bool user) {
        log.sink()(text, user);
        if (text.find("started") != std::string::npos) std::lock_guard<std::mutex> g(hold);
    });
    feed(30, false);
    feed(SquelchRecorder::kQueueFrames + 100, true);  // the writer is held after "started"
    held.unlock();
    // Frames go on coming, one every few milliseconds, until the end has reached the writer.
    for (int i = 0; i < 2000 && log.count("saved ") == 0; ++i) {
        feed(1, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(log.count("saved "), 1) << log.all();
    feed(60, false);
    feed(40, true);
    feed(60, false);
    recorder->finish();
    graph.onFrameAdded = nullptr;
    const auto files = filesIn(dir.path);
    ASSERT_EQ(files.size(), 2u) << log.all();
    // Both start within the same second: the second file is the one with "-2" in its name.
    const bool secondFirst = files[0].string().find("-2.wav") != std::string::npos;
    const WavData first = readWav(files[secondFirst ? 1 : 0]);
    EXPECT_LE(first.frames(), SquelchRecorder::kQueueFrames * kFrameSize);
    EXPECT_GE(first.frames(), (SquelchRecorder::kQueueFrames - 2) * kFrameSize);
    EXPECT_NEAR(static_cast<double>(readWav(files[secondFirst ? 0 : 1]).frames()) / kSampleRate,
                1 + 2 + 2, 0.3);
}

// The disk fills during a recording: a clear message, a valid file with what fitted, and the
// recorder goes on to the next signal.
TEST_F(SquelchTest, AFullDiskEndsTheRecordingWithAValidFile) {
    const fs::path report = dir.path / "report.txt";
    const fs::path out = dir.path / "out";
    fs::create_directory(out);
    const int status = withFileSizeLimit(64'000, [&] {
        LogLines childLog;
        SquelchRecorder r(
            graph, childLog.sink(),
            [&] {
                HistoryFileSettings s;
                s.folder = out.string();
                return s;
            },
            [] { return 0.5; });
        r.configure(true, -35.0, 2.0, 1.0);
        graph.onFrameAdded = [&r] { r.frameAdded(); };
        feed(40, false);
        feed(200, true);  // 10 s: 160 kB, beyond the limit
        childLog.waitFor("recording ended", 5.0);
        r.finish();
        graph.onFrameAdded = nullptr;
        std::ofstream(report) << childLog.all();
        return 0;
    });
    EXPECT_EQ(status, 0);
    std::ifstream in(report);
    const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(lines.find("auto record: recording ended: could not write"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("File too large"), std::string::npos) << lines;
    const auto files = filesIn(out);
    ASSERT_EQ(files.size(), 1u) << lines;
    const WavData w = readWav(files[0]);
    EXPECT_EQ(w.rate, 8000);
    EXPECT_GT(w.frames(), 20'000u);
    EXPECT_LE(w.frames() * 2, 64'000u);
    EXPECT_EQ(std::filesystem::file_size(files[0]), 44 + w.frames() * 2);
}

// The settings: clamped to their ranges, kept in the configuration.
TEST(HistoryFileSettings, ClampedAndKeptInTheConfiguration) {
    HistoryFileSettings s;
    s.prerollSeconds = 30;
    s.hangSeconds = 0;
    s.thresholdDb = 5;
    const HistoryFileSettings c = clampedSettings(s);
    EXPECT_EQ(c.prerollSeconds, 10.0);
    EXPECT_EQ(c.hangSeconds, kFrameTime);
    EXPECT_EQ(c.thresholdDb, 0.0);

    RunContext args;
    args.historyFileSettings.thresholdDb = -40;
    graph_handler graph{args};
    LogLines log;
    HistoryFiles files(args, graph, log.sink(), [] { return 0.5; });
    files.setBothChannels(true);
    files.setAutoRecord(true);
    files.setPrerollSeconds(12);
    EXPECT_EQ(args.confDict["save_channels"], "both");
    EXPECT_EQ(args.confDict["auto_record"], 1);
    EXPECT_EQ(args.confDict["auto_record_db"], -40.0);
    EXPECT_EQ(args.confDict["auto_record_preroll"], 10.0);
    HistoryFileSettings back;
    std::string error;
    ASSERT_TRUE(readHistoryFileSettings(args.confDict, back, error)) << error;
    EXPECT_TRUE(back.bothChannels);
    EXPECT_TRUE(back.autoRecord);
    EXPECT_EQ(back.prerollSeconds, 10.0);
}

}  // namespace
}  // namespace hush
