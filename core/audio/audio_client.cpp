/*
 * Runs the audio in both directions. The send loop wakes on the sound card's event, takes one
 * captured frame at a time, decides on standby, swaps in file data when a file is being fed, and
 * sends, records or replays. Inbound packets are matched, decoded, paired with their unfiltered
 * original and blended for the sound card. The two directions meet in frameSaver: the sender
 * stores a frame under its number, and an inbound "signal" looks up its original by that number.
 * File loaders run on threads of their own and hand over through sendFileData and sendFileChunk,
 * with sendFile set last as the switch.
 */
#include "core/audio/audio_client.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <iostream>
#include <stdexcept>

#include "core/audio/audio_file.h"
#include "core/shared/graph_api.h"
#include "core/shared/thread_name.h"

namespace hush {

namespace {

// A sample at negative full scale is pulled just inside it.
constexpr double kFullScaleMargin = 0.00001;

constexpr std::string_view kStandbySilence = "  standby (silence)";
constexpr std::string_view kStandbyMuted = "  standby (muted)";
constexpr std::string_view kStandbyBypassed = "  standby (bypassed)";
constexpr std::string_view kRecordingFailed =
    "The recording failed.  The recording server is offline.  Try again.";
constexpr std::string_view kTimewarpSource = "timewarp";
constexpr std::string_view kWrongFileFormat =
    "wrong samplerate or number of channels - should be 1 channel and 8KHz sampling";

}  // namespace

template <class... Values>
void audio_client::uLog(LogOpts opts, const Values&... values) {
    const LogText t = joinLogValues(values...);
    links->log(opts, t.text, t.repeatKey);
}

// The lookahead is clamped to 0..kFrameSize before it sizes lastLookahead, so those two members
// must stay declared in that order. The pattern sizes count bytes at two per sample: a FRAMESIZE
// of 256 gives 512 for one signal and 1024 for two. FRAMESIZE has to agree with kFrameSize,
// because the decoders read a fixed number of samples from whatever the patterns matched.
audio_client::audio_client(RunContext& args, std::unique_ptr<AudioLinks> links, bool startThread,
                           std::chrono::nanoseconds clockWaitSlice)
    : args(args),
      links(std::move(links)),
      feed(args.FEED_ON),
      lookahead(std::clamp(args.LOOKAHEAD, 0, static_cast<int>(kFrameSize))),
      lastLookahead(static_cast<std::size_t>(lookahead), 0.0),
      frameSaver(args, static_cast<std::size_t>(std::max(args.FRAME_BUFFERS, 1))),
      signal_re_pattern(audioPatternText(static_cast<std::size_t>(args.FRAMESIZE) * 2)),
      two_signals_re_pattern(audioPatternText(static_cast<std::size_t>(args.FRAMESIZE) * 4)),
      clockWaitSlice_(clockWaitSlice) {
    // The thread starts in the constructor body, not in the initialiser list, because the loop
    // uses members that are declared after clockThread_.
    if (startThread) {
        clockThread_ = std::thread([this] {
            nameThisThread("send loop");
            sc_clocked_thread();
        });
    }
}

audio_client::~audio_client() {
    // The flag goes up before the event is set, so the loop that wakes sees it at once and does
    // not sit out another wait slice.
    done = true;
    sc_clock_event.set();
    join();
}

void audio_client::join() {
    // A thread that joins itself would fail, so a call made from the send loop skips this wait.
    if (clockThread_.joinable() && clockThread_.get_id() != std::this_thread::get_id()) {
        clockThread_.join();
    }
    // The newest loader joins the one before it, so this one join covers the whole chain. The
    // loaders do not take loaderLock_ themselves, so holding it while waiting cannot block them;
    // it does hold up a concurrent startLoadAudioFile.
    std::lock_guard g(loaderLock_);
    if (loaderThread_.joinable()) loaderThread_.join();
}

void audio_client::sc_clocked_thread() {
    // Captured chunks needed to fill one frame: 256 samples at 64 per chunk give 4. The inner max
    // avoids a division by zero, and the outer one keeps the result at 1 when a chunk is larger
    // than a frame, since 0 would make the loop below take frames that are not there.
    const auto chunksPerFrame =
        static_cast<std::size_t>(std::max(args.FRAMESIZE / std::max(args.SC_CHUNKSIZE, 1), 1));
    auto shutdown = [this] { return done.load() || links->systemDone(); };
    while (!shutdown()) {
        // The sound card sets the event once per captured chunk (and once at its shutdown); the
        // bounded wait only makes sure a missed wake-up cannot keep the thread from ending.
        sc_clock_event.wait(clockWaitSlice_);
        // Cleared before the chunks are counted, not after: a chunk that arrives during the drain
        // sets the event again, and the next wait returns at once.
        sc_clock_event.clear();
        // Takes every full frame waiting, since several chunks may have arrived under one wake-up,
        // and tests for shutdown between frames so that a backlog does not delay the end.
        while (!shutdown() && links->capturedChunks() >= chunksPerFrame) {
            // An exception that left the thread function would terminate the program.
            try {
                processOneFrame();
            } catch (const std::exception& e) {
                // keep pace with the sound card: log, drop this frame, go on with the next
                uLog("audio client: error: exception:", e.what());
            }
        }
    }
    std::cout << "Client thread finished." << std::endl;
}

void audio_client::stat(std::string_view type, std::string_view name, double value) {
    // Without a graph there is nowhere to count, so the sample is dropped and callers need no
    // check of their own.
    if (args.graph != nullptr) args.graph->toStatsQ.put(StatsSample::make(type, name, value));
}

void audio_client::processOneFrame() {
    // A. take the frame
    const double t = links->now();
    Frame frame = links->getFrameFromSoundcard();

    // B. silence standby (signed maximum: a frame of deep negative samples still counts as silent)
    const double signedMax = *std::max_element(frame.begin(), frame.end());
    // While a file is being fed the count is reset instead, so a quiet microphone cannot put a
    // file feed into standby. With MAX_CONSEC_SILENCE at 3, the third silent frame in a row enters
    // standby, and one sample at or above silenceThresh starts the count again.
    if (signedMax < silenceThresh && sendFile.empty()) {
        ++silenceConsec;
        if (silenceConsec >= args.MAX_CONSEC_SILENCE) {
            standbyText = std::string(kStandbySilence);
            if (!silenceStandby) {
                standby = true;
                silenceStandby = true;
                uLog("audio client: soundcard: warning: no sound detected - entering standby");
            }
        }
    } else {
        silenceConsec = 0;
        silenceStandby = false;
    }

    // C. and D. mute and bypass standby
    const SoundcardControls sc = links->soundcardControls();
    // Mute counts only after it has lasted STANDBY_SECONDS. The text is rewritten on every frame
    // while the cause lasts, with silence ahead of mute and mute ahead of bypass, so when silence
    // ends under a lasting mute the display changes to muted in the same pass. The per-cause flag
    // limits the log line to the moment of entry.
    if (sc.mute && t - sc.muteTime >= args.STANDBY_SECONDS) {
        if (!silenceStandby) standbyText = std::string(kStandbyMuted);
        if (!muteStandby) {
            standby = true;
            muteStandby = true;
            uLog("audio client: soundcard: info: audio muted - entering standby");
        }
    } else {
        muteStandby = false;
    }
    if (sc.bypass && t - sc.bypassTime >= args.STANDBY_SECONDS) {
        if (!silenceStandby && !muteStandby) standbyText = std::string(kStandbyBypassed);
        if (!bypassStandby) {
            standby = true;
            bypassStandby = true;
            uLog("audio client: soundcard: info: audio in bypass - entering standby");
        }
    } else {
        bypassStandby = false;
    }

    // E. leaving standby once every cause has ended
    if (!silenceStandby && !muteStandby && !bypassStandby && standby) {
        standby = false;
        if (links->online()) sendClearTwice();
        uLog("audio client: soundcard: info: leaving standby");
        standbyText = std::string();
    }

    // F. full scale: only the most negative 16-bit value reaches exactly 1.0
    double absMax = 0.0;
    for (double s : frame) absMax = std::max(absMax, std::fabs(s));
    if (absMax == 1.0) {
        // The whole frame is divided by the same number, which keeps its shape: -1.0 becomes about
        // -0.99999 and the other samples shrink in the same proportion.
        const double divisor = absMax + kFullScaleMargin;
        for (double& s : frame) s /= divisor;
        stat("count", "audio input level too high", 1);
    }

    // G. a file being fed replaces the captured frame
    if (!sendFile.empty()) feedFileFrame(frame);

    // H. sending
    const bool feedOn = feed.load();
    const bool fileOn = !sendFile.empty();
    // The recording gets the frame as it stands now, after the level correction and any file
    // replacement, and standby does not hold it back.
    const bool saveOn = saveFeed.load();
    if ((feedOn || fileOn) && links->online()) {
        Frame aligned;
        // Runs in standby too, because it also stores the tail of this frame in lastLookahead.
        // Skipping it would put old samples at the head of the first aligned frame after standby.
        alignFrame(lastLookahead, frame, aligned);
        if (!standby) sendFeed(frame, aligned, t);
    }
    // The recording goes over its own server's control connection, online or not: while the
    // selection has no server it goes on, and once that connection is lost it ends and says so,
    // rather than going on with a hole once the connection is back.
    if (saveOn) sendRecording(frame);

    // I. one time-shift frame per captured frame
    if (args.graph != nullptr && args.graph->time_shift_active()) {
        // Taking one stored frame per pass ties the replay to the capture rate. The frame number
        // -1 and latency 0.0 go with a frame that answers no particular sent one. deliverInbound
        // holds back the live blend meanwhile, so the two do not play over each other.
        const GraphHandlerApi::NextFrame next = args.graph->get_next_audio_frame();
        if (!next.finished && next.filtered && next.original) {
            Frame blended;
            blendFrames(filteredPercentage.load(), *next.filtered, *next.original, blended);
            links->sendFrameToSoundcard(kTimewarpSource, -1, links->now(), 0.0, blended);
        }
    }
}

void audio_client::feedFileFrame(Frame& frame) {
    // This local pointer keeps the samples alive for the whole copy, even if a loader stores a
    // newer file in the meantime.
    const std::shared_ptr<const std::vector<double>> data = sendFileData.load();
    const long long chunk = sendFileChunk.load();
    const std::size_t total = data ? data->size() : 0;
    std::size_t got = 0;
    frame.fill(0.0);  // a short last piece is padded with silence
    // Guards the copy against a negative position or one past the end. With no data loaded total
    // is 0, nothing is copied, and the short count below ends the feed.
    if (chunk >= 0 && static_cast<std::size_t>(chunk) < total / kFrameSize + 1) {
        const std::size_t start = static_cast<std::size_t>(chunk) * kFrameSize;
        if (start < total) {
            got = std::min(kFrameSize, total - start);
            std::copy_n(data->begin() + static_cast<std::ptrdiff_t>(start), got, frame.begin());
        }
    }
    const long long next = chunk + 1;
    const auto maxChunks = static_cast<long long>(total / kFrameSize);
    sendFileChunk = next;
    sendFileMaxChunks = maxChunks;
    if (got < kFrameSize || next >= maxChunks) {
        sendFile = std::string();
        return;
    }
    if (links->settingsWindowOpen()) {
        // maxChunks cannot be 0 here, since the test above has already returned unless next is
        // below it.
        const double p = static_cast<double>(next) / static_cast<double>(maxChunks);
        // The interface is told only when the position moves to another whole percent: 0.014
        // rounds to 0.01 and 0.016 to 0.02, so the second is reported. The value handed over is
        // the unrounded one.
        const double rounded = std::round(p * 100.0) / 100.0;
        if (sendFile_last_percent_of_whole != rounded) {
            sendFile_last_percent_of_whole = rounded;
            links->setFileOffset(p);
        }
    }
}

void audio_client::sendFeed(const Frame& frame, const Frame& aligned, double t) {
    ServerHandler* server = currentServerObject.load();
    if (server == nullptr) {
        // no server chosen yet although online: skip the frame, number nothing
        if (!noServerLogged_) {
            uLog("audio client: warning: no current server - frame not sent");
            noServerLogged_ = true;
        }
        return;
    }
    // Rearms the warning, so a later spell without a server is logged once again.
    noServerLogged_ = false;
    const double timeCreated = links->now();
    const long long num = frameNo.load() + 1;
    frameNo = num;
    // Stored before the message goes out, so that even a very quick answer finds its original. The
    // aligned frame is kept while the plain one is sent: the kept copy is delayed by the lookahead
    // samples to line up with what comes back. The first frame sent has number 1.
    frameSaver.saver(num, SavedFrame{timeCreated, aligned});
    links->sendUdpMessage(server, encodeFeed(num, timeCreated, frame), true);
    stat("regular", "time to process outbound audio", links->now() - t);
}

void audio_client::sendRecording(const Frame& frame) {
    ServerHandler* server = saveFeedServer.load();
    // A recording with no server set ends the same way as one whose connection is lost.
    if (server != nullptr && links->tcpOnline(server)) {
        links->enqueueTcpMessage(server, encodeSaveSig(frame), true);
        return;
    }
    // The interface clears saveFeed on its own thread; clearing it here as well keeps the next
    // frames from repeating the pop-up before it gets there.
    saveFeed = false;
    links->saveStop();
    links->popup(std::string(kRecordingFailed));
    uLog("sc clocked: warning: recording server went offline");
}

// UDP does not guarantee delivery, so the command goes out twice and the loss of one datagram does
// no harm. With no server online it does nothing.
void audio_client::sendClearTwice() {
    ServerHandler* server = links->onlineServer();
    if (server == nullptr) return;
    links->sendUdpMessage(server, udpcmd::clear, false);
    links->sendUdpMessage(server, udpcmd::clear, false);
}

void audio_client::process_udp_input(std::string_view cmd, std::string_view line, bool ownStream) {
    if (cmd != udpcmd::signal && cmd != udpcmd::twoSignals) return;
    // Read before any matching, so the reported processing time covers parsing and decoding as
    // well.
    const double t = links->now();
    if (cmd == udpcmd::signal) {
        processSignal(line, t, ownStream);
    } else {
        processTwoSignals(line, t);
    }
}

namespace {

long long parseFrameNo(std::string_view digits) {
    long long v = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), v);  // 1..15 digits: fits
    return v;
}

