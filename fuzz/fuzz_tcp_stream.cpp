// Arbitrary byte streams, in arbitrary receive-sized pieces, through the stream cutter and the
// control-message handlers of one connection (no socket, no thread).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/network/server_handler.h"
#include "core/network/tcp_stream.h"
#include "tests/network/test_server_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static hush::RunContext args;
    hush::testing::FakeHost host;
    host.user = "K1ABC";
    hush::ServerHandler s(args, "fuzz", 5000, host, false);
    s.tcpOnline = true;

    // The salt answer runs bcrypt at cost 12 (about 0.2 s a message); the fuzzer reaches
    // everything else at full speed with it left out. The salt's parsing is the bcrypt library's.
    std::string stream(reinterpret_cast<const char*>(data), size);
    for (std::size_t p = stream.find("tlas    "); p != std::string::npos;
         p = stream.find("tlas    ", p + 1))
        stream[p] = 'T';
    const std::string_view all(stream);
    std::size_t at = 0;
    unsigned seed = size ? data[0] : 0;
    while (at < all.size()) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t piece = 1 + (seed >> 16) % hush::ServerHandler::kReceiveSize;
        const std::string_view chunk = all.substr(at, piece);
        at += chunk.size();
        s.receiveBytes(chunk);
        // whatever is left is one unfinished message: never a whole delimiter
        if (s.tcpBuffer.find(s.messageDelimeter) != std::string::npos) std::abort();
        if (s.tcpBuffer.size() > hush::ServerHandler::kMaxPendingBytes) std::abort();
        // the resumed search never starts past the bytes still pending
        if (s.tcpBufferSearched > s.tcpBuffer.size()) std::abort();
    }
    host.done = true;
    return 0;
}
