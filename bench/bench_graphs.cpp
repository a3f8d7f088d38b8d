#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/graphs/stats.h"
#include "app/graphs/stats_plot.h"
#include "app/graphs/waterfall.h"
#include "app/graphs/waterfall_plot.h"

namespace hush {
namespace {

std::vector<double> noiseSecond(unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-0.3, 0.3);
    std::vector<double> x(8000);
    for (double& v : x) v = u(gen);
    return x;
}

// One column: the spectra of one second of filtered and of original audio (2 x 30 transforms).
void BM_SpectrogramColumn(benchmark::State& state) {
    waterFallClass2 wf(8000, 275);
    const auto filtered = noiseSecond(1), original = noiseSecond(2);
    for (auto _ : state) {
        wf.addColumn(filtered, original);
        benchmark::DoNotOptimize(wf.filteredGraphBuffer.back()[100]);
    }
}
BENCHMARK(BM_SpectrogramColumn)->Unit(benchmark::kMicrosecond);

// One 800 x 400 waterfall image as the worker draws it: a new column in, the image scrolled.
void BM_WaterfallImage(benchmark::State& state) {
    waterFallClass2 wf(8000, 275);
    for (unsigned s = 0; s < 20; ++s) wf.addColumn(noiseSecond(s), noiseSecond(s + 100));
    // Columns to come, made beforehand: moving them in costs a copy of 2 kB.
    const std::vector<SpectrumColumn> fresh(wf.filteredGraphBuffer.end() - 20,
                                            wf.filteredGraphBuffer.end());
    auto matrix = wf.filteredGraphBuffer;
    WaterfallPlot plot(275, wf.vmin, wf.vmax);
    plot.renderNext(matrix, false);
    std::size_t next = 0;
    for (auto _ : state) {
        matrix.pop_front();
        matrix.push_back(fresh[next++ % fresh.size()]);
        const RgbImage& img = plot.renderNext(matrix, false);
        benchmark::DoNotOptimize(img.rgb.data());
    }
}
BENCHMARK(BM_WaterfallImage)->Unit(benchmark::kMillisecond);

// The same image drawn whole, as at the start and on a switch between filtered and original.
void BM_WaterfallImageWhole(benchmark::State& state) {
    waterFallClass2 wf(8000, 275);
    for (unsigned s = 0; s < 20; ++s) wf.addColumn(noiseSecond(s), noiseSecond(s + 100));
    WaterfallPlot plot(275, wf.vmin, wf.vmax);
    bool original = false;
    for (auto _ : state) {
        RgbImage img = plot.render(wf.shownMatrix(), original);
        benchmark::DoNotOptimize(img.rgb.data());
        original = !original;
    }
}
BENCHMARK(BM_WaterfallImageWhole)->Unit(benchmark::kMillisecond);

// One 800 x 400 statistics image: the 13 names of the catalogue, 90 points each.
void BM_StatsImage(benchmark::State& state) {
    const char* counts[] = {"very late packet count",
                            "corrupt udp packet",
                            "corrupt udp packet - from buffer",
                            "corrupt udp fragment",
                            "audio input level too high",
                            "audio output level too high",
                            "audio buffer exceeded count",
                            "out of order packet count",
                            "lost packet count"};
    const char* timed[] = {"time to process outbound audio", "time to process received audio",
                           "network and server latency", "delay including extra buffer"};
    StatsAggregator stats;
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(0.0, 0.2);
    for (int second = 0; second < 95; ++second) {
        for (const char* name : counts) stats.addSample("count", name, double(second % 3));
        for (const char* name : timed)
            for (int i = 0; i < 20; ++i) stats.addSample("regular", name, u(gen));
        stats.summarize();
    }
    StatsPlot plot;
    for (auto _ : state) {
        RgbImage img = plot.render(stats.valuesDict);
        benchmark::DoNotOptimize(img.rgb.data());
    }
}
BENCHMARK(BM_StatsImage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hush