// The pattern lets through any run of digits and dots, such as 1.2.3.4.5.6, which is no number.
// Throwing takes such a packet into the caller's handler, where it is logged and counted as
// corrupt.
double requireTime(std::string_view text) {
    const std::optional<double> v = parseTime(text);
    if (!v)
        throw std::invalid_argument("could not convert creation time to a real: " +
                                    std::string(text));
    return *v;
}

}  // namespace

void audio_client::processSignal(std::string_view line, double t, bool ownStream) {
    // The matched fields are views into line, so they are valid only as long as the caller's
    // buffer is.
    const std::optional<InboundAudio> m = matchAudio(signal_re_pattern, line);
    if (!m) {
        uLog("process udp input: signal: warning: corrupt udp packet");
        uLog("process udp input: signal: line", OutsideInput{line});
        stat("count", "corrupt udp packet", 1);
        return;
    }
    const long long num = parseFrameNo(m->frameNoText);
    double timeCreated = 0.0;
    double latency = 0.0;
    Frame filtered;
    std::optional<SavedFrame> saved;
    try {
        timeCreated = requireTime(m->timeText);
        decodePcm16(m->audio, filtered);
        // The packet carries only the filtered signal; its original comes from the frames stored
        // by sendFeed.
        saved = frameSaver.retriever(num);
        if (!saved) throw std::runtime_error("no frame has been sent yet");
        if (ownStream) {
            // Half a chunk is taken off for the network figure, then a whole one added for the
            // figure shown with the sound. With a chunk time of 0.008 s and 0.050 s since sending,
            // d is 0.046 and latency 0.054. For another stream latency stays 0.
            const double d = links->now() - saved->timeSent - args.SC_CHUNKTIME / 2;
            stat("clocked", "network and server latency", d);
            latency = d + args.SC_CHUNKTIME;
        }
    } catch (const std::exception& e) {
        const LogOpts local{.forServer = false};
        uLog(local, "********** **** ***process udp input: signal: error.  exception:", e.what());
        uLog(local, "process udp input: signal: line", OutsideInput{m->audio});
        uLog(local, "process udp input: signal: len line", m->audio.size());
        stat("count", "corrupt udp packet", 1);
        return;
    }
    deliverInbound(m->streamId, num, timeCreated, latency, filtered, saved->original, t);
}

