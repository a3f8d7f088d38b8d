// Cutting the control stream into messages: bytes per second over a receive-sized feed.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/network/tcp_stream.h"

namespace {

std::string makeStream(std::size_t messageSize, std::size_t totalBytes) {
    std::string one = "message ";
    while (one.size() < messageSize) one += static_cast<char>('a' + one.size() % 26);
    one += hush::kMessageDelimiter;
    std::string stream;
    while (stream.size() < totalBytes) stream += one;
    return stream;
}

void BM_TcpStreamCut(benchmark::State& state) {
    const std::string stream = makeStream(static_cast<std::size_t>(state.range(0)), 1 << 20);
    constexpr std::size_t kReceive = 1024;
    std::string buffer;
    std::size_t searched = 0;
    std::size_t messages = 0;
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += kReceive) {
            buffer.append(std::string_view(stream).substr(at, kReceive));
            messages += hush::cutTcpMessages(
                buffer, hush::kMessageDelimiter, searched,
                [](std::string_view m) { benchmark::DoNotOptimize(m.data()); });
        }
    }
    benchmark::DoNotOptimize(messages);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
// short control texts, a typical log line, and long messages
BENCHMARK(BM_TcpStreamCut)->Arg(16)->Arg(120)->Arg(900);

// A server that sends the delimiter's first byte over and over and never a whole delimiter: 1 MB
// (the pending limit) in receive-sized pieces. Arg 1 resumes each search where the last one
// stopped, as the connection does; arg 0 searches the whole pending buffer from its start at
// every receive (the old cutter, quadratic).
void BM_TcpStreamUndelimited(benchmark::State& state) {
    const bool resume = state.range(0) != 0;
    const std::string stream(1 << 20, hush::kMessageDelimiter[0]);
    constexpr std::size_t kReceive = 1024;
    std::size_t messages = 0;
    for (auto _ : state) {
        std::string buffer;
        std::size_t searched = 0;
        for (std::size_t at = 0; at < stream.size(); at += kReceive) {
            buffer.append(std::string_view(stream).substr(at, kReceive));
            if (!resume) searched = 0;
            messages += hush::cutTcpMessages(
                buffer, hush::kMessageDelimiter, searched,
                [](std::string_view m) { benchmark::DoNotOptimize(m.data()); });
        }
    }
    benchmark::DoNotOptimize(messages);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_TcpStreamUndelimited)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
