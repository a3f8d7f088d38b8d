#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/graphs/graph_handler.h"
#include "app/graphs/history_saver.h"
#include "app/graphs/history_wav.h"
#include "app/graphs/squelch_recorder.h"

namespace hush {
namespace {

namespace fs = std::filesystem;

FramePair noisePair(std::mt19937& gen, double level) {
    std::uniform_real_distribution<double> u(-level, level);
    auto f = std::make_shared<SharedFrame>();
    auto o = std::make_shared<SharedFrame>();
    for (std::size_t i = 0; i < kFrameSize; ++i) {
        (*o)[i] = u(gen);
        (*f)[i] = 0.5 * (*o)[i];
    }
    return {f, o};
}

// A history full of received audio, as after 275 s of streaming.
struct FullHistory {
    FullHistory() {
        std::mt19937 gen(7);
        for (int i = 0; i < graph.numFrames; ++i) {
            const FramePair p = noisePair(gen, 0.3);
            graph.add_audio_frame(p.filtered, p.original);
        }
    }
    RunContext args;
    graph_handler graph{args};
};

std::string scratchFolder() {
    std::string t = (fs::temp_directory_path() / "hushline-bench-XXXXXX").string();
    return ::mkdtemp(t.data());
}

// What the interface thread pays for "s": the 5500 frame pairs taken under the history's lock.
void BM_SaveTakeFrames(benchmark::State& state) {
    FullHistory h;
    for (auto _ : state) {
        std::vector<FramePair> frames;
        frames.reserve(5500);
        std::lock_guard<std::mutex> g(h.graph.lock);
        for (std::size_t i = 0; i < 5500; ++i) {
            frames.push_back(
                {h.graph.filteredSignalHistoryList[i], h.graph.originalSignalHistoryList[i]});
        }
        benchmark::DoNotOptimize(frames.data());
    }
}
BENCHMARK(BM_SaveTakeFrames)->Unit(benchmark::kMicrosecond);

// The worker's part: all 275 s to a WAV file (temporary name, fsync, rename); arg 1 = both
// channels, 0 = as heard.
void BM_SaveFullHistory(benchmark::State& state) {
    FullHistory h;
    std::vector<FramePair> frames;
    for (std::size_t i = 0; i < 5500; ++i)
        frames.push_back(
            {h.graph.filteredSignalHistoryList[i], h.graph.originalSignalHistoryList[i]});
    const std::string folder = scratchFolder();
    const SaveRequest request{folder, state.range(0) == 1, 0.5};
    for (auto _ : state) {
        const SaveOutcome r = writeHistoryFile(frames, request, 0);
        if (!r.ok) state.SkipWithError(r.error.c_str());
        state.PauseTiming();
        fs::remove(r.path);
        state.ResumeTiming();
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_SaveFullHistory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The squelch check of one frame as the network thread runs it, under the history's lock: a
// quiet frame (the usual case), and a frame of a running recording (handed to the writer,
// which writes to a scratch folder meanwhile).
void BM_SquelchCheck(benchmark::State& state) {
    const bool loud = state.range(0) == 1;
    FullHistory h;
    const std::string folder = scratchFolder();
    SquelchRecorder rec(
        h.graph, [](const std::string&, bool) {},
        [&] {
            HistoryFileSettings s;
            s.folder = folder;
            return s;
        },
        [] { return 0.5; });
    rec.configure(true, loud ? -60.0 : -5.0, 2.0, 1.0);
    for (auto _ : state) {
        std::lock_guard<std::mutex> g(h.graph.lock);
        rec.frameAdded();
    }
    rec.finish();
    fs::remove_all(folder);
}
BENCHMARK(BM_SquelchCheck)->Arg(0)->Unit(benchmark::kMicrosecond);
// Fewer frames than the writer's queue holds, so every one is handed over, none dropped.
BENCHMARK(BM_SquelchCheck)->Arg(1)->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace hush