void audio_client::processTwoSignals(std::string_view line, double t) {
    const std::optional<InboundAudio> m = matchAudio(two_signals_re_pattern, line);
    if (!m) {
        uLog("process udp input: 2 signals: warning: corrupt udp packet");
        uLog("process udp input: 2 signals: line", OutsideInput{line});
        stat("count", "corrupt udp packet", 1);
        return;
    }
    const long long num = parseFrameNo(m->frameNoText);
    double timeCreated = 0.0;
    Frame filtered;
    Frame original;
    try {
        timeCreated = requireTime(m->timeText);
        // The first half of the audio is the filtered signal and the second the original, so no
        // stored frame is needed. The pattern has already fixed the total length, which the
        // decoder does not check.
        decodePcm16(m->audio.substr(0, kFrameBytes), filtered);
        decodePcm16(m->audio.substr(kFrameBytes), original);
    } catch (const std::exception& e) {
        const LogOpts local{.forServer = false};
        uLog(local,
             "********** **** ***process udp input: 2 signals: error.  exception:", e.what());
        uLog(local, "process udp input: 2 signals: line", OutsideInput{m->audio});
        uLog(local, "process udp input: 2 signals: len line", m->audio.size());
        stat("count", "corrupt udp packet - from buffer", 1);
        return;
    }
    deliverInbound(m->streamId, num, timeCreated, 0.0, filtered, original, t);
}

