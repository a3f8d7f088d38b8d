// Receiving a "signal  " datagram: source check, fragment parse, reassembly and dispatch.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/network/multiserver_internet.h"
#include "core/network/server_handler.h"
#include "core/network/udp_fragment.h"
#include "core/shared/shared_functions.h"
#include "core/wiring/run_context_server_host.h"

namespace {

void BM_UdpSignalDatagram(benchmark::State& state) {
    hush::RunContext args;
    hush::shared_functions shared{args};
    args.shared = &shared;
    auto host = hush::makeRunContextServerHost(args);
    // a few servers ahead of the sender, as in a real list
    std::vector<std::unique_ptr<hush::ServerHandler>> servers;
    hush::MultiServer_Internet net(args, hush::MultiServer_Internet::NoThreads{}, false);
    for (int i = 0; i < 4; ++i) {
        servers.push_back(std::make_unique<hush::ServerHandler>(
            args, "10.0.0." + std::to_string(i + 1), 5000 + i, *host, false));
        servers.back()->ip.set("10.0.0." + std::to_string(i + 1));
        net.servers.append(servers.back().get());
    }
    std::size_t bytes = 0;
    net.udpMessageSink = [&](const std::string& cmd, std::string_view line) {
        bytes += cmd.size() + line.size();
    };
    // "signal  " with a frame number, a time and 800 bytes of audio, as one fragment
    const std::string body = "signal  ABC 1234 1700000000.123456 " + std::string(800, '\x5a') +
                             std::string(hush::kMessageDelimiter);
    std::int64_t id = 1;
    std::string datagram;
    for (auto _ : state) {
        datagram = hush::makeFragmentHeader("XYZ", id++, 0, 1);
        datagram += body;
        net.handleUdpDatagram(datagram, "10.0.0.4", 5003);
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UdpSignalDatagram);

// The same message in two fragments, the second completing it.
void BM_UdpTwoFragmentMessage(benchmark::State& state) {
    hush::FragmentReassembler r;
    const std::string body = std::string(2000, 'q') + std::string(hush::kMessageDelimiter);
    std::string message;
    std::int64_t id = 1;
    std::string a;
    std::string b;
    for (auto _ : state) {
        a = hush::makeFragmentHeader("XYZ", id, 0, 2) + body.substr(0, 1400);
        b = hush::makeFragmentHeader("XYZ", id + 1, 1, 2) + body.substr(1400);
        id += 2;
        r.add(*hush::parseFragmentHeader(a), message);
        r.add(*hush::parseFragmentHeader(b), message);
        benchmark::DoNotOptimize(hush::splitMessage(message));
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_UdpTwoFragmentMessage);

}  // namespace
