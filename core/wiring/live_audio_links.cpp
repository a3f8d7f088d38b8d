/*
 * Forwards the audio side's calls to the sound card, network manager, interface and shared state
 * found in the run context. Pointers are looked up at the time of the call, so a component set
 * later is picked up without rebuilding this object. Where a component is tested and absent,
 * queries answer with an empty or false value and commands are dropped silently.
 */
#include "core/wiring/live_audio_links.h"

#include "core/network/multiserver_internet.h"
#include "core/network/server_handler.h"
#include "core/shared/clock.h"
#include "core/shared/interface_seam.h"
#include "core/soundcard/soundcard.h"

namespace hush {

LiveAudioLinks::LiveAudioLinks(RunContext& args) : args(args) {}

bool LiveAudioLinks::systemDone() {
    return args.shared != nullptr && args.shared->system_done();
}

double LiveAudioLinks::now() {
    return epochSeconds();
}

void LiveAudioLinks::log(LogOpts opts, std::string_view text, std::string_view repeatKey) {
    if (args.shared != nullptr) args.shared->logLine(opts, text, repeatKey);
}

// The queue reports an approximate size, so treat the count as a hint while another thread is
// adding or taking chunks.
std::size_t LiveAudioLinks::capturedChunks() {
    return args.soundcard != nullptr ? args.soundcard->callbackInboundQ.size_approx() : 0;
}

Frame LiveAudioLinks::getFrameFromSoundcard() {
    return args.soundcard->getFrameFromSoundcard();
}

void LiveAudioLinks::sendFrameToSoundcard(std::string_view sourceCode, long long frameNo,
                                          double timeCreated, double latency, const Frame& data) {
    if (args.soundcard != nullptr) {
        args.soundcard->sendFrameToSoundcard(sourceCode, frameNo, timeCreated, latency, data);
    }
}

// Copies the four atomics one after another into a plain struct, so the caller works on values
// that no longer change under it.
SoundcardControls LiveAudioLinks::soundcardControls() {
    if (args.soundcard == nullptr) return {};
    const Soundcard& sc = *args.soundcard;
    return {sc.mute.load(), sc.muteTime.load(), sc.bypass.load(), sc.bypassTime.load()};
}

bool LiveAudioLinks::online() {
    return args.internet != nullptr && args.internet->online.load();
}

// A null result covers both no network manager and no server currently chosen; tcpOnline and
// enqueueTcpMessage accept that null.
ServerHandler* LiveAudioLinks::onlineServer() {
    return args.internet != nullptr ? args.internet->onlineServer.load() : nullptr;
}

void LiveAudioLinks::sendUdpMessage(ServerHandler* server, std::string_view message,
                                    bool alreadyEncoded) {
    if (args.internet != nullptr) args.internet->sendUdpMessage(server, message, alreadyEncoded);
}

bool LiveAudioLinks::tcpOnline(ServerHandler* server) {
    return server != nullptr && server->tcpOnline.load();
}

void LiveAudioLinks::enqueueTcpMessage(ServerHandler* server, std::string_view message,
                                       bool alreadyEncoded) {
    if (server != nullptr) server->enqueueTcpMessage(message, alreadyEncoded);
}

bool LiveAudioLinks::settingsWindowOpen() {
    return args.ui != nullptr && args.ui->settingsWindowIsOpen();
}

void LiveAudioLinks::setFileOffset(double position) {
    if (args.ui != nullptr) args.ui->showFileOffset(position);
}

void LiveAudioLinks::popup(const std::string& text) {
    if (args.ui != nullptr) args.ui->queuePopup(text);
}

void LiveAudioLinks::saveStop() {
    if (args.ui != nullptr) args.ui->stopRecording();
}

}  // namespace hush
