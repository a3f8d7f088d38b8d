#pragma once
// Peers of the audio engine that do nothing and keep nothing, for benchmarks and fuzz targets that
// run the engine for a long time (the audio tests' fakes record every call instead). Derive and
// override what a caller needs to see.
#include <memory>
#include <string>
#include <string_view>

#include "core/audio/audio_client.h"
#include "core/audio/audio_links.h"
#include "core/shared/graph_api.h"
#include "core/shared/run_context.h"
#include "tests/support/audio_engine_rig.h"

namespace hush::testing {

class QuietAudioLinks : public AudioLinks {
  public:
    bool systemDone() override { return false; }
    double now() override { return 1765000000.0; }
    void log(LogOpts, std::string_view, std::string_view) override {}
    std::size_t capturedChunks() override { return 0; }
    Frame getFrameFromSoundcard() override { return Frame{}; }
    void sendFrameToSoundcard(std::string_view, long long, double, double, const Frame&) override {}
    SoundcardControls soundcardControls() override { return {}; }
    bool online() override { return true; }
    ServerHandler* onlineServer() override { return nullptr; }
    void sendUdpMessage(ServerHandler*, std::string_view, bool) override {}
    bool tcpOnline(ServerHandler*) override { return false; }
    void enqueueTcpMessage(ServerHandler*, std::string_view, bool) override {}
    bool settingsWindowOpen() override { return false; }
    void setFileOffset(double) override {}
    void popup(const std::string&) override {}
    void saveStop() override {}
};

// No history and no replay; the worker queues are emptied by drain(), as the feeders would.
class QuietGraph : public GraphHandlerApi {
  public:
    bool time_shift_active() override { return false; }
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
};

// An audio client over the given peers, online and sending to a server handle that is only a tag.
template <class Links, class Graph>
struct QuietEngine : AudioEngineRig<Links, Graph> {
    QuietEngine() { this->client->currentServerObject = this->server; }
};

}  // namespace hush::testing
