// Click probe for scripts/latency: one full-duplex PortAudio stream with the client's parameters
// (8000 Hz, mono, 16-bit, 400-frame buffers, the devices' default low latency). It plays a short
// click every CLICK_SPACING samples and finds each click again in what it records, so every delay
// is a difference of sample positions in one stream: no clock has to be lined up with another.
// Where the output and input go is chosen by the caller through PULSE_SINK and PULSE_SOURCE.
//
//   latency-probe CLICKS [high]   prints one line per click: "delay_samples N" (or "lost");
//                                 "high" opens the stream at the devices' default high latency
//   latency-probe bare SECONDS    the same stream, silent, for SECONDS: what the audio library
//                                 costs around a stream that does nothing (scripts/client-cost)
#include <sys/resource.h>

#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace {

constexpr double kRate = 8000.0;
constexpr unsigned long kChunk = 400;
constexpr long kFirstClick = 16000;   // let both directions settle first
constexpr long kClickSpacing = 8037;  // not a multiple of the chunk: the click's place in it varies
constexpr long kClickLength = 8;
constexpr std::int16_t kClickLevel = 16000;
constexpr int kThreshold = 3000;
constexpr int kMaxClicks = 64;

struct Probe {
    int clicks = 0;
    long outPos = 0;  // sample index of the next output sample
    long inPos = 0;   // sample index of the next input sample
    long delays[kMaxClicks] = {};
    std::atomic<int> found{0};
    int searching = 0;  // index of the click being looked for
    // callback start times, to see how evenly the device paces its callbacks
    static constexpr int kMaxCalls = 1024;
    double callTimes[kMaxCalls] = {};
    int calls = 0;
};

long clickStart(int n) {
    return kFirstClick + n * kClickSpacing;
}

int callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
             PaStreamCallbackFlags, void* user) {
    auto* p = static_cast<Probe*>(user);
    if (p->calls < Probe::kMaxCalls)
        p->callTimes[p->calls++] =
            std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
    auto* out = static_cast<std::int16_t*>(output);
    const auto* in = static_cast<const std::int16_t*>(input);
    for (unsigned long i = 0; i < frames; ++i, ++p->outPos) {
        out[i] = 0;
        for (int n = 0; n < p->clicks; ++n) {
            const long d = p->outPos - clickStart(n);
            if (d >= 0 && d < kClickLength) out[i] = (d & 1) ? -kClickLevel : kClickLevel;
        }
    }
    for (unsigned long i = 0; i < frames; ++i, ++p->inPos) {
        if (p->searching >= p->clicks) break;
        const long start = clickStart(p->searching);
        if (p->inPos < start) continue;
        if (p->inPos >= start + kClickSpacing - 1000) {  // not found before the next one: lost
            p->delays[p->searching++] = -1;
            p->found.fetch_add(1);
            continue;
        }
        if (in && std::abs(int(in[i])) > kThreshold) {
            p->delays[p->searching++] = p->inPos - start;
            p->found.fetch_add(1);
        }
    }
    return paContinue;
}

}  // namespace

int main(int argc, char** argv) {
    Probe probe;
    const bool bare = argc > 2 && std::string_view(argv[1]) == "bare";
    const double bareSeconds = bare ? std::atof(argv[2]) : 0.0;
    probe.clicks = bare ? 0 : argc > 1 ? std::atoi(argv[1]) : 10;
    if (!bare && (probe.clicks < 1 || probe.clicks > kMaxClicks)) probe.clicks = 10;
    if (Pa_Initialize() != paNoError) return 1;
    PaStreamParameters in{}, out{};
    in.device = Pa_GetDefaultInputDevice();
    out.device = Pa_GetDefaultOutputDevice();
    if (in.device == paNoDevice || out.device == paNoDevice) {
        std::fprintf(stderr, "latency-probe: no default device\n");
        return 1;
    }
    in.channelCount = out.channelCount = 1;
    in.sampleFormat = out.sampleFormat = paInt16;
    // The suggested latency: the device's "low" (the default) or "high" one, or seconds of our own.
    const std::string_view latency = argc > 2 && !bare ? std::string_view(argv[2]) : "low";
    const bool high = latency == "high";
    in.suggestedLatency = high ? Pa_GetDeviceInfo(in.device)->defaultHighInputLatency
                               : Pa_GetDeviceInfo(in.device)->defaultLowInputLatency;
    out.suggestedLatency = high ? Pa_GetDeviceInfo(out.device)->defaultHighOutputLatency
                                : Pa_GetDeviceInfo(out.device)->defaultLowOutputLatency;
    if (latency != "low" && !high) in.suggestedLatency = out.suggestedLatency = std::atof(argv[2]);
    std::printf("suggested_latency_in_ms %.1f\nsuggested_latency_out_ms %.1f\n",
                in.suggestedLatency * 1000, out.suggestedLatency * 1000);
    PaStream* stream = nullptr;
    if (Pa_OpenStream(&stream, &in, &out, kRate, kChunk, paNoFlag, callback, &probe) != paNoError ||
        Pa_StartStream(stream) != paNoError) {
        std::fprintf(stderr, "latency-probe: the stream did not open\n");
        return 1;
    }
    const PaStreamInfo* info = Pa_GetStreamInfo(stream);
    std::printf("stream_latency_in_ms %.1f\nstream_latency_out_ms %.1f\n",
                info->inputLatency * 1000, info->outputLatency * 1000);
    // The whole process's CPU time while the stream runs: the audio library's threads, which
    // is what the suggested latency changes (the callback itself costs microseconds).
    rusage usage0{};
    getrusage(RUSAGE_SELF, &usage0);
    const auto wall0 = std::chrono::steady_clock::now();
    const double budget_s =
        bare ? bareSeconds : (kFirstClick + (probe.clicks + 1) * kClickSpacing) / kRate + 5.0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(budget_s);
    while ((bare || probe.found.load() < probe.clicks) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rusage usage1{};
    getrusage(RUSAGE_SELF, &usage1);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    const double cpu = seconds(usage1.ru_utime) + seconds(usage1.ru_stime) -
                       seconds(usage0.ru_utime) - seconds(usage0.ru_stime);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    std::printf("process_cpu_percent %.3f\n", 100.0 * cpu / wall);
    Pa_StopStream(stream);
    Pa_CloseStream(stream);
    Pa_Terminate();
    // a callback that starts less than a quarter chunk after the previous one came in a burst
    int quick = 0;
    for (int i = 1; i < probe.calls; ++i)
        if (probe.callTimes[i] - probe.callTimes[i - 1] < kChunk / kRate / 4) ++quick;
    std::printf("callbacks %d\ncallbacks_right_after_the_previous %d\n", probe.calls, quick);
    const int found = probe.found.load();
    for (int n = 0; n < probe.clicks; ++n) {
        if (n < found && probe.delays[n] >= 0)
            std::printf("delay_samples %ld\n", probe.delays[n]);
        else
            std::printf("lost\n");
    }
    return 0;
}
