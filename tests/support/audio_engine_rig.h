#pragma once

// The audio engine as the audio tests, the benchmarks and the fuzz targets set it up: an
// audio_client over peers of the caller's choice (the recording fakes, or the quiet ones), with
// the graph handler in the run context and a server handle that is only a tag. What a rig does
// with the tag (the online server, the current server) is each caller's own.

#include <memory>

#include "core/audio/audio_client.h"
#include "core/shared/run_context.h"

namespace hush::testing {

template <class Links, class Graph>
struct AudioEngineRig {
    AudioEngineRig() {
        args.graph = &graph;
        auto owned = std::make_unique<Links>();
        links = owned.get();
        client = std::make_unique<audio_client>(args, std::move(owned), false);
    }

    int serverTag = 0;
    ServerHandler* server = reinterpret_cast<ServerHandler*>(&serverTag);
    RunContext args;
    Graph graph;
    Links* links = nullptr;
    std::unique_ptr<audio_client> client;
};

}  // namespace hush::testing
