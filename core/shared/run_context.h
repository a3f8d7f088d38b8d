#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>

#include "core/shared/audio_format.h"
#include "core/shared/configuration.h"
#include "core/shared/history_files.h"
#include "core/shared/protocol_words.h"
#include "core/shared/version.h"

namespace hush {

class GraphHandlerApi;
class shared_functions;
class Soundcard;
class InterfaceSeam;
class audio_client;
class MultiServer_Internet;

enum class RunStatus { loading, ready };

// Run-wide settings that no option changes; the run context starts with them and start-up sets
// them again.
inline constexpr int kMaxConsecSilence = 6000;     // 300 s of 50 ms frames
inline constexpr int kWaterfallSeconds = 275;      // length of the time-shift history and waterfall
inline constexpr int kTimeBetweenSwitches = 1800;  // seconds before the servers are scored again

// The one shared record of the run: options, configuration, constants, status and a reference to
// every component. Created once by the program and never replaced; components keep a reference
// and reach each other only through it.
struct RunContext {
    // --- command-line options, as parsed -----------------------------------------------------
    std::string username;
    std::string password;
    int input_type = 0;
    int input_device = 0;
    int output_device = -1;
    std::string recording_name;  // cleared by the selection loop once the start-up recording runs
    std::string recording_minutes = "30";
    int filter_num = -1;
    bool nosend = true;  // the switch stores false
    std::string servers;
    int udpsrcport = -1;
    int max_buffer = 200;
    int frame_buffers = 150;
    bool disable_graph = false;
    bool debug_loss = false;
    int delay_seconds = 900;
    // --save-dir, --save-channels and --auto-record-*: where and how the history is kept in files
    HistoryFileSettings historyFileSettings;
    bool debug_audio = false;   // the sound libraries' own messages go to the log window
    bool list_devices = false;  // print the sound device list and end, before any component

    // --- configuration ------------------------------------------------------------------------
    // Read and written by the interface and network threads after start-up: through the helpers
    // of core/shared/configuration.h, which take confDictLock themselves.
    ConfigDict confDict = ConfigDict::object();
    std::mutex confDictLock;

    // --- derived at start-up ------------------------------------------------------------------
    int UDP_SRC_PORT = -1;
    std::string USERNAME;
    std::string PASSWORD;
    std::string RECORDING_MINUTES = "30";
    bool FEED_ON = true;
    int FEED_ON_DIGIT = 1;
    int MAX_BUFFER_IN_MS = 200;
    int FRAME_BUFFERS = 150;
    int MAX_CONSEC_SILENCE = kMaxConsecSilence;
    int STANDBY_SECONDS = 900;

    // --- constants ----------------------------------------------------------------------------
    // A sound card chunk is exactly one frame.
    int SAMPLERATE = kSampleRate;
    int SC_CHUNKSIZE = static_cast<int>(kFrameSize);
    double SC_CHUNKTIME = kFrameTime;
    int FRAMESIZE = static_cast<int>(kFrameSize);
    double FRAMETIME = kFrameTime;
    int LOOKAHEAD = kLookahead;
    std::string VERSION{kVersion};
    std::string NAMEANDVER = std::string(kNameAndVersionPrefix) + std::string(kVersion);
    std::string MESSAGE_DELIMETER{kMessageDelimiter};
    int WATERFALL_SECONDS = kWaterfallSeconds;
    int time_between_switches = kTimeBetweenSwitches;

    std::atomic<RunStatus> STATUS{RunStatus::loading};
    bool ready() const { return STATUS.load(std::memory_order_acquire) == RunStatus::ready; }

    // --- components, each set right after it is built; they live until the process ends ---------
    GraphHandlerApi* graph = nullptr;
    shared_functions* shared = nullptr;
    Soundcard* soundcard = nullptr;
    InterfaceSeam* ui = nullptr;  // the interface as the engine sees it
    audio_client* client = nullptr;
    MultiServer_Internet* internet = nullptr;
    HistoryFilesApi* historyFiles = nullptr;  // saving the history and the squelch recorder

    // --- worker processes (-1: not started) -----------------------------------------------------
    pid_t waterfall = -1;
    pid_t statsGraph = -1;
};

}  // namespace hush