void audio_client::deliverInbound(std::string_view streamId, long long num, double timeCreated,
                                  double latency, const Frame& filtered, const Frame& original,
                                  double t) {
    if (args.graph != nullptr) {
        // Both frames are put into shared storage once, and the history and the waterfall queue
        // then refer to the same data. disable_graph stops only the waterfall; the history is
        // still filled, so time shift keeps working.
        FramePtr keptFiltered = shareFrame(filtered);
        FramePtr keptOriginal = shareFrame(original);
        args.graph->add_audio_frame(keptFiltered, keptOriginal);
        if (!args.disable_graph) {
            args.graph->toWaterfallQ.put(
                FramePair{std::move(keptFiltered), std::move(keptOriginal)});
            // Set after the pair is queued, so whoever it wakes finds the pair there.
            args.graph->event.set();
        }
    }
    // The live blend is made from the frames as they arrived, before they are kept.
    if (args.graph == nullptr || !args.graph->time_shift_active()) {
        Frame blended;
        blendFrames(filteredPercentage.load(), filtered, original, blended);
        links->sendFrameToSoundcard(streamId, num, timeCreated, latency, blended);
    }
    stat("regular", "time to process received audio", links->now() - t);
}

void audio_client::load_audio_file_thread(const std::string& filename) {
    loadAudioFile(filename, [this] { return done.load(); });
}

