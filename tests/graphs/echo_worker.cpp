// The echo worker: what the graph handler starts in a worker's place in the tests, built into
// this test program only (the shipped program knows just the two real roles). When the program is
// started with a worker role in its environment it answers every input in order, so that a test
// can see what arrived, and ends without running any test:
//   command t            -> report "cmd t"
//   command "image W H"  -> an image W x H (pattern x, y, x^y) on both outputs, then "cmd image W
//   H" command "done"       -> report "cmd done", then it ends pair (f, o)          -> image 400 x
//   2, each pixel the 24-bit fixed-point form of one sample event                -> image 1 x 1
//   with the bytes "EVT" sample (ty, n, v)    -> report "sample ty n v" (v with 17 significant
//   digits)
// Images go to fromWaterfallQ, statistics outputs to fromStatsQ, whichever worker slot it runs in.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/graphs/worker_channel.h"

namespace hush {
namespace {

std::string fixed17(double v) {
    char buf[40];
    std::snprintf(buf, sizeof(buf), "%.17g", v);
    return buf;
}

// 24-bit fixed point of a sample in [-1, 1): exact for samples on a 2^-23 grid.
void putSamplePixel(std::vector<std::uint8_t>& rgb, double sample) {
    const auto v =
        static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(sample * 8388608.0))) &
        0xffffffu;
    rgb.push_back(static_cast<std::uint8_t>(v >> 16));
    rgb.push_back(static_cast<std::uint8_t>(v >> 8));
    rgb.push_back(static_cast<std::uint8_t>(v));
}

RgbImage patternImage(int w, int h) {
    RgbImage img{w, h, {}};
    img.rgb.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            img.rgb.push_back(static_cast<std::uint8_t>(x));
            img.rgb.push_back(static_cast<std::uint8_t>(y));
            img.rgb.push_back(static_cast<std::uint8_t>(x ^ y));
        }
    }
    return img;
}

int runEchoWorker(WorkerEndpoint& ep) {
    auto report = [&](std::string text) {
        StatsOutput out;
        out.report = std::move(text);
        ep.putStatsOutput(out);
    };
    while (true) {
        ep.wait(0.1);
        // Commands first, then inputs, then the event: the same order in which the program's
        // feeder writes them in one pass.
        while (auto cmd = ep.getCommand()) {
            int w = 0, h = 0;
            if (std::sscanf(cmd->c_str(), "image %d %d", &w, &h) == 2 && w > 0 && h > 0 &&
                w <= 4096 && h <= 4096) {
                RgbImage img = patternImage(w, h);
                ep.putImage(img);
                StatsOutput out;
                out.image = std::move(img);
                ep.putStatsOutput(out);
            }
            report("cmd " + *cmd);
            if (*cmd == "done") return 0;
        }
        while (auto pair = ep.getPair()) {
            RgbImage img{static_cast<int>(kFrameSize), 2, {}};
            img.rgb.reserve(kFrameSize * 2 * 3);
            for (double s : *pair->filtered) putSamplePixel(img.rgb, s);
            for (double s : *pair->original) putSamplePixel(img.rgb, s);
            ep.putImage(img);
        }
        while (auto s = ep.getSample()) {
            report("sample " + std::string(s->typeText()) + " " + std::string(s->nameText()) + " " +
                   fixed17(s->value));
        }
        if (ep.eventIsSet()) {
            ep.clearEvent();
            ep.putImage(RgbImage{1, 1, {'E', 'V', 'T'}});
        }
    }
}

// Runs before main: a start as a worker never reaches the tests.
[[maybe_unused]] const bool kRanAsEchoWorker = [] {
    const char* fdText = std::getenv(kWorkerFdEnv);
    if (std::getenv(kWorkerRoleEnv) == nullptr || fdText == nullptr) return false;
    WorkerEndpoint ep(std::atoi(fdText));
    std::exit(runEchoWorker(ep));
}();

}  // namespace
}  // namespace hush
