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
    std::size_t messages = 0;
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += kReceive) {
            buffer.append(std::string_view(stream).substr(at, kReceive));
            messages += hush::cutTcpMessages(
                buffer, hush::kMessageDelimiter,
                [](std::string_view m) { benchmark::DoNotOptimize(m.data()); });
        }
    }
    benchmark::DoNotOptimize(messages);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
// short control texts, a typical log line, and long messages
BENCHMARK(BM_TcpStreamCut)->Arg(16)->Arg(120)->Arg(900);

}  // namespace
