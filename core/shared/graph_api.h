#pragma once

#include <string>

#include "core/shared/frame.h"
#include "core/shared/worker_queues.h"

namespace hush {

// What the core needs of the graph handler that the program builds: the time-shift history and
// the channels to the two graph worker processes. The implementation lives with the program
// (app/graphs) so that the core never links against it.
class GraphHandlerApi {
public:
    virtual ~GraphHandlerApi();

    struct NextFrame {
        bool finished = true;
        FramePtr filtered;
        FramePtr original;
    };

    virtual bool time_shift_active() = 0;
    virtual void add_audio_frame(FramePtr filtered_signal, FramePtr original_signal) = 0;
    virtual void set_time_shift(double percentBackInTime) = 0;
    virtual void set_time_shift_relative(double seconds) = 0;
    virtual NextFrame get_next_audio_frame() = 0;
    virtual void clear_time_shift() = 0;
    virtual double get_red_line_position() = 0;
    virtual void shutdown_graph() = 0;

    // Which audio the waterfall shows, "filt" or "orig"; written by the interface thread only.
    std::string graphType = "filt";

    WorkerPutQueue<std::string> cmdWaterfallQ;
    WorkerPutQueue<FramePair> toWaterfallQ;
    WorkerTakeQueue<RgbImage> fromWaterfallQ;
    WorkerEvent event;

    WorkerPutQueue<std::string> cmdStatsQ;
    WorkerPutQueue<StatsSample> toStatsQ{8192};
    WorkerTakeQueue<StatsOutput> fromStatsQ;
};

}  // namespace hush