void audio_client::loadAudioFile(const std::string& filename,
                                 const std::function<bool()>& dropped) {
    if (dropped()) return;
    std::string error;
    // A newer choice, or the end of the program, ends the read early and drops what was read.
    std::optional<AudioFileData> file = readAudioFile(filename, error, dropped);
    // Asked again after the read, because a newer choice may have come after the last block was
    // checked.
    if (dropped()) return;
    if (!file) {
        // nothing changes: a feed already running goes on
        uLog("load audio file: error: cannot read", filename, error);
        return;
    }
    // Unlike a file that cannot be read, one in the wrong format also stops a feed that is
    // running, by clearing sendFile.
    if (file->sampleRate != args.SAMPLERATE || file->channels > 1) {
        uLog("load audio file: error: wrong samplerate or number of channels > 1");
        links->popup(std::string(kWrongFileFormat));
        sendFile = std::string();
        return;
    }
    // the data is in place before sendFile turns file-feed mode on
    sendFileData.store(std::make_shared<const std::vector<double>>(std::move(file->samples)));
    if (links->online()) sendClearTwice();
    // Rewound before sendFile is set, so that a feed switched on by it starts at the first sample
    // and not where the last file stopped.
    sendFileChunk = 0;
    sendFile = filename;
}

void audio_client::startLoadAudioFile(const std::string& filename) {
    std::lock_guard g(loaderLock_);
    // Raising the count makes the dropped test of every earlier loader true, so a read in progress
    // stops at its next block.
    const long long generation = ++loaderGeneration_;
    // The old thread is moved into the new one's lambda, which leaves loaderThread_ empty;
    // assigning over a thread that is still joinable would terminate the program. The file name is
    // captured by value because the caller's string may be gone before the loader runs.
    loaderThread_ =
        std::thread([this, filename, generation, previous = std::move(loaderThread_)]() mutable {
            nameThisThread("file loader");
            if (previous.joinable()) previous.join();
            loadAudioFile(filename,
                          [this, generation] { return done || generation != loaderGeneration_; });
        });
}

}  // namespace hush
