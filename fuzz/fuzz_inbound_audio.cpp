// Arbitrary bytes through the inbound audio processing: the "signal  " and "2signals" patterns,
// the number and time fields, the pairing with the frame save ring, history, blend and playout.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/audio/audio_client.h"
#include "core/shared/graph_api.h"

namespace {

using namespace hush;

class QuietLinks : public AudioLinks {
  public:
    bool systemDone() override { return false; }
    double now() override { return 1765000000.0; }
    void log(LogOpts, std::string_view) override {}
    std::size_t capturedChunks() override { return 0; }
    Frame getFrameFromSoundcard() override { return Frame{}; }
    void sendFrameToSoundcard(std::string_view, long long, double, double,
                              const Frame& data) override {
        sink += data[0];
    }
    SoundcardControls soundcardControls() override { return {}; }
    bool online() override { return true; }
    ServerHandler* onlineServer() override { return nullptr; }
    void sendUdpMessage(ServerHandler*, std::string_view, bool) override {}
    void resetUdpToMe() override {}
    std::string clientId(ServerHandler*) override { return "AB12"; }
    bool tcpOnline(ServerHandler*) override { return false; }
    void enqueueTcpMessage(ServerHandler*, std::string_view, bool) override {}
    bool settingsWindowOpen() override { return false; }
    void setFileOffset(double) override {}
    void popup(const std::string&) override {}
    void saveStop() override {}
    double sink = 0.0;
};

class QuietGraph : public GraphHandlerApi {
  public:
    bool time_shift_active() override { return replaying; }
    void add_audio_frame(FramePtr, FramePtr) override {}
    void set_time_shift(double) override {}
    void set_time_shift_relative(double) override {}
    NextFrame get_next_audio_frame() override { return {}; }
    void clear_time_shift() override {}
    double get_red_line_position() override { return 0.0; }
    void shutdown_graph() override {}
    void drain() {
        StatsSample s;
        while (toStatsQ.take(s)) {
        }
        FramePair p;
        while (toWaterfallQ.take(p)) {
        }
        event.consume();
    }
    bool replaying = false;
};

struct Engine {
    Engine() {
        args.graph = &graph;
        client = std::make_unique<audio_client>(args, std::make_unique<QuietLinks>(), false);
        client->currentServerObject = reinterpret_cast<ServerHandler*>(&tag);
    }
    int tag = 0;
    RunContext args;
    QuietGraph graph;
    std::unique_ptr<audio_client> client;
};

}  // namespace

// Input: one control byte, then the body. Control bits: 0 "2signals" instead of "signal  ";
// 1 shape the body (the text up to the first '|' followed by audio bytes cut or padded to the
// exact length, so the fields behind the pattern get exercised); 2 a replay is active; 3 an
// unknown command; 4 frames have been sent (else the save ring is empty).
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
    engine.client->process_udp_input(cmd, body);
    engine.graph.drain();
    return 0;
}
