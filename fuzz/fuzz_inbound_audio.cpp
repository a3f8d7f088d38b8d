// Arbitrary bytes through the inbound audio processing: the "signal  " and "2signals" patterns,
// the number and time fields, the pairing with the frame save ring, history, blend and playout.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/support/quiet_audio_peers.h"

namespace {

using namespace hush;

class SummingLinks : public testing::QuietAudioLinks {
  public:
    void sendFrameToSoundcard(std::string_view, long long, double, double,
                              const Frame& data) override {
        sink += data[0];
    }
    double sink = 0.0;
};

class ReplayGraph : public testing::QuietGraph {
  public:
    bool time_shift_active() override { return replaying; }
    bool replaying = false;
};

using Engine = testing::QuietEngine<SummingLinks, ReplayGraph>;

}  // namespace

// Input: one control byte, then the body. Control bits: 0 "2signals" instead of "signal  ";
// 1 shape the body (the text up to the first '|' followed by audio bytes cut or padded to the
// exact length, so the fields behind the pattern get exercised); 2 a replay is active; 3 an
// unknown command; 4 frames have been sent (else the save ring is empty); 5 the stream is the
// client's own.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Engine engine;
    if (size == 0) return 0;
    const std::uint8_t control = data[0];
    std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

    const bool two = control & 1;
    std::string shaped;
    if (control & 2) {
        const std::size_t bar = body.find('|');
        const std::string_view head = body.substr(0, bar);
        const std::string_view rest =
            bar == std::string_view::npos ? std::string_view{} : body.substr(bar + 1);
        const std::size_t audio = two ? 1600 : 800;
        shaped.assign(head);
        shaped.append(rest.substr(0, audio));
        shaped.append(audio - std::min(audio, rest.size()), '\0');
        body = shaped;
    }
    engine.graph.replaying = control & 4;
    if ((control & 16) && engine.client->frameSaver.size() == 0) {
        for (long long n = 1; n <= 200; ++n) engine.client->frameSaver.saver(n, SavedFrame{});
    }
    const std::string_view cmd = (control & 8) ? "clear   " : two ? "2signals" : "signal  ";
    engine.client->process_udp_input(cmd, body, (control & 32) != 0);
    engine.graph.drain();
    return 0;
}
